/*
 * Tests block setup before a run. An I/O view takes the requested frame count and rejects short
 * stream ports. A new run context puts its lists in the arena with every count at zero.
 * Event-buffer outputs add to the dropped total and the peak overflow. Frame events record the
 * running call frame, or are counted as dropped.
 */
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/bump_arena.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/machine/run_context.hpp"
#include "tindra/operator/allocator.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace tindra {
namespace {

using testing::TestPipeline;
using testing::TestProgram;

// Views over owned storage, in the shapes new_io_view looks at.
struct Ports {
    // All views alias this one buffer of 256 floats; the tests look only at shapes and counts, so
    // the largest view asked for, 200 elements, must fit inside it.
    std::vector<float> storage = std::vector<float>(256);

    DataRef stream_in(std::uint64_t frames) {
        return StreamRef{{PrimitiveType::F32, storage.data(), frames},
                         StreamShape::interleaved(1, frames)};
    }
    DataRef uniform_in(std::uint64_t channels) {
        return ElementSlice{PrimitiveType::F32, storage.data(), channels};
    }
    DataMut stream_out(std::uint64_t frames) {
        return StreamMut{{PrimitiveType::F32, storage.data(), frames},
                         StreamShape::interleaved(1, frames)};
    }
    DataMut uniform_out(std::uint64_t channels) {
        return ElementSliceMut{PrimitiveType::F32, storage.data(), channels};
    }
};

// The view spans exactly the requested 64 frames. Stream ports need at least that many, Uniform
// ports have no frame axis and pass with any count, and a 100-frame output stream that covers more
// than the view is accepted.
TEST(IoView, StreamPortsMustCoverTheView) {
    Ports p;
    const std::vector<DataRef> inputs = {p.uniform_in(1), p.stream_in(64), p.uniform_in(200)};
    const std::vector<DataMut> outputs = {p.stream_out(100), p.uniform_out(3)};
    const IoView io = new_io_view(inputs, outputs, 64);
    EXPECT_EQ(io.inputs.frames, (FrameRange{0, 64}));
    EXPECT_EQ(io.outputs.frames, (FrameRange{0, 64}));
    EXPECT_EQ(io.frame_count(), 64u);
    EXPECT_EQ(io.inputs.ports.size(), 3u);
    EXPECT_EQ(io.outputs.ports.size(), 2u);

    const std::vector<DataRef> short_input = {p.stream_in(32)};
    const std::vector<DataMut> short_output = {p.uniform_out(1), p.stream_out(10)};
    EXPECT_FATAL(new_io_view(short_input, outputs, 64),
                 "port 0 covers 32 frames, short of the view's 64");
    // An output counts within the outputs; inputs are examined first.
    EXPECT_FATAL(new_io_view(inputs, short_output, 64),
                 "port 1 covers 10 frames, short of the view's 64");
    EXPECT_FATAL(new_io_view(short_input, short_output, 64),
                 "port 0 covers 32 frames, short of the view's 64");
    // The same 32-frame input is enough once the view asks for no more than 32 frames, and an
    // empty output side is allowed.
    EXPECT_EQ(new_io_view(short_input, {}, 32).frame_count(), 32u);
}

class RunContextTest : public ::testing::Test {
protected:
    RunContextTest() {
        TestProgram builder;
        builder.param(ScalarValue::of(0.5f)).sample_rate(44100.0f);
        root = builder.add(TestPipeline().build());
        // This bound becomes the capacity of the call path, checked as 3 below.
        builder.depth_bound(root, 3);
        program = builder.build();
    }

    RunContext context(std::uint64_t event_buffers) {
        auto made = new_run_context(arena, program, root, event_buffers, nullptr);
        EXPECT_TRUE(made.has_value());
        return *made;
    }

