// `Constant`: a Stream of the Primitive atom of its stored value's element type, every element
// the value's bits. It has no inputs and never folds (the dispatch declines for it).
#pragma once

#include <cstdint>
#include <expected>

#include "tindra/data_type/port_type.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// Every index stops with "Constant has no input at index {}".
[[noreturn]] InputPortType constant_input_type(const ConstantFields& fields, std::uint64_t index);
// Index 0; any other "Constant has no output at index {}".
PortType constant_output_type(const ConstantFields& fields, std::uint64_t index);

// Writes `value` into every element of output 0's flat run over the output range. A Unit value
// stops with "internal error: entered unreachable code: Constant cannot have a Unit value".
std::expected<void, RunError> constant_process(const ScalarValue& value, const IoView& io);

}  // namespace tindra
