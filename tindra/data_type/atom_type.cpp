/*
 * Out-of-line text forms for atoms, and the stop for an element-type mismatch.
 */
#include "tindra/data_type/atom_type.hpp"

#include <fmt/format.h>

#include "support/fatal.hpp"

namespace tindra {

void fail_element_type(PrimitiveType expected, PrimitiveType actual) {
    // Both types are wrapped as Primitive atoms so they print like "f32".
    support::fatal("expected {}, got {}", AtomType::primitive(expected),
                   AtomType::primitive(actual));
}

std::string display_text(AtomType atom) {
    if (!atom.is_vector()) return std::string(display_name(atom.element()));
    // A Vector always shows its lanes, one lane included.
    return fmt::format("{}<{}>", display_name(atom.element()), atom.lane_count());
}

void debug_fmt(support::DebugFormatter& f, AtomType atom) {
    if (atom.is_vector()) {
        f.tuple("Vector").field(atom.element()).field(atom.lane_count()).finish();
    } else {
        f.tuple("Primitive").field(atom.element()).finish();
    }
}

}  // namespace tindra
