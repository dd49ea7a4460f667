// `Rms` and `Peak`: one value per channel and block of a Stream input, as a Uniform output of the
// same atom (`element_type` F32 or F64, Primitive without `lanes`, else a Vector of `lanes`).
// `Rms` is sqrt(s / n) with s the sum of x·x from −0.0 in frame order, in the element's
// precision (a NaN or an infinity propagates; a Uniform x gives sqrt(x·x)); `Peak` is the
// largest |x| from +0.0, NaN elements skipped. A block without frames gives +0.0 for both.
// Neither folds; both keep nothing between blocks.
#pragma once

#include <cstdint>
#include <expected>

#include "tindra/data_type/port_type.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// Input 0 Stream, output 0 Uniform; past the ports "Rms has no input at index {}" and the like.
InputPortType rms_input_type(const MeasureFields& fields, std::uint64_t index);
PortType rms_output_type(const MeasureFields& fields, std::uint64_t index);
InputPortType peak_input_type(const MeasureFields& fields, std::uint64_t index);
PortType peak_output_type(const MeasureFields& fields, std::uint64_t index);

// The element type from output 0's read view picks the measure; another than F32 or F64 stops
// with "internal error: entered unreachable code: Rms only supports F32/F64, got {}" (or Peak).
std::expected<void, RunError> rms_process(const IoView& io);
std::expected<void, RunError> peak_process(const IoView& io);

// One block of one width: input 0 of that element type over the input frame range, walked
// channel by channel with output 0's channels, each output channel's first element set. An
// output channel without an element stops with "Rms has no element to write in output channel
// {}" (or Peak).
void rms_channel_f32(const IoView& io);
void rms_channel_f64(const IoView& io);
void peak_channel_f32(const IoView& io);
void peak_channel_f64(const IoView& io);

}  // namespace tindra
