// The arithmetic operators of two inputs, `Sub`, `Div`, `Pow`, `Atan2`, `Modulo` and
// `Remainder` (input 0 is the minuend, the dividend, the base and `Atan2`'s ordinate), and
// `Clamp`, a value between two bounds given in either order. Each has its input types with the
// optimiser's facts, its constant fold and its kernel; the output type is the stored `output`,
// which the dispatch answers itself. The kernels take their element type from output 0 in every
// block; `Pow` and `Atan2` take F32 and F64, the others I32, I64, F32 and F64.
#pragma once

#include <cstdint>
#include <vector>

#include "tindra/data_type/port_type.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/fold.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// Input `index` with its facts. From index 2 (`Clamp` 3) "Sub has no input at index {}" and its
// twins; `Div` and `Pow` then make the value 1 of the output's element type ("PrimitiveType has
// no multiplicative identity" for Unit and Bool); an index past the stored inputs stops with
// "element-wise signature has no input at index {}".
InputPortType sub_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType div_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType pow_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType atan2_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType modulo_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType remainder_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType clamp_input_type(const ElementWiseSignature& fields, std::uint64_t index);

// One vector of the output's lanes from exactly two inputs (`Clamp` three), each of one element
// or of the output's lanes and of its element type; anything else declines.
FoldResult sub_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
FoldResult div_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
FoldResult pow_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
FoldResult atan2_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
FoldResult modulo_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
FoldResult remainder_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
FoldResult clamp_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);

void sub_process(const IoView& io);
void div_process(const IoView& io);
void pow_process(const IoView& io);
void atan2_process(const IoView& io);
void modulo_process(const IoView& io);
void remainder_process(const IoView& io);
void clamp_process(const IoView& io);

}  // namespace tindra
