// The unary maps (`Abs`, `Sqrt`, `Exp`, `Log`, `Sin`, `Cos`, `Tan`) and the rounding and negation
// operators (`Ceil`, `Floor`, `Fract`, `Round`, `Trunc`, `Negate`): one input and one output of
// the one stored port type, each element mapped by the member's element function. Every kernel
// runs `unary_map` (tindra/std/loops.hpp) over the element type of output 0; every fold maps a
// constant of one or `lanes` elements with the same element function, so folded constants and
// kernel results agree bit for bit.
//
//   Abs      I32 I64 F32 F64   floats: the sign bit cleared; integers: wrapping (MIN stays MIN)
//   Sqrt     F32 F64           the correctly rounded square root
//   Exp Log  F32 F64           expf/exp, logf/log
//   Sin Cos Tan  F32 F64       of x turns: sinf(x · 2π) with 2π rounded to the element's precision
//   Ceil Floor Round Trunc  F32 F64   ceilf/ceil, …; Round ties away from zero
//   Fract    F32 F64           x − trunc(x): +0.0 for every integral x, NaN for ±∞
//   Negate   I32 I64 F32 F64   floats: the sign bit flipped; integers: 0 − x, wrapping
//
// Each member's input 0 and output 0 are the stored port, without algebraic facts; another index
// stops with "{name} has no input at index {}" or "{name} has no output at index {}".
#pragma once

#include <cstdint>
#include <vector>

#include "tindra/data_type/port_type.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/fold.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

InputPortType abs_input_type(const UnaryFields& fields, std::uint64_t index);
PortType abs_output_type(const UnaryFields& fields, std::uint64_t index);
FoldResult abs_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs);
void abs_process(const IoView& io);

InputPortType sqrt_input_type(const UnaryFields& fields, std::uint64_t index);
PortType sqrt_output_type(const UnaryFields& fields, std::uint64_t index);
FoldResult sqrt_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs);
void sqrt_process(const IoView& io);

InputPortType exp_input_type(const UnaryFields& fields, std::uint64_t index);
PortType exp_output_type(const UnaryFields& fields, std::uint64_t index);
FoldResult exp_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs);
void exp_process(const IoView& io);

InputPortType log_input_type(const UnaryFields& fields, std::uint64_t index);
PortType log_output_type(const UnaryFields& fields, std::uint64_t index);
FoldResult log_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs);
void log_process(const IoView& io);

InputPortType sin_input_type(const UnaryFields& fields, std::uint64_t index);
PortType sin_output_type(const UnaryFields& fields, std::uint64_t index);
FoldResult sin_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs);
void sin_process(const IoView& io);

InputPortType cos_input_type(const UnaryFields& fields, std::uint64_t index);
PortType cos_output_type(const UnaryFields& fields, std::uint64_t index);
FoldResult cos_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs);
void cos_process(const IoView& io);

InputPortType tan_input_type(const UnaryFields& fields, std::uint64_t index);
PortType tan_output_type(const UnaryFields& fields, std::uint64_t index);
FoldResult tan_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs);
void tan_process(const IoView& io);

InputPortType ceil_input_type(const UnaryFields& fields, std::uint64_t index);
PortType ceil_output_type(const UnaryFields& fields, std::uint64_t index);
FoldResult ceil_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs);
void ceil_process(const IoView& io);

InputPortType floor_input_type(const UnaryFields& fields, std::uint64_t index);
PortType floor_output_type(const UnaryFields& fields, std::uint64_t index);
FoldResult floor_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs);
void floor_process(const IoView& io);

InputPortType fract_input_type(const UnaryFields& fields, std::uint64_t index);
PortType fract_output_type(const UnaryFields& fields, std::uint64_t index);
FoldResult fract_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs);
void fract_process(const IoView& io);

InputPortType round_input_type(const UnaryFields& fields, std::uint64_t index);
PortType round_output_type(const UnaryFields& fields, std::uint64_t index);
FoldResult round_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs);
void round_process(const IoView& io);

InputPortType trunc_input_type(const UnaryFields& fields, std::uint64_t index);
PortType trunc_output_type(const UnaryFields& fields, std::uint64_t index);
FoldResult trunc_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs);
void trunc_process(const IoView& io);

InputPortType negate_input_type(const UnaryFields& fields, std::uint64_t index);
PortType negate_output_type(const UnaryFields& fields, std::uint64_t index);
FoldResult negate_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs);
void negate_process(const IoView& io);

}  // namespace tindra
