// Blocks and statements.
#include "tindra/hir/typecheck/rules.hpp"

namespace tindra {

using namespace typecheck_detail;
namespace c = typecheck_code;

namespace {

// Keeps only the outcome of a typecheck_expr call. The yielded types are dropped and any error is
// passed on unchanged, so rules that need no types can return a TypecheckStatus.
TypecheckStatus discard(TypecheckResult<std::vector<ValueType>> checked) {
    if (!checked) return std::unexpected(std::move(checked.error()));
    return {};
}

// The expected types are the declared types of the let's variables, in order. The value is checked
// against all of them in one call, so a let of two variables needs an expression that yields two
// values. An empty variable list fails with let_arity before any variable or expression is looked
// at.
TypecheckStatus check_let(TypecheckContext& context, const stmt::Let& let) {
    if (let.vars.empty()) return Fail(c::let_arity);
    std::vector<ValueType> types;
    types.reserve(let.vars.size());
    for (VarId var : let.vars) {
        const Variable* variable = variable_at(context, var);
        // The variables are resolved in order. The first id that does not resolve fails, and the
        // error carries that id.
        if (variable == nullptr) return Fail(c::unknown_variable).number(var);
        types.push_back(variable->ty);
    }
    const TypecheckResult<std::vector<ValueType>> yielded =
        typecheck_expr(context, let.value, types);
    if (!yielded) return std::unexpected(yielded.error());
    if (yielded->size() != let.vars.size()) return Fail(c::let_arity);
    return {};
}

// The memory must exist in the current function and must have Uniform timing. A leaf memory
// accepts any operand of its atom, checked as Uniform. A tuple memory accepts only a Var or a
// Project.
TypecheckStatus check_store(TypecheckContext& context, const stmt::Store& store) {
    const std::vector<Memory>& memories = context.function().memories;
    // A memory id is an index into the function's memories, so any id at or past the end of that
    // list is unknown.
    if (store.memory.value >= memories.size()) return Fail(c::unknown_memory).number(store.memory);
    const ValueType& type = memories[store.memory.value].ty;
    if (type.timing != Timing::Uniform) return Fail(c::memory_not_uniform).type(type);
    if (type.tree.is_leaf()) {
        return check_operand(context, store.value, type.tree.atom(), Timing::Uniform,
                             OperandContext::at(OperandPosition::StoreValue));
    }
    // A tuple is stored from a variable or a projection of one.
    const Expr* value = expr_at(context, store.value);
    // An expression id that does not resolve also lands here, so it fails as kind_not_admitted
    // rather than unknown_expr.
    if (value == nullptr || !(value->kind() == ExprKind::Var || value->kind() == ExprKind::Project))
        return Fail(c::kind_not_admitted).number(store.value);
    // The whole tuple type of the memory is passed as one expected value.
    return discard(typecheck_expr(context, store.value, std::span(&type, 1)));
}

// The type of an event payload, inferred from the payload itself.
TypecheckResult<AtomPortType> infer_payload(TypecheckContext& context, ExprId id) {
    const Expr* e = expr_at(context, id);
    if (e == nullptr) return Fail(c::unknown_expr).number(id);
    switch (e->kind()) {
        // For a projection, the type comes from chain_type and must be a leaf; a tuple fails with
        // the chain's root as its number. The projection is then checked against that type, which
        // also records it in the context before the payload is returned.
        case ExprKind::Project: {
            TypecheckResult<ChainType> chain = chain_type(context, id);
            if (!chain) return std::unexpected(chain.error());
            if (!chain->type.tree.is_leaf()) return Fail(c::tuple_for_atom).number(chain->root);
            const AtomPortType payload{chain->type.tree.atom(), chain->type.timing};
            if (auto checked = typecheck_expr(context, id, std::span(&chain->type, 1)); !checked)
                return std::unexpected(checked.error());
            return payload;
        }
        // An empty event is always refused as a payload. If its declared type fails
        // check_event_type, that error is reported; otherwise the payload fails as
        // payload_not_uniform with its declared type.
        case ExprKind::EmptyEvent: {
            const ValueType& own = e->get_if<expr::EmptyEvent>()->ty;
            if (TypecheckStatus shaped = check_event_type(own); !shaped)
                return std::unexpected(shaped.error());
            return Fail(c::payload_not_uniform).type(own);
        }
        // Every other kind takes its atom and timing from infer_operand_type.
        default: return infer_operand_type(context, id);
    }
}

// The code operand must be a Uniform I32 and is checked first. The payload is optional. When it is
// present, its inferred type must be Uniform, and the payload expression is then recorded as one
// Uniform leaf of the inferred atom.
TypecheckStatus check_emit_event(TypecheckContext& context, const stmt::EmitEvent& emit) {
    if (TypecheckStatus code =
            check_operand(context, emit.code, AtomType::primitive(PrimitiveType::I32),
                          Timing::Uniform, OperandContext::at(OperandPosition::EmitCode));
        !code)
        return code;
    if (!emit.payload) return {};
    const TypecheckResult<AtomPortType> payload = infer_payload(context, *emit.payload);
    if (!payload) return std::unexpected(payload.error());
    if (payload->timing != Timing::Uniform)
        return Fail(c::payload_not_uniform).type(leaf_type(payload->atom, payload->timing));
    context.record(*emit.payload, {leaf_type(payload->atom, Timing::Uniform)});
    return {};
}

// The target must resolve and be mutable. A variable whose type has a tuple child fails as
// nested_event_tuple before the value is looked at. Otherwise the value is checked against the
// variable's full type as one expected value.
TypecheckStatus check_assign(TypecheckContext& context, const stmt::Assign& assign) {
    const Variable* variable = variable_at(context, assign.var);
    if (variable == nullptr) return Fail(c::unknown_variable).number(assign.var);
    if (!variable->is_mutable) return Fail(c::assign_immutable).number(assign.var);
    if (has_tuple_child(variable->ty)) return Fail(c::nested_event_tuple);
    return discard(typecheck_expr(context, assign.value, std::span(&variable->ty, 1)));
}

// The condition must yield exactly one Uniform Bool and is checked before anything else. The body
// must not end in result expressions. It is then checked against a single Unit, which an empty
// result list satisfies by the empty-block rule of typecheck_block.
TypecheckStatus check_while(TypecheckContext& context, const stmt::While& loop) {
    const ValueType condition = uniform_primitive(PrimitiveType::Bool);
    if (TypecheckStatus checked =
            discard(typecheck_expr(context, loop.condition, std::span(&condition, 1)));
        !checked)
        return checked;
    if (!loop.body.results.empty())
        return Fail(c::while_body_results).number(loop.body.results.size());
    const ValueType unit = uniform_primitive(PrimitiveType::Unit);
    return typecheck_block(context, loop.body, std::span(&unit, 1));
}

// Each statement kind goes to its rule. An Eval must yield exactly one Unit, and a Reset has
// nothing to check.
TypecheckStatus check_stmt(TypecheckContext& context, const Stmt& statement) {
    switch (statement.kind()) {
        case StmtKind::Let: return check_let(context, *statement.get_if<stmt::Let>());
        case StmtKind::Eval: {
            const ValueType unit = uniform_primitive(PrimitiveType::Unit);
            return discard(typecheck_expr(context, statement.get_if<stmt::Eval>()->value,
                                          std::span(&unit, 1)));
        }
        case StmtKind::Store: return check_store(context, *statement.get_if<stmt::Store>());
        case StmtKind::EmitEvent:
            return check_emit_event(context, *statement.get_if<stmt::EmitEvent>());
        case StmtKind::Reset: return {};
        case StmtKind::Assign: return check_assign(context, *statement.get_if<stmt::Assign>());
        case StmtKind::While: return check_while(context, *statement.get_if<stmt::While>());
    }
    // Reached only when the kind is outside the seven handled above.
    support::fatal("statement kind {} is past the 7 kinds", static_cast<int>(statement.kind()));
}

}  // namespace

// Every statement is checked in order, stopping at the first failure, before any result is looked
// at. A block with no results counts as yielding one Unit, so expected must then be a single leaf
// whose atom is Unit. For example, expected {} fails block_arity with numbers 0 and 1, and
// expected {I32} fails empty_block_not_unit. Otherwise result i is checked against expected[i]
// alone.
TypecheckStatus typecheck_block(TypecheckContext& context, const Block& block,
                                std::span<const ValueType> expected) {
    for (const Stmt& statement : block.stmts) {
        if (TypecheckStatus checked = check_stmt(context, statement); !checked) return checked;
    }
    if (block.results.empty()) {
        if (expected.size() != 1) return Fail(c::block_arity).number(expected.size()).number(1);
        const ValueType& only = expected[0];
        if (!only.tree.is_leaf() || only.tree.atom() != AtomType::primitive(PrimitiveType::Unit))
            return Fail(c::empty_block_not_unit).type(only);
        return {};
    }
    if (block.results.size() != expected.size())
        return Fail(c::block_arity).number(expected.size()).number(block.results.size());
    for (std::size_t i = 0; i < block.results.size(); ++i) {
        if (TypecheckStatus checked =
                discard(typecheck_expr(context, block.results[i], expected.subspan(i, 1)));
            !checked)
            return checked;
    }
    return {};
}

}  // namespace tindra
