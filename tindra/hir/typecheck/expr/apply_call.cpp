// Operator applications and function calls.
#include "tindra/hir/ty/wire_layout.hpp"
#include "tindra/hir/typecheck/rules.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/refusal.hpp"

namespace tindra::typecheck_detail {

namespace c = typecheck_code;

namespace {

// The refusal of an operator no kernel runs, as its error.
TypecheckError refusal_error(const Operator& op, const OperatorRefusal& refusal) {
    // Every error carries the operator's index as a number. All kinds except Form also carry its
    // name, and Form carries the index only.
    const std::uint64_t index = index_value(op.index());
    const std::string_view name = operator_name(op.index());
    switch (refusal.kind) {
        case OperatorRefusal::Kind::Form: return Fail(c::operator_refused).number(index);
        // The numbers follow the index in this order: the refusal's arity, then its inputs.
        case OperatorRefusal::Kind::Arity:
            return Fail(c::operator_arity)
                .name(name)
                .number(index)
                .number(refusal.arity)
                .number(refusal.inputs);
        // The numbers are the operator index and then the position of the refused input, followed
        // by that port's value type.
        case OperatorRefusal::Kind::Input:
            return Fail(c::operator_input)
                .name(name)
                .number(index)
                .number(refusal.input)
                .type(refusal.port->value_type());
        case OperatorRefusal::Kind::Output:
            return Fail(c::operator_output).name(name).number(index).type(refusal.port->value_type());
        // A layout refusal carries the input position, then the input port's type, then the output
        // port's type.
        case OperatorRefusal::Kind::Layout:
            return Fail(c::operator_layout)
                .name(name)
                .number(index)
                .number(refusal.input)
                .type(refusal.port->value_type())
                .type(refusal.output->value_type());
    }
    // Reached only for a refusal kind outside the five handled above.
    support::fatal("operator refusal kind {} is past the 5 kinds", static_cast<int>(refusal.kind));
}

// The number of wires of the values `types`, counted from the types alone: one for an atom and
// for a structured event, the leaf count for another tuple.
std::uint64_t structural_wire_count(std::span<const ValueType> types) {
    // For example, the types {Uniform F32 leaf, Uniform tuple of three leaves, Event tuple of two
    // leaves} count 1 + 3 + 1 = 5 wires.
    std::uint64_t count = 0;
    for (const ValueType& type : types) {
        count += type.tree.is_leaf() || type.timing == Timing::Event ? 1 : leaf_atoms(type).size();
    }
    return count;
}

// A segment's initial values, one per output wire (j). A callee's zero-lane fields may not have
// been refused yet (functions are checked in no fixed order), so the wires are counted from the
// types rather than laid out.
TypecheckStatus check_output_inits(TypecheckContext& context, const CallSegment& segment,
                                   std::span<const ValueType> expected) {
    // The cursor j walks the wires with the same split as structural_wire_count. A leaf takes one
    // wire, and its optional init is checked against the leaf's atom and timing. An event tuple
    // also takes one wire, and its optional init is checked as a tuple operand. A plain tuple
    // takes one wire per leaf, and none of those wires may hold an init. For example, {Uniform
    // I32, Uniform (F32, F32)} has 3 wires: inits {e, none, none} pass and {none, e, none} fail.
    const std::vector<std::optional<ExprId>>& inits = segment.output_inits;
    const std::uint64_t wires = structural_wire_count(expected);
    // The count is checked first. Because j advances exactly as the count was formed, it stays
    // inside inits from then on.
    if (inits.size() != wires)
        return Fail(c::segment_init_count).number(inits.size()).number(wires);
    std::size_t j = 0;
    for (const ValueType& output : expected) {
        if (output.tree.is_leaf()) {
            if (inits[j]) {
                if (TypecheckStatus checked =
                        check_operand(context, *inits[j], output.tree.atom(), output.timing,
                                      OperandContext::indexed(OperandPosition::OutputInit, j));
                    !checked)
                    return checked;
            }
            ++j;
        } else if (output.timing == Timing::Event) {
            if (inits[j]) {
                if (has_tuple_child(output)) return Fail(c::nested_event_tuple);
                if (TypecheckStatus checked = check_tuple_operand(context, *inits[j], output);
                    !checked)
                    return checked;
            }
            ++j;
        } else {
            const std::size_t leaves = leaf_atoms(output).size();
            for (std::size_t k = 0; k < leaves; ++k, ++j) {
                if (inits[j]) return Fail(c::segment_init_on_tuple).type(output);
            }
        }
    }
    return {};
}

}  // namespace

// The checks run in this order: a refusal of the operator, the argument count, the output count,
// each argument against its input port, and then each expected value against its output port. A
// structured port stands for an event tuple built from its fields. An atom port needs a leaf with
// the same atom and timing.
TypecheckStatus check_apply(TypecheckContext& context, const expr::Apply& apply,
                            std::span<const ValueType> expected) {
    const Operator& op = apply.op;
    if (const std::optional<OperatorRefusal> refusal = operator_refusal(op))
        return std::unexpected(refusal_error(op, *refusal));
    const std::uint64_t input_count = operator_input_count(op);
    if (apply.args.size() != input_count)
        return Fail(c::apply_argument_count).number(input_count).number(apply.args.size());
    const std::uint64_t output_count = operator_output_count(op);
    if (output_count != expected.size())
        return Fail(c::apply_output_count).number(expected.size()).number(output_count);

    for (std::size_t i = 0; i < apply.args.size(); ++i) {
        const PortType port = operator_input_port(op, i).port;
        TypecheckStatus checked;
        if (port.is_structured()) {
            checked = check_tuple_operand(context, apply.args[i], event_tuple_type(port.fields()));
        } else {
            const AtomPortType atom = port.as_atom();
            checked = check_operand(context, apply.args[i], atom.atom, atom.timing,
                                    OperandContext::indexed(OperandPosition::OperatorArgument, i));
        }
        if (!checked) return checked;
    }

    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PortType port = operator_output_port(op, i);
        const ValueType& want = expected[i];
        bool fits;
        if (port.is_structured()) {
            fits = event_tuple_type(port.fields()) == want;
        } else {
            // An expected tuple on an atom port fails before any comparison is made.
            if (!want.tree.is_leaf()) return Fail(c::atom_for_tuple).type(want);
            const AtomPortType atom = port.as_atom();
            fits = want.timing == atom.timing && want.tree.atom() == atom.atom;
        }
        // The error carries the output index, then the expected type, then the port's type.
        if (!fits) return Fail(c::apply_output_type).number(i).type(want).type(port.value_type());
    }
    return {};
}

