// The expression rules: the dispatch over the kinds and the rules of the value and conversion
// kinds. Applications and calls are in apply_call.cpp, `If` and `Switch` in branches.cpp.
#include "tindra/data_type/element_cast.hpp"
#include "tindra/hir/typecheck/rules.hpp"

namespace tindra {

using namespace typecheck_detail;
namespace c = typecheck_code;

namespace {

// Expected must hold exactly one value, which must equal the variable's declared type, timing
// included.
TypecheckStatus check_var(const TypecheckContext& context, VarId id,
                          std::span<const ValueType> expected) {
    const Variable* variable = variable_at(context, id);
    if (variable == nullptr) return Fail(c::unknown_variable).number(id);
    if (TypecheckStatus single = check_single(expected); !single) return single;
    if (variable->ty != expected[0])
        return Fail(c::var_type).number(id).type(expected[0]).type(variable->ty);
    return {};
}

// The single expected type is compared only after the event's own type passes check_event_type.
TypecheckStatus check_empty_event(const ValueType& own, std::span<const ValueType> expected) {
    if (TypecheckStatus single = check_single(expected); !single) return single;
    if (TypecheckStatus shaped = check_event_type(own); !shaped) return shaped;
    if (own != expected[0]) return Fail(c::empty_event_type).type(expected[0]).type(own);
    return {};
}

// Expected must be one non-Event tuple whose child count equals the element count. Each element is
// checked against its child tree with the tuple's timing. For example, a Uniform (I32, F32) with
// three elements fails tuple_arity with 2 and 3.
TypecheckStatus check_tuple(TypecheckContext& context, const expr::Tuple& tuple,
                            std::span<const ValueType> expected) {
    if (TypecheckStatus single = check_single(expected); !single) return single;
    const ValueType& type = expected[0];
    if (type.timing == Timing::Event) return Fail(c::tuple_for_event).type(type);
    if (type.tree.is_leaf()) return Fail(c::tuple_for_leaf).type(type);
    const std::vector<TypeTree>& children = type.tree.children();
    if (children.size() != tuple.elements.size())
        return Fail(c::tuple_arity).number(children.size()).number(tuple.elements.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        const ValueType child{children[i], type.timing};
        if (auto checked = typecheck_expr(context, tuple.elements[i], std::span(&child, 1));
            !checked)
            return std::unexpected(checked.error());
    }
    return {};
}

// The rules below are of the kinds that yield one atom: X is the expected atom, T its timing.

TypecheckStatus check_to_stream(TypecheckContext& context, const expr::ToStream& to_stream,
                                AtomType x, Timing t) {
    // The result must be a Stream of X, and it is made from a Uniform X.
    if (t != Timing::Stream) return Fail(c::to_stream_timing).type(leaf_type(x, t));
    return check_operand(context, to_stream.value, x, Timing::Uniform,
                         OperandContext::at(OperandPosition::ToStream));
}

// The result must be a Uniform vector whose lane count is the splat's, at least 2, and whose
// element is X's. The value is a Uniform scalar of that element. For example, lanes 4 and X =
// vector(F32, 4) check the value as F32.
TypecheckStatus check_splat(TypecheckContext& context, const expr::Splat& splat, AtomType x,
                            Timing t) {
    if (t != Timing::Uniform) return Fail(c::splat_timing).type(leaf_type(x, t));
    if (splat.lanes < 2) return Fail(c::splat_lanes).number(splat.lanes);
    if (x != AtomType::vector(x.element(), splat.lanes))
        return Fail(c::splat_target).number(splat.lanes).atom(x);
    return check_operand(context, splat.value, AtomType::primitive(x.element()), Timing::Uniform,
                         OperandContext::at(OperandPosition::Splat));
}

// A Stream operand and then a Uniform one, both of `atom`.
TypecheckStatus check_stream_and_value(TypecheckContext& context, ExprId stream, ExprId value,
                                       AtomType atom, OperandPosition stream_at,
                                       OperandPosition value_at) {
    // The stream is checked first, so a failure there hides any error in the value.
    if (TypecheckStatus checked =
            check_operand(context, stream, atom, Timing::Stream, OperandContext::at(stream_at));
        !checked)
        return checked;
    return check_operand(context, value, atom, Timing::Uniform, OperandContext::at(value_at));
}

// Shared by ReduceFirst and ReduceLast. A Uniform X is made from a Stream X and a Uniform X.
TypecheckStatus check_reduce(TypecheckContext& context, ExprId stream, ExprId value, AtomType x,
                             Timing t) {
    if (t != Timing::Uniform) return Fail(c::reduce_timing).type(leaf_type(x, t));
    return check_stream_and_value(context, stream, value, x, OperandPosition::ReduceStream,
                                  OperandPosition::ReduceValue);
}

// The atom of `element` with X's lanes: a Vector only when X is a Vector of other than one lane.
AtomType with_lanes_of(AtomType x, PrimitiveType element) {
    // For example, vector(F32, 4) with I32 gives vector(I32, 4). A primitive F32 gives primitive
    // I32, as does a one-lane vector.
    if (x.is_vector() && x.lane_count() != 1) return AtomType::vector(element, x.lane_count());
    return AtomType::primitive(element);
}

// The result is a Uniform X. It takes a Stream X, an index of I32 with X's lanes, and a Uniform X
// value, checked in that order.
TypecheckStatus check_reduce_at(TypecheckContext& context, const expr::ReduceAt& reduce, AtomType x,
                                Timing t) {
    if (t != Timing::Uniform) return Fail(c::reduce_at_timing).type(leaf_type(x, t));
    if (TypecheckStatus checked =
            check_operand(context, reduce.stream, x, Timing::Stream,
                          OperandContext::at(OperandPosition::ReduceAtStream));
        !checked)
        return checked;
    if (TypecheckStatus checked =
            check_operand(context, reduce.index, with_lanes_of(x, PrimitiveType::I32),
                          Timing::Uniform, OperandContext::at(OperandPosition::ReduceAtIndex));
        !checked)
        return checked;
    return check_operand(context, reduce.value, x, Timing::Uniform,
                         OperandContext::at(OperandPosition::ReduceAtValue));
}

// The result must be a Uniform atom with element I32. The stream's element is inferred, and both
// operands are checked with that element and X's lanes. For example, X = vector(I32, 4) over an
// F32 stream checks a Stream vector(F32, 4) and a Uniform vector(F32, 4).
TypecheckStatus check_find_first(TypecheckContext& context, const expr::FindFirst& find, AtomType x,
                                 Timing t) {
    if (t != Timing::Uniform) return Fail(c::find_first_timing).type(leaf_type(x, t));
    if (x.element() != PrimitiveType::I32) return Fail(c::find_first_element).atom(x);
    const TypecheckResult<AtomPortType> stream = infer_operand_type(context, find.stream);
    if (!stream) return std::unexpected(stream.error());
    return check_stream_and_value(
        context, find.stream, find.value, with_lanes_of(x, stream->atom.element()),
        OperandPosition::FindFirstStream, OperandPosition::FindFirstValue);
}

// The source atom is inferred from the operand. A cast to the same atom is refused, and lane
// counts must match. The element pair must pass element_cast_supported; a pair that fails is
// reported as cast_unit when either side is Unit and as cast_to_bool otherwise. Only after these
// checks is X compared with the target.
TypecheckStatus check_cast(TypecheckContext& context, const expr::Cast& cast, AtomType x,
                           Timing t) {
    const TypecheckResult<AtomPortType> source = infer_operand_type(context, cast.value);
    if (!source) return std::unexpected(source.error());
    const AtomType s = source->atom;
    const AtomType to = cast.to;
    if (s == to) return Fail(c::cast_to_itself).atom(s);
    if (s.lane_count() != to.lane_count())
        return Fail(c::cast_lanes).number(s.lane_count()).number(to.lane_count());
    // The element rule of the Cast stage: numbers convert into each other and from Bool.
    if (!element_cast_supported(s.element(), to.element())) {
        if (s.element() == PrimitiveType::Unit || to.element() == PrimitiveType::Unit)
            return Fail(c::cast_unit).atom(s).atom(to);
        return Fail(c::cast_to_bool).atom(s).atom(to);
    }
    if (x != to) return Fail(c::cast_target).atom(x).atom(to);
    // A cast keeps its operand's timing.
    return check_operand(context, cast.value, s, t, OperandContext::at(OperandPosition::Cast));
}

TypecheckStatus check_read_memory(const TypecheckContext& context, MemoryId id,
                                  std::span<const ValueType> expected) {
    // The memory must exist and be Uniform, and the single expected type must equal it exactly.
    if (TypecheckStatus single = check_single(expected); !single) return single;
    const std::vector<Memory>& memories = context.function().memories;
    if (id.value >= memories.size()) return Fail(c::unknown_memory).number(id);
    const ValueType& type = memories[id.value].ty;
    if (type.timing != Timing::Uniform) return Fail(c::memory_not_uniform).type(type);
    if (expected[0].timing != Timing::Uniform || expected[0] != type)
        return Fail(c::read_memory_type).type(expected[0]).type(type);
    return {};
}

// The kinds that yield exactly one atom, after the count (11) and the tuple (73) checks.
TypecheckStatus check_atom_kind(TypecheckContext& context, const Expr& e,
                                std::span<const ValueType> expected) {
    // check_single_atom ensures there is one leaf expected value, so its atom and timing can be
    // read here and handed to each kind's rule as X and T.
    if (TypecheckStatus single = check_single_atom(expected); !single) return single;
    const AtomType x = expected[0].tree.atom();
    const Timing t = expected[0].timing;
    switch (e.kind()) {
        case ExprKind::Literal: return check_literal(e.get_if<expr::Literal>()->value, x, t);
        case ExprKind::SegmentLength: return check_segment_length(x, t);
        case ExprKind::SampleRate: return check_sample_rate(x, t);
        case ExprKind::Param: return check_param(context, e.get_if<expr::Param>()->key, x, t);
        case ExprKind::ToStream: return check_to_stream(context, *e.get_if<expr::ToStream>(), x, t);
        case ExprKind::Splat: return check_splat(context, *e.get_if<expr::Splat>(), x, t);
        case ExprKind::ReduceFirst: {
            const expr::ReduceFirst& reduce = *e.get_if<expr::ReduceFirst>();
            return check_reduce(context, reduce.stream, reduce.value, x, t);
        }
        case ExprKind::ReduceLast: {
            const expr::ReduceLast& reduce = *e.get_if<expr::ReduceLast>();
            return check_reduce(context, reduce.stream, reduce.value, x, t);
        }
        case ExprKind::ReduceAt: return check_reduce_at(context, *e.get_if<expr::ReduceAt>(), x, t);
        case ExprKind::FindFirst:
            return check_find_first(context, *e.get_if<expr::FindFirst>(), x, t);
        case ExprKind::Cast: return check_cast(context, *e.get_if<expr::Cast>(), x, t);
        default: break;
    }
    // check_expr sends only the kinds listed above to this point, so reaching it means the two
    // switches disagree.
    support::fatal("expression kind {} does not yield one atom", static_cast<int>(e.kind()));
}

// Var, EmptyEvent, Apply, Call, Tuple, Project, ReadMemory, If and Switch each get the whole
// expected span. The eleven kinds that make one atom go through check_atom_kind.
TypecheckStatus check_expr(TypecheckContext& context, const Expr& e,
                           std::span<const ValueType> expected) {
    switch (e.kind()) {
        case ExprKind::Var: return check_var(context, e.get_if<expr::Var>()->var, expected);
        case ExprKind::EmptyEvent:
            return check_empty_event(e.get_if<expr::EmptyEvent>()->ty, expected);
        case ExprKind::Apply: return check_apply(context, *e.get_if<expr::Apply>(), expected);
        case ExprKind::Call: return check_call(context, *e.get_if<expr::Call>(), expected);
        case ExprKind::Tuple: return check_tuple(context, *e.get_if<expr::Tuple>(), expected);
        case ExprKind::Project:
            return check_projection(context, *e.get_if<expr::Project>(), expected);
        case ExprKind::ReadMemory:
            return check_read_memory(context, e.get_if<expr::ReadMemory>()->memory, expected);
        case ExprKind::If: return check_if(context, *e.get_if<expr::If>(), expected);
        case ExprKind::Switch: return check_switch(context, *e.get_if<expr::Switch>(), expected);
        case ExprKind::Literal:
        case ExprKind::SegmentLength:
        case ExprKind::SampleRate:
        case ExprKind::Param:
        case ExprKind::ToStream:
        case ExprKind::Splat:
        case ExprKind::ReduceFirst:
        case ExprKind::ReduceLast:
        case ExprKind::ReduceAt:
        case ExprKind::FindFirst:
        case ExprKind::Cast: return check_atom_kind(context, e, expected);
    }
    // Reached only for a kind outside the twenty cases above.
    support::fatal("expression kind {} is past the 20 kinds", static_cast<int>(e.kind()));
}

}  // namespace

// This is the entry point for every expression check. The id is resolved, then checked against
// expected. Only on success is expected recorded as the expression's types in the context and
// returned, so a failed check records nothing for this id.
TypecheckResult<std::vector<ValueType>> typecheck_expr(TypecheckContext& context, ExprId id,
                                                       std::span<const ValueType> expected) {
    const Expr* e = expr_at(context, id);
    if (e == nullptr) return Fail(c::unknown_expr).number(id);
    if (TypecheckStatus checked = check_expr(context, *e, expected); !checked)
        return std::unexpected(std::move(checked.error()));
    std::vector<ValueType> types(expected.begin(), expected.end());
    context.record(id, types);
    return types;
}

}  // namespace tindra
