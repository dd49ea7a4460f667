// The whole-value views through which every value of a block travels:
//   DataRef (read):  Uniform (an ElementSlice, one value per channel), Stream (an ElementSlice
//                    backing and a StreamShape), Event (atom or structured events, `EventRef`);
//   DataMut (write): atom events, structured events, Uniform, Stream.
// With them: the conversions from write to read (`as_ref`, `into_ref`, `as_ref_slice_frames`),
// frame slicing, the typed forms that kernels work on (`typed<T>`, `channel_mut<T>`,
// `iter_channels_mut<T>`, the flat writable slice), the single-value and piecewise accessors, the
// whole-view queries and copies, and the port queries with which a caller compares the host's
// values with a pipeline's ports. Views own and allocate nothing; every operation here works in
// place and is allocation-free.
//
// Accessors applied outside their family of timings stop with a "typecheck-unreachable: " text;
// a view asked for an element type it does not hold stops with "expected {}, got {}".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/data_type/timing.hpp"
#include "tindra/io/element_slice.hpp"
#include "tindra/io/event_data_mut.hpp"
#include "tindra/io/event_data_ref.hpp"
#include "tindra/io/stream_data_ref.hpp"
#include "tindra/io/stream_data_shape.hpp"
#include "tindra/io/structured_event_mut.hpp"
#include "tindra/io/structured_event_ref.hpp"

namespace tindra {

// The Stream case of a read view: the backing and where the elements lie in it.
struct StreamRef {
    ElementSlice backing;
    StreamShape shape;
};

struct StreamMut {
    ElementSliceMut backing;
    StreamShape shape;
};

// The shape of a value without its element type: what `data_ref_shape` reports and what the run
// allocator allocates.
struct UniformShape {
    std::uint16_t channels = 0;
    friend bool operator==(const UniformShape&, const UniformShape&) = default;
};

struct EventShape {
    bool structured = false;
    std::uint16_t lanes = 0;  // an atom event's payload width; a structured event's field count
    std::uint64_t capacity = 0;
    friend bool operator==(const EventShape&, const EventShape&) = default;
};

using DataShape = std::variant<UniformShape, StreamShape, EventShape>;

// A dense value of element type T as one piece: one value that stands for every channel and
// frame (its backing holds exactly one element), or its backing in order.
template <Element T>
using Piecewise = std::variant<T, std::span<const T>>;
template <Element T>
using PiecewiseMut = std::variant<T*, std::span<T>>;

namespace detail {

// The typed form of one case of a read or write view: dense data or atom events of element
// type T; a structured event stops with the single-element-type guard.
template <typename Typed, typename View>
Typed typed_case(const View& view) {
    using T = typename Typed::Value;
    if constexpr (std::is_same_v<View, ElementSlice> || std::is_same_v<View, ElementSliceMut>) {
        return view.template typed<T>();
    } else if constexpr (std::is_same_v<View, StreamRef> || std::is_same_v<View, StreamMut>) {
        return typename Typed::Stream{view.backing.template typed<T>().data(), view.backing.count,
                                      view.shape};
    } else if constexpr (std::is_same_v<View, EventRef>) {
        if (const EventDataRef* atom = view.atom()) return Typed::Event::of(*atom);
        support::fatal_message(guard_text::single_element_type);
    } else if constexpr (std::is_same_v<View, EventDataMut>) {
        return Typed::Event::of(view);
    } else {
        support::fatal_message(guard_text::single_element_type);
    }
}

// The one-element piece of a dense backing, or the backing.
template <typename Piece, typename Slice>
Piece piece_of(const Slice& values) {
    using Run = std::variant_alternative_t<1, Piece>;
    const Run run = values.template typed<typename Run::value_type>();
    if (run.size() == 1) {
        if constexpr (std::is_pointer_v<std::variant_alternative_t<0, Piece>>) {
            return run.data();
        } else {
            return run[0];
        }
    }
    return run;
}

}  // namespace detail

class DataRef {
public:
    DataRef(ElementSlice uniform) : cases_(uniform) {}
    DataRef(StreamRef stream) : cases_(stream) {}
    DataRef(EventRef events) : cases_(events) {}
    DataRef(EventDataRef events) : cases_(EventRef(events)) {}
    DataRef(StructuredEventRef events) : cases_(EventRef(events)) {}

    Timing timing() const { return static_cast<Timing>(cases_.index()); }
    const ElementSlice* uniform() const { return std::get_if<ElementSlice>(&cases_); }
    const StreamRef* stream() const { return std::get_if<StreamRef>(&cases_); }
    const EventRef* event() const { return std::get_if<EventRef>(&cases_); }
    const EventDataRef* atom_events() const {
        const EventRef* events = event();
        return events != nullptr ? events->atom() : nullptr;
    }
    const StructuredEventRef* structured_events() const {
        const EventRef* events = event();
        return events != nullptr ? events->structured() : nullptr;
    }

    template <typename F>
    decltype(auto) visit(F&& f) const {
        return std::visit(std::forward<F>(f), cases_);
    }

