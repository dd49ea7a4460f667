/*
 * Implements the checks declared in refusal.hpp. A table of rows, one per standard operator in
 * index order, is built from the `elements`, `arity` and `output` columns of operators.def.
 * `operator_refusal` visits the stored member and looks up its row by the member's index.
 * `refusal_of` then picks, at compile time, the element-wise rules, the unary rule or that
 * member's own rule, and returns the first refusal met. Engine members are never refused, and
 * `operator_accepts` hands out a row's two columns.
 */
#include "tindra/std/refusal.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

struct Row {
    ElementDomain elements;
    std::uint64_t arity;
    // Decides which port type a refusal of output 0 reports.
    bool stored_output;  // output 0 is the stored `output` (else the member's own: a comparison)
};

// The `arity_` and `elements_` names exist so the macro's column tokens paste into them: an
// `arity` column of `any` becomes `arity_any`, 0, which means any count of inputs.
constexpr std::uint64_t arity_any = 0;
constexpr std::uint64_t arity_2 = 2;
constexpr std::uint64_t arity_3 = 3;
constexpr ElementDomain elements_any = ElementDomain::Any;
constexpr ElementDomain elements_numbers = ElementDomain::Numbers;
constexpr ElementDomain elements_floats = ElementDomain::Floats;
constexpr ElementDomain elements_logic = ElementDomain::Logic;
constexpr ElementDomain elements_events = ElementDomain::Events;
constexpr ElementDomain elements_fixed = ElementDomain::Fixed;

// The standard rows, in index order.
constexpr Row rows[] = {
#define TINDRA_STANDARD(name, number, proc_name, proc_number, foldable, stateful, family, inputs, \
                        outputs, output, fold, kept, run, elements, arity)                      \
    {elements_##elements, arity_##arity, std::string_view(#output) == "stored"},
#define TINDRA_ENGINE(...)
#include "tindra/operator/operators.def"
};
// Keeps `rows[index_value(...)]` in bounds for every standard index, both here and in
// `operator_accepts`.
static_assert(std::size(rows) == standard_operator_count, "one row per standard member");

// Fields not set here (`arity`, `inputs`, `output`) keep their defaults.
OperatorRefusal refuse(OperatorRefusal::Kind kind, std::uint64_t input, PortType port) {
    OperatorRefusal refusal;
    refusal.kind = kind;
    refusal.input = input;
    refusal.port = std::move(port);
    return refusal;
}
OperatorRefusal refuse_input(std::uint64_t input, PortType port) {
    return refuse(OperatorRefusal::Kind::Input, input, std::move(port));
}
OperatorRefusal refuse_output(PortType port) {
    // An output refusal always names output 0, the only one these members have.
    return refuse(OperatorRefusal::Kind::Output, 0, std::move(port));
}
// A default refusal is of kind Form and carries no port, for forms that have no single type to
// report.
OperatorRefusal refuse_form() { return OperatorRefusal{}; }

// Uniform and Stream are dense; only Event timing is not.
bool is_dense(Timing timing) { return timing != Timing::Event; }

// An event type with a vector of no lanes, as an atom or a field: event data holds at least one
// payload lane per event (or per field), so no kernel's views could carry it.
bool has_zero_lane_events(const PortType& port) {
    const auto zero_lanes = [](AtomType atom) {
        return atom.is_vector() && atom.lane_count() == 0;
    };
    // For a structured port, any one field with a zero-lane vector is enough; a plain atom port
    // counts only when it is event-timed.
    if (port.is_structured()) return std::ranges::any_of(port.fields(), zero_lanes);
    return port.timing() == Timing::Event && zero_lanes(port.as_atom().atom);
}

// One element whatever the block: the kernels read it as a scalar that stands for every element.
bool is_single_element(const AtomPortType& port) {
    // A one-lane Uniform input is one value per block, so the kernels can pair it with every
    // output element.
    return port.timing == Timing::Uniform && port.atom.lane_count() == 1;
}

