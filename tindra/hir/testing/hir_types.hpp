// Short builders of atoms and value types for the compiler's tests:
//
//   uniform(tuple({leaf(atom(F32)), tuple({leaf(atom(I32)), leaf(atom(Bool))})}))
//   event(atom(F32, 2))            // an atom event of Vector(F32, 2)
//   event(tuple({leaf(atom(F32)), leaf(atom(I32, 3))}))   // a structured event
//
// `atom(p)` is Primitive(p); `atom(p, n)` is Vector(p, n) for every n, 1 included.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/data_type/value_type.hpp"

namespace tindra::testing {

inline AtomType atom(PrimitiveType element) { return AtomType::primitive(element); }
inline AtomType atom(PrimitiveType element, std::uint16_t lanes) {
    return AtomType::vector(element, lanes);
}

inline TypeTree leaf(AtomType atom) { return TypeTree::leaf(atom); }
inline TypeTree tuple(std::vector<TypeTree> children) {
    return TypeTree::tuple(std::move(children));
}

inline ValueType typed(TypeTree tree, Timing timing) { return ValueType{std::move(tree), timing}; }
inline ValueType uniform(TypeTree tree) { return typed(std::move(tree), Timing::Uniform); }
inline ValueType stream(TypeTree tree) { return typed(std::move(tree), Timing::Stream); }
inline ValueType event(TypeTree tree) { return typed(std::move(tree), Timing::Event); }
inline ValueType uniform(AtomType a) { return uniform(leaf(a)); }
inline ValueType stream(AtomType a) { return stream(leaf(a)); }
inline ValueType event(AtomType a) { return event(leaf(a)); }

// The Primitive(element) leaf of each timing; `uniform(element)` and `stream(element)` come from
// the port types' header, for a value type as for a port type.
inline ValueType event(PrimitiveType element) { return event(atom(element)); }

}  // namespace tindra::testing
