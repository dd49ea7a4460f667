// `SpliceAt`: per lane, the frames before the splice point from input 0 (the head) and the
// frames from it on from input 1 (the tail), the splice point i coming from input 2 and clamped
// into [0, n] for a block of n frames. Input 2 is a Uniform of I32, one value per lane when
// `per_lane_index` is set and the atom is a Vector, else one value for every lane; the output is
// always a Stream. The kernel takes its element type (Bool, I32, I64, F32 or F64) from its
// processor.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "tindra/data_type/port_type.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/fold.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// Past the ports "SpliceAt has no input at index {}" and "SpliceAt has no output at index {}".
InputPortType splice_at_input_type(const SpliceAtFields& fields, std::uint64_t index);
PortType splice_at_output_type(const SpliceAtFields& fields, std::uint64_t index);

// Folds only where no lane's value depends on the frame: per lane, an I32 index of at most 0
// gives the tail, a greater one needs head and tail of the same bits. Declines for other than
// three inputs, no lanes, an index not of I32, or a constant too short for a lane.
FoldResult splice_at_try_fold(const SpliceAtFields& fields, std::vector<ElementVec> inputs);

std::expected<void, RunError> splice_at_process(PrimitiveType element_type, const IoView& io);

// The copy step of one element type: fills the m frames of `dst` from lane `lane` of `source`
// starting at source frame `start`. A Uniform source's element `lane` (or its only element)
// fills them all; a Stream's channel `lane` (or its only channel) gives frames
// [start, start + m), which must exist ("assertion failed: start <= end && end <=
// self.frame_count"); events stop with the channels guard.
void splice_copy_frames_bool(ChannelMut<bool> dst, const DataRef& source, std::uint64_t lane,
                             std::uint64_t start);
void splice_copy_frames_i32(ChannelMut<std::int32_t> dst, const DataRef& source,
                            std::uint64_t lane, std::uint64_t start);
void splice_copy_frames_i64(ChannelMut<std::int64_t> dst, const DataRef& source,
                            std::uint64_t lane, std::uint64_t start);
void splice_copy_frames_f32(ChannelMut<float> dst, const DataRef& source, std::uint64_t lane,
                            std::uint64_t start);
void splice_copy_frames_f64(ChannelMut<double> dst, const DataRef& source, std::uint64_t lane,
                            std::uint64_t start);

}  // namespace tindra