// The element-wise members: arity, a dense output of the domain, then every input of the one
// element type, dense and laid out like the output or a single element.
std::optional<OperatorRefusal> element_wise(const ElementWiseSignature& fields, const Row& row) {
    // Checked first. For example, a `Sub` row has arity 2, so three stored inputs give an Arity
    // refusal with `arity` 2 and `inputs` 3.
    if (row.arity != arity_any && fields.inputs.size() != row.arity) {
        OperatorRefusal refusal;
        refusal.kind = OperatorRefusal::Kind::Arity;
        refusal.arity = row.arity;
        refusal.inputs = fields.inputs.size();
        return refusal;
    }
    const AtomPortType& out = fields.output;
    // A comparison stores its element type in its output atom, but its real port is Bool, so the
    // refusal reports that Bool port instead.
    const PortType output =
        row.stored_output ? atom_port(out) : comparison_output(fields, 0, "comparison");
    // An event-timed output is refused before any element type is looked at.
    if (!is_dense(out.timing)) return refuse_output(output);

    // The element type of every input: the logic members' input 0 chooses it (their output is
    // Bool); a comparison stores it as its output's (whose port is Bool) and, without inputs,
    // fills its output alone; the arithmetic members compute in their output's.
    std::optional<PrimitiveType> element;
    if (row.elements == ElementDomain::Logic) {
        // With no inputs, the logic member leaves `element` empty and the loop below never runs,
        // so only the Bool output is checked.
        if (out.atom.element() != PrimitiveType::Bool) return refuse_output(output);
        if (!fields.inputs.empty()) element = fields.inputs.front().atom.element();
    } else {
        element = out.atom.element();
        // Comparisons skip this check; for them the domain is checked on each input in the loop,
        // so a comparison with no inputs passes.
        if (row.stored_output && !element_in_domain(row.elements, *element))
            return refuse_output(output);
    }
    for (std::uint64_t i = 0; i < fields.inputs.size(); ++i) {
        const AtomPortType& in = fields.inputs[i];
        // A logic member's input 0 always matches `element`, since it chose it, but still has to
        // be Bool or F32 to pass the domain check.
        if (in.atom.element() != *element || !element_in_domain(row.elements, *element) ||
            !is_dense(in.timing)) {
            return refuse_input(i, atom_port(in));
        }
        // Example with a two-lane Stream output: a two-lane Stream input passes, and so does a
        // one-lane Uniform input. A two-lane Uniform input is refused as Layout, and the refusal
        // also carries the output type.
        const bool laid_out_alike =
            in.timing == out.timing && in.atom.lane_count() == out.atom.lane_count();
        if (!laid_out_alike && !is_single_element(in)) {
            OperatorRefusal refusal = refuse(OperatorRefusal::Kind::Layout, i, atom_port(in));
            refusal.output = output;
            return refusal;
        }
    }
    return std::nullopt;
}

