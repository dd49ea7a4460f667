// The whole-value views through which every value of a block travels:
//   DataRef (read):  Uniform (an ElementSlice, one value per channel), Stream (an ElementSlice
//                    backing and a StreamShape), Event (atom or structured events);
//   DataMut (write): atom events, structured events, Uniform, Stream.
// Their dense operations: `slice_frames`, `as_ref_slice_frames` (read a written value over a
// range of frames without copying), the flat writable slice, and the typed forms that kernels
// work on (`typed<T>`, `channel_mut<T>`, `iter_channels_mut<T>`). A view asked for an element
// type it does not hold stops with "expected {}, got {}". Views own and allocate nothing.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/timing.hpp"
#include "tindra/run/io/data/element_slice.hpp"
#include "tindra/run/io/data/event_views.hpp"
#include "tindra/run/io/data/stream_data_ref.hpp"
#include "tindra/run/io/data/stream_data_shape.hpp"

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
    } else if constexpr (std::is_same_v<View, EventDataRef> || std::is_same_v<View, EventDataMut>) {
        check_element_type(element_type_of<T>, view.element_type);
        return Typed::Event::of(view);
    } else {
        support::fatal_message(guard_text::single_element_type);
    }
}

}  // namespace detail

class DataRef {
public:
    DataRef(ElementSlice uniform) : cases_(uniform) {}
    DataRef(StreamRef stream) : cases_(stream) {}
    DataRef(EventDataRef events) : cases_(events) {}
    DataRef(StructuredEventRef events) : cases_(events) {}

    Timing timing() const {
        return cases_.index() < 2 ? static_cast<Timing>(cases_.index()) : Timing::Event;
    }
    const ElementSlice* uniform() const { return std::get_if<ElementSlice>(&cases_); }
    const StreamRef* stream() const { return std::get_if<StreamRef>(&cases_); }
    const EventDataRef* atom_events() const { return std::get_if<EventDataRef>(&cases_); }
    const StructuredEventRef* structured_events() const {
        return std::get_if<StructuredEventRef>(&cases_);
    }

    // Frames [start, end) of the view: Uniform data unchanged (it has no frame axis); Stream
    // data checked, then narrowed to exactly the span of those frames.
    DataRef slice_frames(std::uint64_t start, std::uint64_t end) const;

    // The view as T: dense data or atom events whose element type is T.
    template <Element T>
    TypedDataRef<T> typed() const {
        return std::visit(
            [](const auto& view) { return detail::typed_case<TypedDataRef<T>>(view); }, cases_);
    }

private:
    std::variant<ElementSlice, StreamRef, EventDataRef, StructuredEventRef> cases_;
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

    // A view over the same buffers narrowed to frames [start, end), as `DataRef::slice_frames`.
    DataMut slice_frames(std::uint64_t start, std::uint64_t end) const;

    // The written value read over frames [start, end), without copying.
    DataRef as_ref_slice_frames(std::uint64_t start, std::uint64_t end) const;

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

private:
    // The elements of a dense value; event data stops with the timing guard `guard`.
    const ElementSliceMut& dense_slice(std::string_view guard) const;
    // The elements of a dense value of element type `type`, for channel access.
    const ElementSliceMut& channel_slice(PrimitiveType type) const;

    std::variant<EventDataMut, StructuredEventMut, ElementSliceMut, StreamMut> cases_;
};

static_assert(std::is_trivially_copyable_v<DataRef> && std::is_trivially_copyable_v<DataMut>);

}  // namespace tindra
