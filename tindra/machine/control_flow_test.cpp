// Frames and control flow through whole blocks: Call segments and pre-fills, Jump, Branch,
// Switch, Return, nested failures and lent states, memories across blocks, arena exhaustion.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/io/testing/event_buffers.hpp"
#include "tindra/machine/machine.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/operator/failure_store.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace tindra {
namespace {

using testing::bools;
using testing::EventBuffer;
using testing::f32s;
using testing::f64s;
using testing::HostValue;
using testing::i32s;
using testing::literal;
using testing::operands;
using testing::reg;
using testing::ScriptedBehaviour;
using testing::ScriptedKind;
using testing::ScriptLog;
using testing::TestPipeline;
using testing::TestProgram;
using testing::TestVoice;
using testing::unwrap_failure;
using P = PrimitiveType;

// "ok", or the reported error of a failed block with the call stack depth of every layer.
std::string outcome_text(const std::expected<RunContext, RunError>& run) {
    // Success collapses to "ok"; a failure becomes the list of layer depths followed by the
    // innermost reported error, for example "[1, 2] ArenaExhausted { bytes: 524280 }" for a fault
    // two frames deep.
    if (run) return "ok";
    const testing::FailureNest nest = unwrap_failure(run.error());
    return fmt::format("{} {}", support::debug_text(nest.depths()), nest.reported_text());
}

// A callee that returns the stream constant 1.5 into its one-channel F32 stream output.
Pipeline constant_callee() {
    // The constant has one channel, so a caller's one-channel F32 stream register receives 1.5 on
    // every frame of the call's segment.
    return TestPipeline()
        .output(testing::stream(P::F32))
        .stage(testing::ret(operands(testing::stream_constant(ScalarValue::of(1.5f), 1))))
        .build();
}

TEST(CallStage, SegmentsAndPreFills) {
    const struct {
        std::int32_t offset;
        std::int32_t length;
        std::string outcome;
        std::vector<float> samples;
    } cases[] = {
        {2, 4, "ok", {5, 5, 1.5f, 1.5f, 1.5f, 1.5f, 5, 5}},
        {0, 8, "ok", std::vector<float>(8, 1.5f)},
        {8, 0, "ok", std::vector<float>(8, 5)},
        {3, 6, "[1] InvalidSegmentRange { offset: 3, length: 6, frame_count: 8 }",
         std::vector<float>(8, 9)},
        {9, 0, "[1] InvalidSegmentRange { offset: 9, length: 0, frame_count: 8 }",
         std::vector<float>(8, 9)},
    };
    // Each case builds a fresh program and voice, so no state or register content carries from one
    // case to the next.
    for (const auto& c : cases) {
        TestProgram builder;
        const PipelineIndex callee = builder.add(constant_callee());
        const PipelineIndex root = builder.add(
            TestPipeline()
                .output(testing::stream(P::F32))
                .registers(1)
                .call_slot(callee)
                .stage(testing::copy(literal(f32s({5})), 0))
                .stage(testing::call(callee, 0, {}, {0}, {testing::stream(P::F32)},
                                     literal(i32s({c.offset})), literal(i32s({c.length}))))
                .stage(testing::ret(operands(reg(0))))
                .build());
        TestVoice voice(builder.build(), root);
        // The host output starts as all 9s so a failed run shows that nothing reached it: both
        // failing cases expect eight 9s.
        HostValue out = HostValue::stream(f32s({9, 9, 9, 9, 9, 9, 9, 9}), 1);
        const DataMut outputs[] = {out.out()};
        EXPECT_EQ(outcome_text(voice.run({}, outputs, 8)), c.outcome)
            << c.offset << ", " << c.length;
        EXPECT_EQ(out.as<float>(), c.samples) << c.offset << ", " << c.length;
        // The callee's state is lent for the call and must be back in slot 0 afterwards, whether
        // the run succeeded or stopped on an invalid segment.
        EXPECT_NE(voice.state.nested_states[0], nullptr);
    }
}

// The outcome of a `Call` whose output register holds `value` and whose callee writes nothing
// into its output of type `type`; the host output receives the buffer.
std::string prefilled(Operand value, PortType type, DataMut out) {
    // The callee's `Return` has no operands, so whatever its output register held before the call
    // is what the caller gets back. This shows which port types accept a caller's pre-fill.
    TestProgram builder;
    const PipelineIndex callee =
        builder.add(TestPipeline().output(type).stage(testing::ret()).build());
    const PipelineIndex root = builder.add(TestPipeline()
                                               .output(type)
                                               .registers(1)
                                               .call_slot(callee)
                                               .stage(testing::copy(std::move(value), 0))
                                               .stage(testing::call(callee, 0, {}, {0}, {type}))
                                               .stage(testing::ret(operands(reg(0))))
                                               .build());
    TestVoice voice(builder.build(), root);
    const DataMut outputs[] = {out};
    // Three frames, so a one-channel stream pre-filled with 5 becomes {5, 5, 5}.
    return outcome_text(voice.run({}, outputs, 3));
}

// Uniform values of any lane count and one-channel streams take the pre-fill as is. A scalar into
// a two-channel stream, an I32 into an F32 port and any value into an event port all stop the run
// as defects rather than returning a failure.
TEST(CallStage, PreFillsAcceptOneChannelStreamsOnly) {
    HostValue scalar = HostValue::uniform(f32s({0}));
    EXPECT_EQ(prefilled(literal(f32s({5})), testing::uniform(P::F32), scalar.out()), "ok");
    EXPECT_EQ(scalar.as<float>(), std::vector<float>{5});
    HostValue lanes = HostValue::uniform(f32s({0, 0}));
    EXPECT_EQ(prefilled(literal(f32s({5, 6})), testing::uniform(P::F32, 2), lanes.out()), "ok");
    EXPECT_EQ(lanes.as<float>(), (std::vector<float>{5, 6}));
    HostValue mono = HostValue::zero_stream(P::F32, 1, 3);
    EXPECT_EQ(prefilled(literal(f32s({5})), testing::stream(P::F32), mono.out()), "ok");
    EXPECT_EQ(mono.as<float>(), std::vector<float>(3, 5));

    // Two channels by three frames; the fatal check stops before this buffer would be read.
    HostValue stereo = HostValue::zero_stream(P::F32, 2, 3);
    EXPECT_FATAL(prefilled(literal(f32s({5})), testing::stream(P::F32, 2), stereo.out()),
                 "compose_from channel mismatch: a scalar cannot fill a 2-channel stream; the "
                 "compiler routes these edges through `to_stream`");
    EXPECT_FATAL(prefilled(literal(i32s({5})), testing::stream(P::F32), mono.out()),
                 "fill element type mismatch: expected f32, got i32");
    EventBuffer events(P::F32, 1, 4);
    EXPECT_FATAL(prefilled(literal(f32s({5})), testing::events(P::F32), events.view()),
                 "compose_from timing mismatch: dst Event, src Uniform");
}

// Stages run 0, 1, 2, 3 (condition false, so on to 4), 4, 5, back to 2, then 3 (now true, so to
// 6). The call therefore runs twice over the segment [2, 6). On the first pass alone the pre-fill
// of 5 would survive outside the segment, as in the {2, 4} case above. The expected zeros show the
// second pass does not keep the buffer the first pass produced.
TEST(CallStage, ACallRunAgainThroughABackwardJumpStartsFromZeros) {
    TestProgram builder;
    const PipelineIndex callee = builder.add(constant_callee());
    const PipelineIndex root =
        builder.add(TestPipeline()
                        .output(testing::stream(P::F32))
                        .registers(2)
                        .call_slot(callee)
                        .stage(testing::copy(literal(f32s({5})), 0))
                        .stage(testing::copy(literal(bools({false})), 1))
                        .stage(testing::call(callee, 0, {}, {0}, {testing::stream(P::F32)},
                                             literal(i32s({2})), literal(i32s({4}))))
                        .stage(testing::branch(reg(1), 6, 4))
                        .stage(testing::copy(literal(bools({true})), 1))
                        .stage(testing::jump(2))
                        .stage(testing::ret(operands(reg(0))))
                        .build());
    TestVoice voice(builder.build(), root);
    HostValue out = HostValue::zero_stream(P::F32, 1, 8);
    const DataMut outputs[] = {out.out()};
    // Only success is asserted; the samples check below carries the behaviour under test.
    ASSERT_TRUE(voice.run({}, outputs, 8).has_value());
    EXPECT_EQ(out.as<float>(), (std::vector<float>{0, 0, 1.5f, 1.5f, 1.5f, 1.5f, 0, 0}));
}

// A callee over the whole frame whose `Return` leaves part of a buffer unwritten, run in an arena
// whose memory holds leftovers: the part reads as zeros.
TEST(CallStage, WhatACalleeOverTheWholeFrameLeavesUnwrittenIsZero) {
    // Both cases run three frames over two channels, so the output holds six floats with the
    // channels alternating frame by frame.
    const PortType stereo = testing::stream(P::F32, 2);
    const struct {
        bool returns_mono;  // else nothing
        std::vector<float> samples;
    } cases[] = {
        {false, std::vector<float>(6, 0)},
        // One channel copied into two: the second stays as the buffer started.
        {true, {1.5f, 0, 1.5f, 0, 1.5f, 0}},
    };
    for (const auto& c : cases) {
        TestProgram builder;
        std::vector<Operand> values;
        // With no operands the callee returns nothing, so the `returns_mono` false case leaves the
        // whole buffer to whatever the machine supplies.
        if (c.returns_mono) values = operands(testing::stream_constant(ScalarValue::of(1.5f), 1));
        const PipelineIndex callee = builder.add(
            TestPipeline().output(stereo).stage(testing::ret(std::move(values))).build());
        // Register 0 is never written before the call, so there is no caller pre-fill to show
        // through, unlike the segment tests.
        const PipelineIndex root =
            builder.add(TestPipeline()
                            .output(stereo)
                            .registers(1)
                            .call_slot(callee)
                            .stage(testing::call(callee, 0, {}, {0}, {stereo}))
                            .stage(testing::ret(operands(reg(0))))
                            .build());
        TestVoice voice(builder.build(), root);
        // Taking the arena's whole capacity with alignment 1 and writing 0xab over it leaves every
        // byte non-zero. Any zero in the result therefore has to be written by the machine, not
        // inherited from fresh memory.
        const std::uint64_t room = voice.arena.capacity();
        std::memset(voice.arena.allocate(room, 1), 0xab, room);
        HostValue out = HostValue::zero_stream(P::F32, 2, 3);
        const DataMut outputs[] = {out.out()};
        // The run still succeeds after the arena was filled by hand.
        ASSERT_EQ(outcome_text(voice.run({}, outputs, 3)), "ok");
        EXPECT_EQ(out.as<float>(), c.samples) << c.returns_mono;
    }
}

// Input frames 10 to 17 and the segment [2, 6) give 12 to 15 in frames 2 to 5. The callee's frame
// 0 thus reads the caller's frame 2, not frame 0. The caller's frames outside the segment become
// 0, overwriting the host's 9s.
TEST(CallStage, CalleesReadTheirInputsOverTheirSegment) {
    TestProgram builder;
    const PipelineIndex callee = builder.add(TestPipeline()
                                                 .input(testing::stream(P::F32))
                                                 .output(testing::stream(P::F32))
                                                 .stage(testing::ret(operands(testing::input(0))))
                                                 .build());
    const PipelineIndex root = builder.add(
        TestPipeline()
            .input(testing::stream(P::F32))
            .output(testing::stream(P::F32))
            .registers(1)
            .call_slot(callee)
            .stage(testing::call(callee, 0, operands(testing::input(0)), {0},
                                 {testing::stream(P::F32)}, literal(i32s({2})), literal(i32s({4}))))
            .stage(testing::ret(operands(reg(0))))
            .build());
    TestVoice voice(builder.build(), root);
    // The values differ on every frame so the output shows exactly which input frame each sample
    // came from.
    const HostValue in = HostValue::stream(f32s({10, 11, 12, 13, 14, 15, 16, 17}), 1);
    HostValue out = HostValue::stream(f32s({9, 9, 9, 9, 9, 9, 9, 9}), 1);
    const DataRef inputs[] = {in.in()};
    const DataMut outputs[] = {out.out()};
    ASSERT_TRUE(voice.run(inputs, outputs, 8).has_value());
    EXPECT_EQ(out.as<float>(), (std::vector<float>{0, 0, 12, 13, 14, 15, 0, 0}));
}

// The root calls the middle pipeline at offset 2 for 5 frames, and the middle calls the inner one
// at offset 1 for 3 frames. The inner segment is therefore absolute frames 2 + 1 = 3 up to 6.
TEST(CallStage, SegmentsAreAbsoluteTwoCallsDeep) {
    auto log = std::make_shared<ScriptLog>();
    TestProgram builder;
    // A run of 16 frames over a maximum block size of 8 yields two chunks, and so one event from
    // each.
    builder.max_block_size(8);
    const PipelineIndex inner = builder.add(
        TestPipeline()
            .stage(testing::process(
                testing::scripted_processor({.kind = ScriptedKind::EmitFrameEvent, .code = 1}, log),
                {}, {}, {}))
            .stage(testing::ret())
            .build());
    // The middle pipeline's call is its stage 1 because stage 0 is the copy, which is why the path
    // below names {middle, 1}.
    const PipelineIndex middle = builder.add(
        TestPipeline()
            .call_slot(inner)
            .stage(testing::copy(literal(f32s({0})), 0))
            .registers(1)
            .stage(testing::call(inner, 0, {}, {}, {}, literal(i32s({1})), literal(i32s({3}))))
            .stage(testing::ret())
            .build());
    const PipelineIndex root = builder.add(
        TestPipeline()
            .call_slot(middle)
            .stage(testing::call(middle, 0, {}, {}, {}, literal(i32s({2})), literal(i32s({5}))))
            .stage(testing::ret())
            .build());
    TestVoice voice(builder.build(), root);
    auto run = voice.run({}, {}, 16);
    ASSERT_TRUE(run.has_value());
    ASSERT_EQ(run->emitted_events.size(), 2u);
    // The expected path lists the call sites from the root outwards: the root's stage 0 and then
    // the middle pipeline's stage 1.
    const CallSite path[] = {{root, 0}, {middle, 1}};
    for (std::uint64_t chunk = 0; chunk < 2; ++chunk) {
        const EmittedEvent& event = run->emitted_events[chunk];
        // The second chunk's segment is shifted by 8, giving [11, 14), so segments count from the
        // start of the whole run rather than the chunk.
        EXPECT_EQ(event.segment, (FrameRange{3 + 8 * chunk, 6 + 8 * chunk}));
        EXPECT_EQ(event.pipeline, inner);
        EXPECT_EQ(std::vector<CallSite>(event.path.begin(), event.path.end()),
                  std::vector<CallSite>(std::begin(path), std::end(path)));
    }
}

// A root whose stage 0 decides, and whose stages 1 to 4 return 1 to 4.
std::string decide(Stage decision) {
    // The output is one I32 lane over 4 frames. A successful run yields the number of the stage
    // that returned, so the string names the target the decision picked; a failed run yields its
    // outcome text.
    TestProgram builder;
    TestPipeline pipeline;
    pipeline.output(testing::uniform(P::I32)).stage(std::move(decision));
    for (std::int32_t k = 1; k <= 4; ++k)
        pipeline.stage(testing::ret(operands(literal(i32s({k})))));
    const PipelineIndex root = builder.add(pipeline.build());
    TestVoice voice(builder.build(), root);
    HostValue out = HostValue::uniform(i32s({0}));
    const DataMut outputs[] = {out.out()};
    auto run = voice.run({}, outputs, 4);
    // On failure `out` is not read, so its initial 0 never shows up as a result.
    return run ? std::to_string(out.as<std::int32_t>()[0]) : outcome_text(run);
}

// Pattern 1 goes to stage 1, `second` to stage 2 and 2 to stage 3. When `second` is also 2, two
// arms match 2.
std::vector<stage::SwitchArm> arms(ScalarValue second) {
    return {{ScalarValue::of(1), 1}, {second, 2}, {ScalarValue::of(2), 3}};
}

// Type errors in a condition, scrutinee or arm pattern come back as failures at depth 1.
// Multi-lane conditions and scrutinees, and control that runs past the last stage, stop the run as
// defects instead.
TEST(ControlFlow, BranchAndSwitchPickTheirTargets) {
    using testing::branch;
    using testing::switch_on;
    const ScalarValue two = ScalarValue::of(2);
    const ScalarValue bad = ScalarValue::of(0.5f);
    EXPECT_EQ(decide(branch(literal(bools({true})), 1, 2)), "1");
    EXPECT_EQ(decide(branch(literal(bools({false})), 1, 2)), "2");
    EXPECT_EQ(decide(branch(literal(i32s({1})), 1, 2)),
              "[1] OperandTypeMismatch { site: BranchCondition, expected: Primitive(Bool), "
              "found: I32(1) }");
    EXPECT_FATAL(decide(branch(literal(bools({true, false})), 1, 2)),
                 "Branch condition must be scalar (compiler bug)");
    // Scrutinee 2 matches both the second and third arms and picks stage 2, so arms are tried in
    // order and the first match wins.
    EXPECT_EQ(decide(switch_on(literal(i32s({2})), arms(two), 4)), "2");
    // 7 matches no arm, so control goes to the default target 4.
    EXPECT_EQ(decide(switch_on(literal(i32s({7})), arms(two), 4)), "4");
    // Scrutinee 1 matches the first arm before the F32 pattern is reached, so that pattern is
    // never checked. Scrutinee 2 below does reach it and fails.
    EXPECT_EQ(decide(switch_on(literal(i32s({1})), arms(bad), 4)), "1");
    EXPECT_EQ(decide(switch_on(literal(i32s({2})), arms(bad), 4)),
              "[1] OperandTypeMismatch { site: SwitchArmPattern, expected: Primitive(I32), found: "
              "F32(0.5) }");
    EXPECT_EQ(decide(switch_on(literal(bools({true})), arms(two), 4)),
              "[1] OperandTypeMismatch { site: SwitchScrutinee, expected: Primitive(I32), found: "
              "Bool(true) }");
    EXPECT_FATAL(decide(switch_on(literal(i32s({1, 2})), arms(two), 4)),
                 "Switch scrutinee must be scalar (compiler bug)");
    // The root declares no inputs, so input 2 is missing and the condition fails at depth 1 before
    // any target is chosen.
    EXPECT_EQ(decide(branch(testing::input(2), 1, 2)), "[1] MissingInput(2)");
    // Stages are numbered 0 to 4, so target 5 lies past the last stage and no `Return` runs.
    EXPECT_FATAL(decide(testing::jump(5)), "Pipeline finished without a Return stage");
    EXPECT_FATAL(decide(branch(literal(bools({true})), 5, 1)),
                 "Pipeline finished without a Return stage");
}

// One root returning `values` into host outputs of `types`.
class ReturnTest : public ::testing::Test {
protected:
    // Builds a root with one register and one output per entry of `types`. The `before` stages run
    // first, then a final `Return` of `values`. The result is the outcome text of one run over
    // `frames` frames.
    std::string run(std::vector<PortType> types, std::vector<Operand> values,
                    std::vector<DataMut> outputs, std::uint64_t frames = 4,
                    std::vector<Stage> before = {}) {
        TestProgram builder;
        TestPipeline pipeline;
        pipeline.registers(1);
        for (PortType& type : types) pipeline.output(std::move(type));
        for (Stage& stage : before) pipeline.stage(std::move(stage));
        pipeline.stage(testing::ret(std::move(values)));
        const PipelineIndex root = builder.add(pipeline.build());
        TestVoice voice(builder.build(), root);
        return outcome_text(voice.run({}, outputs, frames));
    }

