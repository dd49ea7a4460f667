// The `Call` stage up to its suspension: the callee's inputs, its segment and the buffers it
// writes its outputs into, pre-filled from the output registers.
#include <algorithm>

#include "support/fatal.hpp"
#include "tindra/machine/stages.hpp"
#include "tindra/operator/allocator.hpp"

namespace tindra::detail {
namespace {

// Copies the value output register `reg` holds into the callee's fresh output buffer, unless the
// register is unwritten or was last written by this same `Call` (run again through a backward
// jump): those buffers start from zeros. A scalar fills a Uniform or one-channel Stream buffer;
// anything else is composed into it.
// Whether output register `reg` holds a value that pre-fills its buffer.
bool prefills(const ActiveFrame& frame, std::uint64_t reg, std::uint64_t index) {
    const std::optional<std::uint64_t> writer = frame.written_by(reg);
    return writer && *writer != index;
}

void prefill(const DataMut& buffer, const ActiveFrame& frame, std::uint64_t reg,
             std::uint64_t index) {
    if (!prefills(frame, reg, index)) return;
    const DataRef& value = frame.read_register(reg);
    const ElementSlice* values = value.uniform();
    if (values != nullptr && values->count == 1 && buffer.timing() != Timing::Event) {
        fill_from_scalar(buffer, *element_slice_scalar(*values));
        return;
    }
    compose_from(buffer, value);
}

// Whether the callee's `Return` writes every element of the output buffers: its segment is all
// of the frame's frames and no buffer is pre-filled. Their dense elements can then be left
// unfilled (event buffers always start empty).
bool callee_covers_outputs(const stage::Call& call, std::uint64_t outputs, const ActiveFrame& frame,
                           FrameRange segment, std::uint64_t index) {
    if (segment.start != 0 || segment.end != frame.frame_count) return false;
    for (std::uint64_t i = 0; i < outputs; ++i) {
        if (prefills(frame, call.outputs[i], index)) return false;
    }
    return true;
}

}  // namespace

std::expected<FrameCall, RunError> run_call(const stage::Call& call, FrameScope& scope,
                                            std::uint64_t index) {
    ActiveFrame& frame = scope.frame;
    support::BumpArena& arena = *scope.context.arena;
    auto inputs = support::ArenaList<DataRef>::with_capacity(arena, call.args.size());
    if (!inputs) [[unlikely]]
        return std::unexpected(arena_exhausted(inputs.error()));
    for (const Operand& arg : call.args) {
        auto value = scope.read(arg);
        if (!value) [[unlikely]]
            return std::unexpected(std::move(value.error()));
        inputs->push_within_capacity(*value);
    }
    auto offset = read_segment_operand(call.offset, "offset", frame, scope.context.params);
    if (!offset) [[unlikely]]
        return std::unexpected(std::move(offset.error()));
    auto length = read_segment_operand(call.length, "length", frame, scope.context.params);
    if (!length) [[unlikely]]
        return std::unexpected(std::move(length.error()));
    const std::uint64_t frames = frame.frame_count;
    if (*offset > frames || *length > frames - *offset) [[unlikely]]
        return std::unexpected(RunError::InvalidSegmentRange{*offset, *length, frames});

    const std::uint64_t outputs = std::min(call.outputs.size(), call.output_types.size());
    if (auto room = frame.scratch_outputs.reserve(arena, outputs); !room) [[unlikely]]
        return std::unexpected(arena_exhausted(room.error()));
    const FrameRange segment{*offset, *offset + *length};
    const bool unfilled = callee_covers_outputs(call, outputs, frame, segment, index);
    const Fill fill = unfilled ? Fill::Unfilled : Fill::Zeros;
    for (std::uint64_t i = 0; i < outputs; ++i) {
        if (!push_dense_buffer(frame.scratch_outputs, arena, call.output_types[i], frames, fill))
            [[unlikely]] {
            auto buffer =
                alloc_for_type(arena, call.output_types[i], frames, scope.event_capacity, fill);
            if (!buffer) [[unlikely]]
                return std::unexpected(std::move(buffer.error()));
            frame.scratch_outputs.push_within_capacity(*buffer);
        }
        if (!unfilled) prefill(frame.scratch_outputs.back(), frame, call.outputs[i], index);
    }
    return FrameCall{inputs->items(), call.callee, call.call_state_slot, segment, unfilled};
}

}  // namespace tindra::detail
