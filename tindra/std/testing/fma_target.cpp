/*
 * Returns a·b + c as one expression the build may contract.
 */
#include "tindra/std/testing/fma_target.hpp"

namespace tindra::testing {

float fma_target_multiply_add(float a, float b, float c) { return a * b + c; }

}  // namespace tindra::testing
