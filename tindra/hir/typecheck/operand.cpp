// The operand checks, operand inference, the event-shape checks and the checks of the simple
// expressions that operands and full expressions share.
#include <limits>

#include "tindra/hir/ty/wire_layout.hpp"
#include "tindra/hir/typecheck/rules.hpp"

namespace tindra {

using namespace typecheck_detail;
namespace c = typecheck_code;

namespace {

// The code of an operand mismatch in `where`, with its payload.
TypecheckStatus mismatch(const OperandContext& where, AtomType atom, Timing timing,
                         const ValueType& actual) {
    // The expected type is rebuilt as a leaf from the requested atom and timing, so every code
    // that reports an expected type carries the same leaf form that the caller compared against.
    const ValueType expected = leaf_type(atom, timing);
    // Only the position picks the code and payload. OperatorArgument, CallArgument and OutputInit
    // append `where.index` after both types. SegmentOperand carries `where.name` and the actual
    // type. EmitCode, IfCondition and SwitchScrutinee carry only the actual type.
    switch (where.position) {
        case OperandPosition::OperatorArgument:
            return Fail(c::apply_argument_type).type(expected).type(actual).number(where.index);
        case OperandPosition::CallArgument:
            return Fail(c::call_argument_type).type(expected).type(actual).number(where.index);
        case OperandPosition::SegmentOperand:
            return Fail(c::segment_operand).name(where.name).type(actual);
        case OperandPosition::OutputInit:
            return Fail(c::segment_init_type).type(expected).type(actual).number(where.index);
        case OperandPosition::EmitCode: return Fail(c::emit_code).type(actual);
        case OperandPosition::IfCondition: return Fail(c::if_condition).type(actual);
        case OperandPosition::SwitchScrutinee: return Fail(c::switch_scrutinee).type(actual);
        case OperandPosition::ToStream:
            return Fail(c::to_stream_operand).type(expected).type(actual);
        case OperandPosition::Splat: return Fail(c::splat_operand).type(expected).type(actual);
        case OperandPosition::ReduceStream:
            return Fail(c::reduce_stream).type(expected).type(actual);
        case OperandPosition::ReduceValue: return Fail(c::reduce_value).type(expected).type(actual);
        case OperandPosition::ReduceAtStream:
            return Fail(c::reduce_at_stream).type(expected).type(actual);
        case OperandPosition::ReduceAtIndex:
            return Fail(c::reduce_at_index).type(expected).type(actual);
        case OperandPosition::ReduceAtValue:
            return Fail(c::reduce_at_value).type(expected).type(actual);
        case OperandPosition::FindFirstStream:
            return Fail(c::find_first_stream).type(expected).type(actual);
        case OperandPosition::FindFirstValue:
            return Fail(c::find_first_value).type(expected).type(actual);
        case OperandPosition::Cast: return Fail(c::cast_operand).type(expected).type(actual);
        case OperandPosition::StoreValue: return Fail(c::store_value).type(expected).type(actual);
    }
    // Each of the 18 enumerators returns above, so only a value outside the enumeration reaches
    // this.
    support::fatal("operand position {} is past the 18 positions",
                   static_cast<int>(where.position));
}

// An atom variable's atom and timing: known (0) and not a tuple (84).
TypecheckResult<AtomPortType> atom_variable(const TypecheckContext& context, VarId id) {
    // An id past the function's variable list gives null here, and that becomes code 0 with the
    // raw id.
    const Variable* variable = variable_at(context, id);
    if (variable == nullptr) return Fail(c::unknown_variable).number(id);
    // A tuple-typed variable is refused where one atom is wanted, even when one of its fields
    // would match.
    if (!variable->ty.tree.is_leaf()) return Fail(c::tuple_for_atom).number(id);
    return AtomPortType{variable->ty.tree.atom(), variable->ty.timing};
}

// An `EmptyEvent` whose type is inferred: a well-formed atom event (a structured one is 4).
TypecheckResult<AtomPortType> empty_event_atom(ExprId id, const ValueType& type) {
    // Any error from the event checks is passed on unchanged: non-event timing (56), a tuple field
    // in a structured event (81), or zero-lane vectors (82, 83).
    if (TypecheckStatus shaped = check_event_type(type); !shaped)
        return std::unexpected(shaped.error());
    // A well-formed structured event still has no single atom, so it cannot be an operand whose
    // type is inferred.
    if (!type.tree.is_leaf()) return Fail(c::kind_not_admitted).number(id);
    // Event is certain here, because check_event_type has already refused every other timing.
    return AtomPortType{type.tree.atom(), Timing::Event};
}

}  // namespace

void TypecheckContext::record(ExprId id, std::vector<ValueType> types) {
    // The vector grows to id + 1 slots, and new slots are empty optionals that read as "not
    // recorded". Example: with 3 slots and id 7 it resizes to 8, and slots 3 to 6 stay empty.
    if (id.value >= expr_types.size()) expr_types.resize(std::size_t{id.value} + 1);
    expr_types[id.value] = std::move(types);
}

const std::vector<ValueType>* TypecheckContext::types_of(ExprId id) const {
    // An id past the end and a slot that was grown but never filled both read as not recorded.
    if (id.value >= expr_types.size() || !expr_types[id.value]) return nullptr;
    return &*expr_types[id.value];
}

// The code is always written; each list is written only when it is non-empty, and the scalar only
// when it is present.
void debug_fmt(support::DebugFormatter& f, const TypecheckError& error) {
    support::DebugRecord record = f.record("TypecheckError");
    record.field("code", error.code);
    if (!error.numbers.empty()) record.field("numbers", error.numbers);
    if (!error.types.empty()) record.field("types", error.types);
    if (!error.atoms.empty()) record.field("atoms", error.atoms);
    if (!error.elements.empty()) record.field("elements", error.elements);
    if (error.scalar) record.field("scalar", *error.scalar);
    if (!error.name.empty()) record.field("name", error.name);
    record.finish();
}

namespace typecheck_detail {

// Only an event-timed tuple can fail this, and only its direct children are looked at, so a
// uniform tuple of tuples returns false.
bool has_tuple_child(const ValueType& type) {
    if (!is_structured_event(type)) return false;
    for (const TypeTree& child : type.tree.children()) {
        if (!child.is_leaf()) return true;
    }
    return false;
}

TypecheckStatus check_single(std::span<const ValueType> expected) {
    // The payload puts 1 before the count found; for example, two expected types give numbers [1,
    // 2].
    if (expected.size() != 1) return Fail(c::single_value).number(1).number(expected.size());
    return {};
}

TypecheckStatus check_single_atom(std::span<const ValueType> expected) {
    if (TypecheckStatus single = check_single(expected); !single) return single;
    // The size check above guarantees that expected[0] exists.
    if (!expected[0].tree.is_leaf()) return Fail(c::atom_for_tuple).type(expected[0]);
    return {};
}

TypecheckStatus check_literal(const ElementVec& value, AtomType atom, Timing timing) {
    // Timing is tested first, so an Event request reports 54 even when the element type and the
    // length also differ.
    if (timing == Timing::Event)
        return Fail(c::dense_only_as_event).name("A literal").type(leaf_type(atom, timing));
    // The element type is compared before the length, so a literal wrong in both reports 47.
    if (value.element_type() != atom.element())
        return Fail(c::literal_element).atom(atom).element(value.element_type());
    // Example: a 4-element literal against Vector(e, 4) passes; against Vector(e, 3) it reports
    // numbers [3, 4].
    if (value.length() != atom.lane_count())
        return Fail(c::literal_length).number(atom.lane_count()).number(value.length());
    return {};
}

TypecheckResult<AtomType> literal_atom(const ElementVec& value) {
    const std::uint64_t length = value.length();
    // The lane count of a vector atom is 16-bit, so 65,536 or more elements report 49 here instead
    // of being narrowed by the cast below.
    if (length > std::numeric_limits<std::uint16_t>::max())
        return Fail(c::literal_too_long).number(length);
    // One element infers a Primitive, not a one-lane Vector; four elements infer Vector(e, 4), and
    // zero elements take the Vector path with zero lanes.
    if (length == 1) return AtomType::primitive(value.element_type());
    return AtomType::vector(value.element_type(), static_cast<std::uint16_t>(length));
}

TypecheckStatus check_segment_length(AtomType atom, Timing timing) {
    // Stream and then Event are refused before the atom is compared, so only a Uniform request
    // reaches the I32 test, which matches what infer_operand_type gives this kind.
    if (timing == Timing::Stream)
        return Fail(c::uniform_only_as_stream).name("SegmentLength").type(leaf_type(atom, timing));
    if (timing == Timing::Event)
        return Fail(c::uniform_only_as_event).name("SegmentLength").type(leaf_type(atom, timing));
    if (atom != AtomType::primitive(PrimitiveType::I32))
        return Fail(c::segment_length_atom).name("SegmentLength").atom(atom);
    return {};
}

TypecheckStatus check_sample_rate(AtomType atom, Timing timing) {
    // Only Event is refused here, so unlike SegmentLength a Stream or Uniform request both go on
    // to the F32 test.
    if (timing == Timing::Event)
        return Fail(c::dense_only_as_event).name("SampleRate").type(leaf_type(atom, timing));
    if (atom != AtomType::primitive(PrimitiveType::F32))
        return Fail(c::sample_rate_atom).name("SampleRate").atom(atom);
    return {};
}

TypecheckResult<PrimitiveType> param_element(const TypecheckContext& context, ParamKey key) {
    // Only the element type of the parameter's stored ScalarValue is used; its value plays no
    // part.
    const auto& params = context.signatures().params;
    const auto found = params.find(key);
    if (found == params.end()) return Fail(c::unknown_param).number(key);
    return found->second.element_type();
}

TypecheckStatus check_param(const TypecheckContext& context, ParamKey key, AtomType atom,
                            Timing timing) {
    // An unknown key reports 58 before the timing is looked at.
    const TypecheckResult<PrimitiveType> element = param_element(context, key);
    if (!element) return std::unexpected(element.error());
    if (timing == Timing::Stream)
        return Fail(c::uniform_only_as_stream).name("A parameter").type(leaf_type(atom, timing));
    if (timing == Timing::Event)
        return Fail(c::uniform_only_as_event).name("A parameter").type(leaf_type(atom, timing));
    // A parameter is one lane: Primitive(p) or Vector(p, 1).
    if (atom != AtomType::primitive(*element) && atom != AtomType::vector(*element, 1))
        return Fail(c::param_atom).element(*element).atom(atom);
    return {};
}

namespace {

// One projection chain: its `Project` steps from the outermost in, the root variable, and per
// step the type of its base (by reference into the root variable's type), from the outermost in;
// without an outer step, the type of the whole chain last.
struct Chain {
    // The outermost step comes first: `outer` when it is given, and last is the step whose base is
    // the root Var.
    std::vector<const expr::Project*> steps;
    // `outer` gets no id here, so when it is given, ids[k - 1] belongs to steps[k]; without it,
    // ids[k] belongs to steps[k].
    std::vector<ExprId> ids;  // the steps' expression ids
    VarId root;
    ExprId root_expr;
    // Entry k is the type of steps[k]'s base; these are pointers into the root variable's TypeTree
    // inside the function.
    std::vector<const TypeTree*> base_trees;
    // The timing is the root variable's; every level of the chain shares it.
    Timing timing = Timing::Uniform;
};

// The chain below `id` (which is itself the first base): each base in range (3) and a `Var` or
// `Project` (4), the root variable known (0), then from the root up every step a projection out
// of a tuple (75) within its arity (76). `outer` is the projection whose base `id` is, if any:
// its step joins the chain, but its own index is not checked here.
TypecheckResult<Chain> walk_chain(const TypecheckContext& context, ExprId id,
                                  const expr::Project* outer) {
    Chain chain;
    // Pushed before the walk, so that the outer step lands at index 0 in outermost-first order.
    if (outer != nullptr) chain.steps.push_back(outer);
    for (ExprId at = id;;) {
        const Expr* e = expr_at(context, at);
        if (e == nullptr) return Fail(c::unknown_expr).number(at);
        if (const expr::Var* var = e->get_if<expr::Var>()) {
            chain.root = var->var;
            chain.root_expr = at;
            break;
        }
        const expr::Project* step = e->get_if<expr::Project>();
        // Any base that is neither a Var nor a Project ends the walk with code 4 at that base's
        // id.
        if (step == nullptr) return Fail(c::kind_not_admitted).number(at);
        chain.steps.push_back(step);
        chain.ids.push_back(at);
        at = step->base;
    }
    const Variable* variable = variable_at(context, chain.root);
    if (variable == nullptr) return Fail(c::unknown_variable).number(chain.root);
    chain.timing = variable->ty.timing;

    // Up from the root: the base of the innermost step is the variable.
    chain.base_trees.assign(chain.steps.size(), nullptr);
    const TypeTree* tree = &variable->ty.tree;
    // `k-- > 0` counts from size - 1 down to 0 without unsigned wrap. Example: Project(Project(Var
    // a, 0), 1) with a : ((x, y), z) gives base_trees [((x, y), z), (x, y)] and ends at y.
    for (std::size_t k = chain.steps.size(); k-- > 0;) {
        chain.base_trees[k] = tree;
        // The outer step's base type is stored, but its index is left for check_projection, which
        // reports codes 75 and 76 itself.
        if (k == 0 && outer != nullptr) break;  // the outer step's own index is the caller's
        const std::uint64_t index = chain.steps[k]->index;
        if (tree->is_leaf()) {
            return Fail(c::project_leaf).number(index).type(ValueType{*tree, chain.timing});
        }
        const std::vector<TypeTree>& children = tree->children();
        if (index >= children.size())
            return Fail(c::project_index).number(index).number(children.size());
        tree = &children[index];
    }
    // Without `outer`, back() becomes the type of `id` itself (for a plain Var, the variable's
    // whole type); with `outer`, back() stays the root variable's type.
    if (outer == nullptr) chain.base_trees.push_back(tree);  // the type `id` itself has
    return chain;
}

bool is_structured_tree(const TypeTree& tree, Timing timing) {
    return timing == Timing::Event && !tree.is_leaf();
}

}  // namespace

TypecheckResult<ChainType> chain_type(const TypecheckContext& context, ExprId id) {
    TypecheckResult<Chain> chain = walk_chain(context, id, nullptr);
    if (!chain) return std::unexpected(std::move(chain.error()));
    // Unlike check_projection, this only reads the type: it records nothing and does not test for
    // structured events.
    return ChainType{ValueType{*chain->base_trees.back(), chain->timing}, chain->root};
}

TypecheckStatus check_projection(TypecheckContext& context, const expr::Project& project,
                                 std::span<const ValueType> expected) {
    if (TypecheckStatus single = check_single(expected); !single) return single;
    // The whole chain at once, so that a chain costs its length: its structure, then from the
    // outermost in no step out of a structured event (78), then the types of the bases recorded
    // (every step's field equals its own type by construction), then this step's field.
    TypecheckResult<Chain> walked = walk_chain(context, project.base, &project);
    if (!walked) return std::unexpected(std::move(walked.error()));
    const Chain& chain = *walked;
    // Every base is tested, the root variable's type included, so a step through a structured
    // event anywhere along the chain reports 78, which has no payload.
    for (const TypeTree* base : chain.base_trees) {
        if (is_structured_tree(*base, chain.timing)) return Fail(c::project_structured_event);
    }
    // Since an outer step was given, back() is the root variable's whole type, which is recorded
    // against its Var expression.
    context.record(chain.root_expr, {ValueType{*chain.base_trees.back(), chain.timing}});
    // The loop starts at 1 because steps[0] is `project`, whose type its caller records. ids[k -
    // 1] is steps[k]'s id, and its type is the base of steps[k - 1]. Bases are recorded even if
    // this step fails below.
    for (std::size_t k = 1; k < chain.steps.size(); ++k) {
        context.record(chain.ids[k - 1], {ValueType{*chain.base_trees[k - 1], chain.timing}});
    }

    // This is the one level that walk_chain stored but did not index.
    const TypeTree& base = *chain.base_trees.front();
    if (base.is_leaf()) {
        return Fail(c::project_leaf).number(project.index).type(ValueType{base, chain.timing});
    }
    const std::vector<TypeTree>& children = base.children();
    if (project.index >= children.size())
        return Fail(c::project_index).number(project.index).number(children.size());
    ValueType field{children[project.index], chain.timing};
    // The field must equal the single expected type exactly, including its timing.
    if (field != expected[0]) return Fail(c::project_field_type).type(expected[0]).type(field);
    return {};
}

}  // namespace typecheck_detail

TypecheckStatus check_event_leaves(const ValueType& type) {
    // Uniform and Stream types pass untouched.
    if (type.timing != Timing::Event) return {};
    if (type.tree.is_leaf()) {
        const AtomType atom = type.tree.atom();
        // Only a vector with zero lanes is refused; a primitive atom passes.
        if (atom.is_vector() && atom.lane_count() == 0)
            return Fail(c::zero_lane_atom_event).atom(atom);
        return {};
    }
    // Both callers shown here first refuse tuple fields, so each flattened entry is one field, and
    // i is its position in the list.
    const std::vector<AtomType> fields = leaf_atoms(type);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].is_vector() && fields[i].lane_count() == 0)
            return Fail(c::zero_lane_event_field).atom(fields[i]).number(i);
    }
    return {};
}

