// The sign bit of a float, cleared or flipped without arithmetic: every other bit (a NaN's
// payload included) stays as it was. And `absolute`, the absolute value of any number element.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "tindra/std/math/wrapping.hpp"

namespace tindra {

template <std::floating_point T>
using FloatBits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

template <std::floating_point T>
inline constexpr FloatBits<T> sign_bit = FloatBits<T>{1} << (8 * sizeof(T) - 1);

template <std::floating_point T>
T clear_sign_bit(T x) {
    return std::bit_cast<T>(std::bit_cast<FloatBits<T>>(x) & ~sign_bit<T>);
}

template <std::floating_point T>
T flip_sign_bit(T x) {
    return std::bit_cast<T>(std::bit_cast<FloatBits<T>>(x) ^ sign_bit<T>);
}

// |x|: a float with its sign bit cleared (−0.0 gives +0.0, a NaN keeps its payload), a signed
// integer with wrapping (MIN stays MIN).
template <std::floating_point T>
T absolute(T x) {
    return clear_sign_bit(x);
}
template <std::signed_integral T>
T absolute(T x) {
    return wrapping_abs(x);
}

}  // namespace tindra
