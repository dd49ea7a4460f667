// What `Rms` and `Peak` share: their ports, the measure walk over channels and the dispatch by
// width. A `Measure` has `name` and `template <T> static T of(ChannelRef<T>)` for a channel with
// frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/fatal.hpp"
#include "tindra/std/loops.hpp"
#include "tindra/std/operator.hpp"
#include "tindra/std/signature.hpp"

namespace tindra::detail {

[[noreturn, gnu::cold, gnu::noinline]] void fail_measure_output_channel(std::string_view name,
                                                                        std::uint64_t channel);

template <typename Measure>
InputPortType measure_input_type(const MeasureFields& fields, std::uint64_t index) {
    if (index != 0) fail_no_input(Measure::name, index);
    return {PortType::atom(optional_lanes_atom(fields.lanes, fields.element_type), Timing::Stream),
            std::nullopt, std::nullopt};
}

template <typename Measure>
PortType measure_output_type(const MeasureFields& fields, std::uint64_t index) {
    if (index != 0) fail_no_output(Measure::name, index);
    return PortType::atom(optional_lanes_atom(fields.lanes, fields.element_type), Timing::Uniform);
}

// Output channel c's first element = the measure of input channel c (+0.0 in a block without
// frames), over the shorter of the two channel walks.
template <typename Measure, Element T>
void measure_channels(const IoView& io) {
    const FrameRange in = io.inputs.frames;
    const DataRef input = io_input(io, 0).slice_frames(in.start, in.end);
    check_element_type(element_type_of<T>, data_ref_element_type(input).element());
    ChannelRefIter<T> sources = input.typed<T>().iter_channels();
    const DataMut output =
        io_output(io, 0).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
    ChannelMutIter<T> targets = output.iter_channels_mut<T>();
    const bool empty = in.start >= in.end;
    for (std::uint64_t c = 0;; ++c) {
        const std::optional<ChannelMut<T>> target = targets.next();
        if (!target) return;
        const std::optional<ChannelRef<T>> source = sources.next();
        if (!source) return;
        if (target->frame_count == 0) fail_measure_output_channel(Measure::name, c);
        (*target)[0] = empty ? T(0) : Measure::of(*source);
    }
}

// Output 0's element type picks `f32` or `f64`.
template <typename Measure>
void measure_process(const IoView& io, void (*f32)(const IoView&), void (*f64)(const IoView&)) {
    const PrimitiveType element = written_element_type(io_output(io, 0), io.outputs.frames);
    visit_float_type(element, Measure::name, [&](auto type) {
        using T = typename decltype(type)::type;
        if constexpr (std::is_same_v<T, float>) {
            f32(io);
        } else {
            f64(io);
        }
    });
}

}  // namespace tindra::detail
