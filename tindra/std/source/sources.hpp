// The sources: `RandomBool`, random bits drawn from the run's generator, and `HashFloatUniform`,
// reproducible pseudo-random F32 values in a range from integer keys.
//
// `RandomBool` has no inputs and a Stream Bool output of one lane; each output element takes
// the top bit of the next 32-bit word of the render side's ChaCha12 generator (true at 2^31 and
// above), one draw per element. It is never offered a fold.
//
// `HashFloatUniform` has `input_count` Stream I64 inputs of one lane and a Stream F32 output of
// one lane. Element i hashes as h = fin(seed), then h = fin(h XOR x[i]) for each input in order
// (fin the SplitMix64 finaliser, a one-element input standing for every element), and becomes
// float(h >> 40) · 2^−24 · (max − min) + min in F32. The scratch words come from the run's
// arena. The fold folds exactly `input_count` one-element I64 constants into the same value.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "support/bump_arena.hpp"
#include "support/chacha.hpp"
#include "tindra/data_type/port_type.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/fold.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// Every index stops with "RandomBool has no input at index {}".
InputPortType random_bool_input_type(const NoFields& fields, std::uint64_t index);
PortType random_bool_output_type(const NoFields& fields, std::uint64_t index);
// Output 0's flat Bool run over the output frame range, one draw of `random` per element. A
// run without a generator stops with "RandomBool draws from the run's random generator, and
// this run has none".
std::expected<void, RunError> random_bool_process(const IoView& io, support::ChaCha12Rng* random);

InputPortType hash_float_uniform_input_type(const HashFloatUniformFields& fields,
                                            std::uint64_t index);
PortType hash_float_uniform_output_type(const HashFloatUniformFields& fields, std::uint64_t index);
FoldResult hash_float_uniform_try_fold(const HashFloatUniformFields& fields,
                                       std::vector<ElementVec> inputs);
// Output 0's flat F32 run over the output frame range. When `arena` cannot supply the n scratch
// words the result is `ArenaExhausted` and nothing is written.
std::expected<void, RunError> hash_float_uniform_process(std::uint64_t seed, float min, float max,
                                                         std::uint64_t input_count,
                                                         const IoView& io,
                                                         support::BumpArena& arena);

}  // namespace tindra
