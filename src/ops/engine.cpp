/*
 * Defines the helpers the engine header declares out of line: the note-event port layout, the
 * interim stop, the mono frame readers and the output accessors. Readers and output channels first
 * cut an input or output to the frame window that `IoView` gives for this run and only then take a
 * channel, so frame 0 of a reader or channel is the window's first frame. `FrameReader` is
 * instantiated here for float, double and int64, and `output_channel` for float and double. These
 * instantiations match the extern declarations in the header.
 */
#include "src/ops/engine.hpp"

#include "tindra/std/loops.hpp"

namespace kalvo::ops {

// The field order is kind, key, pitch, velocity, and event rows must push their values in this
// order.
PortType notes_port() {
    return PortType::structured(
        {AtomType::primitive(PrimitiveType::I32), AtomType::primitive(PrimitiveType::I64),
         AtomType::primitive(PrimitiveType::F32), AtomType::primitive(PrimitiveType::F32)});
}

void fail_interim() { support::fatal_message(interim_text); }

template <tindra::Element T>
FrameReader<T> FrameReader<T>::channel(const tindra::DataRef& value, std::uint64_t channel,
                                       std::uint64_t frames) {
    // A reader of `frames` frames reads indices 0..frames-1, so the channel needs at least
    // `frames` values unless exactly one stands for all of them. For example, 16 frames over 10
    // values reports index 15 against a count of 10.
    const tindra::ChannelRef<T> values = value.typed<T>().channel(channel);
    // One value stands for the block; otherwise every frame needs its own.
    if (values.frame_count != 1 && values.frame_count < frames) [[unlikely]]
        support::fatal_index(frames - 1, values.frame_count);
    // The reader keeps the channel's own count, so a count of 1 makes `operator[]` read `data[0]`
    // for every frame, whatever the stride.
    return FrameReader(values.data, values.frame_count, values.stride);
}

template <tindra::Element T>
FrameReader<T> FrameReader<T>::input(const IoView& io, std::uint64_t index, std::uint64_t frames) {
    // The slice is taken before the channel, so the length check in `channel` applies to the
    // windowed frames rather than to the whole buffer.
    const tindra::DataRef value =
        tindra::io_input(io, index).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
    return channel(value, 0, frames);
}

// These back the extern template declarations in the header, so users of the header link against
// these three element types.
template class FrameReader<float>;
template class FrameReader<double>;
template class FrameReader<std::int64_t>;

template <tindra::Element T>
tindra::ChannelMut<T> output_channel(const IoView& io, std::uint64_t index, std::uint64_t channel) {
    const tindra::DataMut value =
        tindra::io_output(io, index).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
    return value.channel_mut<T>(channel);
}

template tindra::ChannelMut<float> output_channel(const IoView&, std::uint64_t, std::uint64_t);
template tindra::ChannelMut<double> output_channel(const IoView&, std::uint64_t, std::uint64_t);

std::uint8_t& bool_output(const IoView& io, std::uint64_t index) {
    const tindra::ElementSliceMut value = tindra::io_output(io, index).scalar_mut();
    // The element type is checked as Bool before the data pointer is reinterpreted as one byte.
    tindra::check_element_type(PrimitiveType::Bool, value.element_type);
    return *static_cast<std::uint8_t*>(value.data);
}

std::span<float, 2> playhead_output(const IoView& io, std::uint64_t index) {
    const tindra::ElementSliceMut* lanes = tindra::io_output(io, index).uniform();
    // A null uniform (the output is not uniform) and any lane count other than 2 both stop here,
    // before the element type is checked. After that, the span covers exactly position and speed.
    if (lanes == nullptr || lanes->count != 2) [[unlikely]]
        support::fatal_message("a playhead output is uniform");
    tindra::check_element_type(PrimitiveType::F32, lanes->element_type);
    return std::span<float, 2>(static_cast<float*>(lanes->data), 2);
}

}  // namespace kalvo::ops
