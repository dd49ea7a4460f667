/*
 * Implements the Latch operator. latch_process checks the state and dispatches on the held element
 * type to latch_block. On the first qualifying block, latch_block samples the value input through
 * take; from then on it only writes the held lanes into every frame of each output channel. Until
 * a Stream latch has latched, a block without frames copies the Uniform initial instead. The port
 * types, state signature and constant fold are built from the same fields, and the fold declines
 * unless value and initial are equal, so folding never changes what the kernel would show.
 */
#include "tindra/std/state/latch.hpp"

#include <cstring>
#include <string_view>
#include <type_traits>

#include "support/fatal.hpp"
#include "support/hash.hpp"
#include "tindra/std/loops.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

// Passed to fail_no_input and fail_no_output, so the port stops read "Latch has no input at index
// 1" and the like.
constexpr std::string_view latch_name = "Latch";

// Every port of a latch, input or output, uses this one atom, so value, initial and output always
// agree on element type and lane count.
AtomType latch_atom(const LatchFields& fields) {
    return optional_lanes_atom(fields.lanes, fields.element_type);
}

// The element type of `value` must be T ("expected {}, got {}"), and the value dense.
template <Element T>
void check_dense_of(const DataRef& value) {
    // Checked before any cast to Stored<T>, so a mismatched input stops with the type text rather
    // than being read as the wrong type.
    check_element_type(element_type_of<T>, data_ref_element_type(value).element());
    // Event data has no channels to iterate, so it stops here before iter_channels or stream() is
    // touched.
    if (value.event() != nullptr) support::fatal_message(guard_text::channels);
}

// Every frame of each output channel c set to values[c], over the shorter of the two.
template <Element T, typename Value>
void fill_channels(const DataMut& out, std::uint64_t count, Value&& value_of) {
    // Writes stop early when the output has fewer channels than count; output channels beyond
    // count are left untouched.
    ChannelMutIter<T> channels = out.iter_channels_mut<T>();
    for (std::uint64_t c = 0; c < count; ++c) {
        const std::optional<ChannelMut<T>> channel = channels.next();
        if (!channel) return;
        const Stored<T> value = value_of(c);
        auto* data = reinterpret_cast<Stored<T>*>(channel->data);
        // Stride-based indexing lets the same loop fill interleaved and planar layouts.
        for (std::uint64_t f = 0; f < channel->frame_count; ++f) data[f * channel->stride] = value;
    }
}

// The initial's channel c into output channel c, each initial channel with a first element.
template <Element T>
void write_initial(const DataMut& out, const DataRef& initial) {
    // Called only in blocks without frames, so only the first element of each initial channel is
    // read.
    check_dense_of<T>(initial);
    ChannelRefIter<T> from = initial.typed<T>().iter_channels();
    ChannelMutIter<T> channels = out.iter_channels_mut<T>();
    while (const std::optional<ChannelMut<T>> channel = channels.next()) {
        const std::optional<ChannelRef<T>> source = from.next();
        // Output channels past the last initial channel keep whatever they held.
        if (!source) return;
        // A source channel with no frames has no first element to copy; writing nothing would
        // leave the output unset.
        if (source->frame_count == 0)
            support::fatal("a uniform initial holds one frame per channel");
        const Stored<T> value = *reinterpret_cast<const Stored<T>*>(source->data);
        auto* data = reinterpret_cast<Stored<T>*>(channel->data);
        for (std::uint64_t f = 0; f < channel->frame_count; ++f) data[f * channel->stride] = value;
    }
}

// Samples `value` into `held`: a Uniform's lanes pairwise, a Stream's frame 0 of each channel.
template <Element T>
void take(LatchState& latch, const DataRef& value) {
    check_dense_of<T>(value);
    // held has exactly lanes elements, fixed when the state was made, so both branches clamp to
    // lanes.
    auto* held = reinterpret_cast<Stored<T>*>(latch.held.data_mut());
    const std::uint64_t lanes = latch.held.length();
    // Uniform: lane c of the value becomes held[c]; extra value lanes are ignored and missing ones
    // keep their old or zeroed contents.
    if (const ElementSlice* values = value.uniform()) {
        const auto* from = static_cast<const Stored<T>*>(values->data);
        for (std::uint64_t c = 0; c < std::min(lanes, values->count); ++c) held[c] = from[c];
    } else {
        const StreamRef& stream = *value.stream();
        // A Stream with channels but no frames has no frame 0 to sample; with zero channels
        // nothing is copied, yet has_value still becomes true.
        if (stream.shape.frame_count == 0 && stream.shape.channels != 0) {
            support::fatal("a non-empty input holds frame 0");
        }
        // Frame 0 of channel c sits at c * channel_stride; with two interleaved lanes, values {1,
        // 10, 2, 20} latch as {1, 10}.
        const auto* from = static_cast<const Stored<T>*>(stream.backing.data);
        const std::uint64_t channels = std::min<std::uint64_t>(lanes, stream.shape.channels);
        for (std::uint64_t c = 0; c < channels; ++c)
            held[c] = from[c * stream.shape.channel_stride];
    }
    latch.has_value = true;
}

