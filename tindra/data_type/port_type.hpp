// Port types: the flat, run-time form of a value type for ports, registers and operator
// signatures: one atom with its timing, or the owned field atoms of a structured event (whose
// timing is always Event). Copies are deep. Beside them the input port of an operator
// signature: its port type with the algebraic facts that the optimiser reads.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/data_type/timing.hpp"
#include "tindra/data_type/value_type.hpp"

namespace tindra {

// The Atom form: Uniform or Stream dense data, or an atom event when the timing is Event.
struct AtomPortType {
    AtomType atom;
    Timing timing;
    friend bool operator==(const AtomPortType&, const AtomPortType&) = default;
};

class PortType {
public:
    static PortType atom(AtomType atom, Timing timing) {
        return PortType(AtomPortType{atom, timing});
    }
    static PortType structured(std::vector<AtomType> fields) { return PortType(std::move(fields)); }

    bool is_structured() const { return std::holds_alternative<Fields>(form_); }
    // Event for a structured event.
    Timing timing() const;
    // Atom for an Event-timed atom, Structured for a structured event, none for dense data.
    std::optional<EventStructure> event_structure() const;

    // The atom and timing; a structured event stops with "expected an atom value type, got a
    // structured event".
    AtomPortType as_atom() const;
    // The fields; an atom stops with "expected a structured event value type, got an atom".
    const std::vector<AtomType>& fields() const;

    // The value type it stands for: a leaf of the atom, or an Event-timed tuple of one leaf per
    // field.
    ValueType value_type() const;

    friend bool operator==(const PortType&, const PortType&) = default;

private:
    using Fields = std::vector<AtomType>;
    explicit PortType(AtomPortType atom) : form_(atom) {}
    explicit PortType(Fields fields) : form_(std::move(fields)) {}

    std::variant<AtomPortType, Fields> form_;
};

// Debug: Atom { atom: Primitive(F32), timing: Stream }, Structured { fields: [Primitive(I32)] }.
void debug_fmt(support::DebugFormatter& f, const PortType& type);

// An algebraic fact about one input of an operator: an identity element (the application with
// `value` at this input equals the application without the input) or an absorbing element (an
// application with `value` at this input gives `value`). The flags name what the law needs.
struct AlgebraicElement {
    ScalarValue value;  // of the output's element type
    // The law fails when another operand is NaN or infinite (max(NaN, −inf) is −inf; NaN × 0 is
    // NaN).
    bool nan_sensitive = false;
    // The law holds only up to the sign of a zero result (−0.0 + 0.0 is +0.0).
    bool signed_zero_sensitive = false;

    friend bool operator==(const AlgebraicElement&, const AlgebraicElement&) = default;
};

// The type of one operator input and the facts the identity and absorber passes read.
struct InputPortType {
    PortType port;
    std::optional<AlgebraicElement> identity_element;
    std::optional<AlgebraicElement> absorbing_element;

    friend bool operator==(const InputPortType&, const InputPortType&) = default;
};

// Debug: AlgebraicElement { value: F32(0.0), nan_sensitive: false, … }, InputPortType { port: …,
// identity_element: Some(…), absorbing_element: None }.
void debug_fmt(support::DebugFormatter& f, const AlgebraicElement& element);
void debug_fmt(support::DebugFormatter& f, const InputPortType& type);

}  // namespace tindra
