/*
 * Checks the life of a voice's pipeline state on small programs built with TestProgram: creation
 * through new_voice_state, in-place resets through reset_pipeline_state and reset_state_stage, and
 * lending through take_nested_state and return_nested_state. Stateful stages use scripted
 * processors that append "create" and "drop" lines and reset counts to one shared log, so tests
 * can pin the order of creation and teardown and count resets. Fatal stops are matched by their
 * messages, and an allocation scope shows that resets touch no heap. A chain of one hundred
 * thousand nested pipelines runs creation, reset and teardown over that many levels.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/machine/pipeline_state.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace tindra {
namespace {

using testing::i32s;
using testing::ScriptedBehaviour;
using testing::ScriptedState;
using testing::ScriptLog;
using testing::TestPipeline;
using testing::TestProgram;

// Shared by every test here; the tree tests derive from it to reuse the stateful stage helper and
// the log.
class PipelineStateTest : public ::testing::Test {
protected:
    // An operator stage whose processor makes a state named `name`, claiming `slot`.
    Stage stateful_stage(const std::string& name, std::uint64_t slot) {
        // No inputs, outputs or port types: the stage exists only to claim `slot`, so its
        // processor's state is created, reset and dropped by the state walks, each step reported
        // to `log`.
        return testing::process(
            testing::scripted_processor(ScriptedBehaviour{.name = name, .stateful = true}, log), {},
            {}, {}, slot);
    }

    // Views a processor state as the scripted processor's state, recording a test failure when it
    // is some other kind.
    static ScriptedState& scripted(OperatorState* state) {
        auto* scripted = state_as<ScriptedState>(state);
        if (scripted == nullptr) ADD_FAILURE() << "not a scripted state";
        return *scripted;
    }

    // Handed to every scripted processor a test makes, so the lines and reset counts of all their
    // states land in one place.
    std::shared_ptr<ScriptLog> log = std::make_shared<ScriptLog>();
};

// A pipeline with only a return stage declares no slots or memories; a reset over three empty
// lists must leave them empty.
TEST_F(PipelineStateTest, EmptyPipelineHasThreeEmptyLists) {
    TestProgram builder;
    const PipelineIndex root = builder.add(TestPipeline().stage(testing::ret()).build());
    const Program program = builder.build();
    PipelineState state = new_voice_state(program, root);
    EXPECT_TRUE(state.processor_states.empty());
    EXPECT_TRUE(state.nested_states.empty());
    EXPECT_TRUE(state.memories.empty());
    reset_pipeline_state(state, program, root);
    EXPECT_TRUE(state.processor_states.empty() && state.nested_states.empty() &&
                state.memories.empty());
}

// Stage 0 is a stateless copy, so slot 0 stays unclaimed; stages 1 and 2 both claim slot 1, so
// only "first" creates a state and "second" shares it; slot 2 is declared but never claimed.
TEST_F(PipelineStateTest, FirstClaimantCreatesASharedSlotAndUnclaimedSlotsStayEmpty) {
    TestProgram builder;
    const PipelineIndex root = builder.add(TestPipeline()
                                               .processor_slots(3)
                                               .stage(testing::copy(testing::segment_length(), 0))
                                               .stage(stateful_stage("first", 1))
                                               .stage(stateful_stage("second", 1))
                                               .build());
    const Program program = builder.build();
    {
        PipelineState state = new_voice_state(program, root);
        ASSERT_EQ(state.processor_states.size(), 3u);
        EXPECT_EQ(state.processor_state(0), nullptr);
        EXPECT_EQ(scripted(state.processor_state(1)).name(), "first");
        EXPECT_EQ(state.processor_state(2), nullptr);
        // The shared state is reset once even though two stages claim it.
        reset_pipeline_state(state, program, root);
        EXPECT_EQ(state.processor_state(0), nullptr);  // a reset creates no state
        EXPECT_EQ(state.processor_state(2), nullptr);
        EXPECT_EQ(scripted(state.processor_state(1)).resets(), 1u);
        // The list has exactly the three declared slots, so slot 3 is the first index past it.
        EXPECT_FATAL(state.processor_state(3), "index 3 out of range for length 3");
    }
    // Leaving the scope drops the state: one create and one drop, and nothing logged for "second",
    // which never made a state.
    EXPECT_EQ(log->lines, (std::vector<std::string>{"create first", "drop first"}));
}

// Each case stops before any scripted state is created, so the log stays empty. Pipelines are
// indexed in the order added: past 0, stateless 1, removed 2, calls_removed 3, calls_past 4, five
// in all.
TEST_F(PipelineStateTest, CreationFailuresStopWithTheirMessages) {
    TestProgram builder;
    // Declares one slot but its stage claims slot 1, one past the list.
    const PipelineIndex past =
        builder.add(TestPipeline().processor_slots(1).stage(stateful_stage("a", 1)).build());
    // Claims slot 0 with a processor whose behaviour is not stateful, so creation reaches the
    // default new_state, which stops.
    const PipelineIndex stateless =
        builder.add(TestPipeline()
                        .processor_slots(1)
                        .stage(testing::process(testing::scripted_processor({.name = "plain"}, log),
                                                {}, {}, {}, 0))
                        .build());
    const PipelineIndex removed = builder.tombstone();
    // The tombstone is reached while building the nested state of the call slot, giving the same
    // stop as the tombstone used as entry.
    const PipelineIndex calls_removed = builder.add(TestPipeline().call_slot(removed).build());
    const PipelineIndex calls_past =
        builder.add(TestPipeline().call_slot(PipelineIndex{9}).build());
    const Program program = builder.build();

    EXPECT_FATAL(new_voice_state(program, past), "index 1 out of range for length 1");
    EXPECT_FATAL(new_voice_state(program, stateless),
                 "ProcessorState::new_state called without an override on a stage that owns a "
                 "state slot; override new_state on this processor");
    EXPECT_FATAL(new_voice_state(program, removed),
                 "Pipeline at index PipelineIndex(2) is a tombstone");
    EXPECT_FATAL(new_voice_state(program, calls_removed),
                 "Pipeline at index PipelineIndex(2) is a tombstone");
    // Callee index 9 is checked against the program's five pipelines.
    EXPECT_FATAL(new_voice_state(program, calls_past), "index 9 out of range for length 5");
    // Index 5 equals the pipeline count, one past the last.
    EXPECT_FATAL(new_voice_state(program, PipelineIndex{5}), "index 5 out of range for length 5");
    EXPECT_TRUE(log->lines.empty());
}

// root (state "r") calls A (state "a", which calls C with state "c") and B (state "b").
struct Tree {
    Program program;
    PipelineIndex root;
};

// Fixture for tests that share the four-pipeline tree below.
class PipelineStateTreeTest : public PipelineStateTest {
protected:
    Tree tree();
};

// Pipelines are added leaf first so every callee index exists before a caller names it: c is 0, a
// is 1, b is 2, root is 3. Only c and root have memories, holding {5} and {1, 2}.
Tree PipelineStateTreeTest::tree() {
    TestProgram builder;
    const PipelineIndex c = builder.add(
        TestPipeline().processor_slots(1).stage(stateful_stage("c", 0)).memory(i32s({5})).build());
    const PipelineIndex a = builder.add(
        TestPipeline().processor_slots(1).stage(stateful_stage("a", 0)).call_slot(c).build());
    const PipelineIndex b =
        builder.add(TestPipeline().processor_slots(1).stage(stateful_stage("b", 0)).build());
    const PipelineIndex root = builder.add(TestPipeline()
                                               .processor_slots(1)
                                               .stage(stateful_stage("r", 0))
                                               .call_slot(a)
                                               .call_slot(b)
                                               .memory(i32s({1, 2}))
                                               .build());
    return {builder.build(), root};
}

// Creation logs a before c because a's own processor state comes before its nested states, and c
// before b because root's slot 0 is built whole before slot 1. Teardown follows the same shape.
TEST_F(PipelineStateTreeTest, CreationIsDepthFirstInSlotOrderAndTeardownIsPinned) {
    const Tree t = tree();
    {
        PipelineState state = new_voice_state(t.program, t.root);
        EXPECT_EQ(log->lines,
                  (std::vector<std::string>{"create r", "create a", "create c", "create b"}));
        log->lines.clear();
        // Moving the state moves the records only.
        PipelineState moved = std::move(state);
        // Nothing is created or dropped by the move; each state's single drop is logged at scope
        // exit.
        EXPECT_TRUE(log->lines.empty());
    }
    // Processor states first, then each nested state whole, in slot order.
    EXPECT_EQ(log->lines, (std::vector<std::string>{"drop r", "drop a", "drop c", "drop b"}));
}

// Two call slots naming the same callee must each get their own state, so resetting one slot
// leaves the other's processor value and memory as they were.
TEST_F(PipelineStateTest, OneCalleeInTwoSlotsHasTwoIndependentStates) {
    TestProgram builder;
    const PipelineIndex callee = builder.add(
        TestPipeline().processor_slots(1).stage(stateful_stage("x", 0)).memory(i32s({9})).build());
    const PipelineIndex root =
        builder.add(TestPipeline().call_slot(callee).call_slot(callee).build());
    const Program program = builder.build();
    PipelineState state = new_voice_state(program, root);
    ASSERT_EQ(state.nested_states.size(), 2u);
    ASSERT_NE(state.nested_states[0], state.nested_states[1]);

    // Both states are dirtied alike, so only the reset can make them differ.
    for (const auto& nested : state.nested_states) {
        scripted(nested->processor_state(0)).value = 7;
        nested->memory(0).values_mut<std::int32_t>()[0] = 70;
    }
    // ResetState on slot 0: its state's value returns to 0 and its memory to the initial 9, while
    // slot 1 keeps 7 and 70 and counts no reset.
    reset_state_stage({0}, state, program.pipeline(root), program);
    EXPECT_EQ(scripted(state.nested_states[0]->processor_state(0)).value, 0);
    EXPECT_EQ(state.nested_states[0]->memory(0).values<std::int32_t>()[0], 9);
    EXPECT_EQ(scripted(state.nested_states[1]->processor_state(0)).value, 7);
    EXPECT_EQ(scripted(state.nested_states[1]->processor_state(0)).resets(), 0u);
    EXPECT_EQ(state.nested_states[1]->memory(0).values<std::int32_t>()[0], 70);
}

// ResetState on root's slot 0 resets a and the c below it but neither b nor the running root; the
// full reset afterwards adds root's four states for six resets in all and restores root's memory
// to {1, 2}.
TEST_F(PipelineStateTreeTest, ResetRestoresNestedMemoriesInPlaceAndKeepsTheRunningPipelines) {
    const Tree t = tree();
    PipelineState state = new_voice_state(t.program, t.root);
    // c sits at slot 0 of a, which sits at slot 0 of root.
    PipelineState& c = *state.nested_states[0]->nested_states[0];
    // Kept to show that the reset copies the initial value into the same buffer.
    const std::byte* storage = c.memory(0).data();
    c.memory(0).values_mut<std::int32_t>()[0] = -1;
    state.memory(0).values_mut<std::int32_t>()[1] = -2;

    reset_state_stage({0}, state, t.program.pipeline(t.root), t.program);
    EXPECT_EQ(c.memory(0).values<std::int32_t>()[0], 5);
    EXPECT_EQ(c.memory(0).data(), storage);
    EXPECT_EQ(state.memory(0).values<std::int32_t>()[1], -2);  // the running pipeline's own
    EXPECT_EQ(scripted(state.processor_state(0)).resets(), 0u);
    EXPECT_EQ(log->resets, 2u);  // a and c, not b

    reset_pipeline_state(state, t.program, t.root);
    EXPECT_EQ(state.memory(0).values<std::int32_t>()[1], 2);
    EXPECT_EQ(log->resets, 6u);
}

// The full reset resets r, a, c and b; ResetState on slot 1 then resets b again, five in all, with
// no heap allocation in either.
TEST_F(PipelineStateTreeTest, ResetAllocatesNothing) {
    const Tree t = tree();
    PipelineState state = new_voice_state(t.program, t.root);
    support::testing::AllocationScope scope;
    reset_pipeline_state(state, t.program, t.root);
    reset_state_stage({1}, state, t.program.pipeline(t.root), t.program);
    EXPECT_TRUE(scope.none());
    EXPECT_EQ(log->resets, 5u);
}

// The old root (index 1) has two slots of leaf and memories {1} and {2}. The new root declares one
// slot, whose index 0 now names a pipeline holding {30}, and one memory {10}. Only the shorter of
// each pair is walked: memory 0 becomes 10, memory 1 keeps 2, nested 0 is reset with the new
// callee to 30, nested 1 keeps 3.
TEST_F(PipelineStateTest, ResetWalksTheShorterOfTheStateAndTheDeclaration) {
    // The state of a voice kept across a program swap meets a pipeline that declares less.
    TestProgram old_builder;
    const PipelineIndex leaf = old_builder.add(TestPipeline().memory(i32s({3})).build());
    old_builder.add(
        TestPipeline().call_slot(leaf).call_slot(leaf).memory(i32s({1})).memory(i32s({2})).build());
    const Program old_program = old_builder.build();
    PipelineState state = new_voice_state(old_program, PipelineIndex{1});

    TestProgram new_builder;
    new_builder.add(TestPipeline().memory(i32s({30})).build());
    new_builder.add(TestPipeline().call_slot(leaf).memory(i32s({10})).build());
    const Program new_program = new_builder.build();
    reset_pipeline_state(state, new_program, PipelineIndex{1});
    EXPECT_EQ(state.memory(0).values<std::int32_t>()[0], 10);
    EXPECT_EQ(state.memory(1).values<std::int32_t>()[0], 2);
    EXPECT_EQ(state.nested_states[0]->memory(0).values<std::int32_t>()[0], 30);
    EXPECT_EQ(state.nested_states[1]->memory(0).values<std::int32_t>()[0], 3);

    // A vacant slot (lent to a running callee) is skipped.
    std::unique_ptr<PipelineState> lent = state.take_nested_state(0);
    lent->memory(0).values_mut<std::int32_t>()[0] = 4;
    // Slot 0 is null now, so the walk passes over it and the lent state keeps the 4 written into
    // it.
    reset_pipeline_state(state, old_program, PipelineIndex{1});
    EXPECT_EQ(lent->memory(0).values<std::int32_t>()[0], 4);
    // Returning it puts the same state back, so later walks see it again.
    state.return_nested_state(0, std::move(lent));
    EXPECT_NE(state.nested_states[0], nullptr);

    // Layouts that disagree break an invariant.
    TestProgram f32_builder;
    f32_builder.add(TestPipeline().build());
    // Root again at index 1, its one memory now f32 against the state's i32 memory 0, so copying
    // the initial value stops.
    f32_builder.add(TestPipeline().memory(testing::f32s({1.0f})).build());
    const Program f32_program = std::move(f32_builder).build();
    EXPECT_FATAL(reset_pipeline_state(state, f32_program, PipelineIndex{1}),
                 "element_vec_copy_from element type mismatch: dst i32, src f32");
}

// Pipelines: callee 0, root 1, removed 2, no_slots 3. Each check of reset_state_stage is tried in
// turn, then a valid reset, then the tombstone stop of reset_pipeline_state and the bound of
// take_nested_state.
TEST_F(PipelineStateTest, ResetStateChecksTheSlot) {
    TestProgram builder;
    const PipelineIndex callee = builder.add(TestPipeline().build());
    const PipelineIndex root = builder.add(TestPipeline().call_slot(callee).build());
    const PipelineIndex removed = builder.tombstone();
    const PipelineIndex no_slots = builder.add(TestPipeline().build());
    const Program program = builder.build();
    PipelineState state = new_voice_state(program, root);
    const Pipeline& running = program.pipeline(root);

    // The state has one nested slot, so slot 1 is past its list.
    EXPECT_FATAL(reset_state_stage({1}, state, running, program),
                 "index 1 out of range for length 1");
    // The state holds the slot, but the running pipeline declares none.
    EXPECT_FATAL(reset_state_stage({0}, state, program.pipeline(no_slots), program),
                 "index 0 out of range for length 0");
    // With slot 0 lent, the state's list is long enough but the slot is vacant.
    std::unique_ptr<PipelineState> lent = state.take_nested_state(0);
    EXPECT_FATAL(reset_state_stage({0}, state, running, program),
                 "ResetState target slot must have allocated state");
    state.return_nested_state(0, std::move(lent));
    // Back in place, the same stage succeeds.
    reset_state_stage({0}, state, running, program);
    EXPECT_FATAL(reset_pipeline_state(state, program, removed),
                 "Pipeline at index PipelineIndex(2) is a tombstone");
    EXPECT_FATAL(state.take_nested_state(1), "index 1 out of range for length 1");
}

// One hundred thousand pipelines, each calling the next through one slot and holding its own index
// as memory. Creation and the reset walk the whole chain; teardown runs when `state` goes out of
// scope at the end of the test.
TEST_F(PipelineStateTest, DeepChainIsCreatedResetAndDroppedWithoutRecursion) {
    constexpr std::uint64_t depth = 100'000;
    TestProgram builder;
    for (std::uint64_t i = 0; i < depth; ++i) {
        TestPipeline pipeline;
        pipeline.memory(i32s({static_cast<std::int32_t>(i)}));
        // The last pipeline has no call slot, which ends the chain.
        if (i + 1 < depth) pipeline.call_slot(PipelineIndex{i + 1});
        builder.add(pipeline.build());
    }
    const Program program = builder.build();
    PipelineState state = new_voice_state(program, PipelineIndex{0});

    PipelineState* deepest = &state;
    while (!deepest->nested_states.empty()) deepest = deepest->nested_states[0].get();
    EXPECT_EQ(deepest->memory(0).values<std::int32_t>()[0], static_cast<std::int32_t>(depth - 1));
    // Dirtied so the reset must reach the bottom of the chain to restore depth − 1, that is 99999.
    deepest->memory(0).values_mut<std::int32_t>()[0] = -1;
    reset_pipeline_state(state, program, PipelineIndex{0});
    EXPECT_EQ(deepest->memory(0).values<std::int32_t>()[0], static_cast<std::int32_t>(depth - 1));
}

}  // namespace
}  // namespace tindra
