// Port types for tests: one atom of `lanes` lanes of `element` at each timing.
#pragma once

#include <cstdint>

#include "tindra/data_type/port_type.hpp"

namespace tindra::testing {

inline PortType uniform(PrimitiveType element, std::uint16_t lanes = 1) {
    return PortType::atom(atom_type_of(element, lanes), Timing::Uniform);
}
inline PortType stream(PrimitiveType element, std::uint16_t lanes = 1) {
    return PortType::atom(atom_type_of(element, lanes), Timing::Stream);
}
inline PortType events(PrimitiveType element, std::uint16_t lanes = 1) {
    return PortType::atom(atom_type_of(element, lanes), Timing::Event);
}

}  // namespace tindra::testing
