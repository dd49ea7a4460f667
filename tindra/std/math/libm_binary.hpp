// The math library's two-argument functions that the arithmetic operators call: one wrapper per
// function and precision, out of line, through which kernels and folds alike reach them, so that
// a folded constant comes from the very function a block would call. The single-precision
// wrappers call the f-suffixed functions, so a float is never widened to double on the way.
#pragma once

#include <concepts>
#include <type_traits>

namespace tindra {

float pow_f32(float base, float exponent);    // powf
double pow_f64(double base, double exponent);  // pow
float atan2_f32(float y, float x);             // atan2f
double atan2_f64(double y, double x);          // atan2
float fmod_f32(float x, float d);              // fmodf
double fmod_f64(double x, double d);           // fmod

// The wrapper of T's precision.
template <std::floating_point T>
T math_pow(T base, T exponent) {
    if constexpr (std::is_same_v<T, float>) {
        return pow_f32(base, exponent);
    } else {
        return pow_f64(base, exponent);
    }
}

template <std::floating_point T>
T math_atan2(T y, T x) {
    if constexpr (std::is_same_v<T, float>) {
        return atan2_f32(y, x);
    } else {
        return atan2_f64(y, x);
    }
}

template <std::floating_point T>
T math_fmod(T x, T d) {
    if constexpr (std::is_same_v<T, float>) {
        return fmod_f32(x, d);
    } else {
        return fmod_f64(x, d);
    }
}

}  // namespace tindra
