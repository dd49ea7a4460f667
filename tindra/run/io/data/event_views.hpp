// The event cases of the data views: read and write views of atom events (`EventDataRef`,
// `EventDataMut`, typed as `TypedEventDataRef<T>` and `TypedEventDataMut<T>`) and of structured
// events (`StructuredEventRef`, `StructuredEventMut`).
//
// The dense views only tell these cases apart and hand them on; the event buffers fill in what
// they hold (offsets, payload, lanes, frame window) and how they narrow to a range of frames.
// Until then each carries only what the dense views read: the element type of atom events.
#pragma once

#include <cstdint>

#include "tindra/data_type/primitive_type.hpp"

namespace tindra {

struct EventDataRef {
    PrimitiveType element_type = PrimitiveType::Unit;

    EventDataRef slice_frames(std::uint64_t, std::uint64_t) const { return *this; }
};

struct StructuredEventRef {
    StructuredEventRef slice_frames(std::uint64_t, std::uint64_t) const { return *this; }
};

struct EventDataMut {
    PrimitiveType element_type = PrimitiveType::Unit;

    EventDataMut slice_frames(std::uint64_t, std::uint64_t) const { return *this; }
    EventDataRef as_ref_slice_frames(std::uint64_t, std::uint64_t) const { return {element_type}; }
};

struct StructuredEventMut {
    StructuredEventMut slice_frames(std::uint64_t, std::uint64_t) const { return *this; }
};

// Atom events of element type T; made from an untyped view whose element type is T.
template <Element T>
struct TypedEventDataRef {
    static TypedEventDataRef of(const EventDataRef&) { return {}; }
};

template <Element T>
struct TypedEventDataMut {
    static TypedEventDataMut of(const EventDataMut&) { return {}; }
};

}  // namespace tindra
