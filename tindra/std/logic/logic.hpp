// The logic operators: `All` (AND), `Any` (OR) and `None` (no input true: the OR, negated) of any
// number of dense inputs through one driver (`logic_fold`, tindra/std/loops.hpp), and `Not`, an
// element map that also works on events. They take Bool or F32 elements (an F32 is true when it
// is not ±0.0, so a NaN is true) and produce Bool. With no inputs `All` and `None` are true and
// `Any` false.
//
// Facts: `All` inputs have identity true and absorbing false, `Any` inputs the reverse, both
// without flags; `None` and `Not` declare none. `Not`'s ports are Primitive Bool of its stored
// timing. An index past the ports stops with "{name} has no input at index {}" (the outputs of
// `All`, `Any` and `None` are answered by the dispatch).
#pragma once

#include <cstdint>
#include <vector>

#include "tindra/data_type/port_type.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/fold.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

InputPortType all_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType any_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType none_input_type(const ElementWiseSignature& fields, std::uint64_t index);
InputPortType not_input_type(const NotFields& fields, std::uint64_t index);
// Output 0: Primitive Bool of the stored timing; another index "Not has no output at index {}".
PortType not_output_type(const NotFields& fields, std::uint64_t index);

// A Bool vector of `output`'s lanes; see `logic_try_fold`.
FoldResult all_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
FoldResult any_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
FoldResult none_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs);
// Exactly one input of Bool or F32, else it declines: one Bool, the negated truth of the first
// element (false for an empty input).
FoldResult not_try_fold(const NotFields& fields, std::vector<ElementVec> inputs);

void all_process(const IoView& io);
void any_process(const IoView& io);
void none_process(const IoView& io);
void not_process(const IoView& io);

}  // namespace tindra