    // Frames [start, end) of the view: Uniform data unchanged (it has no frame axis); Stream
    // data checked, then narrowed to exactly the span of those frames; events by their offsets.
    DataRef slice_frames(std::uint64_t start, std::uint64_t end) const;

    // The view as T: dense data or atom events whose element type is T.
    template <Element T>
    TypedDataRef<T> typed() const {
        return std::visit(
            [](const auto& view) { return detail::typed_case<TypedDataRef<T>>(view); }, cases_);
    }

    // The value of a one-channel Uniform value. Stops with "DataRef is not a scalar" for Stream
    // and event values, with the single-channel text for other channel counts.
    ScalarValue scalar() const;

    // A dense value as a piece. Stops with the piecewise guard for events, then with "expected
    // {}, got {}" for another element type.
    template <Element T>
    Piecewise<T> as_piecewise() const {
        return detail::piece_of<Piecewise<T>>(dense_slice(guard_text::piecewise));
    }

private:
    // The elements of a dense value (a Stream's backing); events stop with `guard`.
    const ElementSlice& dense_slice(std::string_view guard) const;

    std::variant<ElementSlice, StreamRef, EventRef> cases_;
};

class DataMut {
public:
    DataMut(EventDataMut events) : cases_(events) {}
    DataMut(StructuredEventMut events) : cases_(events) {}
    DataMut(ElementSliceMut uniform) : cases_(uniform) {}
    DataMut(StreamMut stream) : cases_(stream) {}

    Timing timing() const {
        return cases_.index() < 2 ? Timing::Event : static_cast<Timing>(cases_.index() - 2);
    }
    const EventDataMut* atom_events() const { return std::get_if<EventDataMut>(&cases_); }
    const StructuredEventMut* structured_events() const {
        return std::get_if<StructuredEventMut>(&cases_);
    }
    const ElementSliceMut* uniform() const { return std::get_if<ElementSliceMut>(&cases_); }
    const StreamMut* stream() const { return std::get_if<StreamMut>(&cases_); }

    template <typename F>
    decltype(auto) visit(F&& f) const {
        return std::visit(std::forward<F>(f), cases_);
    }

    // A view over the same buffers narrowed to frames [start, end): dense data as
    // `DataRef::slice_frames`; events keep their buffer and narrow their frame window.
    DataMut slice_frames(std::uint64_t start, std::uint64_t end) const;

    // The written value read over frames [start, end), without copying. Atom events must be
    // sealed already; structured events stop with "structured-event slice_frames needs an owned
    // ref; use into_ref".
    DataRef as_ref_slice_frames(std::uint64_t start, std::uint64_t end) const;

    // The read view of the same memory, without sealing. Unsealed atom events stop with "as_ref
    // requires sorted state; …", structured events with "structured-event as_ref needs an owned
    // ref; use into_ref".
    DataRef as_ref() const;
    // Seals events, then the read view.
    DataRef into_ref() const;
    // Seals atom or structured events in place; nothing for dense data.
    void seal_events() const;

    // All elements of a dense value as one run of T, in backing order (for a stream the whole
    // backing, with any elements between strided channels).
    template <Element T>
    std::span<T> flat_slice() const {
        return dense_slice(guard_text::flat_mut_slice).typed<T>();
    }

    template <Element T>
    TypedDataMut<T> typed() const {
        return std::visit(
            [](const auto& view) { return detail::typed_case<TypedDataMut<T>>(view); }, cases_);
    }

    // Channel `index` for writing: a uniform value as one frame, or a stream channel tested
    // against its backing.
    template <Element T>
    ChannelMut<T> channel_mut(std::uint64_t index) const {
        const ElementSliceMut& slice = channel_slice(element_type_of<T>);
        T* data = static_cast<T*>(slice.data);
        const StreamMut* s = stream();
        if (s == nullptr) {
            support::check_index(index, slice.count);
            return {data + index, 1, 1};
        }
        check_channel_index(index, s->shape.channels, "channel_mut");
        if (s->shape.frame_count == 0) return {data, 0, s->shape.frame_stride};
        return {data + write_channel_start(s->shape, slice.count, index), s->shape.frame_count,
                s->shape.frame_stride};
    }

    // The channels in order, without tests against the backing.
    template <Element T>
    ChannelMutIter<T> iter_channels_mut() const {
        const ElementSliceMut& slice = channel_slice(element_type_of<T>);
        T* data = static_cast<T*>(slice.data);
        if (const StreamMut* s = stream()) {
            return ChannelMutIter<T>::stream(data, slice.count, s->shape);
        }
        return ChannelMutIter<T>::uniform(data, slice.count);
    }

    // The single writable value (a one-element slice) of a one-channel Uniform value. Stops with
    // "DataMut is not a scalar" for other cases, with the single-channel text otherwise.
    ElementSliceMut scalar_mut() const;
    ElementSliceMut into_scalar() const;