// The callee is looked up by id in the signatures, so it needs no checked body. Argument and
// result counts must match. Each argument is checked against its parameter, and each result must
// equal its expected type exactly. The call's segment, if present, is checked last.
TypecheckStatus check_call(TypecheckContext& context, const expr::Call& call,
                           std::span<const ValueType> expected) {
    const auto found = context.signatures().functions.find(call.callee);
    if (found == context.signatures().functions.end())
        return Fail(c::unknown_function).number(call.callee);
    const FunctionSignature& callee = found->second;
    if (call.args.size() != callee.params.size())
        return Fail(c::call_argument_count).number(callee.params.size()).number(call.args.size());
    if (callee.results.size() != expected.size())
        return Fail(c::call_output_count).number(callee.results.size()).number(expected.size());

    for (std::size_t i = 0; i < call.args.size(); ++i) {
        const ValueType& param = callee.params[i];
        TypecheckStatus checked;
        // This test runs per parameter, so the arguments before it have already been checked when
        // a nested tuple parameter is refused.
        if (has_tuple_child(param)) return Fail(c::nested_event_tuple);
        if (!param.tree.is_leaf()) {
            checked = check_tuple_operand(context, call.args[i], param);
        } else {
            checked = check_operand(context, call.args[i], param.tree.atom(), param.timing,
                                    OperandContext::indexed(OperandPosition::CallArgument, i));
        }
        if (!checked) return checked;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (callee.results[i] != expected[i])
            return Fail(c::call_output_type).number(i).type(expected[i]).type(callee.results[i]);
    }

    // A call without a segment is complete once its arguments and results match.
    if (!call.segment) return {};
    const AtomType i32 = AtomType::primitive(PrimitiveType::I32);
    if (TypecheckStatus checked = check_operand(context, call.segment->offset, i32, Timing::Uniform,
                                                OperandContext::segment("offset"));
        !checked)
        return checked;
    if (TypecheckStatus checked = check_operand(context, call.segment->length, i32, Timing::Uniform,
                                                OperandContext::segment("length"));
        !checked)
        return checked;
    // The offset and length have each been checked as a Uniform I32 before this. The inits are
    // matched against the expected types, which equal the callee's results at this point.
    return check_output_inits(context, *call.segment, expected);
}

}  // namespace tindra::typecheck_detail
