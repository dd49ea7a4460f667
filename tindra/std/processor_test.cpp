/*
 * Tests `Processor` around scripted test-double kernels. It checks that state types keep their own
 * identity and that `state_as` casts only to a state's own type. It checks that kernels without
 * state stop when asked for one, and that a null kernel stops. It then runs scripted writes,
 * events, a frame event and a failure through `operator_process` against one `RunContext` and
 * `IoView`. Every double shares one `ScriptLog`, so the counts checked at the end add up over all
 * four runs.
 */
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "support/bump_arena.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/operator/allocator.hpp"
#include "tindra/operator/processor.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace tindra {
namespace {

using testing::ScriptedBehaviour;
using testing::ScriptedKind;
using testing::ScriptLog;

// A second state type, distinct from `ScriptedState`, so a cast to the wrong type can be shown to
// give null; its reset has nothing to clear.
class OtherState final : public OperatorStateOf<OtherState> {
public:
    void reset() override {}
};

TEST(Processor, StateTypesHaveTheirOwnIdentity) {
    auto log = std::make_shared<ScriptLog>();
    testing::ScriptedState scripted("s", log);
    OtherState other;
    EXPECT_EQ(scripted.type_id(), state_type_id<testing::ScriptedState>());
    EXPECT_NE(scripted.type_id(), other.type_id());
    EXPECT_EQ(state_as<testing::ScriptedState>(&scripted), &scripted);
    EXPECT_EQ(state_as<testing::ScriptedState>(&other), nullptr);
    // A null state casts to null instead of stopping.
    EXPECT_EQ(state_as<OtherState>(nullptr), nullptr);
}

TEST(Processor, KernelsWithoutStateRefuseToMakeOne) {
    auto log = std::make_shared<ScriptLog>();
    const Processor plain = testing::scripted_processor({.name = "p"}, log);
    // A double made without `.stateful` has no `new_state` override, so asking it for a state
    // reaches the fatal stop with this text.
    EXPECT_FATAL(operator_new_state(plain),
                 "ProcessorState::new_state called without an override on a stage that owns a "
                 "state slot; override new_state on this processor");
    const Processor stateful = testing::scripted_processor({.name = "s", .stateful = true}, log);
    const std::unique_ptr<OperatorState> state = operator_new_state(stateful);
    EXPECT_NE(state_as<testing::ScriptedState>(state.get()), nullptr);
    // `nullptr` picks the explicit `unique_ptr` constructor, which stops on a null kernel.
    EXPECT_FATAL(Processor(nullptr), "a Processor needs a kernel");
}

// The double through operator_process, as an operator stage calls it.
TEST(Processor, ScriptedRunsWriteReportAndFail) {
    support::BumpArena arena(1 << 14);
    const PipelineIndex root{0};
    RunContext context = *new_run_context(arena, {}, 48000, 1, 4, nullptr);
    ASSERT_TRUE(context.call_path.push(arena, root_call_frame(root, {0, 4})));
    // Stage 2 is set so the frame event and the log can be checked against it below.
    context.current_stage = 2;
    auto log = std::make_shared<ScriptLog>();

    // Two 4-frame outputs: a two-lane F32 stream of 8 floats, and two-lane I32 events with room
    // for 3 events, as the envelope checks below show.
    const std::vector<DataMut> outputs = {
        *alloc_for_type(arena, testing::stream(PrimitiveType::F32, 2), 4, 0),
        *alloc_for_type(arena, testing::events(PrimitiveType::I32, 2), 4, 3)};
    const IoView io = new_io_view({}, outputs, 4);

    ScriptedBehaviour write{.name = "w", .kind = ScriptedKind::WriteOutputs};
    // Only three values are scripted, so the other five of the 4×2 floats keep their zeros.
    write.outputs.push_back(testing::f32s({1, 2, 3}));
    ASSERT_TRUE(
        operator_process(testing::scripted_processor(std::move(write), log), io, nullptr, context));
    const std::span<float> written = outputs[0].flat_slice<float>();
    EXPECT_EQ(std::vector<float>(written.begin(), written.end()),
              (std::vector<float>{1, 2, 3, 0, 0, 0, 0, 0}));

    ASSERT_TRUE(
        operator_process(testing::scripted_processor(
                             {.name = "e", .kind = ScriptedKind::WriteEvents, .events = 5}, log),
                         io, nullptr, context));
    // Five events asked into room for three: three kept and two counted as dropped, event i
    // carrying i in both lanes (0,0,1,1,2,2).
    const EventEnvelope& envelope = outputs[1].atom_events()->envelope;
    EXPECT_EQ(envelope.len(), 3u);
    EXPECT_EQ(envelope.dropped(), 2u);
    const auto* values = static_cast<const std::int32_t*>(outputs[1].atom_events()->payload.data);
    EXPECT_EQ(std::vector<std::int32_t>(values, values + 6),
              (std::vector<std::int32_t>{0, 0, 1, 1, 2, 2}));

    ASSERT_TRUE(
        operator_process(testing::scripted_processor(
                             {.name = "f", .kind = ScriptedKind::EmitFrameEvent, .code = 4}, log),
                         io, nullptr, context));
    // The frame event takes its stage from `context.current_stage` (2) and its code from the
    // behaviour (4).
    ASSERT_EQ(context.emitted_events.size(), 1u);
    EXPECT_EQ(context.emitted_events[0].stage, 2u);
    EXPECT_EQ(context.emitted_events[0].code, 4u);

    ScriptedBehaviour fail{.name = "x", .kind = ScriptedKind::Fail};
    // The error comes from a factory that the failing double calls; `MissingInput{3}` displays as
    // "Missing input 3".
    fail.error = [] { return RunError(RunError::MissingInput{3}); };
    const auto failed =
        operator_process(testing::scripted_processor(std::move(fail), log), io, nullptr, context);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(display_text(failed.error()), "Missing input 3");

    // All four runs count, the failing one included; frames and outputs come from the shared
    // `IoView` (4 frames, 2 outputs).
    EXPECT_EQ(log->process_calls, 4u);
    EXPECT_EQ(log->last_frames, 4u);
    EXPECT_EQ(log->last_outputs, 2u);
    EXPECT_EQ(log->last_stage, 2u);
}

}  // namespace
}  // namespace tindra
