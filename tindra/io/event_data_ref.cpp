/*
 * Builds and narrows read views of sealed events. `from_parts` validates an assembled view in the
 * order its header lists. `slice_frames` maps a relative frame range to absolute bounds with
 * saturation, bisects the sorted offsets twice, then cuts the payload at the same event indices
 * times lanes.
 */
#include "tindra/io/event_data_ref.hpp"

#include <algorithm>

#include "support/fatal.hpp"

namespace tindra {
namespace {

// base + frame, saturating at u32::MAX.
std::uint32_t saturating_frame(std::uint32_t base, std::uint64_t frame) {
    // With base 10 and frame UINT64_MAX, room is 4294967285, so the result is UINT32_MAX instead
    // of a wrapped value.
    const std::uint64_t room = UINT32_MAX - base;
    return frame >= room ? UINT32_MAX : static_cast<std::uint32_t>(base + frame);
}

}  // namespace

namespace detail {

EventFrameRange event_frame_range(std::span<const std::uint32_t> offsets, std::uint32_t base,
                                  std::uint64_t start, std::uint64_t end) {
    const std::uint32_t s = saturating_frame(base, start);
    const std::uint32_t e = saturating_frame(base, end);
    const std::uint64_t first =
        std::lower_bound(offsets.begin(), offsets.end(), s) - offsets.begin();
    const std::uint64_t last =
        std::lower_bound(offsets.begin(), offsets.end(), e) - offsets.begin();
    // Crossed bounds give first > last: offsets {10, 12}, base 10 and range (3, 1) give s 13 →
    // first 2 and e 11 → last 1, so the check stops.
    support::check_range(first, last, offsets.size());
    return {first, last, s};
}

}  // namespace detail

EventDataRef EventDataRef::from_parts(ElementSlice payload, std::span<const std::uint32_t> offsets,
                                      std::uint16_t lanes, std::uint32_t base,
                                      std::uint32_t capacity) {
    using E = EventShapeError;
    if (lanes == 0) fail_event_shape({E::NoLanes{}});
    std::uint64_t needed = 0;
    if (__builtin_mul_overflow(offsets.size(), std::uint64_t{lanes}, &needed)) {
        fail_event_shape({E::PayloadOverflow{}});
    }
    if (payload.count != needed) fail_event_shape({E::PayloadLength{payload.count, needed}});
    // Finds the first pair where a later offset is smaller; equal offsets are allowed.
    if (std::adjacent_find(offsets.begin(), offsets.end(), std::greater<>()) != offsets.end()) {
        fail_event_shape({E::Unsorted{}});
    }
    if (offsets.size() > capacity) {
        fail_event_shape({E::CountExceedsCapacity{offsets.size(), capacity}});
    }
    return {payload, offsets, lanes, base, capacity};
}

EventDataRef EventDataRef::slice_frames(std::uint64_t start, std::uint64_t end) const {
    const detail::EventFrameRange range = detail::event_frame_range(offsets, base, start, end);
    const std::uint64_t kept = range.last - range.first;
    return {payload.subslice(range.first * lanes, kept * lanes), offsets.subspan(range.first, kept),
            lanes, range.base, capacity};
}

}  // namespace tindra