    // An event buffer of `capacity` holding `live` events and `dropped` refused ones.
    DataMut event_output(std::uint64_t capacity, std::uint64_t live, std::uint64_t dropped) {
        DataMut value = *alloc_for_type(arena, testing::events(PrimitiveType::I32), 0, capacity);
        const auto typed = TypedEventDataMut<std::int32_t>::of(*value.atom_events());
        // Pushes live plus dropped events in turn; the cases keep live at capacity whenever
        // dropped is nonzero, so the pushes past capacity are the refused ones.
        for (std::uint64_t i = 0; i < live + dropped; ++i)
            typed.push(static_cast<std::uint32_t>(i), 1);
        return value;
    }

    support::BumpArena arena{1 << 16};
    Program program;
    PipelineIndex root;
};

TEST_F(RunContextTest, NewContextHasItsListsInTheArena) {
    const RunContext c = context(5);
    EXPECT_EQ(c.arena, &arena);
    EXPECT_EQ(c.call_path.capacity(), 3u);
    EXPECT_TRUE(c.call_path.empty());
    EXPECT_EQ(c.emitted_events.capacity(), 5u);
    ASSERT_EQ(c.params.size(), 1u);
    EXPECT_EQ(c.params[0], ScalarValue::of(0.5f));
    EXPECT_EQ(c.sample_rate, 44100.0f);
    EXPECT_EQ(c.current_stage, 0u);
    EXPECT_EQ(c.dropped_events, 0u);
    EXPECT_FALSE(c.peak_event_overflow.has_value());
    EXPECT_EQ(c.emitted_events_dropped, 0u);
    // The arena holds exactly the two lists, 3 call frames for the depth bound and 5 event
    // records, with nothing else taken from it.
    EXPECT_EQ(arena.used(), 3 * sizeof(CallFrame) + 5 * sizeof(EmittedEvent));

    // The error names the call path's size, so the call path is the request that a 64-byte arena
    // refuses.
    support::BumpArena tiny(64);
    const auto refused = new_run_context(tiny, program, root, 5, nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(display_text(refused.error()),
              fmt::format("out of memory: the run's arena cannot supply {} bytes",
                          3 * sizeof(CallFrame)));
}

TEST_F(RunContextTest, EventOutputAccounting) {
    struct Output {
        std::uint64_t capacity;
        std::uint64_t live;
        std::uint64_t dropped;
        std::uint64_t frames;
    };
    struct Case {
        const char* name;
        std::vector<Output> outputs;
        std::uint64_t dropped_total;
        PeakEventOverflow peak;
    };
    // A peak reads as excess of pushes over capacity, pushes, frames: 8 live plus 2 refused in a
    // buffer of 8 give {2, 10, 64}, and 3 in 8 give {-5, 3, 64}. Dropped counts add up across
    // outputs, but only a strictly larger excess replaces the peak, so the tie of 1 and 1 keeps
    // the 16-frame one and totals 2.
    const Case cases[] = {
        {"a full buffer that refused two", {{8, 8, 2, 64}}, 2, {2, 10, 64}},
        {"room to spare", {{8, 3, 0, 64}}, 0, {-5, 3, 64}},
        {"the larger excess stays", {{8, 8, 2, 64}, {8, 3, 0, 32}}, 2, {2, 10, 64}},
        {"a larger one replaces it", {{8, 3, 0, 32}, {8, 8, 2, 64}}, 2, {2, 10, 64}},
        {"a tie keeps the first", {{8, 8, 1, 16}, {4, 4, 1, 32}}, 2, {1, 9, 16}},
    };
    for (const Case& c : cases) {
        RunContext ctx = context(0);
        for (const Output& o : c.outputs) {
            account_event_output(ctx, event_output(o.capacity, o.live, o.dropped), o.frames);
        }
        EXPECT_EQ(ctx.dropped_events, c.dropped_total) << c.name;
        EXPECT_EQ(ctx.peak_event_overflow, c.peak) << c.name;
    }
    // Structured outputs count the same way.
    RunContext ctx = context(0);
    const std::vector<AtomType> fields = {AtomType::primitive(PrimitiveType::I32)};
    const DataMut structured = *alloc_structured_event(arena, 1, fields);
    const std::vector<ScalarValue> row = {ScalarValue::of(std::int32_t{1})};
    // A buffer made with room for 1 row takes 4 pushes, so 3 are refused, giving an excess of 3
    // over 4 pushes in 8 frames.
    for (int i = 0; i < 4; ++i) structured.structured_events()->push(0, row);
    account_event_output(ctx, structured, 8);
    EXPECT_EQ(ctx.dropped_events, 3u);
    EXPECT_EQ(ctx.peak_event_overflow, (PeakEventOverflow{3, 4, 8}));
}

TEST_F(RunContextTest, FrameEventsRecordTheRunningFrame) {
    RunContext ctx = context(2);
    const CallFrame root_frame = root_call_frame(root, {0, 64});
    // A callee at call site 3 of the root, running pipeline 5 over 8 frames from frame 16, so its
    // segment is {16, 24}.
    const CallFrame callee = callee_call_frame(root_frame, 3, PipelineIndex{5}, 16, 8);
    ASSERT_TRUE(ctx.call_path.push(arena, root_frame));
    ctx.current_stage = 1;
    // Each event takes its stage from current_stage at the moment it is emitted, so 1 here and 9
    // for the callee's events.
    emit_frame_event(ctx, 7);
    ASSERT_TRUE(ctx.call_path.push(arena, callee));
    ctx.current_stage = 9;
    emit_frame_event(ctx, 4);
    emit_frame_event(ctx, 5);  // the list is full

    ASSERT_EQ(ctx.emitted_events.size(), 2u);
    const EmittedEvent& first = ctx.emitted_events[0];
    EXPECT_FALSE(first.payload.has_value());
    EXPECT_TRUE(first.path.empty());
    EXPECT_EQ(first.pipeline, root);
    EXPECT_EQ(first.stage, 1u);
    EXPECT_EQ(first.segment, (FrameRange{0, 64}));
    EXPECT_EQ(first.code, 7u);
    const EmittedEvent& second = ctx.emitted_events[1];
    ASSERT_EQ(second.path.size(), 1u);
    EXPECT_EQ(second.path[0], (CallSite{root, 3}));
    EXPECT_EQ(second.pipeline, PipelineIndex{5});
    EXPECT_EQ(second.stage, 9u);
    EXPECT_EQ(second.segment, (FrameRange{16, 24}));
    EXPECT_EQ(second.code, 4u);
    EXPECT_EQ(ctx.emitted_events_dropped, 1u);
}

TEST_F(RunContextTest, FrameEventFailures) {
    RunContext ctx = context(4);
    EXPECT_FATAL(emit_frame_event(ctx, 1), "an event is emitted from an active call frame");
    ASSERT_TRUE(ctx.call_path.push(arena, root_call_frame(root, {0, 8})));
    // A second root frame stands where a callee is expected, and the event needs that frame's call
    // site for its path.
    ASSERT_TRUE(ctx.call_path.push(arena, root_call_frame(root, {0, 8})));
    EXPECT_FATAL(emit_frame_event(ctx, 1), "a called frame has a call site");

    // An arena without room for the call-site path counts the event as dropped.
    support::BumpArena tiny(3 * sizeof(CallFrame) + sizeof(EmittedEvent));
    // The arena is sized for exactly the call path of 3 frames and one event record, so nothing
    // remains for the event's path of one call site.
    auto small = new_run_context(tiny, program, root, 1, nullptr);
    ASSERT_TRUE(small.has_value());
    const CallFrame root_frame = root_call_frame(root, {0, 8});
    ASSERT_TRUE(small->call_path.push(tiny, root_frame));
    ASSERT_TRUE(small->call_path.push(tiny, callee_call_frame(root_frame, 0, root, 0, 8)));
    emit_frame_event(*small, 2);
    EXPECT_TRUE(small->emitted_events.empty());
    EXPECT_EQ(small->emitted_events_dropped, 1u);
}

}  // namespace
}  // namespace tindra
