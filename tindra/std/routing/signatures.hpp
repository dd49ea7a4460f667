// The atoms and ports of the routing signatures, and the run of a constant that their folds
// answer with.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/port_type.hpp"

namespace tindra::detail {

// The Vector of `lanes` lanes when present (even 1), else the Primitive.
inline AtomType vector_atom(std::optional<std::uint16_t> lanes, PrimitiveType element) {
    return lanes ? AtomType::vector(element, *lanes) : AtomType::primitive(element);
}

inline AtomType scalar_atom(PrimitiveType element) { return AtomType::primitive(element); }

// An input of `atom` and `timing` without facts.
inline InputPortType routed_input(AtomType atom, Timing timing) {
    return {PortType::atom(atom, timing), std::nullopt, std::nullopt};
}

// Elements [start, start + count) of `vec`, which must lie inside it, as a vector of their own.
inline ElementVec element_run(const ElementVec& vec, std::uint64_t start, std::uint64_t count) {
    const PrimitiveType type = vec.element_type();
    ElementVec run = element_vec_zeroed(AtomType::primitive(type), count);
    const std::uint64_t width = element_width(type);
    if (width != 0 && count != 0) {
        std::memcpy(run.data_mut(), vec.data() + start * width, count * width);
    }
    return run;
}

}  // namespace tindra::detail
