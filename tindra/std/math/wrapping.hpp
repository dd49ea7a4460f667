// Two's complement arithmetic on the signed element types, computed in their unsigned
// counterparts: sums, differences, products, negations and absolute values of outside values
// wrap instead of overflowing.
#pragma once

#include <concepts>
#include <type_traits>

namespace tindra {

template <std::signed_integral T>
constexpr T wrapping_add(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}

template <std::signed_integral T>
constexpr T wrapping_sub(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
}

template <std::signed_integral T>
constexpr T wrapping_mul(T a, T b) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
}

// 0 − a: the minimum stays the minimum.
template <std::signed_integral T>
constexpr T wrapping_neg(T a) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(U{0} - static_cast<U>(a)));
}

// |a| with wrapping: |MIN| is MIN, whose bits read unsigned are 2^(bits − 1).
template <std::signed_integral T>
constexpr T wrapping_abs(T a) {
    return a < 0 ? wrapping_neg(a) : a;
}

}  // namespace tindra
