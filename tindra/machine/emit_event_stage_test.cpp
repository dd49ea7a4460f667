// Emitted events: the EmitEvent stage's records, payload copies and paths, the bounded list, the
// reports of operators through `emit_frame_event`, and the stops for codes and payloads the
// stage cannot take.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/io/testing/event_buffers.hpp"
#include "tindra/machine/testing/frame_run.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace tindra {
namespace {

using support::debug_text;
using testing::emit_event;
using testing::f32s;
using testing::FrameRun;
using testing::HostValue;
using testing::i32s;
using testing::input;
using testing::literal;
using testing::reg;
using testing::stage_list;
using testing::TestPipeline;
using testing::TestProgram;
using testing::value_text;
using P = PrimitiveType;

// Builds a one-channel I32 literal, the only code shape the stage accepts: two channels stop the
// run in `scalar()`, and an F32 code fails the element check, as the stop test shows.
Operand code(std::int32_t value) { return literal(i32s({value})); }

// Room for `records` emitted events per chunk.
TestProgram with_room(std::uint64_t records) {
    TestProgram builder;
    // The builder is returned by value, so callers go on adding pipelines to it, as the operator
    // test does with room 1.
    builder.event_buffers_per_chunk(records);
    return builder;
}

TEST(EmitEvent, AFullListDropsTheReportUnread) {
    // The third emission names a missing input: it is dropped before anything is read.
    FrameRun two(stage_list(emit_event(code(1)), emit_event(code(2)), emit_event(input(5))), 4, {},
                 with_room(2));
    // The run succeeds even though input 5 is missing, because the full-list check returns before
    // `scope.read` is reached, so no MissingInput error can arise.
    ASSERT_TRUE(two.run());
    ASSERT_EQ(two.context.emitted_events.size(), 2u);
    EXPECT_EQ(two.context.emitted_events[0].code, 1u);
    EXPECT_EQ(two.context.emitted_events[1].code, 2u);
    EXPECT_EQ(two.context.emitted_events_dropped, 1u);

    FrameRun none(stage_list(emit_event(code(1), literal(f32s({1})))), 4, {}, with_room(0));
    // Arena use is taken before the run so the test can show that a dropped report with a payload
    // leaves usage unchanged: neither the payload copy nor the path is ever allocated.
    const std::uint64_t used = none.arena.used();
    ASSERT_TRUE(none.run());
    EXPECT_TRUE(none.context.emitted_events.empty());
    EXPECT_EQ(none.context.emitted_events_dropped, 1u);
    EXPECT_EQ(none.arena.used(), used);
}

TEST(EmitEvent, RecordsCodeAndPayloadCopy) {
    // I32 events at 103 and 107 of a value whose base is 100; Unit events at 1 and 2.
    const ElementVec values = i32s({5, 6});
    const std::uint32_t offsets[] = {103, 107};
    // Offsets are stored against base 100, so 103 and 107 print as 3 and 7 in a value of length 4,
    // which is what the expected text shows.
    const DataRef ints = EventDataRef::from_parts(ElementSlice::of(values), offsets, 1, 100, 4);
    const std::uint32_t unit_offsets[] = {1, 2};
    // A Unit payload carries no element data, only a count of 2; its offsets against base 0 print
    // as [1, 2] of 3.
    const DataRef units = EventDataRef::from_parts({P::Unit, nullptr, 2}, unit_offsets, 1, 0, 3);
    struct {
        std::string name;
        Operand code;
        std::optional<Operand> payload;
        // The code reinterpreted as unsigned through `static_cast<std::uint32_t>`, so a code of -1
        // is recorded as 4294967295, that is 2^32 - 1.
        std::uint32_t expected_code;
        std::string payload_text;  // empty: none
    } cases[] = {
        {"no payload", code(3), std::nullopt, 3, ""},
        {"code -1", code(-1), std::nullopt, 4294967295u, ""},
        {"one channel", code(1), reg(1), 1, "Uniform F32([0.25])"},
        {"three channels", code(1), reg(2), 1, "Uniform F32([0.25, 0.25, 0.25])"},
        {"events", code(1), reg(3), 1, "Event I32([5, 6]) at [3, 7] of 4"},
        {"unit events", code(1), reg(4), 1, "Event Unit(2) at [1, 2] of 3"},
    };
    for (auto& c : cases) {
        // The two splat stages fill registers 1 and 2 with the one-channel and three-channel
        // values the cases expect. That makes the emit the third stage, so its index is 2, and the
        // 6 frames give the root segment {0, 6}.
        FrameRun run(stage_list(testing::splat(literal(f32s({0.25f})), 1, 1),
                                testing::splat(literal(f32s({0.25f})), 2, 3),
                                emit_event(std::move(c.code), std::move(c.payload))),
                     6);
        // The event payloads are written straight into registers 3 and 4 before the run, since no
        // stage in the list produces them.
        run.frame.write_register(3, ints, 0);
        run.frame.write_register(4, units, 0);
        ASSERT_TRUE(run.run()) << c.name;
        ASSERT_EQ(run.context.emitted_events.size(), 1u) << c.name;
        const EmittedEvent& event = run.context.emitted_events[0];
        EXPECT_EQ(event.code, c.expected_code) << c.name;
        EXPECT_EQ(event.stage, 2u) << c.name;
        EXPECT_EQ(event.pipeline, run.root) << c.name;
        EXPECT_EQ(event.segment, (FrameRange{0, 6})) << c.name;
        // An event emitted by the root frame has no call sites above it, so its path is empty.
        EXPECT_TRUE(event.path.empty()) << c.name;
        if (c.payload_text.empty()) {
            EXPECT_FALSE(event.payload.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(event.payload.has_value()) << c.name;
        EXPECT_EQ(value_text(*event.payload), c.payload_text) << c.name;
    }
}

TEST(EmitEvent, APayloadIsACopy) {
    FrameRun run(
        stage_list(testing::splat(literal(f32s({0.25f})), 1, 3), emit_event(code(1), reg(1))), 4);
    ASSERT_TRUE(run.run());
    const DataRef& payload = *run.context.emitted_events[0].payload;
    // The payload is copied to the kept end of the arena, so its data pointer must differ from the
    // register buffer it was read from.
    EXPECT_NE(payload.uniform()->data, run.reg(1).uniform()->data);
}

TEST(EmitEvent, PathsNameTheCallsOuterFirst) {
    // root --stage 1--> outer --stage 2--> inner, which emits at its stage 1; the root emits too.
    TestProgram builder;
    // Pipelines are numbered in the order they are added: inner is 0, outer is 1 and root is 2,
    // which is why the paths below name PipelineIndex(2) and PipelineIndex(1).
    const PipelineIndex inner = builder.add(TestPipeline()
                                                .stage(emit_event(code(2)))
                                                .stage(emit_event(code(3)))
                                                .stage(testing::ret())
                                                .build());
    const PipelineIndex outer = builder.add(
        TestPipeline()
            .call_slot(inner)
            .stage(emit_event(code(1)))
            .stage(testing::copy(code(0), 0))
            .registers(1)
            .stage(testing::call(inner, 0, {}, {}, {}, literal(i32s({1})), literal(i32s({2}))))
            .stage(testing::ret())
            .build());
    const PipelineIndex root = builder.add(
        TestPipeline()
            .call_slot(outer)
            .stage(emit_event(code(0)))
            .stage(testing::call(outer, 0, {}, {}, {}, literal(i32s({2})), literal(i32s({4}))))
            .stage(testing::ret())
            .build());
    testing::TestVoice voice(builder.build(), root);
    // The root runs over 8 frames. Its call with start 2 and length 4 gives outer the segment {2,
    // 6}. Outer's call with start 1 and length 2 is relative to outer's start, so inner gets 2 + 1
    // = 3 through 5.
    auto run = voice.run({}, {}, 8);
    ASSERT_TRUE(run.has_value());
    // Events appear in execution order: the root's code 0, then outer's code 1, then inner's codes
    // 2 and 3. Index 3 is therefore inner's second emission, at its stage 1.
    ASSERT_EQ(run->emitted_events.size(), 4u);
    const EmittedEvent& from_root = run->emitted_events[0];
    EXPECT_TRUE(from_root.path.empty());
    EXPECT_EQ(from_root.segment, (FrameRange{0, 8}));
    const EmittedEvent& from_outer = run->emitted_events[1];
    // The path lists each call site outer first, and the emitting frame itself is left out.
    // Outer's path therefore holds only the root's call at stage 1.
    EXPECT_EQ(debug_text(std::vector<CallSite>(from_outer.path.begin(), from_outer.path.end())),
              "[CallSite { pipeline: PipelineIndex(2), stage: 1 }]");
    EXPECT_EQ(from_outer.pipeline, outer);
    EXPECT_EQ(from_outer.segment, (FrameRange{2, 6}));
    const EmittedEvent& from_inner = run->emitted_events[3];
    EXPECT_EQ(debug_text(std::vector<CallSite>(from_inner.path.begin(), from_inner.path.end())),
              "[CallSite { pipeline: PipelineIndex(2), stage: 1 }, CallSite { pipeline: "
              "PipelineIndex(1), stage: 2 }]");
    EXPECT_EQ(from_inner.pipeline, inner);
    EXPECT_EQ(from_inner.stage, 1u);
    EXPECT_EQ(from_inner.segment, (FrameRange{3, 5}));
    EXPECT_EQ(from_inner.code, 3u);
}

TEST(EmitEvent, OperatorsReportThroughTheRunningFrame) {
    // The callee's operator stage 1 reports code 4; the root's operator reports after the call,
    // when the list (room 1) is full.
    const auto log = std::make_shared<testing::ScriptLog>();
    const auto reporter = [&](std::uint32_t value) {
        return testing::process(
            testing::scripted_processor(
                {.kind = testing::ScriptedKind::EmitFrameEvent, .code = value}, log),
            {}, {}, {});
    };
    // With room for a single record, the callee's report fills the list and the root's later
    // report has to be dropped.
    TestProgram builder = with_room(1);
    const PipelineIndex callee = builder.add(TestPipeline()
                                                 .registers(1)
                                                 .stage(testing::copy(code(0), 0))
                                                 .stage(reporter(4))
                                                 .stage(testing::ret())
                                                 .build());
    const PipelineIndex root = builder.add(
        TestPipeline()
            .call_slot(callee)
            .stage(testing::call(callee, 0, {}, {}, {}, literal(i32s({1})), literal(i32s({3}))))
            .stage(reporter(5))
            .stage(testing::ret())
            .build());
    testing::TestVoice voice(builder.build(), root);
    auto run = voice.run({}, {}, 8);
    ASSERT_TRUE(run.has_value());
    ASSERT_EQ(run->emitted_events.size(), 1u);
    const EmittedEvent& event = run->emitted_events[0];
    EXPECT_FALSE(event.payload.has_value());
    EXPECT_EQ(event.stage, 1u);
    EXPECT_EQ(event.pipeline, callee);
    // The call literals 1 and 3 give the callee the segment {1, 4} of the 8-frame run, and its
    // reporter is stage 1 because it follows the copy stage.
    EXPECT_EQ(event.segment, (FrameRange{1, 4}));
    EXPECT_EQ(event.code, 4u);
    EXPECT_EQ(debug_text(std::vector<CallSite>(event.path.begin(), event.path.end())),
              "[CallSite { pipeline: PipelineIndex(1), stage: 0 }]");
    EXPECT_EQ(run->emitted_events_dropped, 1u);
    // Both operators ran even though one report was dropped, so a drop affects only the record and
    // never the operator's processing.
    EXPECT_EQ(log->process_calls, 2u);
}

TEST(EmitEvent, StopsOnCodesAndPayloadsItCannotTake) {
    const testing::StructuredEventBuffer structured({AtomType::primitive(P::F32)}, 2);
    const auto emit = [&](Operand code, std::optional<Operand> payload = std::nullopt) {
        FrameRun run(stage_list(emit_event(std::move(code), std::move(payload))), 4);
        // Register 1 holds a structured event value in every run, so the last case can hit the
        // single-element-type guard.
        run.frame.write_register(1, DataMut(structured.view()).into_ref(), 0);
        return run.run();
    };
    EXPECT_FATAL(emit(literal(f32s({1}))), "expected i32, got f32");
    EXPECT_FATAL(emit(literal(i32s({1, 2}))),
                 "scalar() requires single-channel data; dispatch on shape with as_piecewise, or "
                 "read one channel with channel()");
    EXPECT_FATAL(emit(testing::stream_constant(ScalarValue::of(std::int32_t{1}), 1)),
                 "DataRef is not a scalar");
    // A stream-timed payload passes the code checks and then stops in `copy_payload` before
    // anything is allocated.
    EXPECT_FATAL(emit(code(1), testing::stream_constant(ScalarValue::of(1.0f), 1)),
                 "EmitEvent payload must be uniform-timed (decision 0016)");
    EXPECT_FATAL(emit(code(1), reg(1)),
                 "typecheck-unreachable: a structured event has no single element type");
}

TEST(EmitEvent, AMissingInputAppendsNothing) {
    struct {
        Operand code;
        Operand payload;
        std::string error;
    } cases[] = {
        {input(2), literal(f32s({1})), "MissingInput(2)"},
        {code(1), input(3), "MissingInput(3)"},
    };
    // The first case fails when the code is read and the second when the payload is read. In both
    // cases the error returns before `push_within_capacity`, which is the stage's last step.
    for (auto& c : cases) {
        FrameRun run(stage_list(emit_event(std::move(c.code), std::move(c.payload))), 4);
        auto ran = run.run();
        ASSERT_FALSE(ran.has_value());
        EXPECT_EQ(debug_text(ran.error()), c.error);
        EXPECT_TRUE(run.context.emitted_events.empty());
    }
}

}  // namespace
}  // namespace tindra