template <Element T>
void latch_block(LatchState& latch, bool stream_input, const IoView& io) {
    // The input is sliced even when latched, but once has_value is set it is never type-checked or
    // read.
    const FrameRange in = io.inputs.frames;
    const DataRef value = io_input(io, 0).slice_frames(in.start, in.end);
    const DataMut out =
        io_output(io, 0).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
    if (!latch.has_value) {
        // Only a Stream latch waits: a Uniform value latches even in a block of zero frames, while
        // a Stream value needs at least one frame to have a frame 0.
        if (stream_input && in.end <= in.start) {
            // The initial is written but not taken, so has_value stays false and the next empty
            // block shows that block's initial.
            write_initial<T>(out, io_input(io, 1).slice_frames(in.start, in.end));
            return;
        }
        take<T>(latch, value);
    }
    const auto* held = reinterpret_cast<const Stored<T>*>(latch.held.data());
    // Reached both right after take and on every later block, so the block that latches already
    // outputs the new value.
    fill_channels<T>(out, latch.held.length(), [&](std::uint64_t c) { return held[c]; });
}

// Two constants equal as the kernel would show them: bytes for Bool and the integers, `==` for
// the floats.
bool latch_equal(const ElementVec& a, const ElementVec& b) {
    // Lengths are compared first so the loops and memcmp below never read past the shorter vector.
    if (a.element_type() != b.element_type() || a.length() != b.length()) return false;
    return visit_element_type(a.element_type(), [&](auto type) {
        using T = typename decltype(type)::type;
        if constexpr (std::is_void_v<T>) {
            // Unit values carry no data, so two Unit vectors of equal length always match.
            return true;
        } else if constexpr (std::is_floating_point_v<T>) {
            const std::span<const T> x = a.values<T>();
            const std::span<const T> y = b.values<T>();
            for (std::uint64_t i = 0; i < x.size(); ++i) {
                // Float comparison follows ==: NaN never matches itself, and −0.0 matches +0.0.
                if (!(x[i] == y[i])) return false;
            }
            return true;
        } else {
            // The length check keeps memcmp from being called for zero bytes.
            return a.length() == 0 || std::memcmp(a.data(), b.data(), a.length() * sizeof(T)) == 0;
        }
    });
}

}  // namespace

StateTypeId latch_state_type_id() { return state_type_id<LatchState>(); }

void latch_state_reset(LatchState& state) { state.reset(); }

StateSignature latch_state_signature(const proc::Latch& processor) {
    std::uint8_t bytes[10];
    // The uint8 code is widened to 8 bytes, so the hash input is the code followed by seven zero
    // bytes.
    const std::uint64_t code = static_cast<std::uint8_t>(processor.element_type);
    const std::uint16_t lanes = processor.lanes;
    std::memcpy(bytes, &code, 8);  // little-endian target
    std::memcpy(bytes + 8, &lanes, 2);
    // stream_input is not hashed, so Uniform and Stream latches of the same element type and lanes
    // share a signature.
    return {latch_state_type_id(), support::siphash13(support::SipKey{}, bytes, sizeof bytes)};
}

std::unique_ptr<OperatorState> latch_new_state(const proc::Latch& processor) {
    // Unit is rejected here so latch_process can treat Unit as unreachable.
    if (processor.element_type == PrimitiveType::Unit) {
        support::fatal("Latch cannot have a Unit element type");
    }
    // held starts zeroed with processor.lanes elements; has_value starts false.
    return std::make_unique<LatchState>(
        element_vec_zeroed(AtomType::primitive(processor.element_type), processor.lanes));
}

InputPortType latch_input_type(const LatchFields& fields, std::uint64_t index) {
    if (index == 0) {
        const Timing timing = fields.stream_input ? Timing::Stream : Timing::Uniform;
        return {PortType::atom(latch_atom(fields), timing), std::nullopt, std::nullopt};
    }
    // The initial port exists only for a Stream value, so a Uniform latch has a single input.
    if (index == 1 && fields.stream_input) {
        return {PortType::atom(latch_atom(fields), Timing::Uniform), std::nullopt, std::nullopt};
    }
    fail_no_input(latch_name, index);
}

PortType latch_output_type(const LatchFields& fields, std::uint64_t index) {
    if (index != 0) fail_no_output(latch_name, index);
    return PortType::atom(latch_atom(fields), Timing::Uniform);
}

FoldResult latch_try_fold(const LatchFields& fields, std::vector<ElementVec> inputs) {
    // One input for a Uniform latch and two for a Stream latch; any other count declines.
    if (inputs.size() != (fields.stream_input ? 2u : 1u)) return std::nullopt;
    // An absent lanes field means a single element, matching the Primitive atom.
    const std::uint64_t lanes = fields.lanes.value_or(1);
    for (const ElementVec& input : inputs) {
        if (input.element_type() != fields.element_type || input.length() != lanes) {
            return std::nullopt;
        }
    }
    // A fold must match the kernel, which may show the initial before latching, so the two must be
    // equal. The result is the value input, so inputs −0.0 and +0.0 fold to −0.0.
    if (fields.stream_input && !latch_equal(inputs[0], inputs[1])) return std::nullopt;
    return one_result(std::move(inputs[0]));
}

std::expected<void, RunError> latch_process(bool stream_input, const IoView& io,
                                            OperatorState* state) {
    // The state pointer and its type id are checked before the static_cast below, so a foreign
    // state never reaches it.
    if (state == nullptr) support::fatal("Latch requires state");
    if (state->type_id() != latch_state_type_id()) support::fatal("Latch state must be LatchState");
    LatchState& latch = static_cast<LatchState&>(*state);
    // Dispatch uses the held vector's element type, not the processor's fields, so each Stored<T>
    // cast matches the buffer it reads.
    visit_element_type(latch.held.element_type(), [&](auto type) {
        using T = typename decltype(type)::type;
        if constexpr (std::is_void_v<T>) {
            support::fatal(
                "internal error: entered unreachable code: Latch rejects Unit at construction");
        } else {
            latch_block<T>(latch, stream_input, io);
        }
    });
    return {};
}

}  // namespace tindra
