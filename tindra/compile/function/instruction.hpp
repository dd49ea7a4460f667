// Compiling one mid-level instruction of the block being laid out: it appends zero or more
// stages, defines how its results are read from then on, allocates registers and state slots
// and records stage annotations.
//
// Unit values carry no data and get nothing: an instruction with one result that is Unit
// produces no stage (except `Cast` and `Splat`), a Unit `Store` none, Unit arguments, results
// and inits of a `Call` are left out. Some results are operands rather than stages: a `ToStream`
// of a constant or of a one-channel uniform, a `Splat` of a literal.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "tindra/compile/function/context.hpp"

namespace tindra {

// Compiles `instruction`: the index of the stage it produced (for a `Call`, the `Call` stage),
// none, or its error. Operands are compiled in field order; an operand error appends nothing.
std::expected<std::optional<std::uint64_t>, InstructionError> compile_instruction(
    FunctionCompiler& context, const MirInstruction& instruction);

// The `Apply` of an operator (tindra/compile/function/operator.cpp): one `Process` stage, or
// nothing when every result is Unit and the operator is foldable.
std::expected<std::optional<std::uint64_t>, InstructionError> compile_apply(
    FunctionCompiler& context, const mir_inst::Apply& apply);

}  // namespace tindra
