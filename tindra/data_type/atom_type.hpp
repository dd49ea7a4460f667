// Atoms: one element type with one lane (`Primitive`) or a fixed number of lanes (`Vector`),
// their lane counts, `atom_type_of`, the texts ("f32", "f32<2>"; Debug "Vector(F32, 2)") and the
// packed u32 form that operator configurations store.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

#include "tindra/data_type/primitive_type.hpp"

namespace tindra {

class AtomType {
public:
    enum class Kind : std::uint8_t { Primitive = 0, Vector = 1 };

    static constexpr AtomType primitive(PrimitiveType element) {
        return AtomType(Kind::Primitive, element, 0);
    }
    // A Vector of any lane count, 0 and 1 included; `atom_type_of` never makes one of 1 lane.
    static constexpr AtomType vector(PrimitiveType element, std::uint16_t lanes) {
        return AtomType(Kind::Vector, element, lanes);
    }

    constexpr Kind kind() const { return kind_; }
    constexpr bool is_vector() const { return kind_ == Kind::Vector; }
    constexpr PrimitiveType element() const { return element_; }
    // 1 for a Primitive, the lanes of a Vector.
    constexpr std::uint16_t lane_count() const { return is_vector() ? lanes_ : 1; }

    // Kinds, elements and (for Vector) lanes equal; a Primitive keeps 0 in its lanes field,
    // so comparing every field is exactly that.
    friend constexpr bool operator==(AtomType, AtomType) = default;

private:
    constexpr AtomType(Kind kind, PrimitiveType element, std::uint16_t lanes)
        : kind_(kind), element_(element), lanes_(lanes) {}

    // This order packs into one u32 as bit 0 the kind, bits 8-15 the element type and bits
    // 16-31 the lanes.
    Kind kind_;
    PrimitiveType element_;
    std::uint16_t lanes_;
};

static_assert(sizeof(AtomType) == 4 && std::endian::native == std::endian::little);

// The Primitive of `element` for exactly one lane, the Vector of `lanes` otherwise (0 included).
constexpr AtomType atom_type_of(PrimitiveType element, std::uint16_t lanes) {
    return lanes == 1 ? AtomType::primitive(element) : AtomType::vector(element, lanes);
}

constexpr std::uint16_t lane_count(AtomType atom) { return atom.lane_count(); }

// The packed form: mono F32 is 0x400, two-lane F32 0x20401.
constexpr std::uint32_t atom_type_bits(AtomType atom) { return std::bit_cast<std::uint32_t>(atom); }

// Stops with "expected {}, got {}" (both as Primitive atoms: "expected f32, got i32").
[[noreturn, gnu::cold]] void fail_element_type(PrimitiveType expected, PrimitiveType actual);

// Stops with that message unless `actual` is `expected`.
inline void check_element_type(PrimitiveType expected, PrimitiveType actual) {
    if (expected != actual) [[unlikely]]
        fail_element_type(expected, actual);
}

// "f32", "f32<2>"; a one-lane Vector prints its lanes too ("f32<1>").
std::string display_text(AtomType atom);
void debug_fmt(support::DebugFormatter& f, AtomType atom);

}  // namespace tindra

SUPPORT_FORMAT_AS_DISPLAY(tindra::AtomType);
