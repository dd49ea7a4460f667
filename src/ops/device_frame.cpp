/*
 * Implements steps 2 and 3 of the device frame. device_audio cuts output 0 and input 0 to their
 * windows and builds a writer and a strided reader for each channel. device_param turns a
 * parameter input into a reader with stride 0 for a constant, or a stride for per-frame values.
 * Both use check_frames to stop fatally when per-frame data is shorter than the block. Only the
 * float and double forms of device_param are emitted.
 */
#include "src/ops/device_frame.hpp"

#include <variant>

#include "tindra/std/loops.hpp"

namespace kalvo::ops {
namespace {

// Every per-frame value must be there: reading past the block's values is an index violation.
void check_frames(std::uint64_t held, std::uint64_t frames) {
    // When held < frames, frames is at least 1, so frames − 1 cannot wrap and names the first
    // index with no value.
    if (held < frames) [[unlikely]]
        support::fatal_index(frames - 1, held);
}

}  // namespace

DeviceAudio device_audio(const IoView& io, const DeviceTexts& texts) {
    const tindra::DataMut output =
        tindra::io_output(io, 0).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
    DeviceAudio audio;
    audio.channels = tindra::data_mut_channel_count(output);
    const tindra::StreamMut* stream = output.stream();
    if (stream == nullptr) [[unlikely]]
        support::fatal_message(texts.not_stream);
    // A device keeps two channels at most.
    if (audio.channels > 2) [[unlikely]]
        support::fatal_index(2, 2);
    audio.frames = stream->shape.frame_count;
    for (std::uint16_t c = 0; c < audio.channels; ++c) audio.out[c] = output.channel_mut<float>(c);

    const tindra::DataRef input =
        tindra::io_input(io, 0).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
    tindra::input_channels(std::span<const tindra::DataRef>(&input, 1), 0);
    const tindra::TypedDataRef<float> samples = input.typed<float>();
    for (std::uint16_t c = 0; c < audio.channels; ++c) {
        const tindra::ChannelRef<float> channel = samples.channel(c);
        // A one-frame input channel is read with stride 0, so its one sample serves every frame
        // and needs no length check.
        if (channel.frame_count == 1) {
            audio.in[c] = Samples{channel.data, 0};
            continue;
        }
        check_frames(channel.frame_count, audio.frames);
        audio.in[c] = Samples{channel.data, channel.stride};
    }
    return audio;
}

template <tindra::Element T>
DeviceParam<T> device_param(const IoView& io, std::uint64_t index, std::uint64_t frames) {
    const tindra::DataRef value =
        tindra::io_input(io, index).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
    const tindra::Piecewise<T> piece = value.as_piecewise<T>();
    // A uniform value reads its lanes directly. A single T means a constant (stride 0), and
    // anything else is read one lane per frame (stride 1) after a length check.
    if (const tindra::ElementSlice* lanes = value.uniform()) {
        const T* data = static_cast<const T*>(lanes->data);
        if (std::holds_alternative<T>(piece)) return DeviceParam<T>(data, 0);
        check_frames(lanes->count, frames);
        return DeviceParam<T>(data, 1);
    }
    // A stream value reads its channel 0 only, with that channel's own stride.
    const tindra::ChannelRef<T> lane = value.typed<T>().channel(0);
    if (std::holds_alternative<T>(piece)) return DeviceParam<T>(lane.data, 0);
    check_frames(lane.frame_count, frames);
    return DeviceParam<T>(lane.data, lane.stride);
}

template DeviceParam<float> device_param(const IoView&, std::uint64_t, std::uint64_t);
template DeviceParam<double> device_param(const IoView&, std::uint64_t, std::uint64_t);

}  // namespace kalvo::ops
