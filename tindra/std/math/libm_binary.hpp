// The math library's two-argument functions that the arithmetic operators call: one wrapper per
// function and precision, out of line, through which kernels and folds alike reach them, so that
// a folded constant comes from the very function a block would call. The single-precision
// wrappers call the f-suffixed functions, so a float is never widened to double on the way.
#pragma once

namespace tindra {

float math_pow(float base, float exponent);    // powf
double math_pow(double base, double exponent);  // pow
float math_atan2(float y, float x);             // atan2f
double math_atan2(double y, double x);          // atan2
float math_fmod(float x, float d);              // fmodf
double math_fmod(double x, double d);           // fmod

}  // namespace tindra
