// The argument of `Sin`, `Cos` and `Tan`: x turns (whole cycles) as radians, x · 2π in the
// element's own precision with 2π rounded to it.
#pragma once

#include <concepts>

namespace tindra {

template <std::floating_point T>
inline constexpr T two_pi = sizeof(T) == 4 ? T(0x1.921fb6p+2f) : T(0x1.921fb54442d18p+2);

template <std::floating_point T>
T turns_to_radians(T x) {
    return x * two_pi<T>;
}

}  // namespace tindra
