// Write views of atom events: `EventDataMut` (any element type, Unit included) and its typed
// form `TypedEventDataMut<T>`. A view appends events in any frame order through the buffer's
// shared envelope (see event_envelope.hpp for the append rule); `seal_events` sorts them by frame
// in place, equal frames in append order, and `as_ref`/`into_ref` give the read view. Payload
// row i holds the `lanes` values of event i; Unit events have no payload storage, only rows.
//
// Appends, sealing and the conversions never allocate; sealing uses `permutation` as its only
// scratch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "support/fatal.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/io/element_slice.hpp"
#include "tindra/io/event_data_ref.hpp"
#include "tindra/io/event_envelope.hpp"

namespace tindra {

namespace detail {

// "push is scalar-only, but this payload has {} lanes; use push_lanes".
[[noreturn, gnu::cold]] void fail_scalar_push(std::uint16_t lanes);

// Stops unless the widths agree: "{method}: a source of width {} for a payload of width {}".
void check_event_width(const char* method, std::uint16_t source_lanes, std::uint16_t lanes);

}  // namespace detail

struct EventDataMut {
    EventEnvelope envelope;
    ElementSliceMut payload;  // capacity × lanes elements (Unit: the count only)
    std::uint16_t lanes = 1;  // at least 1

    PrimitiveType element_type() const { return payload.element_type; }

    // Appends one event of one value at relative frame `frame`. Stops when `lanes` is not 1,
    // then when the value is of another element type ("expected {}, got {}").
    void push(std::uint32_t frame, const ScalarValue& value) const;

    // Appends one event whose row is `row` (exactly `lanes` values of the view's element type).
    void push_lanes(std::uint32_t frame, const ElementSlice& row) const;

    // Appends every event of a sealed source, rebased from the source's frames to this view's
    // (r = offset − source base, wrapping: events before the source's base are ignored). Stops
    // with "extend_from element type mismatch: dst {}, src {}", then with the width message.
    void extend_from(const EventDataRef& source) const;

    // Sorts the buffer's events by (frame, append order) in place and sets `sorted`; one flag
    // test when they are in order already.
    void seal_events() const;

    // The read view without sealing: the buffer's `len` events, `base` = window_start and the
    // capacity. Stops with "as_ref requires sorted state; use into_ref to seal an unsorted
    // buffer" unless `sorted`.
    EventDataRef as_ref() const;
    // Seals, then the read view.
    EventDataRef into_ref() const;

    // The same buffer through frames [start, end) of this view's window.
    EventDataMut slice_frames(std::uint64_t start, std::uint64_t end) const {
        return {envelope.slice_frames(start, end), payload, lanes};
    }
};

// The write view of a new atom event buffer: `envelope` from `new_event_envelope` and a payload
// of exactly capacity × lanes elements. Stops with `NoLanes`, `PayloadOverflow` or
// `PayloadLength`.
EventDataMut new_event_data_mut(const EventEnvelope& envelope, ElementSliceMut payload,
                                std::uint16_t lanes);

// Atom events of element type T, written.
template <Element T>
struct TypedEventDataMut {
    EventDataMut events;

    static TypedEventDataMut of(const EventDataMut& events) {
        check_element_type(element_type_of<T>, events.element_type());
        return {events};
    }

    T* payload() const { return static_cast<T*>(events.payload.data); }

    // One event of one value; the view must have one lane.
    void push(std::uint32_t frame, T value) const {
        if (events.lanes != 1) [[unlikely]]
            detail::fail_scalar_push(events.lanes);
        if (const std::optional<std::uint64_t> pos = events.envelope.append(frame)) {
            payload()[*pos] = value;
        }
    }

    // One event of exactly `lanes` values.
    void push_lanes(std::uint32_t frame, std::span<const T> row) const {
        support::check_eq(std::uint64_t{row.size()}, std::uint64_t{events.lanes},
                          "push_lanes row length");
        if (const std::optional<std::uint64_t> pos = events.envelope.append(frame)) {
            std::copy(row.begin(), row.end(), payload() + *pos * events.lanes);
        }
    }

    // Appends every event of `source` as `extend_from` does, each value passed through `map`
    // (S → T). Only the widths are compared ("extend_mapped: a source of width …"). Event i
    // takes payload row i; a payload shorter than its offsets pairs only its whole rows (a
    // partial last row is ignored).
    template <Element S, typename Map>
    void extend_mapped(const TypedEventDataRef<S>& source, Map&& map) const {
        const std::uint16_t lanes = events.lanes;
        detail::check_event_width("extend_mapped", source.lanes(), lanes);
        const std::span<const S> values = source.values();
        const std::uint64_t rows = std::min<std::uint64_t>(source.count(), values.size() / lanes);
        for (std::uint64_t i = 0; i < rows; ++i) {
            const std::optional<std::uint64_t> pos = events.envelope.append(source.frame(i));
            if (!pos) continue;
            T* row = payload() + *pos * lanes;
            const S* from = values.data() + i * lanes;
            for (std::uint16_t lane = 0; lane < lanes; ++lane) row[lane] = map(from[lane]);
        }
    }
};

static_assert(std::is_trivially_copyable_v<EventDataMut> &&
              std::is_trivially_copyable_v<TypedEventDataMut<float>>);

}  // namespace tindra