    // A dense value as a writable piece: its one element, or its backing.
    template <Element T>
    PiecewiseMut<T> as_piecewise_mut() const {
        return detail::piece_of<PiecewiseMut<T>>(dense_slice(guard_text::piecewise));
    }
    template <Element T>
    PiecewiseMut<T> into_piecewise_mut() const {
        return as_piecewise_mut<T>();
    }

private:
    // The elements of a dense value; event data stops with the timing guard `guard`.
    const ElementSliceMut& dense_slice(std::string_view guard) const;
    // The elements of a dense value of element type `type`, for channel access.
    const ElementSliceMut& channel_slice(PrimitiveType type) const;
    // The single value of `scalar_mut` and `into_scalar`; `single_channel` is the caller's text
    // for a channel count other than 1.
    ElementSliceMut single_value(std::string_view single_channel) const;

    std::variant<EventDataMut, StructuredEventMut, ElementSliceMut, StreamMut> cases_;
};

static_assert(std::is_trivially_copyable_v<DataRef> && std::is_trivially_copyable_v<DataMut>);

// ---- whole-view queries ----------------------------------------------------------------------

// `Primitive`(element type) of dense data or atom events; a structured event stops with
// "typecheck-unreachable: a structured event has no single element type".
AtomType data_ref_element_type(const DataRef& value);
AtomType data_mut_element_type(const DataMut& value);
// The element type of atom events as a Primitive atom, as the extend_from messages print it.
AtomType event_ref_element_type(const EventDataRef& events);
AtomType event_mut_element_type(const EventDataMut& events);

// Uniform {channels}, Stream {its shape}, Event {structured, lanes or field count, capacity}.
DataShape data_ref_shape(const DataRef& value);

// The channel count of dense data; events stop with the channels guard.
std::uint16_t data_mut_channel_count(const DataMut& value);

// The atom type of field `index` of an event value: `Primitive` for one lane, else `Vector`.
// Stops with "field {} out of range for an event of arity {}", or the event-field guard for
// dense data.
AtomType data_mut_field_type(const DataMut& value, std::uint64_t index);

// ---- whole-view copies ----------------------------------------------------------------------

// Appends the events of `source` to the event buffer `dst`: structured into structured (the
// result of `structured_event_extend_from` is dropped), atom into atom; one of each stops with
// "extend_from: structured/atom event mismatch".
void extend_from(const DataMut& dst, const DataRef& source);

// Copies `source` into `dst` of the same timing (stops with "compose_from timing mismatch: dst
// {}, src {}", timings by name): Uniform values, Stream data or events.
void compose_from(const DataMut& dst, const DataRef& source);

// Copies strided stream data (element types equal, else "copy_from element type mismatch: dst
// {}, src {}"): a one-element source of the same channel and frame counts is broadcast; equal
// layouts over a destination backing of exactly channels × frames are copied in one piece;
// otherwise channel by channel over min(channels) × min(frames).
void copy_from(const StreamMut& dst, const StreamRef& source);

// Copies uniform values; the element types and the lengths must be equal.
void element_slice_copy_from(const ElementSliceMut& dst, const ElementSlice& source);

// The one element of a one-element slice; none for any other length.
std::optional<ScalarValue> element_slice_scalar(const ElementSlice& values);

// Fills a dense value with one scalar: every uniform value, or every frame of a one-channel
// stream. Stops with "fill element type mismatch: expected {}, got {}", with the channel text for
// streams of another channel count, and with the scalar-fill guard for events.
void fill_from_scalar(const DataMut& dst, const ScalarValue& value);

// Fills every element of every channel at every frame of a dense value with one scalar, whatever
// its channel count. Stops with the scalar-fill guard for events, then with "fill element type
// mismatch: expected {}, got {}".
void fill_channels_from_scalar(const DataMut& dst, const ScalarValue& value);

// ---- port queries ---------------------------------------------------------------------------
// Each answers none for an index past the end of the list (a missing port).

// The field count of an event port (1 for atom events); dense ports stop with the arity guard.
std::optional<std::uint64_t> input_arity(std::span<const DataRef> inputs, std::uint64_t port);
std::optional<std::uint64_t> output_arity(std::span<const DataMut> outputs, std::uint64_t port);

std::optional<AtomType> input_element_type(std::span<const DataRef> inputs, std::uint64_t port);
std::optional<AtomType> output_element_type(std::span<const DataMut> outputs, std::uint64_t port);

// The channel count of a dense port; event ports stop with the channels guard.
std::optional<std::uint16_t> input_channels(std::span<const DataRef> inputs, std::uint64_t port);
std::optional<std::uint16_t> output_channels(std::span<const DataMut> outputs, std::uint64_t port);

// The lanes and atom type of one field of an event port; dense ports stop with the lanes or
// event-field guard, field indices past the arity with the out-of-range message.
std::optional<std::uint16_t> input_field_lanes(std::span<const DataRef> inputs, std::uint64_t port,
                                               std::uint64_t field);
std::optional<AtomType> input_field_type(std::span<const DataRef> inputs, std::uint64_t port,
                                         std::uint64_t field);
std::optional<std::uint16_t> output_field_lanes(std::span<const DataMut> outputs,
                                                std::uint64_t port, std::uint64_t field);

}  // namespace tindra
