// Port and value types for tests: one atom of `lanes` lanes of `element` at each timing. The
// result converts to the atom's `PortType` and to its one-leaf `ValueType`, so the tests of the
// run-time form and those of the compiler spell the atom alike:
//
//   std::vector<PortType> outputs{testing::stream(PrimitiveType::F32, 2)};
//   const ValueType x = testing::uniform(PrimitiveType::F32);
#pragma once

#include <cstdint>

#include "tindra/data_type/port_type.hpp"
#include "tindra/data_type/value_type.hpp"

namespace tindra::testing {

// The atoms the tests of data and events name most.
inline constexpr AtomType i32 = AtomType::primitive(PrimitiveType::I32);
inline constexpr AtomType f32 = AtomType::primitive(PrimitiveType::F32);
inline constexpr AtomType f32x2 = AtomType::vector(PrimitiveType::F32, 2);

struct TimedAtom {
    AtomType atom;
    Timing timing;

    operator PortType() const { return PortType::atom(atom, timing); }
    operator ValueType() const { return ValueType{TypeTree::leaf(atom), timing}; }
};

inline TimedAtom uniform(PrimitiveType element, std::uint16_t lanes = 1) {
    return {atom_type_of(element, lanes), Timing::Uniform};
}
inline TimedAtom stream(PrimitiveType element, std::uint16_t lanes = 1) {
    return {atom_type_of(element, lanes), Timing::Stream};
}
inline TimedAtom events(PrimitiveType element, std::uint16_t lanes = 1) {
    return {atom_type_of(element, lanes), Timing::Event};
}

}  // namespace tindra::testing
