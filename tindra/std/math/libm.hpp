// The platform's math library as the kernels and the constant folds call it: one wrapper per
// function and precision, so that both reach the very same function. F32 goes through the
// f-suffixed functions and F64 through the plain ones; nothing is widened or narrowed on the
// way. The wrappers are not `constexpr`: their results are the library's at run time, never a
// compiler's evaluation of a constant call.
#pragma once

#include <cmath>

namespace tindra {

inline float lib_sqrt(float x) { return ::sqrtf(x); }
inline double lib_sqrt(double x) { return ::sqrt(x); }
inline float lib_exp(float x) { return ::expf(x); }
inline double lib_exp(double x) { return ::exp(x); }
inline float lib_log(float x) { return ::logf(x); }
inline double lib_log(double x) { return ::log(x); }
inline float lib_sin(float x) { return ::sinf(x); }
inline double lib_sin(double x) { return ::sin(x); }
inline float lib_cos(float x) { return ::cosf(x); }
inline double lib_cos(double x) { return ::cos(x); }
inline float lib_tan(float x) { return ::tanf(x); }
inline double lib_tan(double x) { return ::tan(x); }
inline float lib_ceil(float x) { return ::ceilf(x); }
inline double lib_ceil(double x) { return ::ceil(x); }
inline float lib_floor(float x) { return ::floorf(x); }
inline double lib_floor(double x) { return ::floor(x); }
inline float lib_round(float x) { return ::roundf(x); }
inline double lib_round(double x) { return ::round(x); }
inline float lib_trunc(float x) { return ::truncf(x); }
inline double lib_trunc(double x) { return ::trunc(x); }

}  // namespace tindra
