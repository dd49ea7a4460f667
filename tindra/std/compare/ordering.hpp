// The ordering comparisons `GreaterThan`, `GreaterOrEqual`, `LessThan` and `LessOrEqual`: input 0
// against input 1, element by element, into a Bool output (one driver, `ordering_compare`,
// tindra/std/loops.hpp). Integers compare signed; floats by IEEE ordered comparison, so any
// relation with a NaN is false and −0.0 equals +0.0. `output` holds the compared element type;
// the output port has Bool elements.
#pragma once

#include <cstdint>
#include <vector>

#include "tindra/data_type/port_type.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/fold.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// Input `index` as stored, without algebraic facts; past the inputs "GreaterThan has no input at
// index {}" and its siblings (no arity check of its own).
InputPortType greater_than_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType greater_or_equal_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType less_than_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType less_or_equal_input_type(const ElementWiseSignature& fields, std::uint64_t index);

// Output 0: `output` with Bool elements; any other index "GreaterThan has no output at index {}"
// and its siblings.
PortType greater_than_output_type(const ElementWiseSignature& fields, std::uint64_t index);
PortType greater_or_equal_output_type(const ElementWiseSignature& fields, std::uint64_t index);
PortType less_than_output_type(const ElementWiseSignature& fields, std::uint64_t index);
PortType less_or_equal_output_type(const ElementWiseSignature& fields, std::uint64_t index);

// Exactly two arguments of the compared type, each of 1 or L elements; else declines.
FoldResult greater_than_try_fold(const ElementWiseSignature& fields,
                                 std::vector<ElementVec> inputs);
FoldResult greater_or_equal_try_fold(const ElementWiseSignature& fields,
                                     std::vector<ElementVec> inputs);
FoldResult less_than_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
FoldResult less_or_equal_try_fold(const ElementWiseSignature& fields,
                                  std::vector<ElementVec> inputs);

void greater_than_process(const IoView& io);
void greater_or_equal_process(const IoView& io);
void less_than_process(const IoView& io);
void less_or_equal_process(const IoView& io);

}  // namespace tindra
