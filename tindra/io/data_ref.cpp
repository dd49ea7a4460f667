#include "tindra/io/data_ref.hpp"

#include "support/fatal.hpp"

namespace tindra {
namespace {

// Frames [start, end) of a Uniform view (itself), a Stream view (narrowed to exactly their span)
// or an event view (by its own rule).
template <typename View>
View slice_view(const View& view, std::uint64_t start, std::uint64_t end) {
    if constexpr (std::is_same_v<View, StreamRef> || std::is_same_v<View, StreamMut>) {
        const StreamSlice slice = slice_stream(view.shape, view.backing.count, start, end);
        return {view.backing.subslice(slice.begin, slice.count), slice.shape};
    } else if constexpr (std::is_same_v<View, ElementSlice> ||
                         std::is_same_v<View, ElementSliceMut>) {
        return view;
    } else {
        return view.slice_frames(start, end);
    }
}

// Whether frames [start, end) of `stream` are all of it, interleaved over exactly its backing:
// what `slice_view` makes of it is then the view itself, so the slice can skip its checks. This
// is the usual slice of a run (a host port, a register or a callee buffer over the frame).
template <typename Stream>
bool whole_interleaved(const Stream& stream, std::uint64_t start, std::uint64_t end) {
    const StreamShape& shape = stream.shape;
    std::uint64_t elements = 0;
    return start == 0 && end == shape.frame_count && end != 0 && shape.channels != 0 &&
           shape.channel_stride == 1 && shape.frame_stride == shape.channels &&
           !__builtin_mul_overflow(end, std::uint64_t{shape.channels}, &elements) &&
           elements == stream.backing.count;
}

[[noreturn, gnu::cold]] void fail_structured_as_ref() {
    support::fatal("structured-event as_ref needs an owned ref; use into_ref");
}

}  // namespace

DataRef DataRef::slice_frames(std::uint64_t start, std::uint64_t end) const {
    if (const StreamRef* s = stream(); s != nullptr) {
        if (whole_interleaved(*s, start, end)) return *this;
        // One channel whose frames all read one element (a constant or a value repeated over
        // the block): any of its frames are that element, as `slice_view` makes them.
        const StreamShape& shape = s->shape;
        if (shape.frame_stride == 0 && shape.channels == 1 && start < end &&
            end <= shape.frame_count && s->backing.count != 0) {
            return StreamRef{{s->backing.element_type, s->backing.data, 1},
                             {shape.channel_stride, end - start, 0, 1}};
        }
    }
    return std::visit([&](const auto& view) -> DataRef { return slice_view(view, start, end); },
                      cases_);
}

const ElementSlice& DataRef::dense_slice(std::string_view guard) const {
    if (const ElementSlice* values = uniform()) return *values;
    if (const StreamRef* s = stream()) return s->backing;
    support::fatal_message(guard);
}

ScalarValue DataRef::scalar() const {
    const ElementSlice* values = uniform();
    if (values == nullptr) support::fatal("DataRef is not a scalar");
    if (values->count != 1) {
        support::fatal(
            "scalar() requires single-channel data; dispatch on shape with as_piecewise, or read "
            "one channel with channel()");
    }
    return *element_slice_scalar(*values);
}

DataMut DataMut::slice_frames(std::uint64_t start, std::uint64_t end) const {
    if (const StreamMut* s = stream(); s != nullptr && whole_interleaved(*s, start, end)) {
        return *this;
    }
    return std::visit([&](const auto& view) -> DataMut { return slice_view(view, start, end); },
                      cases_);
}

DataRef DataMut::as_ref_slice_frames(std::uint64_t start, std::uint64_t end) const {
    if (const ElementSliceMut* values = uniform()) return values->as_const();
    if (const StreamMut* s = stream()) {
        return slice_view(StreamRef{s->backing.as_const(), s->shape}, start, end);
    }
    if (const EventDataMut* events = atom_events())
        return events->as_ref().slice_frames(start, end);
    support::fatal("structured-event slice_frames needs an owned ref; use into_ref");
}

DataRef DataMut::as_ref() const {
    if (const ElementSliceMut* values = uniform()) return values->as_const();
    if (const StreamMut* s = stream()) return StreamRef{s->backing.as_const(), s->shape};
    if (const EventDataMut* events = atom_events()) return events->as_ref();
    fail_structured_as_ref();
}

DataRef DataMut::into_ref() const {
    // Dense values first: they are what nearly every stage writes.
    if (const ElementSliceMut* values = uniform()) return values->as_const();
    if (const StreamMut* s = stream()) return StreamRef{s->backing.as_const(), s->shape};
    if (const EventDataMut* events = atom_events()) return events->into_ref();
    return structured_events()->into_ref();
}

void DataMut::seal_events() const {
    if (const EventDataMut* events = atom_events()) events->seal_events();
    if (const StructuredEventMut* events = structured_events()) events->seal_events();
}

const ElementSliceMut& DataMut::dense_slice(std::string_view guard) const {
    if (const ElementSliceMut* values = uniform()) return *values;
    if (const StreamMut* s = stream()) return s->backing;
    support::fatal_message(guard);
}

const ElementSliceMut& DataMut::channel_slice(PrimitiveType type) const {
    const ElementSliceMut& slice = dense_slice(guard_text::channels);
    check_element_type(type, slice.element_type);
    return slice;
}

ElementSliceMut DataMut::single_value(std::string_view single_channel) const {
    const ElementSliceMut* values = uniform();
    if (values == nullptr) support::fatal("DataMut is not a scalar");
    if (values->count != 1) support::fatal_message(single_channel);
    return *values;
}

ElementSliceMut DataMut::scalar_mut() const {
    return single_value(
        "scalar_mut() requires single-channel data; dispatch on shape with as_piecewise_mut, or "
        "write one channel with channel_mut()");
}

ElementSliceMut DataMut::into_scalar() const {
    return single_value(
        "into_scalar() requires single-channel data; dispatch on shape with into_piecewise_mut, "
        "or write one channel with into_channel()");
}

}  // namespace tindra