    // A shared log that the scripted processors in `before` stages can record into.
    std::shared_ptr<ScriptLog> log = std::make_shared<ScriptLog>();
};

TEST_F(ReturnTest, ValuesAreComposedIntoTheirPorts) {
    const PortType stereo = testing::stream(P::F32, 2);
    HostValue untouched = HostValue::stream(f32s({9, 9, 9, 9}), 1);
    // No operands at all: the host output keeps its 9s, so a `Return` writes only the ports it has
    // values for.
    EXPECT_EQ(run({testing::stream(P::F32)}, {}, {untouched.out()}), "ok");
    EXPECT_EQ(untouched.as<float>(), std::vector<float>(4, 9));

    // A scalar fills every channel of a stream port.
    HostValue filled = HostValue::zero_stream(P::F32, 2, 4);
    EXPECT_EQ(run({stereo}, operands(literal(f32s({0.25f}))), {filled.out()}), "ok");
    EXPECT_EQ(filled.as<float>(), std::vector<float>(8, 0.25f));

    // Three I32 lanes copied lane for lane into a three-lane uniform port.
    HostValue lanes = HostValue::uniform(i32s({0, 0, 0}));
    EXPECT_EQ(run({testing::uniform(P::I32, 3)}, operands(literal(i32s({4, 5, 6}))), {lanes.out()}),
              "ok");
    EXPECT_EQ(lanes.as<std::int32_t>(), (std::vector<std::int32_t>{4, 5, 6}));
}

// Each case here is a program that type checking should have rejected, and each stops the run
// instead of returning a failure.
TEST_F(ReturnTest, DefectsStop) {
    HostValue stereo = HostValue::zero_stream(P::F32, 2, 4);
    HostValue mono = HostValue::zero_stream(P::F32, 1, 4);
    EventBuffer events(P::F32, 1, 4);
    // Two values for a single output port stop on the second value, index 1.
    EXPECT_FATAL(run({testing::stream(P::F32)}, operands(literal(f32s({1})), literal(f32s({2}))),
                     {mono.out()}),
                 "Output 1 was not provided to pipeline");
    EXPECT_FATAL(run({testing::events(P::F32)}, operands(literal(f32s({1}))), {events.view()}),
                 "typecheck-unreachable: Event has no scalar-fill semantics");
    // A two-lane uniform counts as uniform, not as a scalar, so it cannot be fill-composed into a
    // stream; only one-lane values fill.
    EXPECT_FATAL(run({testing::stream(P::F32, 2)}, operands(literal(f32s({1, 2}))), {stereo.out()}),
                 "compose_from timing mismatch: dst Stream, src Uniform");
    EXPECT_FATAL(run({testing::stream(P::F32)}, operands(literal(i32s({1}))), {mono.out()}),
                 "fill element type mismatch: expected f32, got i32");
}

// The processor writes 10 events at frames 0 to 9 into register 0, which the root returns into a
// host event buffer with room for 2 over a 4-frame block.
TEST_F(ReturnTest, EventsOutsideTheWindowAreIgnoredAndBeyondCapacityDropped) {
    // The third argument is the room for two events, so the block's events at frames 2 and 3 have
    // nowhere to go.
    EventBuffer events(P::F32, 1, 2);
    std::vector<Stage> before;
    before.push_back(testing::process(
        testing::scripted_processor({.kind = ScriptedKind::WriteEvents, .events = 10}, log), {},
        {0}, {testing::events(P::F32)}));
    EXPECT_EQ(
        run({testing::events(P::F32)}, operands(reg(0)), {events.view()}, 4, std::move(before)),
        "ok");
    // Only the first two events, at frames 0 and 1, are stored.
    EXPECT_EQ(events.offsets(), (std::vector<std::uint32_t>{0, 1}));
    // Events at frames 2 and 3 found the buffer full; those at 4 to 9 lie past the block.
    EXPECT_EQ(events.dropped(), 2u);
}

// Outputs are composed in operand order, so the failing third operand stops the run after the
// first two were already written. The host therefore sees partial output from a failed block.
TEST_F(ReturnTest, AMissingOperandStopsAfterTheEarlierOutputs) {
    HostValue first = HostValue::uniform(f32s({0}));
    HostValue second = HostValue::uniform(f32s({0}));
    HostValue third = HostValue::uniform(f32s({0}));
    const PortType scalar = testing::uniform(P::F32);
    EXPECT_EQ(run({scalar, scalar, scalar},
                  operands(literal(f32s({1})), literal(f32s({2})), testing::input(5)),
                  {first.out(), second.out(), third.out()}),
              "[1] MissingInput(5)");
    EXPECT_EQ(first.as<float>(), std::vector<float>{1});
    EXPECT_EQ(second.as<float>(), std::vector<float>{2});
    // The third output keeps its initial 0 because its operand never resolved.
    EXPECT_EQ(third.as<float>(), std::vector<float>{0});
}

// The inner pipeline returns input 3, which it does not declare, so it fails inside two calls.
// Each frame on the way out wraps the failure once, giving depths 1, 2 and 3.
TEST(NestedCalls, FailuresAreWrappedPerFrameAndLentStatesComeHome) {
    TestProgram builder;
    const PipelineIndex inner =
        builder.add(TestPipeline().stage(testing::ret(operands(testing::input(3)))).build());
    const PipelineIndex middle = builder.add(TestPipeline()
                                                 .call_slot(inner)
                                                 .stage(testing::reset_state(0))
                                                 .stage(testing::call(inner, 0, {}, {}, {}))
                                                 .stage(testing::ret())
                                                 .build());
    const PipelineIndex root = builder.add(TestPipeline()
                                               .call_slot(middle)
                                               .stage(testing::reset_state(0))
                                               .stage(testing::call(middle, 0, {}, {}, {}))
                                               .stage(testing::ret())
                                               .build());
    TestVoice voice(builder.build(), root);
    // Two blocks on the same voice: if a failure kept a lent state away from its slot, the second
    // block's `reset_state` stages would find the slot empty.
    for (int block = 0; block < 2; ++block) {
        // The second block's resets find every state in its slot.
        auto run = voice.run({}, {}, 4);
        ASSERT_FALSE(run.has_value());
        const testing::FailureNest nest = unwrap_failure(run.error());
        EXPECT_EQ(nest.depths(), (std::vector<std::uint64_t>{1, 2, 3}));
        EXPECT_EQ(nest.reported_text(), "MissingInput(3)");
        // The innermost layer carries the whole path: the root frame, the middle frame called from
        // the root's stage 1 and the inner frame called from the middle's stage 1. Each frame
        // covers all 4 frames because no segment is given.
        const std::vector<CallFrame> full_path = {
            root_call_frame(root, {0, 4}),
            {middle, CallSite{root, 1}, {0, 4}},
            {inner, CallSite{middle, 1}, {0, 4}},
        };
        EXPECT_EQ(nest.call_stacks[2], full_path);
        // Both levels of lent state are back in place after the failed block: the middle state in
        // the root's slot and the inner state inside it.
        ASSERT_NE(voice.state.nested_states[0], nullptr);
        EXPECT_NE(voice.state.nested_states[0]->nested_states[0], nullptr);
    }
}

// A failure kept in a failure store is the nest the heap gives, built without allocating, and
// the run sends every lent state home the same: an operand fault and an arena exhausted two
// calls deep.
TEST(NestedCalls, AFailureKeptInAStoreIsTheHeapsNestWithoutAllocating) {
    // Builds root, then middle, then `failing` on a 1 << 16 = 65536-byte arena.
    const auto two_calls_over = [](Pipeline failing) {
        TestProgram builder;
        const PipelineIndex inner = builder.add(std::move(failing));
        const PipelineIndex middle = builder.add(TestPipeline()
                                                     .call_slot(inner)
                                                     .stage(testing::call(inner, 0, {}, {}, {}))
                                                     .stage(testing::ret())
                                                     .build());
        const PipelineIndex root = builder.add(TestPipeline()
                                                   .call_slot(middle)
                                                   .stage(testing::call(middle, 0, {}, {}, {}))
                                                   .stage(testing::ret())
                                                   .build());
        return TestVoice(builder.build(), root, 1 << 16);
    };
    const auto operand_fault = [] {
        return TestPipeline().stage(testing::ret(operands(testing::input(3)))).build();
    };
    // 65535 F64 lanes need 65535 * 8 = 524280 bytes, more than the 65536-byte arena, so the splat
    // exhausts it inside the innermost frame.
    const auto exhausted = [] {
        return TestPipeline()
            .registers(1)
            .stage(testing::splat(literal(f64s({1})), 0, 65535))
            .stage(testing::ret())
            .build();
    };
    // The unary plus turns each captureless lambda into a plain function pointer, so both fit one
    // initializer list of the same type.
    for (Pipeline (*failing)() : {+operand_fault, +exhausted}) {
        // Two identical voices: `heap` runs without a failure store and gives the reference
        // failure, while `kept` records into the store.
        TestVoice heap = two_calls_over(failing());
        TestVoice kept = two_calls_over(failing());
        const auto store = new_failure_store(1, 3);
        // The store is owned by `store` and must outlive both `kept` and the run result that
        // refers into it, which is why the run is reset below before the store goes away.
        kept.failures = store.get();
        auto expected = heap.run({}, {}, 4);
        ASSERT_FALSE(expected.has_value());
        std::optional<std::expected<RunContext, RunError>> run;
        {
            // Only the failing run sits inside the counting scope, so building the voice and the
            // store may allocate freely.
            support::testing::AllocationScope running;
            run.emplace(kept.run({}, {}, 4));
            EXPECT_TRUE(running.none());
        }
        ASSERT_FALSE(run->has_value());
        EXPECT_EQ(testing::unwrap_failure(run->error()).depths(),
                  (std::vector<std::uint64_t>{1, 2, 3}));
        // The failure from the store must print the same as the heap-built one in full debug form
        // and as an error chain.
        EXPECT_EQ(support::debug_text(run->error(), true),
                  support::debug_text(expected.error(), true));
        EXPECT_EQ(run_error_chain_text(run->error()), run_error_chain_text(expected.error()));
        ASSERT_NE(kept.state.nested_states[0], nullptr);
        EXPECT_NE(kept.state.nested_states[0]->nested_states[0], nullptr);
        // One record is held while the run's error is alive and released once `run.reset()`
        // destroys it.
        EXPECT_EQ(store->records_in_use(), 1u);
        run.reset();
        EXPECT_EQ(store->records_in_use(), 0u);
        // No failure here was cut short, so the store had enough room for the full three-layer
        // nest.
        EXPECT_EQ(store->cut_short(), 0u);
    }
}

// The pipeline built last calls the previous one, so the chain is 10,000 frames deep and only the
// first pipeline, which fails, has no call.
TEST(NestedCalls, AFailureTenThousandCallsDeepSharesOneCopyOfItsPath) {
    constexpr std::uint64_t depth = 10'000;
    TestProgram builder;
    PipelineIndex callee =
        builder.add(TestPipeline().stage(testing::ret(operands(testing::input(3)))).build());
    for (std::uint64_t k = 1; k < depth; ++k) {
        callee = builder.add(TestPipeline()
                                 .call_slot(callee)
                                 .stage(testing::call(callee, 0, {}, {}, {}))
                                 .stage(testing::ret())
                                 .build());
    }
    // The last pipeline added is the entry, on a 64 << 20 byte arena to make room for 10,000
    // nested frames.
    TestVoice voice(builder.build(), callee, 64 << 20);
    auto run = voice.run({}, {}, 4);
    ASSERT_FALSE(run.has_value());
    // One layer per frame, each with its length of the one path the innermost layer holds.
    std::uint64_t layers = 0;
    const CallFrame* path = nullptr;
    const RunError* layer = &run.error();
    // The walk goes inwards until a layer is not `PipelineFailed`; that remaining layer is the
    // reported error.
    while (const auto* failed = layer->get_if<RunError::PipelineFailed>()) {
        ++layers;
        // Layer k from the outside holds a call stack of k frames, the outermost having just the
        // root frame.
        ASSERT_EQ(failed->call_stack.size(), layers);
        if (path == nullptr) path = failed->call_stack.begin();
        // Every layer's call stack starts at the same address, so each one views a prefix of a
        // single path rather than holding its own copy.
        EXPECT_EQ(failed->call_stack.begin(), path);
        layer = failed->error.get();
    }
    EXPECT_EQ(layers, depth);
    EXPECT_EQ(support::debug_text(*layer), "MissingInput(3)");
}

TEST(NestedCalls, ArenaExhaustionIsAFrameError) {
    // The root is given its call slot and the call here, so each case only supplies the callee and
    // any extra root setup. Each voice gets a 65536-byte arena.
    const auto voice_of = [](Pipeline callee_pipeline, TestPipeline root_pipeline) {
        TestProgram builder;
        const PipelineIndex callee = builder.add(std::move(callee_pipeline));
        const PipelineIndex root = builder.add(root_pipeline.call_slot(callee)
                                                   .stage(testing::call(callee, 0, {}, {}, {}))
                                                   .stage(testing::ret())
                                                   .build());
        return TestVoice(builder.build(), root, 1 << 16);
    };
    // A callee stage whose result cannot fit: wrapped once per frame.
    TestVoice splat = voice_of(TestPipeline()
                                   .registers(1)
                                   .stage(testing::splat(literal(f64s({1})), 0, 65535))
                                   .stage(testing::ret())
                                   .build(),
                               TestPipeline());
    auto run = splat.run({}, {}, 4);
    ASSERT_FALSE(run.has_value());
    // A stage that fails inside the callee is wrapped by the callee's frame and the root's, giving
    // depths [1, 2]. The byte count is the splat's 524280.
    EXPECT_EQ(outcome_text(run), "[1, 2] ArenaExhausted { bytes: 524280 }");
    EXPECT_NE(splat.state.nested_states[0], nullptr);

    // A callee frame that cannot be created fails its caller.
    TestVoice frame =
        voice_of(TestPipeline().registers(1 << 14).stage(testing::ret()).build(), TestPipeline());
    run = frame.run({}, {}, 4);
    // The callee frame is never created, so only the root's layer wraps the error, giving depth
    // [1]. The bytes are the register count times the slot size.
    EXPECT_EQ(outcome_text(run), fmt::format("[1] ArenaExhausted {{ bytes: {} }}",
                                             (std::uint64_t{1} << 14) * sizeof(RegisterSlot)));
    // The state lent for a callee whose frame could not be created still comes back to the slot.
    EXPECT_NE(frame.state.nested_states[0], nullptr);
    // Both run again once the arena has room.
    frame.arena = support::BumpArena(std::uint64_t{1} << 22);
    EXPECT_EQ(outcome_text(frame.run({}, {}, 4)), "ok");
}

// A program whose pipeline `memory_user` loads its memory, stores its input into it and loads it
// again; `root` calls it, lending it its state for each block.
struct MemoryProgram {
    // `program` is moved into the voice by the test, so `memory_user` and `root` stay the only
    // fields read after that.
    Program program;
    PipelineIndex memory_user;
    PipelineIndex root;
};

MemoryProgram memory_program() {
    const PortType lanes = testing::uniform(P::I32, 3);
    TestProgram builder;
    // The load into register 0 happens before the store and the load into register 1 after it.
    // Register 0 therefore returns the memory as the block found it and register 1 returns this
    // block's input.
    const PipelineIndex user = builder.add(TestPipeline()
                                               .input(lanes)
                                               .output(lanes)
                                               .output(lanes)
                                               .registers(2)
                                               .memory(i32s({1, 2, 3}))
                                               .stage(testing::load(0, 0))
                                               .stage(testing::store(testing::input(0), 0))
                                               .stage(testing::load(0, 1))
                                               .stage(testing::ret(operands(reg(0), reg(1))))
                                               .build());
    const PipelineIndex root = builder.add(
        TestPipeline()
            .input(lanes)
            .output(lanes)
            .output(lanes)
            .registers(2)
            .call_slot(user)
            .stage(testing::call(user, 0, operands(testing::input(0)), {0, 1}, {lanes, lanes}))
            .stage(testing::ret(operands(reg(0), reg(1))))
            .build());
    return {builder.build(), user, root};
}

TEST(Memories, StoreAndLoadOrderWithinAndAcrossBlocks) {
    // Running `memory_user` both as the entry and through `root` shows the memory persists whether
    // it sits in the voice's own state or in a state lent to a callee.
    for (const bool called : {false, true}) {
        MemoryProgram made = memory_program();
        const PipelineIndex entry = called ? made.root : made.memory_user;
        TestVoice voice(std::move(made.program), entry);
        const struct {
            // Block one starts from the initial memory {1, 2, 3} and leaves {7, 8, 9}. Block two
            // therefore reads {7, 8, 9} before storing {4, 5, 6}.
            std::vector<std::int32_t> in, before, after;
        } blocks[] = {{{7, 8, 9}, {1, 2, 3}, {7, 8, 9}}, {{4, 5, 6}, {7, 8, 9}, {4, 5, 6}}};
        for (const auto& block : blocks) {
            const HostValue in = HostValue::uniform(
                ElementVec::from_values<std::int32_t>(std::span<const std::int32_t>(block.in)));
            HostValue before = HostValue::uniform(i32s({0, 0, 0}));
            HostValue after = HostValue::uniform(i32s({0, 0, 0}));
            const DataRef inputs[] = {in.in()};
            const DataMut outputs[] = {before.out(), after.out()};
            // Two frames are enough because all values are uniform.
            ASSERT_TRUE(voice.run(inputs, outputs, 2).has_value());
            EXPECT_EQ(before.as<std::int32_t>(), block.before) << "called " << called;
            EXPECT_EQ(after.as<std::int32_t>(), block.after) << "called " << called;
        }
    }
}

// Storing an F32 stream into I32 memory stops the run, and the message names both element types
// rather than just reporting a mismatch.
TEST(Memories, StoreOfAStreamIntoAnotherElementTypeNamesTheTypes) {
    TestProgram builder;
    const PipelineIndex root = builder.add(
        TestPipeline()
            .memory(i32s({0}))
            .stage(testing::store(testing::stream_constant(ScalarValue::of(1.0f), 1), 0))
            .stage(testing::ret())
            .build());
    TestVoice voice(builder.build(), root);
    // The store is stage 0, so the run stops before the `Return`.
    EXPECT_FATAL(voice.run({}, {}, 4),
                 "Store: element type mismatch — input Primitive(F32), memory Primitive(I32)");
}

}  // namespace
}  // namespace tindra
