// Read views of sealed atom events: `EventDataRef` (any element type, Unit included) and its
// typed form `TypedEventDataRef<T>`. Event i lies at relative frame offsets[i] − base and has the
// `lanes` values of payload row i. Offsets are never rebased: narrowing a view to a range of
// frames moves `base` and shortens the arrays (two bisections, no copying).
#pragma once

#include <cstdint>
#include <span>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/io/element_slice.hpp"
#include "tindra/io/event_envelope.hpp"

namespace tindra {

struct EventDataRef {
    ElementSlice payload;  // offsets.size() × lanes elements, row-major; Unit holds only the count
    std::span<const std::uint32_t> offsets;  // absolute frames, non-decreasing
    std::uint16_t lanes = 1;                 // values per event, at least 1
    std::uint32_t base = 0;                  // absolute frame of relative frame 0
    std::uint32_t capacity = 0;              // of the buffer the view was made from

    // A view assembled from its parts, tested in this order: `lanes` 0 (`NoLanes`), a count ×
    // lanes that overflows (`PayloadOverflow`) or differs from the payload's length
    // (`PayloadLength`), offsets that decrease (`Unsorted`), more events than `capacity`
    // (`CountExceedsCapacity`). Each stops with the error's text.
    static EventDataRef from_parts(ElementSlice payload, std::span<const std::uint32_t> offsets,
                                   std::uint16_t lanes, std::uint32_t base, std::uint32_t capacity);

    PrimitiveType element_type() const { return payload.element_type; }
    std::uint64_t count() const { return offsets.size(); }

    // The events whose relative frame lies in [start, end): with s = base + start and
    // e = base + end, each saturating at u32::MAX, the events with offsets in [s, e); the result's
    // `base` is s.
    EventDataRef slice_frames(std::uint64_t start, std::uint64_t end) const;
};

namespace detail {

// Events [first, last) of a sealed offset list that lie in relative frames [start, end) from
// `base`, and the new base.
struct EventFrameRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint32_t base = 0;
};

// The range by lower-bound bisection over the offsets; bounds that cross (end below start)
// stop with a range assertion.
EventFrameRange event_frame_range(std::span<const std::uint32_t> offsets, std::uint32_t base,
                                  std::uint64_t start, std::uint64_t end);

}  // namespace detail

// Atom events of element type T, read.
template <Element T>
struct TypedEventDataRef {
    EventDataRef events;

    // `events` as T; another element type stops with "expected {}, got {}".
    static TypedEventDataRef of(const EventDataRef& events) {
        check_element_type(element_type_of<T>, events.element_type());
        return {events};
    }

    std::uint64_t count() const { return events.count(); }
    std::uint16_t lanes() const { return events.lanes; }
    // Relative frame of event i.
    std::uint32_t frame(std::uint64_t i) const { return events.offsets[i] - events.base; }
    // All values, row after row.
    std::span<const T> values() const {
        return {static_cast<const T*>(events.payload.data), events.payload.count};
    }
    // The `lanes` values of event i.
    std::span<const T> row(std::uint64_t i) const {
        return values().subspan(i * events.lanes, events.lanes);
    }

    TypedEventDataRef slice_frames(std::uint64_t start, std::uint64_t end) const {
        return {events.slice_frames(start, end)};
    }
};

static_assert(std::is_trivially_copyable_v<EventDataRef> &&
              std::is_trivially_copyable_v<TypedEventDataRef<float>>);

}  // namespace tindra