TypecheckStatus check_event_type(const ValueType& type) {
    // The first failing rule wins, in this order: timing, then nesting, then leaves.
    if (type.timing != Timing::Event) return Fail(c::not_event_timed).type(type);
    if (has_tuple_child(type)) return Fail(c::nested_event_tuple);
    return check_event_leaves(type);
}

TypecheckStatus check_result_types(std::span<const ValueType> types, std::string_view construct) {
    // Non-event tuples are refused only among two or more values; a single uniform tuple passes,
    // and event tuples are allowed at any count.
    if (types.size() >= 2) {
        for (const ValueType& type : types) {
            if (!type.tree.is_leaf() && type.timing != Timing::Event)
                return Fail(c::tuple_among_values).name(construct);
        }
    }
    // Separate passes make one rule's code win over the whole list. Example: if the first type has
    // a zero-lane field and the second has a tuple field, the result is 81, not 83.
    for (const ValueType& type : types) {
        if (has_tuple_child(type)) return Fail(c::nested_event_tuple);
    }
    for (const ValueType& type : types) {
        if (TypecheckStatus leaves = check_event_leaves(type); !leaves) return leaves;
    }
    return {};
}

TypecheckStatus check_operand(TypecheckContext& context, ExprId id, AtomType atom, Timing timing,
                              const OperandContext& where) {
    const Expr* e = expr_at(context, id);
    if (e == nullptr) return Fail(c::unknown_expr).number(id);
    // A default status is success, so the Var and EmptyEvent cases, which return on failure
    // themselves, fall through to the recording.
    TypecheckStatus checked;
    switch (e->kind()) {
        case ExprKind::Var: {
            const VarId var = e->get_if<expr::Var>()->var;
            const TypecheckResult<AtomPortType> actual = atom_variable(context, var);
            if (!actual) return std::unexpected(actual.error());
            // Timing and atom must both match. Only this case reports through mismatch, so only a
            // Var's failure depends on `where`. Its index was already validated by atom_variable.
            if (actual->timing != timing || actual->atom != atom)
                return mismatch(where, atom, timing, context.function().variables[var.value].ty);
            break;
        }
        case ExprKind::Literal:
            checked = check_literal(e->get_if<expr::Literal>()->value, atom, timing);
            break;
        case ExprKind::SegmentLength: checked = check_segment_length(atom, timing); break;
        case ExprKind::SampleRate: checked = check_sample_rate(atom, timing); break;
        case ExprKind::EmptyEvent: {
            const ValueType& own = e->get_if<expr::EmptyEvent>()->ty;
            if (TypecheckStatus shaped = check_event_type(own); !shaped) return shaped;
            // Its own type must first be a well-formed event, and a structured one can never equal
            // a leaf, so it reports 57 at any position.
            if (!own.tree.is_leaf() || own.timing != timing || own.tree.atom() != atom)
                return Fail(c::empty_event_type).type(leaf_type(atom, timing)).type(own);
            break;
        }
        case ExprKind::Param:
            checked = check_param(context, e->get_if<expr::Param>()->key, atom, timing);
            break;
        case ExprKind::Project: {
            // This wraps one local leaf as the expected list; check_projection also records the
            // chain's bases along the way.
            const ValueType expected = leaf_type(atom, timing);
            checked =
                check_projection(context, *e->get_if<expr::Project>(), std::span(&expected, 1));
            break;
        }
        // Kinds with operands or blocks are refused with 4 at this id.
        default: return Fail(c::kind_not_admitted).number(id);
    }
    if (!checked) return checked;
    // Each case has shown that the expression's type equals this leaf, so the requested type is
    // what gets recorded.
    context.record(id, {leaf_type(atom, timing)});
    return {};
}

