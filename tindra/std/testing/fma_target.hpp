// A product and a sum in one expression, compiled (alone in its file, see tindra/CMakeLists.txt)
// for a target with fused multiply-add and at the optimisation level that contracts: the code
// where the build's float flags decide between a·b + c rounded twice and a fused multiply-add.
// Runs only where the processor has fused multiply-add (`__builtin_cpu_supports("fma")`).
#pragma once

namespace tindra::testing {

float fma_target_multiply_add(float a, float b, float c);

}  // namespace tindra::testing
