/*
 * Narrows data views to a frame range. One helper handles each view kind by type. Stream views are
 * cut through slice_stream to the elements spanning the frames. Uniform element views are returned
 * unchanged, and event views slice themselves. DataMut also exposes its dense element storage and
 * stops fatally for kinds that have none.
 */
#include "tindra/run/io/data/data_ref.hpp"

#include "support/fatal.hpp"

namespace tindra {
namespace {

// Frames [start, end) of a Uniform view (itself), a Stream view (narrowed to exactly their span)
// or an event view (by its own rule).
template <typename View>
View slice_view(const View& view, std::uint64_t start, std::uint64_t end) {
    if constexpr (std::is_same_v<View, StreamRef> || std::is_same_v<View, StreamMut>) {
        // slice_stream turns the frame range into a start element, an element count and the
        // narrowed shape; the backing is cut to that span and takes the new shape.
        const StreamSlice slice = slice_stream(view.shape, view.backing.count, start, end);
        return {view.backing.subslice(slice.begin, slice.count), slice.shape};
    } else if constexpr (std::is_same_v<View, ElementSlice> ||
                         std::is_same_v<View, ElementSliceMut>) {
        return view;
    } else {
        return view.slice_frames(start, end);
    }
}

}  // namespace

DataRef DataRef::slice_frames(std::uint64_t start, std::uint64_t end) const {
    return std::visit([&](const auto& view) -> DataRef { return slice_view(view, start, end); },
                      cases_);
}

DataMut DataMut::slice_frames(std::uint64_t start, std::uint64_t end) const {
    return std::visit([&](const auto& view) -> DataMut { return slice_view(view, start, end); },
                      cases_);
}

DataRef DataMut::as_ref_slice_frames(std::uint64_t start, std::uint64_t end) const {
    // A uniform view ignores start and end and is returned whole as a const view.
    if (const ElementSliceMut* values = uniform()) return values->as_const();
    if (const StreamMut* s = stream()) {
        // Converting to a StreamRef first makes the sliced result a read-only view.
        return slice_view(StreamRef{s->backing.as_const(), s->shape}, start, end);
    }
    if (const EventDataMut* events = atom_events()) return events->as_ref_slice_frames(start, end);
    support::fatal("structured-event slice_frames needs an owned ref; use into_ref");
}

const ElementSliceMut& DataMut::dense_slice(std::string_view guard) const {
    if (const ElementSliceMut* values = uniform()) return *values;
    if (const StreamMut* s = stream()) return s->backing;
    // Stops fatally with the caller's guard text when the data is events rather than dense
    // elements.
    support::fatal_message(guard);
}

const ElementSliceMut& DataMut::channel_slice(PrimitiveType type) const {
    // Checks the dense storage's element type against the expected type before handing the slice
    // back.
    const ElementSliceMut& slice = dense_slice(guard_text::channels);
    check_element_type(type, slice.element_type);
    return slice;
}

}  // namespace tindra
