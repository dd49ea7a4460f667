/*
 * Turns each EventShapeError alternative into its message and stops with it, builds a new envelope
 * over the caller's arrays and cells, narrows an envelope to a frame window, and runs the first
 * step of sealing. Every envelope built here shares its len, sorted and dropped cells through
 * pointers, so slices made by slice_frames append to one list. Sealing goes in order:
 * sort_event_permutation orders permutation by offset, the caller moves the elements along it,
 * then sets sorted.
 */
#include "tindra/io/event_envelope.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/fatal.hpp"

namespace tindra {
namespace {

// Merges the lambdas into one visitor, so std::visit picks for each alternative the lambda that
// takes that type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string display_text(const EventShapeError& error) {
    using E = EventShapeError;
    return std::visit(
        Overloaded{
            [](E::NoLanes) -> std::string { return "an event payload needs at least one lane"; },
            [](E::PayloadOverflow) -> std::string {
                return "event payload spans more than usize::MAX elements";
            },
            [](E::PayloadLength e) {
                return fmt::format("payload of {} elements is not the {} the timeline needs",
                                   e.held, e.needed);
            },
            [](E::PermutationLength e) {
                return fmt::format("permutation of {} elements is not the capacity of {}", e.held,
                                   e.capacity);
            },
            [](E::FieldLength e) {
                return fmt::format(
                    "field {} holds {} elements, not the {} its {} lanes per event need", e.field,
                    e.held, e.needed, e.lanes);
            },
            [](E::Unsorted) -> std::string {
                return "event offsets are not sorted non-decreasing";
            },
            [](E::CountExceedsCapacity e) {
                return fmt::format("live event count {} exceeds capacity {}", e.count, e.capacity);
            },
            [](E::CapacityExceedsU32 e) {
                return fmt::format("event capacity {} exceeds u32::MAX", e.capacity);
            },
        },
        error.error);
}

void fail_event_shape(const EventShapeError& error) { support::fatal_message(display_text(error)); }

EventEnvelope EventEnvelope::slice_frames(std::uint64_t start, std::uint64_t end) const {
    EventEnvelope out = *this;
    // Frames of event ports fit in 32 bits (the run entry refuses longer blocks), so the start
    // moves modulo 2^32, as the offsets do.
    out.window_start = window_start + static_cast<std::uint32_t>(start);
    // Example: window_len 10, start 4, end 16 gives limit 10 and a length of 6; start 12 gives 0,
    // since the limit does not exceed the start.
    const std::uint64_t limit = std::min<std::uint64_t>(window_len, end);
    out.window_len = limit > start ? static_cast<std::uint32_t>(limit - start) : 0;
    return out;
}

EventEnvelope new_event_envelope(std::span<std::uint32_t> offsets,
                                 std::span<std::uint32_t> permutation, EventCells cells) {
    const std::uint64_t capacity = offsets.size();
    // Checked before the permutation length, so an oversized capacity is reported even when both
    // are wrong.
    if (capacity > UINT32_MAX) fail_event_shape({EventShapeError::CapacityExceedsU32{capacity}});
    if (permutation.size() != capacity) {
        fail_event_shape({EventShapeError::PermutationLength{permutation.size(), capacity}});
    }
    *cells.len = 0;
    *cells.sorted = true;
    *cells.dropped = 0;
    return EventEnvelope{offsets.data(), permutation.data(), cells, capacity, 0, UINT32_MAX};
}

bool sort_event_permutation(const EventEnvelope& envelope) {
    if (envelope.sorted()) return false;
    const std::uint64_t len = envelope.len();
    if (len > envelope.capacity) {
        fail_event_shape({EventShapeError::CountExceedsCapacity{len, envelope.capacity}});
    }
    std::uint32_t* permutation = envelope.permutation;
    // Here len is at most capacity, and new_event_envelope keeps capacity within u32, so the cast
    // keeps each index.
    for (std::uint64_t i = 0; i < len; ++i) permutation[i] = static_cast<std::uint32_t>(i);
    // Zero or one event is already ordered by the identity fill.
    if (len >= 2) {
        // The index makes every key unique, so the unstable in-place sort gives the one order
        // in which equal offsets keep their append order.
        const std::uint32_t* offsets = envelope.offsets;
        std::sort(permutation, permutation + len, [offsets](std::uint32_t a, std::uint32_t b) {
            // Example: offsets 5, 3, 5 give the permutation 1, 0, 2.
            return offsets[a] != offsets[b] ? offsets[a] < offsets[b] : a < b;
        });
    }
    return true;
}

}  // namespace tindra
