// The variadic folds `Add`, `Mul`, `Min` and `Max`: any number of inputs of one number type,
// combined element by element from the first input to the last (one driver, `variadic_fold`,
// tindra/std/loops.hpp). Each has its input types with the optimiser's facts, its constant fold
// and its kernel; the output type is the stored `output`, which the dispatch answers itself.
#pragma once

#include <cstdint>
#include <vector>

#include "tindra/data_type/port_type.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/fold.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// Input `index` with the operator's identity and absorbing elements for the element type of
// `output`; past the inputs "Add has no input at index {}" and its twins.
InputPortType add_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType mul_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType min_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType max_input_type(const ElementWiseSignature& fields, std::uint64_t index);

FoldResult add_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
FoldResult mul_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
FoldResult min_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
FoldResult max_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);

void add_process(const IoView& io);
void mul_process(const IoView& io);
void min_process(const IoView& io);
void max_process(const IoView& io);

}  // namespace tindra
