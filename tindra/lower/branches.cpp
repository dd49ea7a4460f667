// `If` and `Switch`: a diamond of blocks whose join receives, through its parameters, the
// expression's values (one per wire of the expected types) and then the new values of every
// outer variable a branch assigns. Every branch starts from the values before the expression.
#include <algorithm>
#include <iterator>

#include "support/fatal.hpp"
#include "tindra/hir/ty/wiring.hpp"
#include "tindra/lower/lower.hpp"

namespace tindra {

// Lowers each branch into its own block, which jumps to `join` with the branch's result operands
// followed by the current values of `join_vars`. Then it opens the join with parameters in the
// same order, result wires first and variables after, and rebinds each variable to its parameter.
LowerResult<ShapedValue> FunctionLowering::lower_branches(std::span<const Branch> branches,
                                                          BlockId join,
                                                          std::span<const VarId> join_vars,
                                                          std::span<const ValueType> expected) {
    // The variables' wire types are taken before any branch is lowered; they become the join's
    // variable parameters.
    const std::vector<Wire> join_types = var_wire_types(join_vars);
    for (const Branch& branch : branches) {
        // Each branch in a scope of its own, so every one starts from the values before the
        // expression.
        start_block(branch.block, branch.name);
        const std::size_t scope = open_scope();
        LowerResult<std::vector<MirOperand>> results = lower_block(*branch.body, expected);
        if (!results) return std::unexpected(std::move(results.error()));
        std::vector<MirOperand> args = std::move(*results);
        // Read inside the branch's scope, so the jump passes the values this branch left in the
        // variables.
        for (MirOperand& var : var_operands(join_vars)) args.push_back(std::move(var));
        if (LowerStatus finished = finish_block(mir_term::Jump{join, std::move(args)}); !finished) {
            return std::unexpected(std::move(finished.error()));
        }
        // Closed only after the jump, so the variables still have this branch's values when its
        // arguments are read.
        close_scope(scope);
    }

    start_block(join, "join");
    const WireLayout layout = types_layout(expected);
    // Result parameters are made before the variable parameters, which matches the order of each
    // jump's arguments.
    const std::vector<ValueId> result_params = new_block_params(layout.wires);
    const std::vector<ValueId> var_params = new_block_params(join_types);
    // After the join, the variables refer to the join parameters, so later code sees whichever
    // branch ran.
    rebind_vars(join_vars, var_params);
    return shape_values(layout, result_params);
}

// Lowers a two-way branch on a uniform condition. The join carries every variable either side
// assigns.
LowerResult<ShapedValue> FunctionLowering::lower_if(ExprId condition, const Block& then_block,
                                                    const Block& else_block,
                                                    std::span<const ValueType> expected) {
    MirOperand c = lower_operand(condition, Timing::Uniform);
    std::vector<VarId> assigned;
    const std::vector<VarId>& in_then = assigned_.of(then_block);
    const std::vector<VarId>& in_else = assigned_.of(else_block);
    // `std::set_union` needs both lists sorted and gives a sorted union with each variable once,
    // even if both sides assign it.
    std::set_union(in_then.begin(), in_then.end(), in_else.begin(), in_else.end(),
                   std::back_inserter(assigned));
    const std::vector<VarId> join_vars = bound_among(assigned);

    // The three blocks are declared first so the branch terminator can name them before any of
    // them is lowered.
    const BlockId then_id = builder.declare_block();
    const BlockId else_id = builder.declare_block();
    const BlockId join = builder.declare_block();
    // Neither target gets block arguments; the branch bodies start from the current variable
    // values.
    if (LowerStatus finished =
            finish_block(mir_term::Branch{std::move(c), then_id, {}, else_id, {}});
        !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    // The then branch is lowered first, with the else branch after it.
    const Branch branches[] = {{then_id, "then", &then_block}, {else_id, "else", &else_block}};
    return lower_branches(branches, join, join_vars, expected);
}

// Lowers a multi-way switch on a uniform scrutinee: one block per arm plus a default, all joining
// into one block.
LowerResult<ShapedValue> FunctionLowering::lower_switch(ExprId scrutinee,
                                                        std::span<const SwitchArm> arms,
                                                        const Block& default_block,
                                                        std::span<const ValueType> expected) {
    MirOperand s = lower_operand(scrutinee, Timing::Uniform);
    // Starts from the default's assigned variables and unions in each arm's, so the join carries
    // every variable any path assigns.
    std::vector<VarId> assigned = assigned_.of(default_block);
    for (const SwitchArm& arm : arms) {
        const std::vector<VarId>& in_arm = assigned_.of(arm.body);
        std::vector<VarId> merged;
        std::set_union(assigned.begin(), assigned.end(), in_arm.begin(), in_arm.end(),
                       std::back_inserter(merged));
        assigned = std::move(merged);
    }
    const std::vector<VarId> join_vars = bound_among(assigned);

    std::vector<Branch> branches;
    branches.reserve(arms.size() + 1);
    for (std::uint64_t k = 0; k < arms.size(); ++k) {
        // Arm blocks are named by index, arm_0, arm_1 and so on, in arm order.
        branches.push_back({builder.declare_block(), fmt::format("arm_{}", k), &arms[k].body});
    }
    // The default goes last, so `branches[k]` matches arm k and `branches.back()` is the default.
    branches.push_back({builder.declare_block(), "default", &default_block});
    const BlockId join = builder.declare_block();

    // The switch's default target is the default branch's block, and the arms are filled in below.
    mir_term::Switch terminator{std::move(s), {}, branches.back().block, {}};
    terminator.arms.reserve(arms.size());
    for (std::uint64_t k = 0; k < arms.size(); ++k) {
        // Each pattern keeps its arm's block, matched by index, and passes no block arguments.
        terminator.arms.push_back(MirSwitchArm{arms[k].pattern, branches[k].block, {}});
    }
    if (LowerStatus finished = finish_block(std::move(terminator)); !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    return lower_branches(branches, join, join_vars, expected);
}

}  // namespace tindra
