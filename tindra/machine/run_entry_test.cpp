/*
 * Tests the host-facing entry to a run: `check_host_io` against declared pipeline ports,
 * `run_capacities` for event and event-buffer room, and `TestVoice`/`run_block` running blocks
 * longer than the maximum block size in chunks. `HostIoTest` builds every host view over its own
 * fixed float and int storage and owned event buffers, so the views stay valid while `check`
 * builds a bare `Pipeline` and renders the result as "ok" or Debug text. `ChunkTest` builds
 * operator stages over a scripted processor that all write to one shared `ScriptLog`; the tests
 * read its call count and last frame count to see how a block was split.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/io/testing/event_buffers.hpp"
#include "tindra/machine/machine.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace tindra {
namespace {

using testing::EventBuffer;
using testing::f32s;
using testing::HostValue;
using testing::ScriptedBehaviour;
using testing::ScriptedKind;
using testing::ScriptLog;
using testing::StructuredEventBuffer;
using testing::TestPipeline;
using testing::TestProgram;
using testing::TestVoice;
using testing::unwrap_failure;
using P = PrimitiveType;
using testing::f32;
using testing::i32;

// Host values for the port checks, over storage that outlives the cases.
class HostIoTest : public ::testing::Test {
protected:
    // A stream of `channels` channels over `frames` frames with the given strides.
    DataRef stream(P type, std::uint16_t channels, std::uint64_t frames,
                   std::uint64_t channel_stride, std::uint64_t frame_stride) {
        // The backing's length is what the shape spans over frames 0 to `frames`, so it follows
        // the strides rather than channels times frames.
        const StreamShape shape{channel_stride, frames, frame_stride, channels};
        // F32 views read `floats`; every other type reads `ints`.
        const void* data = type == P::F32 ? static_cast<const void*>(floats.data()) : ints.data();
        return StreamRef{{type, data, shape.span(0, frames)}, shape};
    }
    DataRef interleaved(P type, std::uint16_t channels, std::uint64_t frames) {
        // Channel stride 1 and frame stride equal to the channel count: with 2 channels, frame f
        // channel c sits at element 2f + c.
        return stream(type, channels, frames, 1, channels);
    }
    DataMut stream_out(P type, std::uint16_t channels, std::uint64_t frames) {
        // The output takes the read view's backing and shape over the same storage, with const
        // cast away.
        const DataRef view = interleaved(type, channels, frames);
        const StreamRef& s = *view.stream();
        return StreamMut{{type, const_cast<void*>(s.backing.data), s.backing.count}, s.shape};
    }
    DataRef uniform(P type, std::uint64_t channels) {
        return ElementSlice{
            type, type == P::F32 ? static_cast<const void*>(floats.data()) : ints.data(), channels};
    }
    DataMut uniform_out(P type, std::uint64_t channels) {
        return ElementSliceMut{type, floats.data(), channels};
    }
    EventBuffer& events(P type, std::uint16_t lanes) {
        // The fixture owns the buffer, so its view outlives the call to `check`; the unique_ptr
        // keeps the buffer's address fixed as the vector grows.
        return *atom_buffers.emplace_back(std::make_unique<EventBuffer>(type, lanes, 4));
    }
    StructuredEventBuffer& notes(std::vector<AtomType> fields) {
        return *structured_buffers.emplace_back(
            std::make_unique<StructuredEventBuffer>(std::move(fields), 4));
    }

    // The result of checking `inputs` and `outputs` over `frames` frames against a pipeline that
    // declares `declared_inputs` and `declared_outputs`: "ok" or the error's Debug text.
    std::string check(std::vector<PortType> declared_inputs, std::vector<PortType> declared_outputs,
                      const std::vector<DataRef>& inputs, const std::vector<DataMut>& outputs,
                      std::uint64_t frames = 4) {
        // Only the ports are set: `check_host_io` compares them against the host view of `inputs`,
        // `outputs` and `frames`.
        Pipeline pipeline;
        pipeline.inputs = std::move(declared_inputs);
        pipeline.outputs = std::move(declared_outputs);
        auto checked = check_host_io(pipeline, new_io_view(inputs, outputs, frames));
        // The error is rendered as Debug text so the cases can compare the variant and its fields
        // in one string.
        return checked ? "ok" : support::debug_text(checked.error());
    }

    // Every view the fixture makes aliases these 64 elements, so views of different shapes share
    // storage.
    std::vector<float> floats = std::vector<float>(64);
    std::vector<std::int32_t> ints = std::vector<std::int32_t>(64);
    std::vector<std::unique_ptr<EventBuffer>> atom_buffers;
    std::vector<std::unique_ptr<StructuredEventBuffer>> structured_buffers;
};

TEST_F(HostIoTest, ChecksRunInOrderAndTheFirstMismatchWins) {
    const PortType f32_stream = testing::stream(P::F32);
    const PortType stereo = testing::stream(P::F32, 2);
    const PortType f32_events = testing::events(P::F32);
    const PortType pair_of_fields = PortType::structured({i32, f32});
    const DataRef mono = interleaved(P::F32, 1, 4);
    const DataRef i32_stereo = interleaved(P::I32, 2, 4);
    // One channel with frame stride 2, which is not interleaved.
    const DataRef short_stride = stream(P::F32, 1, 4, 1, 2);

    // Two inputs given where one is declared.
    EXPECT_EQ(check({f32_stream}, {}, {mono, mono}, {}),
              "PortCountMismatch { direction: Input, expected: 1, actual: 2 }");
    // A count mismatch comes before any port is compared.
    EXPECT_EQ(check({stereo}, {}, {mono, mono}, {}),
              "PortCountMismatch { direction: Input, expected: 1, actual: 2 }");
    // The output side is counted too: one declared, none given.
    EXPECT_EQ(check({}, {f32_stream}, {}, {}),
              "PortCountMismatch { direction: Output, expected: 1, actual: 0 }");
    // A Uniform value given for a Stream port fails on timing.
    EXPECT_EQ(
        check({f32_stream}, {}, {uniform(P::F32, 1)}, {}),
        "PortTimingMismatch { direction: Input, port: 0, expected: Stream, actual: Uniform }");
    // Both are event ports, but an atom port gets a structured buffer.
    EXPECT_EQ(check({f32_events}, {}, {notes({f32}).view().into_ref()}, {}),
              "PortEventStructureMismatch { direction: Input, port: 0, expected: Atom, actual: "
              "Structured }");
    // The declared structure has two fields and the buffer has one.
    EXPECT_EQ(check({pair_of_fields}, {}, {notes({i32}).view().into_ref()}, {}),
              "PortArityMismatch { direction: Input, port: 0, expected: 2, actual: 1 }");
    // Field 0 matches; field 1 is a two-lane vector where a primitive is declared, so the error
    // names field 1.
    EXPECT_EQ(check({pair_of_fields}, {},
                    {notes({i32, AtomType::vector(P::F32, 2)}).view().into_ref()}, {}),
              "PortFieldTypeMismatch { direction: Input, port: 0, field: 1, expected: "
              "Primitive(F32), actual: Vector(F32, 2) }");
    // The same fields in the same order pass.
    EXPECT_EQ(check({pair_of_fields}, {}, {notes({i32, f32}).view().into_ref()}, {}), "ok");
    // The element type is compared before the width.
    EXPECT_EQ(check({stereo}, {}, {i32_stereo}, {}),
              "PortElementTypeMismatch { direction: Input, port: 0, expected: Vector(F32, 2), "
              "actual: Primitive(I32) }");
    // One channel against a declared width of 2.
    EXPECT_EQ(check({stereo}, {}, {mono}, {}),
              "PortWidthMismatch { direction: Input, port: 0, expected: 2, actual: 1 }");
    // Event ports compare their lane count as the width.
    EXPECT_EQ(check({testing::events(P::F32, 2)}, {}, {events(P::F32, 1).view().into_ref()}, {}),
              "PortWidthMismatch { direction: Input, port: 0, expected: 2, actual: 1 }");
    // Every port of a side is compared before the next side, and the layout comes last.
    EXPECT_EQ(
        check({f32_stream, f32_stream}, {f32_stream}, {mono, uniform(P::F32, 1)},
              {uniform_out(P::F32, 1)}),
        "PortTimingMismatch { direction: Input, port: 1, expected: Stream, actual: Uniform }");
    // The input is not interleaved, yet the output's timing mismatch is reported, since the layout
    // check runs after every port of both sides.
    EXPECT_EQ(check({f32_stream}, {f32_stream}, {short_stride}, {uniform_out(P::F32, 1)}),
              "PortTimingMismatch { direction: Output, port: 0, expected: Stream, actual: "
              "Uniform }");
}

TEST_F(HostIoTest, OutputsAreComparedLikeInputs) {
    const PortType pair_of_fields = PortType::structured({i32, f32});
    EXPECT_EQ(check({}, {testing::stream(P::F32, 2)}, {}, {stream_out(P::I32, 2, 4)}),
              "PortElementTypeMismatch { direction: Output, port: 0, expected: Vector(F32, 2), "
              "actual: Primitive(I32) }");
    EXPECT_EQ(check({}, {testing::stream(P::F32, 2)}, {}, {stream_out(P::F32, 1, 4)}),
              "PortWidthMismatch { direction: Output, port: 0, expected: 2, actual: 1 }");
    // A Uniform output of 3 channels matches a declared width of 3.
    EXPECT_EQ(check({}, {testing::uniform(P::F32, 3)}, {}, {uniform_out(P::F32, 3)}), "ok");
    EXPECT_EQ(check({}, {testing::events(P::F32)}, {}, {notes({f32}).view()}),
              "PortEventStructureMismatch { direction: Output, port: 0, expected: Atom, actual: "
              "Structured }");
    EXPECT_EQ(check({}, {pair_of_fields}, {}, {notes({i32, i32}).view()}),
              "PortFieldTypeMismatch { direction: Output, port: 0, field: 1, expected: "
              "Primitive(F32), actual: Primitive(I32) }");
    EXPECT_EQ(check({}, {pair_of_fields}, {}, {notes({i32}).view()}),
              "PortArityMismatch { direction: Output, port: 0, expected: 2, actual: 1 }");
    EXPECT_EQ(check({}, {testing::events(P::I32, 2)}, {}, {events(P::I32, 3).view()}),
              "PortWidthMismatch { direction: Output, port: 0, expected: 2, actual: 3 }");
}

// Only stream inputs whose strides make them interleaved pass the layout check.
TEST_F(HostIoTest, StreamInputsMustBeInterleaved) {
    const struct {
        std::uint16_t channels;
        std::uint64_t channel_stride;
        std::uint64_t frame_stride;
        std::string expected;
    } cases[] = {
        {1, 1, 2, "NonInterleavedStreamInput { port: 0 }"}, {1, 1, 1, "ok"}, {2, 1, 2, "ok"},
        {2, 4, 1, "NonInterleavedStreamInput { port: 0 }"}, {2, 0, 0, "ok"},
    };
    // Cases: one channel with frame stride 2 fails, 1/1 passes, two channels with 1/2 pass, 4/1
    // fails, and zero strides pass.
    for (const auto& c : cases) {
        EXPECT_EQ(check({testing::stream(P::F32, c.channels)}, {},
                        {stream(P::F32, c.channels, 4, c.channel_stride, c.frame_stride)}, {}),
                  c.expected)
            << c.channels << " channels, strides " << c.channel_stride << ", " << c.frame_stride;
    }
    // Only the block's frames are examined: one frame has no frame stride to speak of.
    EXPECT_EQ(check({testing::stream(P::F32)}, {}, {stream(P::F32, 1, 4, 1, 2)}, {}, 1), "ok");
}

TEST_F(HostIoTest, BlocksBeyondEventOffsetsNeedNoEventPorts) {
    // 2^32 frames, one more than a 32-bit event offset can reach.
    const std::uint64_t too_long = std::uint64_t{1} << 32;
    // With both strides 0, a single element backs every frame, so storage stays small.
    const DataRef repeated = stream(P::F32, 1, too_long, 0, 0);
    const PortType f32_stream = testing::stream(P::F32);
    EXPECT_EQ(check({f32_stream}, {testing::events(P::F32)}, {repeated}, {events(P::F32, 1).view()},
                    too_long),
              "BlockTooLongForEvents { frames: 4294967296 }");
    EXPECT_EQ(
        check({testing::events(P::F32)}, {}, {events(P::F32, 1).view().into_ref()}, {}, too_long),
        "BlockTooLongForEvents { frames: 4294967296 }");
    // Without event ports the same block length is accepted.
    EXPECT_EQ(check({f32_stream}, {testing::uniform(P::F32)}, {repeated}, {uniform_out(P::F32, 1)},
                    too_long),
              "ok");
    // 2^32 − 1 frames is the longest block that event ports allow.
    EXPECT_EQ(check({f32_stream}, {testing::events(P::F32)}, {repeated}, {events(P::F32, 1).view()},
                    too_long - 1),
              "ok");
}

// Events are `base + per_frame` times the largest chunk, and event buffers are `per_chunk` times
// the chunk count, with a maximum block size of 4. For 5 frames the largest chunk is 4, so events
// are 2 + 3·4 = 14, and there are 2 chunks, so buffers are 2·5 = 10. Zero frames still count as
// one chunk.
TEST(RunCapacities, ChunkCountAndLargestChunk) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t frames;
        std::uint64_t per_frame;
        std::uint64_t base;
        std::uint64_t per_chunk;
        std::string expected;
    } cases[] = {
        {0, 3, 2, 5, "2 5"},
        {4, 3, 2, 5, "14 5"},
        {5, 3, 2, 5, "14 10"},
        {9, 3, 2, 5, "14 15"},
        {4, max / 2, 0, 5, "CapacityOverflow { events: true, event_buffers: false }"},
        {1, 1, max, 5, "CapacityOverflow { events: true, event_buffers: false }"},
        {9, 3, 2, max / 2, "CapacityOverflow { events: false, event_buffers: true }"},
        {9, max, 2, max, "CapacityOverflow { events: true, event_buffers: true }"},
    };
    // Each overflow case sets the flag of whichever product or sum leaves the 64-bit range:
    // 4·(max/2), max + 2·1, or 3·(max/2).
    for (const auto& c : cases) {
        TestProgram builder;
        // Every case builds its own program, since the capacities are fixed when it is built.
        builder.max_block_size(4)
            .event_capacity(c.base, c.per_frame)
            .event_buffers_per_chunk(c.per_chunk);
        const Program program = builder.build();
        auto capacities = run_capacities(program, c.frames);
        EXPECT_EQ(capacities ? fmt::format("{} {}", capacities->events, capacities->event_buffers)
                             : support::debug_text(capacities.error()),
                  c.expected)
            << c.frames << " frames";
    }
}

// A root pipeline of operator stages over the scripted double, run block by block.
class ChunkTest : public ::testing::Test {
protected:
    // Every stage built here reports to the fixture's `log`.
    Stage scripted(ScriptedBehaviour behaviour, std::vector<Operand> inputs = {},
                   std::vector<std::uint64_t> outputs = {}, std::vector<PortType> types = {}) {
        return testing::process(testing::scripted_processor(std::move(behaviour), log),
                                std::move(inputs), std::move(outputs), std::move(types));
    }

    // Shared by every stage of a test, so its counters add up across stages and runs.
    std::shared_ptr<ScriptLog> log = std::make_shared<ScriptLog>();
};

// With a maximum block size of 4, a block runs in ceil(frames/4) chunks, and zero frames still
// runs once. For 5 frames that gives a chunk of 4 and then a chunk of 1, and for 12 frames three
// chunks of 4.
TEST_F(ChunkTest, BlocksLongerThanTheMaximumRunInChunks) {
    TestProgram builder;
    builder.max_block_size(4);
    const PipelineIndex root =
        builder.add(TestPipeline().stage(scripted({})).stage(testing::ret()).build());
    TestVoice voice(builder.build(), root);

    const struct {
        std::uint64_t frames;
        std::uint64_t runs;
        std::uint64_t last_frames;
    } cases[] = {{0, 1, 0}, {3, 1, 3}, {4, 1, 4}, {5, 2, 1}, {12, 3, 4}};
    for (const auto& c : cases) {
        // The voice is reused across cases, so the count is reset before each run.
        log->process_calls = 0;
        ASSERT_TRUE(voice.run({}, {}, c.frames).has_value());
        EXPECT_EQ(log->process_calls, c.runs) << c.frames << " frames";
        EXPECT_EQ(log->last_frames, c.last_frames) << c.frames << " frames";
    }
}

// Each chunk of 4 writes its output values at the chunk's absolute frames.
TEST_F(ChunkTest, LaterChunksWriteAtAbsoluteFrames) {
    TestProgram builder;
    builder.max_block_size(4).event_buffers_per_chunk(2);
    const PipelineIndex root =
        builder.add(TestPipeline()
                        .output(testing::stream(P::F32))
                        .output(testing::events(P::F32))
                        .registers(2)
                        .stage(scripted({.kind = ScriptedKind::WriteOutputs,
                                         .outputs = testing::vec_list(f32s({1, 2, 3, 4}))},
                                        {}, {0}, {testing::stream(P::F32)}))
                        .stage(scripted({.kind = ScriptedKind::WriteEvents, .events = 3}, {}, {1},
                                        {testing::events(P::F32)}))
                        .stage(scripted({.kind = ScriptedKind::EmitFrameEvent, .code = 9}))
                        .stage(testing::ret(testing::operands(testing::reg(0), testing::reg(1))))
                        .build());
    TestVoice voice(builder.build(), root);
    HostValue samples = HostValue::stream(f32s({0, 0, 0, 0, 0, 0}), 1);
    EventBuffer events(P::F32, 1, 8);
    const DataMut outputs[] = {samples.out(), events.view()};
    auto run = voice.run({}, outputs, 6);
    ASSERT_TRUE(run.has_value());
    // The first chunk writes 1 to 4 at frames 0 to 3; the second writes only its first two values,
    // at frames 4 and 5.
    EXPECT_EQ(samples.as<float>(), (std::vector<float>{1, 2, 3, 4, 1, 2}));
    // Chunk two has 2 frames: its event at relative frame 2 lies outside the chunk.
    EXPECT_EQ(events.offsets(), (std::vector<std::uint32_t>{0, 1, 2, 4, 5}));
    // Each chunk numbers its event values from 0 again, so chunk two repeats 0 and 1.
    EXPECT_EQ(events.values<float>(), (std::vector<float>{0, 1, 2, 0, 1}));
    ASSERT_EQ(run->emitted_events.size(), 2u);
    // Each chunk emits one frame event, and its segment is the chunk's absolute range.
    EXPECT_EQ(run->emitted_events[0].segment, (FrameRange{0, 4}));
    EXPECT_EQ(run->emitted_events[1].segment, (FrameRange{4, 6}));
    EXPECT_EQ(run->emitted_events[1].stage, 2u);
    EXPECT_EQ(run->emitted_events[1].code, 9u);
}

// With 12 frames in chunks of 4, two process calls mean the second chunk failed and the third
// never ran.
TEST_F(ChunkTest, AFailingChunkStopsTheBlock) {
    TestProgram builder;
    builder.max_block_size(4);
    const PipelineIndex root = builder.add(
        TestPipeline()
            .stage(scripted({.kind = ScriptedKind::Fail,
                             .error = [] { return RunError(RunError::MissingOutput{7}); },
                             .passes = 1}))
            .stage(testing::ret())
            .build());
    TestVoice voice(builder.build(), root);
    auto run = voice.run({}, {}, 12);
    ASSERT_FALSE(run.has_value());
    // The failing chunk is the last one processed.
    EXPECT_EQ(log->process_calls, 2u);
    const testing::FailureNest nest = unwrap_failure(run.error());
    EXPECT_EQ(nest.reported_text(), "MissingOutput(7)");
    ASSERT_EQ(nest.call_stacks.size(), 1u);
    // The call stack holds only the root frame, over the failing chunk's absolute frames 4 to 8.
    EXPECT_EQ(nest.call_stacks[0], (std::vector<CallFrame>{root_call_frame(root, {4, 8})}));
}

// A constant of 8 frames, equal to the maximum block size, backs every chunk of a 16-frame block.
TEST_F(ChunkTest, ConstantsCoverAFullChunk) {
    TestProgram builder;
    builder.max_block_size(8);
    const PipelineIndex root =
        builder.add(TestPipeline()
                        .output(testing::stream(P::F32, 2))
                        .constant(f32s({0.5f, 1.5f}), 8)
                        .stage(testing::ret(testing::operands(testing::constant_ref(0))))
                        .build());
    TestVoice voice(builder.build(), root);
    HostValue out = HostValue::zero_stream(P::F32, 2, 16);
    const DataMut outputs[] = {out.out()};
    ASSERT_TRUE(voice.run({}, outputs, 16).has_value());
    std::vector<float> expected;
    // Sixteen frames of the two-channel constant, interleaved as 0.5, 1.5 per frame.
    for (int f = 0; f < 16; ++f) expected.insert(expected.end(), {0.5f, 1.5f});
    EXPECT_EQ(out.as<float>(), expected);
}

// Calls `run_block` directly so its host-side errors can be seen unwrapped.
TEST_F(ChunkTest, HostErrorsAndWorkingListsComeBackUnwrapped) {
    TestProgram builder;
    const PipelineIndex root =
        builder.add(TestPipeline().stage(scripted({})).stage(testing::ret()).build());
    // A depth bound of 4 sizes the call path the run needs room for.
    builder.depth_bound(root, 4);
    const Program program = builder.build();
    PipelineState state = new_voice_state(program, root);
    HostValue extra = HostValue::uniform(f32s({1}));
    const DataRef inputs[] = {extra.in()};

    support::BumpArena arena(1 << 12);
    // The root declares no inputs, so the single input fails the port count before anything runs.
    auto mismatch = run_block(program, root, inputs, {}, 4, state, arena, nullptr);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(support::debug_text(mismatch.error()),
              "PortCountMismatch { direction: Input, expected: 0, actual: 1 }");

    // 16 bytes cannot hold a call path of 4 `CallFrame`s, which is the depth bound, so the run
    // stops with that size.
    support::BumpArena tiny(16);
    auto exhausted = run_block(program, root, {}, {}, 4, state, tiny, nullptr);
    ASSERT_FALSE(exhausted.has_value());
    EXPECT_EQ(support::debug_text(exhausted.error()),
              fmt::format("ArenaExhausted {{ bytes: {} }}", 4 * sizeof(CallFrame)));
    // Both runs fail before the scripted stage is reached.
    EXPECT_EQ(log->process_calls, 0u);
}

}  // namespace
}  // namespace tindra
