// The equality comparisons `Equal` and `NotEqual`: every input against input 0 (only input 0),
// element by element, into a Bool output (one driver, `equality_compare`, tindra/std/loops.hpp).
// Equality is by value: IEEE `==` for the floats (a NaN equals nothing, −0.0 equals +0.0), all
// bits of the integers. With no input or one, `Equal` is all true and `NotEqual` all false.
#pragma once

#include <cstdint>
#include <vector>

#include "tindra/data_type/port_type.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/fold.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// Input `index` as stored, without algebraic facts; past the inputs "Equal has no input at index
// {}" or "NotEqual has no input at index {}".
InputPortType equal_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType not_equal_input_type(const ElementWiseSignature& fields, std::uint64_t index);

// Output 0: `output` with Bool elements; any other index "Equal has no output at index {}" or
// "NotEqual has no output at index {}".
PortType equal_output_type(const ElementWiseSignature& fields, std::uint64_t index);
PortType not_equal_output_type(const ElementWiseSignature& fields, std::uint64_t index);

// Any number of arguments of the compared type, each of 1 or L elements; else declines.
FoldResult equal_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
FoldResult not_equal_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);

void equal_process(const IoView& io);
void not_equal_process(const IoView& io);

}  // namespace tindra
