/*
 * Per-precision wrappers over powf or pow, atan2f or atan2, and fmodf or fmod, each passing its
 * arguments straight to the library without widening or narrowing.
 */
#include "tindra/std/math/libm_binary.hpp"

#include <math.h>

namespace tindra {

float pow_f32(float base, float exponent) { return ::powf(base, exponent); }
double pow_f64(double base, double exponent) { return ::pow(base, exponent); }
float atan2_f32(float y, float x) { return ::atan2f(y, x); }
double atan2_f64(double y, double x) { return ::atan2(y, x); }
float fmod_f32(float x, float d) { return ::fmodf(x, d); }
double fmod_f64(double x, double d) { return ::fmod(x, d); }

}  // namespace tindra
