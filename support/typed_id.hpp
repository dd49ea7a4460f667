// Typed ids: an index or key of one kind as its own small type, so that an id of one kind never
// passes for an id of another or for a bare integer.
//
//   using ExprId = support::TypedId<struct ExprIdTag, std::uint32_t>;
//   const ExprId id{3};          // construction from an integer is explicit
//   exprs[id.value];             // the raw integer, for indexing
//
// An id is its raw integer and nothing else (trivially copyable, the same size), compares and
// orders as that integer, hashes as it, and prints as the bare number in debug texts and in
// messages ("{}"), as the integer did.
#pragma once

#include <compare>
#include <concepts>

#include <fmt/format.h>

#include "support/debug.hpp"
#include "support/hash.hpp"

namespace support {

// `Tag` tells the kinds apart (it may stay incomplete); `Rep` is the raw integer.
template <typename Tag, std::unsigned_integral Rep>
struct TypedId {
    // The integer type underneath.
    using Raw = Rep;

    // The raw integer: the position in the list the id addresses, or the key itself.
    Rep value = 0;

    // Id 0.
    constexpr TypedId() = default;
    // The id whose raw integer is `raw`.
    constexpr explicit TypedId(Rep raw) : value(raw) {}

    // Equal and ordered as their raw integers.
    friend constexpr bool operator==(TypedId, TypedId) = default;
    friend constexpr std::strong_ordering operator<=>(TypedId, TypedId) = default;
    // The raw integer's bytes, as a key of the keyed hash maps.
    friend void hash_append(SipHasher& h, TypedId id) { hash_append(h, id.value); }
    // The bare number: "7".
    friend void debug_fmt(DebugFormatter& f, TypedId id) { debug_fmt(f, id.value); }
};

}  // namespace support

// "{}" prints the bare number, with the integer's format options.
template <typename Tag, typename Rep>
struct fmt::formatter<support::TypedId<Tag, Rep>> : fmt::formatter<Rep> {
    auto format(support::TypedId<Tag, Rep> id, fmt::format_context& ctx) const {
        return fmt::formatter<Rep>::format(id.value, ctx);
    }
};
