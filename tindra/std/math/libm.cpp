/*
 * Out-of-line bodies of the two-argument wrappers that libm.hpp declares: each forwards its
 * arguments unchanged to pow, atan2 or fmod, with float taking the f-suffixed function.
 */
#include "tindra/std/math/libm.hpp"

#include <math.h>

namespace tindra {

float math_pow(float base, float exponent) { return ::powf(base, exponent); }
double math_pow(double base, double exponent) { return ::pow(base, exponent); }
float math_atan2(float y, float x) { return ::atan2f(y, x); }
double math_atan2(double y, double x) { return ::atan2(y, x); }
float math_fmod(float x, float d) { return ::fmodf(x, d); }
double math_fmod(double x, double d) { return ::fmod(x, d); }

}  // namespace tindra
