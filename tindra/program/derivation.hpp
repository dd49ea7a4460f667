// Derived parameters: the values of a program's derived parameters from those of its declared
// ones. Each derivation's processor runs over one frame of one-element views, as the operator
// stage it replaces ran over the one value of its inputs (tindra/machine/process_stage.cpp, the
// one-frame road), so every derived value holds the bits that stage computed. The program builder
// computes the values a built program starts with; the runner computes those a change of a
// declared parameter moves, on the render thread: nothing here allocates, locks or calls into the
// system.
#pragma once

#include <cstdint>
#include <span>

#include "tindra/data_type/scalar_value.hpp"
#include "tindra/program/program.hpp"

namespace tindra {

// The most inputs a derivation reads: their views stand on the stack while it runs.
inline constexpr std::uint64_t max_derivation_inputs = 8;

// Every derived parameter of `program` into `values` (the program's parameter values, declared
// first), in order.
void derive_parameters(const Program& program, std::span<ScalarValue> values);

// The derived parameters that read declared parameter `param` (directly or through others) into
// `values`, in order: those a change of `param`'s value may change. In a program with derivations,
// a parameter past the declared ones is an index assertion.
void derive_parameters_reading(const Program& program, std::uint32_t param,
                               std::span<ScalarValue> values);

}  // namespace tindra
