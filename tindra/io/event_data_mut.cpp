/*
 * Implements the write path for atom event buffers: each append runs its shape and type checks,
 * then asks the shared envelope for a slot and, only if it gets one, writes the row at slot ×
 * lanes in the payload. `seal_events` reorders offsets and payload rows together by the envelope's
 * permutation, and `as_ref` exposes the sorted prefix as a read view. Unit payloads carry no
 * bytes, so copies and moves skip them while offsets still move.
 */
#include "tindra/io/event_data_mut.hpp"

#include <cstring>

namespace tindra {

namespace detail {

void fail_scalar_push(std::uint16_t lanes) {
    support::fatal("push is scalar-only, but this payload has {} lanes; use push_lanes", lanes);
}

void check_event_width(const char* method, std::uint16_t source_lanes, std::uint16_t lanes) {
    if (source_lanes != lanes) [[unlikely]] {
        support::fatal("{}: a source of width {} for a payload of width {}", method, source_lanes,
                       lanes);
    }
}

}  // namespace detail

namespace {

// Copies `count` elements of `type` from `src` to `dst` (nothing for Unit).
void copy_elements(PrimitiveType type, void* dst, const void* src, std::uint64_t count) {
    // Unit has width 0, so bytes is 0 and memmove is skipped, which keeps a null Unit pointer out
    // of it.
    const std::uint64_t bytes = count * element_width(type);
    if (bytes != 0) std::memmove(dst, src, bytes);
}

// The byte offset is index × element width, and callers pass event position × lanes: with F32 and
// 2 lanes, event 3 starts at byte 24.
void* element_at(const ElementSliceMut& slice, std::uint64_t index) {
    return static_cast<std::byte*>(slice.data) + index * element_width(slice.element_type);
}

}  // namespace

void EventDataMut::push(std::uint32_t frame, const ScalarValue& value) const {
    // Lanes are tested before the element type, so a two-lane view given any scalar reports the
    // lane message.
    if (lanes != 1) [[unlikely]]
        detail::fail_scalar_push(lanes);
    check_element_type(element_type(), value.element_type());
    // No position means the envelope took no slot for the event, and the payload is left
    // untouched.
    const std::optional<std::uint64_t> pos = envelope.append(frame);
    if (!pos) return;
    // Unit values reach the visitor as std::monostate and write nothing; other types matched the
    // payload's type above.
    value.visit([&](auto v) {
        if constexpr (!std::is_same_v<decltype(v), std::monostate>) {
            static_cast<decltype(v)*>(payload.data)[*pos] = v;
        }
    });
}

void EventDataMut::push_lanes(std::uint32_t frame, const ElementSlice& row) const {
    check_element_type(element_type(), row.element_type);
    support::check_eq(row.count, std::uint64_t{lanes}, "push_lanes row length");
    if (const std::optional<std::uint64_t> pos = envelope.append(frame)) {
        if (row.count != 0 && element_type() != PrimitiveType::Unit) {
            copy_elements(element_type(), element_at(payload, *pos * lanes), row.data, lanes);
        }
    }
}

void EventDataMut::extend_from(const EventDataRef& source) const {
    if (source.element_type() != element_type()) [[unlikely]] {
        support::fatal("extend_from element type mismatch: dst {}, src {}",
                       AtomType::primitive(element_type()),
                       AtomType::primitive(source.element_type()));
    }
    detail::check_event_width("extend_from", source.lanes, lanes);
    const bool has_storage = element_type() != PrimitiveType::Unit;
    const std::uint64_t width = element_width(element_type());
    for (std::uint64_t i = 0; i < source.count(); ++i) {
        // Unsigned 32-bit subtraction: offset 99 with base 100 gives 4294967295, past a window of
        // 8 frames, so the envelope ignores it.
        const std::uint32_t frame = source.offsets[i] - source.base;  // wraps
        const std::optional<std::uint64_t> pos = envelope.append(frame);
        // Skipped events still advance i, so source row i stays paired with source event i.
        if (!pos || !has_storage) continue;
        copy_elements(element_type(), element_at(payload, *pos * lanes),
                      static_cast<const std::byte*>(source.payload.data) + i * lanes * width,
                      lanes);
    }
}

void EventDataMut::seal_events() const {
    // A false result leaves the offsets, the payload and the flag as they are.
    if (!sort_event_permutation(envelope)) return;
    const std::uint64_t len = envelope.len();
    std::uint32_t* permutation = envelope.permutation;
    const detail::StridedMover<std::uint32_t> offsets{envelope.offsets};
    visit_element_type(element_type(), [&]<typename T>(std::type_identity<T>) {
        if constexpr (std::is_void_v<T>) {
            // Unit events have no payload: only the offsets move.
            detail::apply_permutation(permutation, len, offsets);
        } else if (lanes == 1) {
            // Offsets and values in one walk.
            detail::apply_permutation(
                permutation, len,
                detail::PairMover<detail::StridedMover<std::uint32_t>, detail::StridedMover<T>>{
                    offsets, {static_cast<T*>(payload.data)}});
        } else {
            // Cycle by cycle: each lane moves while `permutation` is only read, then the offsets
            // move and the cycle is reset.
            T* values = static_cast<T*>(payload.data);
            for (std::uint64_t i = 0; i < len; ++i) {
                if (permutation[i] == i) continue;
                for (std::uint16_t lane = 0; lane < lanes; ++lane) {
                    // One lane as a column with stride lanes: with 3 lanes, lane 1 visits elements
                    // 1, 4, 7 and so on.
                    detail::StridedMover<T> column{values + lane, lanes};
                    detail::follow_cycle<false>(permutation, i, column);
                }
                // Offsets go last because only follow_cycle<true> resets the cycle, and every lane
                // must read the permutation before that.
                detail::StridedMover<std::uint32_t> moved = offsets;
                detail::follow_cycle<true>(permutation, i, moved);
            }
        }
    });
    *envelope.cells.sorted = true;
}

EventDataRef EventDataMut::as_ref() const {
    if (!envelope.sorted()) [[unlikely]] {
        support::fatal("as_ref requires sorted state; use into_ref to seal an unsorted buffer");
    }
    const std::uint64_t len = envelope.len();
    // Only the first len offsets and len × lanes values are live; capacity fits u32 because
    // new_event_envelope stops on larger ones.
    return {{payload.element_type, payload.data, len * lanes},
            {envelope.offsets, len},
            lanes,
            envelope.window_start,
            static_cast<std::uint32_t>(envelope.capacity)};
}

EventDataRef EventDataMut::into_ref() const {
    seal_events();
    return as_ref();
}

EventDataMut new_event_data_mut(const EventEnvelope& envelope, ElementSliceMut payload,
                                std::uint16_t lanes) {
    using E = EventShapeError;
    if (lanes == 0) fail_event_shape({E::NoLanes{}});
    std::uint64_t needed = 0;
    // Capacity 3 with 2 lanes needs exactly 6 elements, and 8 stops with PayloadLength; a Unit
    // payload passes with a null pointer, since only its count is compared.
    if (__builtin_mul_overflow(envelope.capacity, std::uint64_t{lanes}, &needed)) {
        fail_event_shape({E::PayloadOverflow{}});
    }
    if (payload.count != needed) fail_event_shape({E::PayloadLength{payload.count, needed}});
    return {envelope, payload, lanes};
}

}  // namespace tindra
