// Seeded modules of small well-typed functions, for comparing optimised builds with plain ones
// on the machine. Every function has the signature of `random_function_inputs` and
// `random_function_outputs`; function 1 is the entry and function k calls function k + 1, so
// calls nest. A body mixes foldable literals, identity and absorbing arguments, comparisons
// feeding `If` and `Switch`, a bounded `While`, memories, keyed and segmented calls, resets and
// events; at its end every Uniform value of the body is the payload of an event, so that a fault
// anywhere shows.
#pragma once

#include <cstdint>
#include <vector>

#include "tindra/hir/hir.hpp"

namespace tindra::testing {

// The inputs: two Uniform F32, a Uniform I32 and a Stream F32.
std::vector<ValueType> random_function_inputs();
// The outputs: a Stream F32, a Uniform F32 and a Uniform I32.
std::vector<ValueType> random_function_outputs();

struct RandomModuleShape {
    std::uint64_t functions = 3;
    // Steps per function body.
    std::uint64_t steps = 14;
    // Literals only finite, so that finite inputs keep every value finite (multiplications and
    // divisions always take a literal of magnitude at most 3.25); otherwise the literals include
    // the infinities and NaN.
    bool finite = false;
};

HirModule random_module(std::uint64_t seed, const RandomModuleShape& shape = {});

}  // namespace tindra::testing
