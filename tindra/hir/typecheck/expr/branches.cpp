// `If` and `Switch`.
#include "support/hash.hpp"
#include "tindra/hir/typecheck/rules.hpp"

namespace tindra::typecheck_detail {

namespace c = typecheck_code;

// The condition must be a Uniform Bool. The value counts of both branches must agree with each
// other, and then with the expected count; for example, a then-branch of 2 and an else-branch of 1
// fail if_branch_arity with 2 and 1. check_result_types judges the expected types under the label
// "if/else". The then-block is checked before the else-block, each against the full expected span.
TypecheckStatus check_if(TypecheckContext& context, const expr::If& branch,
                         std::span<const ValueType> expected) {
    if (TypecheckStatus condition =
            check_operand(context, branch.condition, AtomType::primitive(PrimitiveType::Bool),
                          Timing::Uniform, OperandContext::at(OperandPosition::IfCondition));
        !condition)
        return condition;
    const std::uint64_t then_count = block_value_count(branch.then_block);
    const std::uint64_t else_count = block_value_count(branch.else_block);
    if (then_count != else_count)
        return Fail(c::if_branch_arity).number(then_count).number(else_count);
    if (then_count != expected.size())
        return Fail(c::if_arity).number(then_count).number(expected.size());
    if (TypecheckStatus results = check_result_types(expected, "if/else"); !results) return results;
    if (TypecheckStatus then_block = typecheck_block(context, branch.then_block, expected);
        !then_block)
        return then_block;
    return typecheck_block(context, branch.else_block, expected);
}

// The scrutinee's type is first inferred, so a non-I32 or non-Uniform scrutinee is reported with
// its own inferred type. It is then checked as an operand at the SwitchScrutinee position.
TypecheckStatus check_switch(TypecheckContext& context, const expr::Switch& choice,
                             std::span<const ValueType> expected) {
    const AtomType i32 = AtomType::primitive(PrimitiveType::I32);
    const TypecheckResult<AtomPortType> scrutinee = infer_operand_type(context, choice.scrutinee);
    if (!scrutinee) return std::unexpected(scrutinee.error());
    if (scrutinee->timing != Timing::Uniform || scrutinee->atom != i32)
        return Fail(c::switch_scrutinee).type(leaf_type(scrutinee->atom, scrutinee->timing));
    if (TypecheckStatus checked =
            check_operand(context, choice.scrutinee, i32, Timing::Uniform,
                          OperandContext::at(OperandPosition::SwitchScrutinee));
        !checked)
        return checked;
    if (TypecheckStatus results = check_result_types(expected, "switch"); !results) return results;

    // Every pattern before any arm body.
    support::HashSet<std::int32_t> seen;
    // Each pattern must be an I32 scalar and distinct from the ones before it. For patterns 1, 2,
    // 1, the third arm fails switch_pattern_repeated with pattern 1. A bad pattern stops the check
    // before any arm body is looked at.
    for (const SwitchArm& arm : choice.arms) {
        if (arm.pattern.element_type() != PrimitiveType::I32)
            return Fail(c::switch_pattern_type).element(arm.pattern.element_type());
        if (!seen.insert(arm.pattern.get<std::int32_t>()).second)
            return Fail(c::switch_pattern_repeated).scalar(arm.pattern);
    }
    // Arms are checked in order. An arity failure carries the arm's index, its count, and the
    // expected count.
    for (std::size_t i = 0; i < choice.arms.size(); ++i) {
        const Block& body = choice.arms[i].body;
        const std::uint64_t count = block_value_count(body);
        if (count != expected.size())
            return Fail(c::switch_arm_arity).number(i).number(count).number(expected.size());
        if (TypecheckStatus arm = typecheck_block(context, body, expected); !arm) return arm;
    }
    // The default block is required, and it is checked last against the same expected types as the
    // arms.
    const std::uint64_t default_count = block_value_count(choice.default_block);
    if (default_count != expected.size())
        return Fail(c::switch_default_arity).number(default_count).number(expected.size());
    return typecheck_block(context, choice.default_block, expected);
}

}  // namespace tindra::typecheck_detail
