// Element conversions: the one rule set for converting values between element types, shared by
// the element vectors' `element_vec_cast` and the machine's Cast stage.
//
//   same type           copy, bits kept (a NaN keeps its payload)
//   Bool -> numbers     false 0, true 1
//   I32 -> I64          sign-extended
//   I64 -> I32          the low 32 bits (wraps)
//   int -> float        IEEE round to nearest, ties to even (F64 from I32 is exact)
//   F32 -> F64          exact
//   F64 -> F32          round to nearest; too large gives an infinity of its sign
//   float -> int        truncation toward zero, saturated to the target's range, NaN gives 0
// Nothing converts to Bool but Bool, and nothing to or from Unit but Unit (a count only).
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "tindra/data_type/primitive_type.hpp"

namespace tindra {

// Whether `From` values convert to `To` values.
template <Element From, Element To>
inline constexpr bool element_cast_defined = std::is_same_v<From, To> ||
                                             (!std::is_same_v<To, bool>);

// Whether the element vectors and the Cast stage convert `from` to `to` (Unit only to Unit).
constexpr bool element_cast_supported(PrimitiveType from, PrimitiveType to) {
    if (from == to) return true;
    return from != PrimitiveType::Unit && to != PrimitiveType::Unit && to != PrimitiveType::Bool;
}

namespace detail {

// Truncates toward zero and saturates. `v` is compared with exact powers of two in its own
// precision (2^31 and 2^63 are exact in both float types, unlike INT32_MAX and INT64_MAX), and
// the cast only ever sees a value inside the target's range. Written as selects so that loops
// over it vectorise.
template <typename Int, typename Float>
constexpr Int saturating_truncate(Float v) {
    constexpr Float upper =
        Float(2) * Float(std::numeric_limits<Int>::max() / 2 + 1);  // 2^31, 2^63
    constexpr Float lower = -upper;
    const bool too_high = v >= upper;
    Float inside = v < lower ? lower : v;         // NaN stays NaN
    inside = inside < upper ? inside : Float(0);  // NaN and too-high values become 0
    const Int truncated = static_cast<Int>(inside);
    return too_high ? std::numeric_limits<Int>::max() : truncated;
}

}  // namespace detail

// Converts one element by the rules above.
template <Element To, Element From>
    requires element_cast_defined<From, To>
constexpr To cast_element(From v) {
    if constexpr (std::is_same_v<From, To>) {
        return v;
    } else if constexpr (std::is_same_v<From, bool>) {
        return v ? To(1) : To(0);
    } else if constexpr (std::is_integral_v<To> && std::is_floating_point_v<From>) {
        return detail::saturating_truncate<To>(v);
    } else if constexpr (std::is_same_v<From, std::int64_t> && std::is_same_v<To, std::int32_t>) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    } else {
        // Widening between integers, and every conversion to a float: the default rounding
        // mode is round to nearest, ties to even.
        return static_cast<To>(v);
    }
}

// Converts `count` elements from `src` into `dst` (which must not overlap).
template <Element From, Element To>
    requires element_cast_defined<From, To>
void cast_elements(const From* __restrict src, To* __restrict dst, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) dst[i] = cast_element<To>(src[i]);
}

}  // namespace tindra