TypecheckStatus check_tuple_operand(TypecheckContext& context, ExprId id, const ValueType& type) {
    const Expr* e = expr_at(context, id);
    // An out-of-range id and a kind that is not admitted both give code 4 here, whereas
    // check_operand gives 3 for a missing expression.
    if (e == nullptr || !(e->kind() == ExprKind::Var || e->kind() == ExprKind::EmptyEvent ||
                          e->kind() == ExprKind::Project))
        return Fail(c::kind_not_admitted).number(id);
    // The check is delegated to typecheck_expr with one expected type; the list of types it
    // returns is dropped.
    if (auto checked = typecheck_expr(context, id, std::span(&type, 1)); !checked)
        return std::unexpected(checked.error());
    return {};
}

TypecheckResult<AtomPortType> infer_operand_type(const TypecheckContext& context, ExprId id) {
    // Nothing is recorded here, and Project has no case, so it falls to code 4.
    const Expr* e = expr_at(context, id);
    if (e == nullptr) return Fail(c::unknown_expr).number(id);
    switch (e->kind()) {
        // The variable's own atom and timing are returned; a tuple variable gives 84.
        case ExprKind::Var: return atom_variable(context, e->get_if<expr::Var>()->var);
        case ExprKind::Literal: {
            const TypecheckResult<AtomType> atom = literal_atom(e->get_if<expr::Literal>()->value);
            if (!atom) return std::unexpected(atom.error());
            // Literals, SegmentLength, SampleRate and Param always infer Uniform; of the cases
            // shown, only EmptyEvent infers Event, and Var takes its variable's timing.
            return AtomPortType{*atom, Timing::Uniform};
        }
        case ExprKind::SegmentLength:
            return AtomPortType{AtomType::primitive(PrimitiveType::I32), Timing::Uniform};
        case ExprKind::SampleRate:
            return AtomPortType{AtomType::primitive(PrimitiveType::F32), Timing::Uniform};
        case ExprKind::EmptyEvent: return empty_event_atom(id, e->get_if<expr::EmptyEvent>()->ty);
        case ExprKind::Param: {
            const TypecheckResult<PrimitiveType> element =
                param_element(context, e->get_if<expr::Param>()->key);
            if (!element) return std::unexpected(element.error());
            // A parameter is inferred as a Primitive, although check_param also accepts Vector(e,
            // 1).
            return AtomPortType{AtomType::primitive(*element), Timing::Uniform};
        }
        default: return Fail(c::kind_not_admitted).number(id);
    }
}

}  // namespace tindra