template <typename Member>
std::optional<OperatorRefusal> refusal_of(const Member& member, const Row& row) {
    using M = Member;
    // Chosen at compile time; any member type that reaches the final branch without being listed
    // there fails the `static_assert`.
    if constexpr (std::is_base_of_v<ElementWiseSignature, M>) {
        return element_wise(member, row);
    } else if constexpr (std::is_base_of_v<UnaryFields, M>) {
        // A unary map has one port, which the refusal reports as input 0.
        if (!element_in_domain(row.elements, member.port.atom.element()))
            return refuse_input(0, atom_port(member.port));
        return std::nullopt;
    } else if constexpr (std::is_same_v<M, op::Constant>) {
        const PrimitiveType element = member.value.element_type();
        // A Unit constant has no value the kernels can write; it is reported as a Stream atom
        // output.
        if (element == PrimitiveType::Unit)
            return refuse_output(PortType::atom(AtomType::primitive(element), Timing::Stream));
        return std::nullopt;
    } else if constexpr (std::is_same_v<M, op::Merge>) {
        // Merge of event-timed data is a form; the element type is not looked at.
        if (member.timing == Timing::Event) return refuse_form();
        if (!element_in_domain(row.elements, member.element_type))
            return refuse_output(PortType::atom(
                optional_lanes_atom(member.lanes, member.element_type), member.timing));
        return std::nullopt;
    } else if constexpr (std::is_same_v<M, op::Split>) {
        if (!element_in_domain(row.elements, member.element_type))
            return refuse_input(0, PortType::atom(optional_lanes_atom(member.lanes,
                                                                      member.element_type),
                                                  member.timing));
        return std::nullopt;
    } else if constexpr (std::is_same_v<M, op::Channel>) {
        // Missing lanes count as 1. So index 1 with no lanes is a Form refusal, while index 1 with
        // two lanes passes on to the element check.
        if (member.index >= member.lanes.value_or(1)) return refuse_form();
        if (!element_in_domain(row.elements, member.element_type))
            return refuse_input(0, PortType::atom(optional_lanes_atom(member.lanes,
                                                                      member.element_type),
                                                  member.timing));
        return std::nullopt;
    } else if constexpr (std::is_same_v<M, op::SpliceAt>) {
        // The element check comes first and is reported on the output; after it, the head (input
        // 0) and then the tail (input 1) must be dense.
        if (!element_in_domain(row.elements, member.atom.element()))
            return refuse_output(PortType::atom(member.atom, Timing::Stream));
        if (!is_dense(member.head_timing))
            return refuse_input(0, PortType::atom(member.atom, member.head_timing));
        if (!is_dense(member.tail_timing))
            return refuse_input(1, PortType::atom(member.atom, member.tail_timing));
        return std::nullopt;
    } else if constexpr (std::is_same_v<M, op::EventMerge>) {
        // A structured event of no fields has no value type to name in an error.
        if (member.event_type.is_structured() && member.event_type.fields().empty())
            return refuse_form();
        // A non-event timing and zero-lane vectors are both refused as output problems of the
        // stored event type.
        if (member.event_type.timing() != Timing::Event || has_zero_lane_events(member.event_type))
            return refuse_output(member.event_type);
        return std::nullopt;
    } else if constexpr (std::is_same_v<M, op::Latch>) {
        // The refusal describes the latch's output as Uniform, whatever its input timing.
        if (!element_in_domain(row.elements, member.element_type))
            return refuse_output(PortType::atom(
                optional_lanes_atom(member.lanes, member.element_type), Timing::Uniform));
        return std::nullopt;
    } else if constexpr (std::is_same_v<M, op::Rms> || std::is_same_v<M, op::Peak>) {
        // The input is described as a Stream of the stored lanes.
        if (!element_in_domain(row.elements, member.element_type))
            return refuse_input(0, PortType::atom(optional_lanes_atom(member.lanes,
                                                                      member.element_type),
                                                  Timing::Stream));
        return std::nullopt;
    } else {
        // `Not`, `RandomBool` and `HashFloatUniform`: fixed ports.
        static_assert(std::is_same_v<M, op::Not> || std::is_same_v<M, op::RandomBool> ||
                      std::is_same_v<M, op::HashFloatUniform>);
        return std::nullopt;
    }
}

}  // namespace

// Any excludes only Unit. Logic takes Bool or F32, the input side. Events and Fixed accept every
// element type, Unit included.
bool element_in_domain(ElementDomain domain, PrimitiveType element) {
    switch (domain) {
        case ElementDomain::Any: return element != PrimitiveType::Unit;
        case ElementDomain::Numbers:
            return element == PrimitiveType::I32 || element == PrimitiveType::I64 ||
                   is_float(element);
        case ElementDomain::Floats: return is_float(element);
        case ElementDomain::Logic:
            return element == PrimitiveType::Bool || element == PrimitiveType::F32;
        case ElementDomain::Events:
        case ElementDomain::Fixed: return true;
    }
    // Reached only for a value outside the enum's cases.
    return false;
}

OperatorAccepts operator_accepts(OperatorIndex index) {
    // Engine and other non-standard indices get the defaults, Fixed and 0.
    if (!is_standard(index)) return {};
    const Row& row = rows[index_value(index)];
    return {row.elements, row.arity};
}

std::optional<OperatorRefusal> operator_refusal(const Operator& op) {
    return std::visit(
        [](const auto& member) -> std::optional<OperatorRefusal> {
            using M = std::remove_cvref_t<decltype(member)>;
            // Engine members define their own ports, so nothing here refuses them.
            if constexpr (std::is_same_v<M, op::Engine>) {
                return std::nullopt;
            } else {
                return refusal_of(member, rows[index_value(M::member_index)]);
            }
        },
        op.variant());
}

}  // namespace tindra
