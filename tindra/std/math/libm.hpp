// The platform's math library as the kernels and the constant folds call it: one wrapper per
// function and precision, so that both reach the very same function and a folded constant
// equals what a block computes. F32 goes through the f-suffixed functions and F64 through the
// plain ones; nothing is widened or narrowed on the way. No wrapper is `constexpr`: results are
// the library's at run time, never a compiler's evaluation of a constant call.
//
// The one-argument wrappers are inline, so that the loops over them keep the square root and
// the rounding functions in registers; the two-argument ones (libm.cpp) are out of line.
#pragma once

#include <cmath>

namespace tindra {

inline float math_sqrt(float x) { return ::sqrtf(x); }
inline double math_sqrt(double x) { return ::sqrt(x); }
inline float math_exp(float x) { return ::expf(x); }
inline double math_exp(double x) { return ::exp(x); }
inline float math_log(float x) { return ::logf(x); }
inline double math_log(double x) { return ::log(x); }
inline float math_sin(float x) { return ::sinf(x); }
inline double math_sin(double x) { return ::sin(x); }
inline float math_cos(float x) { return ::cosf(x); }
inline double math_cos(double x) { return ::cos(x); }
inline float math_tan(float x) { return ::tanf(x); }
inline double math_tan(double x) { return ::tan(x); }
inline float math_ceil(float x) { return ::ceilf(x); }
inline double math_ceil(double x) { return ::ceil(x); }
inline float math_floor(float x) { return ::floorf(x); }
inline double math_floor(double x) { return ::floor(x); }
inline float math_round(float x) { return ::roundf(x); }
inline double math_round(double x) { return ::round(x); }
inline float math_trunc(float x) { return ::truncf(x); }
inline double math_trunc(double x) { return ::trunc(x); }

float math_pow(float base, float exponent);     // powf
double math_pow(double base, double exponent);  // pow
float math_atan2(float y, float x);             // atan2f
double math_atan2(double y, double x);          // atan2
float math_fmod(float x, float d);              // fmodf
double math_fmod(double x, double d);           // fmod

}  // namespace tindra
