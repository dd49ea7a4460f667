/*
 * Reads a clip processor's body-distance input as either one mono value for the whole block or a
 * mono stream, and writes one value over a range of an output channel's frames.
 */
#include "src/ops/clip/clip_ports.hpp"

#include <algorithm>

#include "tindra/std/loops.hpp"

namespace kalvo::ops {
namespace {

[[noreturn, gnu::cold]] void fail_body_distance() {
    support::fatal_message("body_distance is a mono constant or stream");
}

}  // namespace

BodyDistance BodyDistance::input(const IoView& io) {
    const tindra::DataRef value =
        tindra::io_input(io, 0).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
    if (const tindra::ElementSlice* uniform = value.uniform()) {
        if (uniform->count != 1) fail_body_distance();
        const std::span<const float> values = uniform->typed<float>();
        // With stride 0 and the constant flag set, every frame reads this single value.
        return BodyDistance(values.data(), 1, 0, true);
    }
    const tindra::StreamRef* stream = value.stream();
    if (stream == nullptr || stream->shape.channels != 1) fail_body_distance();
    const tindra::ChannelRef<float> channel = value.typed<float>().channel(0);
    return BodyDistance(channel.data, channel.frame_count, channel.stride, false);
}

void fill_frames(const tindra::ChannelMut<float>& channel, std::uint64_t start, std::uint64_t end,
                 float value) {
    if (start >= end) return;
    // Because start is below end, bounding the last index bounds the whole range.
    support::check_index(end - 1, channel.frame_count);
    // Contiguous channels take std::fill; others go through the strided index.
    if (channel.stride == 1) {
        std::fill(channel.data + start, channel.data + end, value);
        return;
    }
    for (std::uint64_t k = start; k < end; ++k) channel[k] = value;
}

}  // namespace kalvo::ops
