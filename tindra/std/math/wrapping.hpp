// Two's complement arithmetic on the signed element types, computed in their unsigned
// counterparts: sums, differences and products of outside values wrap instead of overflowing.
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

}  // namespace tindra
