// Operands and stream constants: how a mid-level operand is read in the pipeline, and which
// operands carry no data at all.
//
// A constant is read as an inline `Literal` when it is Uniform; as a `StreamConstant` when it is a
// stream whose elements are all bit-identical; otherwise as a `ConstantRef` to a stream constant
// of the pipeline, interned by bit-equal values and materialised over the compile's maximum block
// size, frame after frame.
#pragma once

#include <expected>

#include "tindra/compile/function/context.hpp"

namespace tindra {

// `operand` as the pipeline reads it, or the operand error of a value nothing defined yet.
std::expected<Operand, OperandError> compile_operand(FunctionCompiler& context,
                                                     const MirOperand& operand);

// How the constant `values` is read: a `Literal` unless `stream`; as a stream a
// `StreamConstant` or an interned `ConstantRef`.
Operand compile_constant(FunctionCompiler& context, ElementVec values, bool stream);

// Whether `operand` carries no data: a Unit literal, a Unit value that is not Event-timed, a
// parameter declared Unit.
bool operand_is_unit(const MirFunction& function, const CompileEnvironment& environment,
                     const MirOperand& operand);

}  // namespace tindra
