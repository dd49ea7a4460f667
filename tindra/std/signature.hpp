// The pieces that the standard operators' signature functions share: atom ports from stored
// fields, the "{name} has no input at index {}" and "{name} has no output at index {}" stops, and
// the port types of an `ElementWiseSignature`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tindra/data_type/port_type.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// "{name} has no input at index {}".
[[noreturn, gnu::cold]] void fail_no_input(std::string_view name, std::uint64_t index);
// "{name} has no output at index {}".
[[noreturn, gnu::cold]] void fail_no_output(std::string_view name, std::uint64_t index);

inline PortType atom_port(const AtomPortType& port) {
    return PortType::atom(port.atom, port.timing);
}

// The atom of stored fields with an optional `lanes`: absent the Primitive of `element`, present
// the Vector of that many lanes (even for 1).
inline AtomType optional_lanes_atom(std::optional<std::uint16_t> lanes, PrimitiveType element) {
    return lanes ? AtomType::vector(element, *lanes) : AtomType::primitive(element);
}

// Input `index` of the signature as an atom port; past the inputs the operator's stop.
inline PortType element_wise_input(const ElementWiseSignature& fields, std::uint64_t index,
                                   std::string_view name) {
    if (index >= fields.inputs.size()) fail_no_input(name, index);
    return atom_port(fields.inputs[index]);
}

// Output 0 as the stored `output`; any other index the operator's stop.
inline PortType element_wise_output(const ElementWiseSignature& fields, std::uint64_t index,
                                    std::string_view name) {
    if (index != 0) fail_no_output(name, index);
    return atom_port(fields.output);
}

// Output 0 of a comparison: the stored `output` with Bool elements, kind, lanes and timing kept.
PortType comparison_output(const ElementWiseSignature& fields, std::uint64_t index,
                           std::string_view name);

// Input `index` of a comparison: the stored input, without algebraic facts.
InputPortType comparison_input(const ElementWiseSignature& fields, std::uint64_t index,
                               std::string_view name);

}  // namespace tindra
