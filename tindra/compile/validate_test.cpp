/*
 * Tests `validate_pipeline` with a table of stage lists. Each case is built into a pipeline with 8
 * registers and its own number of call-state slots, and the result's Debug text, or "valid", is
 * compared with the expected string. Two further tests cover how the callee table is filled and
 * the two fatal stops for broken slots.
 */
#include "tindra/compile/validate.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/testing/fatal_capture.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/processor.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;

// Literal operands read no register, so they never trigger a definedness error.
Operand one() { return literal(ElementVec::from_values<float>({1.0f})); }
Operand flag() { return literal(ElementVec::from_values<bool>({true})); }

Stage add(std::vector<Operand> inputs, std::vector<std::uint64_t> outputs) {
    std::vector<PortType> types(outputs.size(), uniform(PrimitiveType::F32));
    return process(proc::Add{}, std::move(inputs), std::move(outputs), std::move(types));
}

// A Call with no inputs; each output is typed as uniform F32.
Stage call_into(std::uint64_t callee, std::uint64_t slot, std::vector<std::uint64_t> outputs) {
    std::vector<PortType> types(outputs.size(), uniform(PrimitiveType::F32));
    return call(PipelineIndex{callee}, slot, {}, std::move(outputs), std::move(types));
}

// Maps no error to "valid", so every case compares as a single string.
std::string text_of(const std::optional<ValidationError>& error) {
    return error ? support::debug_text(*error) : "valid";
}

struct ValidateCase {
    const char* name;
    std::function<std::vector<Stage>()> stages;
    std::uint64_t call_slots;
    std::string expected;
};

TEST(ValidatePipeline, Cases) {
    const ValidateCase cases[] = {
        {"no stages", [] { return stage_list(); }, 0, "valid"},
        {"written in both arms, read after the join",
         [] {
             // Stage 0 branches to 1 or 3. Both arms write r0, and the first arm jumps to 4, so
             // stage 4's joined state keeps r0.
             return stage_list(branch(flag(), 1, 3), copy(one(), 0), jump(4), copy(one(), 0),
                               ret(operands(reg(0))));
         },
         0, "valid"},
        {"written in one arm only",
         [] {
             // The second arm writes r1 instead, so the meet at stage 4 drops r0.
             return stage_list(branch(flag(), 1, 3), copy(one(), 0), jump(4), copy(one(), 1),
                               ret(operands(reg(0))));
         },
         0, "RegisterReadBeforeWrite { stage: 4, register: 0 }"},
        {"a loop header reading what only its body writes",
         [] {
             // Stage 0 falls through into the leader at stage 1 with only r1, and the first walk
             // of stage 1 already reads r0.
             return stage_list(copy(one(), 1), branch(reg(0), 2, 4), copy(flag(), 0), jump(1),
                               ret());
         },
         0, "RegisterReadBeforeWrite { stage: 1, register: 0 }"},
        {"a loop whose carried register is written on entry",
         [] {
             // The header is reached with r0 from both stage 0 and the back edge, so the read
             // holds.
             return stage_list(copy(flag(), 0), branch(reg(0), 2, 4), copy(flag(), 0), jump(1),
                               ret(operands(reg(0))));
         },
         0, "valid"},
        {"falling through into a leader reached without the write",
         [] { return stage_list(branch(flag(), 1, 2), copy(one(), 0), ret(operands(reg(0)))); }, 0,
         "RegisterReadBeforeWrite { stage: 2, register: 0 }"},
        {"a Switch default past the last stage",
         [] {
             std::vector<stage::SwitchArm> arms;
             arms.push_back({ScalarValue::of(std::int32_t{0}), 1});
             // The default target 3 is past the last stage (0..2), so it makes no leader and joins
             // nothing.
             return stage_list(switch_on(literal(ElementVec::from_values<std::int32_t>({0})),
                                         std::move(arms), 3),
                               copy(one(), 0), ret(operands(reg(0))));
         },
         0, "valid"},
        {"a stage after a Return that nothing targets",
         [] { return stage_list(ret(), copy(reg(0), 1)); }, 0, "valid"},
        {"a read through StreamRepeatOf",
         [] { return stage_list(copy(repeat_of(operand::Register{1}), 0), ret()); }, 0,
         "RegisterReadBeforeWrite { stage: 0, register: 1 }"},
        {"a Process writing one register twice, reading one twice",
         [] {
             // Reading r0 twice is allowed; only the repeated output 1 is reported.
             return stage_list(copy(one(), 0), add(operands(reg(0), reg(0)), {1, 2, 1}),
                               ret());
         },
         0, "RegisterWrittenTwice { stage: 1, register: 1 }"},
        {"a Call writing one register twice",
         [] {
             return stage_list(call_into(0, 0, {3, 3}), ret());
         },
         1, "RegisterWrittenTwice { stage: 0, register: 3 }"},
        {"the per-stage checks before definedness",
         [] {
             // Stage 0 reads the unwritten r5, yet the per-stage repeat at stage 1 is reported,
             // because `check_stages` runs before definedness.
             return stage_list(copy(reg(5), 0), add(operands(one()), {1, 1}), ret());
         },
         0, "RegisterWrittenTwice { stage: 1, register: 1 }"},
        {"a reset past the call-state slots",
         [] { return stage_list(call_into(0, 0, {}), reset_state(0), reset_state(1), ret()); }, 1,
         "ResetSlotOutOfRange { stage: 2, slot: 1 }"},
        {"output inits copied into a Call's own outputs",
         [] {
             // The copies and the Call are separate stages, so writing r0 and r1 again is not a
             // repeat.
             return stage_list(copy(one(), 0), copy(one(), 1), call_into(0, 0, {0, 1}),
                               ret(operands(reg(0), reg(1))));
         },
         1, "valid"},
        {"a Call's outputs defined after it",
         [] {
             // r2 is written by the Call and read afterwards through `repeat_of`.
             return stage_list(call_into(0, 0, {2}),
                               ret(operands(repeat_of(operand::Register{2}))));
         },
         1, "valid"},
    };
    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestPipeline builder;
        builder.registers(8);
        // Every slot is given callee 0; the table the validator fills comes from the Call stages
        // instead.
        for (std::uint64_t slot = 0; slot < c.call_slots; ++slot) builder.call_slot(PipelineIndex{0});
        for (Stage& stage : c.stages()) builder.stage(std::move(stage));
        Pipeline pipeline = builder.build();
        EXPECT_EQ(text_of(validate_pipeline(pipeline)), c.expected);
    }
}

