// Blocks, statements and loops.
#include <algorithm>
#include <iterator>

#include "support/fatal.hpp"
#include "tindra/hir/ty/wiring.hpp"
#include "tindra/hir/typecheck/rules.hpp"
#include "tindra/lower/lower.hpp"

namespace tindra {

using typecheck_detail::uniform_primitive;

// Lowers the statements in order and stops at the first one that fails. It then lowers the block's
// results in pairs with `expected`, so statements run before any result reads the bindings they
// make. A block with no results yields one Uniform unit literal. If there are results but
// `expected` is empty, the returned vector is empty.
LowerResult<std::vector<MirOperand>> FunctionLowering::lower_block(
    const Block& block, std::span<const ValueType> expected) {
    for (const Stmt& stmt : block.stmts) {
        if (LowerStatus lowered = lower_stmt(stmt); !lowered) {
            return std::unexpected(std::move(lowered.error()));
        }
    }
    // The operands of all results go into one flat vector in result order. A non-leaf result adds
    // every operand `lower_wires` returns.
    std::vector<MirOperand> operands;
    if (block.results.empty()) {
        operands.push_back(mir_operand::Literal{ElementVec::unit(1), Timing::Uniform});
        return operands;
    }
    // Results and expected types are paired by position, and the shorter list sets the count. With
    // three results and two expected types, the third result is never lowered.
    for (std::uint64_t i = 0; i < std::min(block.results.size(), expected.size()); ++i) {
        // A non-leaf expected type is lowered by `lower_wires`, which can give several operands
        // for one result. A leaf type gives exactly one operand through `lower_single`.
        if (!expected[i].tree.is_leaf()) {
            LowerResult<std::vector<MirOperand>> wires = lower_wires(block.results[i], expected[i]);
            if (!wires) return wires;
            for (MirOperand& wire : *wires) operands.push_back(std::move(wire));
        } else {
            LowerResult<MirOperand> single = lower_single(block.results[i], expected[i]);
            if (!single) return std::unexpected(std::move(single.error()));
            operands.push_back(std::move(*single));
        }
    }
    return operands;
}

// Lowers one statement by its kind; only `Let`, `Eval`, `Store` and `Assign` can fail, since the
// other cases always return success.
LowerStatus FunctionLowering::lower_stmt(const Stmt& stmt) {
    switch (stmt.kind()) {
        case StmtKind::Let: return lower_let(*stmt.get_if<stmt::Let>());
        case StmtKind::Eval: {
            // An evaluated statement is lowered against the Uniform unit type and its value is
            // dropped, so only the instructions it emits remain.
            const ValueType unit = uniform_primitive(PrimitiveType::Unit);
            LowerResult<ShapedValue> value =
                lower_expr(stmt.get_if<stmt::Eval>()->value, std::span(&unit, 1));
            if (!value) return std::unexpected(std::move(value.error()));
            return {};
        }
        case StmtKind::Store: return lower_store(*stmt.get_if<stmt::Store>());
        case StmtKind::EmitEvent: {
            const auto& emit = *stmt.get_if<stmt::EmitEvent>();
            // The code and the optional payload are both lowered as Uniform operands. The labels
            // are copied unchanged into the instruction.
            MirOperand code = lower_operand(emit.code, Timing::Uniform);
            std::optional<MirOperand> payload;
            if (emit.payload) payload = lower_operand(*emit.payload, Timing::Uniform);
            push_instruction(mir_inst::EmitEvent{std::move(code), std::move(payload), emit.labels});
            return {};
        }
        case StmtKind::Reset:
            push_instruction(mir_inst::ResetState{stmt.get_if<stmt::Reset>()->target});
            return {};
        case StmtKind::Assign: {
            const auto& assign = *stmt.get_if<stmt::Assign>();
            // The value is lowered against the variable's declared type. Rebinding the variable
            // then makes later reads see the new value, and `lower_while` collects the carried
            // values from this rebinding.
            const ValueType& type = variable_at(assign.var).ty;
            LowerResult<ShapedValue> value = lower_expr(assign.value, std::span(&type, 1));
            if (!value) return std::unexpected(std::move(value.error()));
            name_values_after_variable(assign.var, shaped_leaves(*value));
            bind(assign.var, std::move(*value));
            return {};
        }
        case StmtKind::While: return lower_while(*stmt.get_if<stmt::While>());
    }
    // Reached only for a kind that none of the cases above handles.
    support::fatal("unknown statement kind {}", static_cast<int>(stmt.kind()));
}

// Each variable contributes its declared type as one expected type. A single variable is bound to
// the whole shaped value, which may be a tuple. Several variables each take one leaf, so for `let
// (a, b) = pair` with leaves [l0, l1`]`, a is bound to l0 and b to l1.
LowerStatus FunctionLowering::lower_let(const stmt::Let& let) {
    if (let.vars.empty()) support::fatal("let binding must have at least one variable");
    std::vector<ValueType> expected;
    expected.reserve(let.vars.size());
    for (const VarId var : let.vars) expected.push_back(variable_at(var).ty);
    LowerResult<ShapedValue> value = lower_expr(let.value, expected);
    if (!value) return std::unexpected(std::move(value.error()));
    const std::vector<ValueId> leaves = shaped_leaves(*value);
    if (let.vars.size() == 1) {
        name_values_after_variable(let.vars[0], leaves);
        bind(let.vars[0], std::move(*value));
        return {};
    }
    // Leaves beyond the variable count, or variables beyond the leaf count, are left unbound.
    for (std::uint64_t m = 0; m < std::min(leaves.size(), let.vars.size()); ++m) {
        name_values_after_variable(let.vars[m], std::span(&leaves[m], 1));
        bind(let.vars[m], ShapedValue::single(leaves[m]));
    }
    return {};
}

LowerStatus FunctionLowering::lower_store(const stmt::Store& store) {
    // `memory_slots` holds one MIR memory per slot of the HIR memory, indexed in step with the
    // type's wire layout.
    const auto found = memory_slots.find(store.memory);
    if (found == memory_slots.end()) support::fatal("typecheck rejects undefined memories");
    const std::vector<MirMemoryId> slots = found->second;
    support::check_index(store.memory.value, function().memories.size());
    const ValueType& type = function().memories[store.memory.value].ty;
    // A leaf-typed memory has one slot, and the value is lowered directly as an operand with the
    // memory's timing.
    if (type.tree.is_leaf()) {
        support::check_index(0, slots.size());
        push_instruction(mir_inst::Store{lower_operand(store.value, type.timing), slots[0]});
        return {};
    }
    LowerResult<ShapedValue> value = lower_expr(store.value, std::span(&type, 1));
    if (!value) return std::unexpected(std::move(value.error()));
    const std::vector<ValueId> leaves = shaped_leaves(*value);
    // Leaf k is stored to slot k, so the leaf count must equal the wire-layout size; a mismatch is
    // fatal.
    if (leaves.size() != wire_layout(type).size()) {
        support::fatal("the shaped value's leaf count must match the wire layout");
    }
    for (std::uint64_t k = 0; k < std::min(leaves.size(), slots.size()); ++k) {
        push_instruction(mir_inst::Store{MirOperand::value(leaves[k]), slots[k]});
    }
    return {};
}

LowerStatus FunctionLowering::lower_while(const stmt::While& loop) {
    std::vector<VarId> assigned;
    // `std::set_union` needs both lists sorted and writes a variable found in both only once.
    const std::vector<VarId>& in_body = assigned_.of(loop.body);
    const std::vector<VarId>& in_condition = assigned_.of(loop.condition);
    std::set_union(in_body.begin(), in_body.end(), in_condition.begin(), in_condition.end(),
                   std::back_inserter(assigned));
    // The assigned variables that `bound_among` keeps become the loop-carried set. Its order fixes
    // the order of the entry values, the header's parameter types and the back-edge values alike.
    const std::vector<VarId> carried = bound_among(assigned);
    const std::vector<ValueId> entry_values = var_values(carried);
    const std::vector<Wire> header_types = var_wire_types(carried);

    const BlockId header = builder.declare_block();
    const BlockId body = builder.declare_block();
    const BlockId exit = builder.declare_block();
    // The block open before the loop ends with a jump that passes the carried variables' current
    // values to the header.
    if (LowerStatus sealed = seal_block_with_jump(header, entry_values); !sealed) return sealed;

    start_block(header, "while_header");
    const std::vector<ValueId> header_params = new_block_params(header_types);
    // Rebinding the carried variables to the header's parameters makes the condition and the body
    // read each turn's values rather than the entry values.
    rebind_vars(carried, header_params);

    const ValueType boolean = uniform_primitive(PrimitiveType::Bool);
    LowerResult<MirOperand> condition = lower_single(loop.condition, boolean);
    if (!condition) return std::unexpected(std::move(condition.error()));
    // Whichever block lowering the condition left open ends in the branch.
    if (LowerStatus finished =
            finish_block(mir_term::Branch{std::move(*condition), body, {}, exit, {}});
        !finished) {
        return finished;
    }

    // The body's bindings end with it: the exit sees the values the header's condition saw.
    start_block(body, "while_body");
    // The body's statements run inside a new scope.
    const std::size_t scope = open_scope();
    for (const Stmt& stmt : loop.body.stmts) {
        if (LowerStatus lowered = lower_stmt(stmt); !lowered) return lowered;
    }
    // The back edge passes the values the body left bound to the carried variables. They must be
    // read before `close_scope`, or the header would get the values from before the body.
    if (LowerStatus sealed = seal_block_with_jump(header, var_values(carried)); !sealed) {
        return sealed;
    }
    close_scope(scope);
    // The exit block is left open, so the statements after the loop continue in it.
    start_block(exit, "while_exit");
    return {};
}

}  // namespace tindra
