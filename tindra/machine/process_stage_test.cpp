/*
 * Drives operator stages through whole runs, mostly by TestVoice and once by building a call frame
 * by hand, and checks what run_process and store_scratch_outputs promise: a stage without ports
 * still runs once, a failed input read allocates nothing, outputs reach their registers by
 * position, zeros are written only for processors that may leave output elements unwritten,
 * element-wise stages over one element compute it once with the same result, event overflow is
 * accounted, processor states persist across blocks, errors and arena exhaustion end the run, and
 * a successful block allocates nothing on the heap.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/testing/allocation_counter.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/machine/machine.hpp"
#include "tindra/machine/run_context.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/math/libm.hpp"
#include "tindra/std/testing/kernel_kit.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace tindra {
namespace {

using testing::f32s;
using testing::HostValue;
using testing::operands;
using testing::reg;
using testing::ScriptedBehaviour;
using testing::ScriptedKind;
using testing::ScriptedState;
using testing::ScriptLog;
using testing::TestPipeline;
using testing::TestProgram;
using testing::TestVoice;
using P = PrimitiveType;

// Holds the log that every scripted processor of a test reports into.
class ProcessStageTest : public ::testing::Test {
protected:
    // A stage running a scripted processor; without `slot` it claims no processor-state slot, so
    // the processor sees a null state.
    Stage scripted(ScriptedBehaviour behaviour, std::vector<Operand> inputs,
                   std::vector<std::uint64_t> outputs, std::vector<PortType> types,
                   std::optional<std::uint64_t> slot = std::nullopt) {
        return testing::process(testing::scripted_processor(std::move(behaviour), log),
                                std::move(inputs), std::move(outputs), std::move(types), slot);
    }

    std::shared_ptr<ScriptLog> log = std::make_shared<ScriptLog>();
};

// Stage 1 has no inputs, outputs or port types, yet its processor is called once over the whole
// 6-frame block, with its stage index in the context and no state.
TEST_F(ProcessStageTest, AStageWithoutPortsRunsOnce) {
    TestProgram builder;
    // Stage 0 only fills register 0, so the scripted stage sits at index 1, as last_stage shows.
    const PipelineIndex root = builder.add(TestPipeline()
                                               .stage(testing::copy(testing::literal(f32s({1})), 0))
                                               .registers(1)
                                               .stage(scripted({}, {}, {}, {}))
                                               .stage(testing::ret())
                                               .build());
    TestVoice voice(builder.build(), root);
    ASSERT_TRUE(voice.run({}, {}, 6).has_value());
    EXPECT_EQ(log->process_calls, 1u);
    EXPECT_EQ(log->last_inputs, 0u);
    EXPECT_EQ(log->last_outputs, 0u);
    EXPECT_EQ(log->last_frames, 6u);
    EXPECT_EQ(log->last_stage, 1u);
    EXPECT_EQ(log->last_state, nullptr);
}

// Runs one frame by calling the machine directly rather than through a voice, so the arena's used
// count can be read right before the frame runs.
TEST_F(ProcessStageTest, AMissingInputAllocatesNothing) {
    TestProgram builder;
    // The stage reads inputs 0 and 1, but the frame below gets only one input.
    const PipelineIndex root =
        builder.add(TestPipeline()
                        .stage(scripted({}, operands(testing::input(0), testing::input(1)), {0},
                                        {testing::stream(P::F32, 2)}))
                        .registers(1)
                        .stage(testing::ret())
                        .build());
    const Program program = builder.build();
    PipelineState state = new_voice_state(program, root);
    support::BumpArena arena(1 << 16);
    RunContext context = *new_run_context(arena, program, root, 4, nullptr);
    const HostValue in = HostValue::uniform(f32s({1}));
    const DataRef inputs[] = {in.in()};
    // A frame over an 8-frame range holding the single input.
    ActiveFrame frame =
        *new_call_frame(root, program.pipeline(root), {inputs, {0, 8}}, arena, std::nullopt);

    // Taken after frame and context are built, so only the stage's own work is measured.
    const std::uint64_t used = arena.used();
    FrameOutcome outcome = run_call_frame(program, frame, state, {{}, {0, 8}}, context, 16, 0);
    // Reading input 1 fails before any output is allocated: the arena holds what it held and the
    // processor never runs.
    ASSERT_TRUE(std::holds_alternative<RunError>(outcome));
    EXPECT_EQ(support::debug_text(std::get<RunError>(outcome)), "MissingInput(1)");
    EXPECT_EQ(arena.used(), used);
    EXPECT_EQ(log->process_calls, 0u);
}

// store_scratch_outputs takes the scratch outputs from the back, so output i must land in
// registers[i] whatever order the registers are listed in. The processor writes 1 and 2; with
// registers {1, 0}, register 0 receives 2 and is returned first.
TEST_F(ProcessStageTest, OutputsLandInTheirRegistersInOrder) {
    const PortType scalar = testing::uniform(P::F32);
    for (const bool swapped : {false, true}) {
        TestProgram builder;
        const std::vector<std::uint64_t> registers =
            swapped ? std::vector<std::uint64_t>{1, 0} : std::vector<std::uint64_t>{0, 1};
        const PipelineIndex root =
            builder.add(TestPipeline()
                            .output(scalar)
                            .output(scalar)
                            .registers(2)
                            .stage(scripted({.kind = ScriptedKind::WriteOutputs,
                                             .outputs = testing::vec_list(f32s({1}), f32s({2}))},
                                            {}, registers, {scalar, scalar}))
                            .stage(testing::ret(operands(reg(0), reg(1))))
                            .build());
        TestVoice voice(builder.build(), root);
        HostValue first = HostValue::uniform(f32s({0}));
        HostValue second = HostValue::uniform(f32s({0}));
        const DataMut outputs[] = {first.out(), second.out()};
        ASSERT_TRUE(voice.run({}, outputs, 4).has_value());
        // Register 0 is the first returned value, so it reads 2 only when swapped.
        EXPECT_EQ(first.as<float>(), std::vector<float>{swapped ? 2.0f : 1.0f});
        EXPECT_EQ(second.as<float>(), std::vector<float>{swapped ? 1.0f : 2.0f});
    }
}

// Over an arena that held ones (NaN bit patterns as floats): a processor that writes its whole
// output (the product) reads exactly as per frame, for a factor changing inside the block and
// for one held over it (one element read at every frame); one that may leave elements unwritten
// (here: all of them) still finds zeros.
TEST_F(ProcessStageTest, OnlyAProcessorThatWritesItsWholeOutputSkipsTheZeros) {
    // Stream F32 ports: the type of each Mul input and of its output.
    const AtomPortType frames{AtomType::primitive(P::F32), Timing::Stream};
    const PortType mono = testing::stream(P::F32);
    TestProgram builder;
    // Stage 0 multiplies input 0 by a stream constant 0.5 into register 0; stage 1 is a scripted
    // processor with one stream output, into register 1, that it leaves unwritten.
    const PipelineIndex root = builder.add(
        TestPipeline()
            .input(mono)
            .output(mono)
            .output(mono)
            .registers(2)
            .stage(testing::process(
                testing::processor_of(testing::element_wise_of(OperatorIndex::Mul,
                                                               {frames, frames}, frames)),
                operands(testing::input(0), testing::stream_constant(ScalarValue::of(0.5f), 1)),
                {0}, {mono}))
            .stage(scripted({}, {}, {1}, {mono}))
            .stage(testing::ret(operands(reg(0), reg(1))))
            .build());
    TestVoice voice(builder.build(), root);
    constexpr std::uint64_t n = 8;
    // A value changing inside the block, and one held at 3.0 across it.
    for (const std::vector<float>& in : {std::vector<float>{1, -2, 3.5f, 4, 1e-30f, 6, -7, 8},
                                         std::vector<float>(n, 3.0f)}) {
        // Fills a large span of the arena with set bytes, so any output taken from that memory
        // without being written or zeroed reads back as them instead of zeros.
        std::byte* dirty = voice.arena.allocate(1 << 16, 16);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xff, 1 << 16);
        const HostValue input =
            HostValue::stream(ElementVec::from_values<float>(std::span<const float>(in)), 1);
        HostValue product = HostValue::zero_stream(P::F32, 1, n);
        HostValue untouched = HostValue::zero_stream(P::F32, 1, n);
        const DataRef inputs[] = {input.in()};
        const DataMut outputs[] = {product.out(), untouched.out()};
        ASSERT_TRUE(voice.run(inputs, outputs, n).has_value());
        std::vector<float> per_frame;
        // Expected values come from the same float multiply, so equality is exact.
        for (const float x : in) per_frame.push_back(x * 0.5f);
        EXPECT_EQ(product.as<float>(), per_frame);
        EXPECT_EQ(untouched.as<float>(), std::vector<float>(n, 0.0f));
    }
}

// A chain of element-wise stages: r0 = in0^0.5, r1 = r0 × 3 (a repeated constant), r2 = r1 − in1.
// Fed a value changing inside the block, one held over it as a full stream, and one repeated from
// a single element, each output is exactly the per-frame result; only the repeated one is computed
// once (r0 and r1 then take one element of the arena each, where a block of each takes 4 KiB),
// and r2, over a changing in1, still runs frame by frame from the repeated r1.
TEST_F(ProcessStageTest, ElementWiseStagesOverOneValueComputeItOnceWithTheSameBits) {
    // Stream F32 ports, used for every stage's inputs and output.
    const AtomPortType frames{AtomType::primitive(P::F32), Timing::Stream};
    const PortType mono = testing::stream(P::F32);
    // Builds an element-wise stage with two stream inputs and one stream output into register
    // `out`.
    auto element_wise = [&](OperatorIndex which, std::vector<Operand> inputs, std::uint64_t out) {
        return testing::process(
            testing::processor_of(testing::element_wise_of(which, {frames, frames}, frames)),
            std::move(inputs), {out}, {mono});
    };
    PipelineIndex root;
    // Each case gets a fresh program and voice, so the arena high water below measures that case
    // alone.
    auto program = [&] {
        TestProgram builder;
        root = builder.add(
            TestPipeline()
                .input(mono)
                .input(mono)
                .output(mono)
                .output(mono)
                .registers(3)
                .stage(element_wise(OperatorIndex::Pow,
                                    operands(testing::input(0), testing::literal(f32s({0.5f}))), 0))
                .stage(element_wise(
                    OperatorIndex::Mul,
                    operands(reg(0), testing::stream_constant(ScalarValue::of(3.0f), 1)), 1))
                .stage(element_wise(OperatorIndex::Sub, operands(reg(1), testing::input(1)), 2))
                .stage(testing::ret(operands(reg(1), reg(2))))
                .build());
        return builder.build();
    };
    constexpr std::uint64_t n = 1024;
    std::vector<float> moving(n);
    // 0.37 × (i mod 17) + 0.001: it changes from frame to frame and stays positive, so its square
    // root is defined.
    for (std::uint64_t i = 0; i < n; ++i) moving[i] = 0.37f * static_cast<float>(i % 17) + 1e-3f;
    const std::vector<float> held(n, 2.0f);
    // The single element behind the repeated case; it equals every value of `held`, so both
    // compare against the same expected results.
    const float one = 2.0f;
    const HostValue subtrahend =
        HostValue::stream(ElementVec::from_values<float>(std::span<const float>(moving)), 1);
    const HostValue moving_in =
        HostValue::stream(ElementVec::from_values<float>(std::span<const float>(moving)), 1);
    const HostValue held_in =
        HostValue::stream(ElementVec::from_values<float>(std::span<const float>(held)), 1);
    struct Case {
        const char* name;
        DataRef input;
        const std::vector<float>& values;  // what the input holds at each frame
        bool once;
    };
    // The third input is a stream over n frames with frame stride 0, so every frame reads `one`
    // and the one-element path can compute r0 and r1 once.
    const Case cases[] = {
        {"moving", moving_in.in(), moving, false},
        {"held as a stream", held_in.in(), held, false},
        {"repeated",
         DataRef(
             StreamRef{{P::F32, &one, 1},
                       {.channel_stride = 0, .frame_count = n, .frame_stride = 0, .channels = 1}}),
         held, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestVoice voice(program(), root);
        HostValue scaled = HostValue::zero_stream(P::F32, 1, n);
        HostValue difference = HostValue::zero_stream(P::F32, 1, n);
        const DataRef inputs[] = {c.input, subtrahend.in()};
        const DataMut outputs[] = {scaled.out(), difference.out()};
        ASSERT_TRUE(voice.run(inputs, outputs, n).has_value());
        std::vector<float> per_frame_scaled;
        std::vector<float> per_frame_difference;
        // Expected values use the same math_pow and float operations per frame, so the comparison
        // is bit exact.
        for (std::uint64_t i = 0; i < n; ++i) {
            per_frame_scaled.push_back(math_pow(c.values[i], 0.5f) * 3.0f);
            per_frame_difference.push_back(per_frame_scaled.back() - moving[i]);
        }
        EXPECT_EQ(scaled.as<float>(), per_frame_scaled);
        EXPECT_EQ(difference.as<float>(), per_frame_difference);
        // One block of one channel: 1024 frames × 4 bytes = 4096 bytes.
        const std::uint64_t block = n * sizeof(float);
        // Computed once, r0 and r1 take one element each and only r2 takes a block, so the high
        // water stays under two blocks; otherwise r0, r1 and r2 each take a block, three at least.
        if (c.once) {
            EXPECT_LT(voice.arena.high_water(), 2 * block);
        } else {
            EXPECT_GE(voice.arena.high_water(), 3 * block);
        }
    }
}

// Element-wise stages whose inputs hold one element each (a parameter, a literal, a one-lane
// Uniform input, a repeated parameter, a stream constant, the register of such a stage) take that
// element as the run over every frame would: a Uniform result is the element, a Stream result
// repeats it at every frame. A two-lane input takes the block's road, with the same arithmetic.
TEST_F(ProcessStageTest, ElementWiseStagesOverOneElementEachGiveItsResult) {
    // A one-lane Uniform, a two-lane Uniform and a one-lane Stream of F32, the three shapes the
    // stages below mix.
    const AtomPortType one{AtomType::primitive(P::F32), Timing::Uniform};
    const AtomPortType two{atom_type_of(P::F32, 2), Timing::Uniform};
    const AtomPortType frames{AtomType::primitive(P::F32), Timing::Stream};
    // Builds an element-wise stage with inputs of types `a` and `b` and output `out` into register
    // `reg`; its one port type is taken from `out`.
    auto element_wise = [&](OperatorIndex which, std::vector<Operand> inputs, AtomPortType a,
                            AtomPortType b, AtomPortType out, std::uint64_t reg) {
        return testing::process(testing::processor_of(testing::element_wise_of(which, {a, b}, out)),
                                std::move(inputs), {reg},
                                {PortType::atom(out.atom, out.timing)});
    };
    TestProgram builder;
    // Parameter 0 is 7.5; stage 0 reads it, and stage 3 repeats it over the frames.
    builder.param(ScalarValue::of(7.5f));
    // r0 = 7.5 − 2.25 = 5.25; r1 = r0 × input 0 = 5.25 × −1.5 = −7.875; r2 = r1 × the two lanes of
    // input 1 = {−23.625, r1 × 0.1}; r3 = 7.5 raised to 0.5 at every frame. r1, r2 and r3 are
    // returned.
    const PipelineIndex root = builder.add(
        TestPipeline()
            .input(testing::uniform(P::F32))
            .input(testing::uniform(P::F32, 2))
            .output(testing::uniform(P::F32))
            .output(testing::uniform(P::F32, 2))
            .output(testing::stream(P::F32))
            .registers(4)
            .stage(element_wise(OperatorIndex::Sub,
                                operands(testing::parameter(0), testing::literal(f32s({2.25f}))),
                                one, one, one, 0))
            .stage(element_wise(OperatorIndex::Mul, operands(reg(0), testing::input(0)), one, one,
                                one, 1))
            .stage(element_wise(OperatorIndex::Mul, operands(reg(1), testing::input(1)), one, two,
                                two, 2))
            .stage(element_wise(OperatorIndex::Pow,
                                operands(testing::repeat_of(operand::Parameter{0}),
                                         testing::stream_constant(ScalarValue::of(0.5f), 1)),
                                frames, frames, frames, 3))
            .stage(testing::ret(operands(reg(1), reg(2), reg(3))))
            .build());
    TestVoice voice(builder.build(), root);
    // 300 frames, so the Stream result is checked at each of them.
    constexpr std::uint64_t n = 300;
    const HostValue scale = HostValue::uniform(f32s({-1.5f}));
    const HostValue pair = HostValue::uniform(f32s({3.0f, 0.1f}));
    HostValue product = HostValue::uniform(f32s({0.0f}));
    HostValue products = HostValue::uniform(f32s({0.0f, 0.0f}));
    HostValue root_of = HostValue::zero_stream(P::F32, 1, n);
    const DataRef inputs[] = {scale.in(), pair.in()};
    const DataMut outputs[] = {product.out(), products.out(), root_of.out()};
    ASSERT_TRUE(voice.run(inputs, outputs, n).has_value());
    // Same float operations in the same order as the stages, so results compare exactly.
    const float difference = 7.5f - 2.25f;
    const float scaled = difference * -1.5f;
    EXPECT_EQ(product.as<float>(), std::vector<float>{scaled});
    EXPECT_EQ(products.as<float>(), (std::vector<float>{scaled * 3.0f, scaled * 0.1f}));
    EXPECT_EQ(root_of.as<float>(), std::vector<float>(n, math_pow(7.5f, 0.5f)));
}

// Two stages each write events into their own register; the first writes 10, more than the room,
// and the second 3, within it.
TEST_F(ProcessStageTest, EventOverflowIsAccountedInTheContext) {
    TestProgram builder;
    builder.event_capacity(4, 1);
    const PortType events = testing::events(P::F32);
    const PipelineIndex root = builder.add(
        TestPipeline()
            .registers(2)
            .stage(scripted({.kind = ScriptedKind::WriteEvents, .events = 10}, {}, {0}, {events}))
            .stage(scripted({.kind = ScriptedKind::WriteEvents, .events = 3}, {}, {1}, {events}))
            .stage(testing::ret())
            .build());
    TestVoice voice(builder.build(), root);
    // Room for 4 + 1 × 4 events.
    auto run = voice.run({}, {}, 4);
    ASSERT_TRUE(run.has_value());
    // 10 events against room for 8 drop 2; the second stage's 3 drop none.
    EXPECT_EQ(run->dropped_events, 2u);
    // The second output's excess of −5 is smaller and leaves the peak alone.
    EXPECT_EQ(run->peak_event_overflow, (PeakEventOverflow{2, 10, 4}));
}

// The processor state exists once the voice is built, so its value can be set before any block;
// both runs must pass that same state, and the value set beforehand is still there after them.
TEST_F(ProcessStageTest, StatesPersistAcrossBlocksAndAnEmptySlotPassesNone) {
    TestProgram builder;
    const PipelineIndex root =
        builder.add(TestPipeline()
                        .processor_slots(1)
                        .stage(scripted({.name = "a", .stateful = true}, {}, {}, {}, 0))
                        .stage(testing::ret())
                        .build());
    TestVoice voice(builder.build(), root);
    OperatorState* state = voice.state.processor_states[0].get();
    ASSERT_NE(state, nullptr);
    state_as<ScriptedState>(state)->value = 42;
    for (int block = 0; block < 2; ++block) {
        ASSERT_TRUE(voice.run({}, {}, 4).has_value());
        EXPECT_EQ(log->last_state, state);
    }
    EXPECT_EQ(state_as<ScriptedState>(state)->value, 42);

    // Emptying slot 0 leaves the stateful stage with a null state, which reaches the processor as
    // null.
    voice.state.processor_states[0].reset();
    ASSERT_TRUE(voice.run({}, {}, 4).has_value());
    EXPECT_EQ(log->last_state, nullptr);
}

// First, a processor error ends the run before the Return stage, so the host output keeps its 0.
// Then a stage whose output needs more than the arena holds fails with ArenaExhausted.
TEST_F(ProcessStageTest, ProcessorErrorsAndExhaustionEndTheFrame) {
    TestProgram builder;
    const PipelineIndex root = builder.add(
        TestPipeline()
            .output(testing::uniform(P::F32))
            .registers(1)
            .stage(testing::copy(testing::literal(f32s({3})), 0))
            .stage(scripted({.kind = ScriptedKind::Fail,
                             .error = [] { return RunError(RunError::MissingOutput{1}); }},
                            {}, {0}, {testing::uniform(P::F32)}))
            .stage(testing::ret(operands(reg(0))))
            .build());
    TestVoice failing(builder.build(), root);
    HostValue out = HostValue::uniform(f32s({0}));
    const DataMut outputs[] = {out.out()};
    auto run = failing.run({}, outputs, 4);
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(testing::unwrap_failure(run.error()).reported_text(), "MissingOutput(1)");
    EXPECT_EQ(out.as<float>(), std::vector<float>{0});

    TestProgram big;
    const PipelineIndex wide =
        big.add(TestPipeline()
                    .registers(1)
                    .stage(scripted({}, {}, {0}, {testing::stream(P::F64, 1024)}))
                    .stage(testing::ret())
                    .build());
    // 1024 F64 channels over 64 frames need 1024 × 64 × 8 = 524288 bytes, more than the 65536-byte
    // arena, so the output allocation fails before the processor is called.
    TestVoice exhausted(big.build(), wide, 1 << 16);
    run = exhausted.run({}, {}, 64);
    ASSERT_FALSE(run.has_value());
    const testing::FailureNest nest = testing::unwrap_failure(run.error());
    EXPECT_EQ(nest.depths(), std::vector<std::uint64_t>{1});
    EXPECT_EQ(nest.reported_text(), "ArenaExhausted { bytes: 524288 }");
    // The log is shared with the first voice, whose failing processor accounts for the one call,
    // so the exhausted stage's processor never ran.
    EXPECT_EQ(log->process_calls, 1u);
}

// A block that touches a call, a processor, a memory store and load, a splat, a branch and a
// ResetState, checked under an allocation scope on each of three runs, the first included.
TEST_F(ProcessStageTest, ASuccessfulBlockAllocatesNothingOnTheHeap) {
    TestProgram builder;
    // The callee's scripted processor writes 1 and 2 at the start of its stream output and nothing
    // after, so zero fill shows in the remaining frames.
    const PipelineIndex callee = builder.add(
        TestPipeline()
            .input(testing::stream(P::F32))
            .output(testing::stream(P::F32))
            .registers(1)
            .stage(scripted(
                {.kind = ScriptedKind::WriteOutputs, .outputs = testing::vec_list(f32s({1, 2}))},
                operands(testing::input(0)), {0}, {testing::stream(P::F32)}))
            .stage(testing::ret(operands(reg(0))))
            .build());
    const PipelineIndex root =
        builder.add(TestPipeline()
                        .input(testing::stream(P::F32))
                        .output(testing::stream(P::F32))
                        .output(testing::uniform(P::F32))
                        .registers(3)
                        .memory(f32s({0.5f}))
                        .call_slot(callee)
                        .stage(testing::call(callee, 0, operands(testing::input(0)), {0},
                                             {testing::stream(P::F32)}))
                        .stage(testing::store(testing::literal(f32s({0.25f})), 0))
                        .stage(testing::load(0, 1))
                        .stage(testing::splat(reg(1), 2, 1))
                        .stage(testing::branch(testing::literal(testing::bools({true})), 5, 5))
                        .stage(testing::reset_state(0))
                        .stage(testing::ret(operands(reg(0), reg(2))))
                        .build());
    // Blocks of at most 4 frames: each 10-frame run goes through as 4, 4 and 2, which is why the
    // 1, 2 pattern restarts every four frames in `samples`.
    builder.max_block_size(4);
    TestVoice voice(builder.build(), root);
    const HostValue in = HostValue::zero_stream(P::F32, 1, 10);
    HostValue samples = HostValue::zero_stream(P::F32, 1, 10);
    HostValue scalar = HostValue::uniform(f32s({0}));
    const DataRef inputs[] = {in.in()};
    const DataMut outputs[] = {samples.out(), scalar.out()};
    for (int block = 0; block < 3; ++block) {
        support::testing::AllocationScope scope;
        // The run happens inside the scope and the scope is checked before the assertion, so an
        // allocation is reported even when the run fails.
        const bool ran = voice.run(inputs, outputs, 10).has_value();
        EXPECT_TRUE(scope.none());
        ASSERT_TRUE(ran);
    }
    EXPECT_EQ(samples.as<float>(), (std::vector<float>{1, 2, 0, 0, 1, 2, 0, 0, 1, 2}));
    // The literal stored to memory 0 and loaded back reaches the uniform output through register
    // 2.
    EXPECT_EQ(scalar.as<float>(), std::vector<float>{0.25f});
}

}  // namespace
}  // namespace tindra