TEST(ValidatePipeline, CallsSharingASlotNameOneCalleeWhichFillsTheCalleeTable) {
    // The builder names callee 0 for both slots, but the filled table is {3, 5}, taken from the
    // Calls. The repeated Call on slot 0 with callee 3 is accepted.
    Pipeline pipeline = TestPipeline()
                            .call_slot(PipelineIndex{0}, 7)
                            .call_slot(PipelineIndex{0})
                            .stage(call_into(3, 0, {}))
                            .stage(call_into(5, 1, {}))
                            .stage(call_into(3, 0, {}))
                            .stage(ret())
                            .build();
    EXPECT_EQ(validate_pipeline(pipeline), std::nullopt);
    EXPECT_EQ(pipeline.call_state_callees, (std::vector{PipelineIndex{3}, PipelineIndex{5}}));
}

TEST(ValidatePipeline, BrokenCallStateSlotsStop) {
    Pipeline different = TestPipeline()
                             .call_slot(PipelineIndex{0})
                             .stage(call_into(3, 0, {}))
                             .stage(call_into(4, 0, {}))
                             .stage(ret())
                             .build();
    // The callee recorded first is the left side of the message and the later Call is the right.
    EXPECT_FATAL(validate_pipeline(different),
                 "equality assertion failed: calls sharing call state slot 0 target different "
                 "pipelines: left PipelineIndex(3), right PipelineIndex(4)");
    // Two slots, but only slot 0 is claimed.
    Pipeline unclaimed = TestPipeline()
                             .call_slot(PipelineIndex{0})
                             .call_slot(PipelineIndex{0})
                             .stage(call_into(3, 0, {}))
                             .stage(ret())
                             .build();
    EXPECT_FATAL(validate_pipeline(unclaimed), "call state slot 1 is claimed by no Call stage");
}

}  // namespace
}  // namespace tindra
