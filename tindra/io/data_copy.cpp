// The whole-view copies: `extend_from`, `compose_from`, the stream and uniform copies and the
// fill from one scalar. None allocates.
#include <algorithm>
#include <cstring>

#include "support/fatal.hpp"
#include "tindra/io/data_ref.hpp"

namespace tindra {
namespace {

// Copies move raw bytes, so a type mismatch is fatal before any byte is written.
void check_copy_types(PrimitiveType dst, PrimitiveType source) {
    if (dst != source) [[unlikely]] {
        support::fatal("copy_from element type mismatch: dst {}, src {}", AtomType::primitive(dst),
                       AtomType::primitive(source));
    }
}

// Takes the first path that applies. A one-element source is broadcast through `fill`. Identical
// layouts whose frames times channels equal the destination count are copied in one `memmove`.
// Anything else is copied per channel over the overlapping channels and frames.
template <Element T>
void copy_stream(const StreamDataMut<T>& dst, const StreamDataRef<T>& source) {
    const StreamShape& to = dst.shape;
    const StreamShape& from = source.shape;
    const bool same_extent = to.channels == from.channels && to.frame_count == from.frame_count;
    // Example: a 2-channel, 4-frame source held in one element fills all 8 destination positions
    // with that element.
    if (same_extent && source.count == 1) {
        dst.fill(source.data[0]);
        return;
    }
    std::uint64_t covered = 0;
    // `covered` is frame count times channels, and overflow counts as not exact. A channel stride
    // need not match with at most one channel, nor a frame stride with at most one frame.
    const bool exact =
        !__builtin_mul_overflow(to.frame_count, to.channels, &covered) && covered == dst.count;
    if (same_extent && exact && (to.channel_stride == from.channel_stride || to.channels <= 1) &&
        (to.frame_stride == from.frame_stride || to.frame_count <= 1)) {
        support::check_eq(source.count, dst.count, "stream copy backing length");
        // `memmove` tolerates a source that overlaps the destination.
        if (dst.count != 0) std::memmove(dst.data, source.data, dst.count * sizeof(T));
        return;
    }
    // Only the overlap is copied. For example, a 2-channel, 4-frame source into a 1-channel,
    // 3-frame destination copies channel 0's first 3 frames and leaves everything else unchanged.
    const std::uint64_t channels = std::min(to.channels, from.channels);
    const std::uint64_t frames = std::min(to.frame_count, from.frame_count);
    if (frames == 0) return;
    for (std::uint64_t c = 0; c < channels; ++c) {
        // The source start goes through `read_channel_start` with the source count, while the
        // destination start is c times the channel stride.
        const ChannelRef<T> from_channel{source.data + read_channel_start(from, source.count, c),
                                         frames, from.frame_stride};
        const ChannelMut<T> to_channel{dst.data + c * to.channel_stride, frames, to.frame_stride};
        to_channel.copy_from(from_channel);
    }
}

// Stops unless the dense or atom-event `dst` holds elements of `value`'s type.
void check_fill_type(const DataMut& dst, const ScalarValue& value) {
    // This is the destination's element type, which must equal the scalar's type.
    const PrimitiveType type = data_mut_element_type(dst).element();
    if (type != value.element_type()) {
        support::fatal("fill element type mismatch: expected {}, got {}", AtomType::primitive(type),
                       AtomType::primitive(value.element_type()));
    }
}

// Writes `value` into every element of every channel at every frame of the dense `dst`.
void fill_dense(const DataMut& dst, const ScalarValue& value) {
    // The visitor receives the scalar's own C++ type. A monostate scalar writes nothing.
    value.visit([&](auto v) {
        using T = decltype(v);
        if constexpr (!std::is_same_v<T, std::monostate>) {
            // Streams fill through the shape, so strided or padded backings keep their unused
            // elements. Uniform values fill every element.
            if (const StreamMut* stream = dst.stream()) {
                StreamDataMut<T>{static_cast<T*>(stream->backing.data), stream->backing.count,
                                 stream->shape}
                    .fill(v);
            } else {
                const ElementSliceMut& values = *dst.uniform();
                std::fill_n(static_cast<T*>(values.data), values.count, v);
            }
        }
    });
}

}  // namespace

// Appends source events to `dst`. Only atom-to-atom and structured-to-structured pairs are
// accepted. Any other pair, including a non-event source, is fatal.
void extend_from(const DataMut& dst, const DataRef& source) {
    const EventRef* events = source.event();
    if (events != nullptr) {
        const EventDataMut* atom_dst = dst.atom_events();
        const EventDataRef* atom_source = events->atom();
        if (atom_dst != nullptr && atom_source != nullptr) {
            atom_dst->extend_from(*atom_source);
            return;
        }
        const StructuredEventMut* structured_dst = dst.structured_events();
        const StructuredEventRef* structured_source = events->structured();
        if (structured_dst != nullptr && structured_source != nullptr) {
            (void)structured_event_extend_from(*structured_dst, *structured_source);
            return;
        }
    }
    support::fatal("extend_from: structured/atom event mismatch");
}

// Timing equality is checked first. The branches then read `source` through the accessor of the
// same form as `dst`.
void compose_from(const DataMut& dst, const DataRef& source) {
    if (dst.timing() != source.timing()) {
        support::fatal("compose_from timing mismatch: dst {}, src {}", debug_name(dst.timing()),
                       debug_name(source.timing()));
    }
    if (const ElementSliceMut* values = dst.uniform()) {
        element_slice_copy_from(*values, *source.uniform());
    } else if (const StreamMut* stream = dst.stream()) {
        copy_from(*stream, *source.stream());
    } else {
        extend_from(dst, source);
    }
}

void copy_from(const StreamMut& dst, const StreamRef& source) {
    check_copy_types(dst.backing.element_type, source.backing.element_type);
    visit_element_type(dst.backing.element_type, [&]<typename T>(std::type_identity<T>) {
        // Unit streams hold only counts: nothing to copy.
        if constexpr (!std::is_void_v<T>) {
            copy_stream<T>(
                {static_cast<T*>(dst.backing.data), dst.backing.count, dst.shape},
                {static_cast<const T*>(source.backing.data), source.backing.count, source.shape});
        }
    });
}

// The lengths must match exactly: there is no broadcast for uniform values.
void element_slice_copy_from(const ElementSliceMut& dst, const ElementSlice& source) {
    check_copy_types(dst.element_type, source.element_type);
    support::check_eq(source.count, dst.count, "uniform copy length");
    // Example: 3 `f32` elements occupy 12 bytes. A zero count skips the move.
    const std::uint64_t bytes = dst.count * element_width(dst.element_type);
    if (bytes != 0) std::memmove(dst.data, source.data, bytes);
}

// Returns the value of a one-element slice, or unit for the unit type. Any other count, including
// 0, gives `nullopt`.
std::optional<ScalarValue> element_slice_scalar(const ElementSlice& values) {
    if (values.count != 1) return std::nullopt;
    return visit_element_type(values.element_type,
                              [&]<typename T>(std::type_identity<T>) -> ScalarValue {
                                  if constexpr (std::is_void_v<T>) {
                                      return ScalarValue::unit();
                                  } else {
                                      return ScalarValue::of(*static_cast<const T*>(values.data));
                                  }
                              });
}

void fill_from_scalar(const DataMut& dst, const ScalarValue& value) {
    // Structured events have no element type to compare; they have no fill either.
    if (dst.structured_events() != nullptr) support::fatal_message(guard_text::scalar_fill);
    check_fill_type(dst, value);
    const StreamMut* stream = dst.stream();
    // Atom events pass the type check above but are still refused.
    if (dst.atom_events() != nullptr) support::fatal_message(guard_text::scalar_fill);
    // Only single-channel streams take a scalar. Uniform values have no shape and are filled
    // element by element.
    if (stream != nullptr && stream->shape.channels != 1) {
        support::fatal(
            "compose_from channel mismatch: a scalar cannot fill a {}-channel stream; the compiler "
            "routes these edges through `to_stream`",
            stream->shape.channels);
    }
    fill_dense(dst, value);
}

// Unlike `fill_from_scalar`, this accepts multi-channel streams and writes the value into every
// channel. Any event timing is refused up front.
void fill_channels_from_scalar(const DataMut& dst, const ScalarValue& value) {
    if (dst.timing() == Timing::Event) support::fatal_message(guard_text::scalar_fill);
    check_fill_type(dst, value);
    fill_dense(dst, value);
}

}  // namespace tindra
