/*
 * Implements PortType's accessors over a variant holding either one atom with its timing or a list
 * of field atoms. A structured event stores no timing; it is always Event. Asking for the wrong
 * form stops the program with a message. `value_type` rebuilds the tree form, and the debug
 * printers cover both forms and the signature records.
 */
#include "tindra/data_type/port_type.hpp"

#include "support/fatal.hpp"

namespace tindra {

Timing PortType::timing() const {
    if (const auto* atom = std::get_if<AtomPortType>(&form_)) return atom->timing;
    // The field form stores no timing, so Event is implied.
    return Timing::Event;
}

std::optional<EventStructure> PortType::event_structure() const {
    if (is_structured()) return EventStructure::Structured;
    // Uniform and Stream atoms are dense data, not events, so they have no event structure.
    if (timing() == Timing::Event) return EventStructure::Atom;
    return std::nullopt;
}

AtomPortType PortType::as_atom() const {
    if (const auto* atom = std::get_if<AtomPortType>(&form_)) return *atom;
    support::fatal("expected an atom value type, got a structured event");
}

const std::vector<AtomType>& PortType::fields() const {
    if (const auto* fields = std::get_if<Fields>(&form_)) return *fields;
    support::fatal("expected a structured event value type, got an atom");
}

ValueType PortType::value_type() const {
    if (const auto* atom = std::get_if<AtomPortType>(&form_)) {
        return ValueType{TypeTree::leaf(atom->atom), atom->timing};
    }
    std::vector<TypeTree> leaves;
    // Leaves follow field order, and an empty field list gives an empty tuple.
    for (AtomType field : fields()) leaves.push_back(TypeTree::leaf(field));
    return ValueType{TypeTree::tuple(std::move(leaves)), Timing::Event};
}

void debug_fmt(support::DebugFormatter& f, const PortType& type) {
    if (type.is_structured()) {
        f.record("Structured").field("fields", type.fields()).finish();
        return;
    }
    // This line runs only for the atom form, so `as_atom` does not stop here.
    const AtomPortType atom = type.as_atom();
    f.record("Atom").field("atom", atom.atom).field("timing", atom.timing).finish();
}

void debug_fmt(support::DebugFormatter& f, const AlgebraicElement& element) {
    f.record("AlgebraicElement")
        .field("value", element.value)
        .field("nan_sensitive", element.nan_sensitive)
        .field("signed_zero_sensitive", element.signed_zero_sensitive)
        .finish();
}

void debug_fmt(support::DebugFormatter& f, const InputPortType& type) {
    f.record("InputPortType")
        .field("port", type.port)
        .field("identity_element", type.identity_element)
        .field("absorbing_element", type.absorbing_element)
        .finish();
}

}  // namespace tindra
