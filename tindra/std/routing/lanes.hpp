// Lane routing: `Merge` gathers N scalar ports into the lanes of one vector port, `Split`
// spreads the lanes of one vector port over N scalar ports, `Channel` picks one lane. N is the
// stored `lanes`, 1 when absent; the vector atom is the Vector of `element_type` with `lanes`
// lanes when present (even 1), its Primitive when absent; the scalar atom is the Primitive. Every
// port has the stored `timing` and declares no facts.
//
// The kernels copy channel views, a one-element source filling its whole destination channel;
// event inputs are pushed lane by lane into one-lane event outputs. They accept Bool, I32, I64,
// F32 and F64.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "tindra/data_type/port_type.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/fold.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// Past the ports "Merge has no input at index {}" and its twins.
InputPortType merge_input_type(const LaneRoutingFields& fields, std::uint64_t index);
PortType merge_output_type(const LaneRoutingFields& fields, std::uint64_t index);
InputPortType split_input_type(const LaneRoutingFields& fields, std::uint64_t index);
PortType split_output_type(const LaneRoutingFields& fields, std::uint64_t index);
InputPortType channel_input_type(const ChannelFields& fields, std::uint64_t index);
PortType channel_output_type(const ChannelFields& fields, std::uint64_t index);

// The inputs joined in order when each holds exactly one element; declines otherwise, and when
// they cannot be joined (no inputs, mixed element types). The fields are not read.
FoldResult merge_try_fold(const LaneRoutingFields& fields, std::vector<ElementVec> inputs);
// Exactly one input: one element is the result whatever `index` is (more lenient than the
// kernel, which meets such an input only widened); otherwise `lanes` must be present, equal the
// input's length and exceed `index`, and the result is the element at `index`.
FoldResult channel_try_fold(const ChannelFields& fields, std::vector<ElementVec> inputs);

// Output channel k from channel 0 of input k, while both last.
std::expected<void, RunError> merge_process(const IoView& io);
// Output k from input channel k, or lane k of every input event.
std::expected<void, RunError> split_process(const IoView& io);
// Output 0 from input channel `index`, or lane `index` of every input event.
std::expected<void, RunError> channel_process(std::uint64_t index, const IoView& io);

}  // namespace tindra
