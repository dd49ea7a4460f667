// Event envelopes: the timestamp side of every event buffer, atom and structured alike.
//
// A buffer's arrays (`offsets`, `permutation`) and cells (`len`, `sorted`, `dropped`) lie in the
// run's arena. Every write view of the buffer holds pointers to them, so views narrowed to
// different frame windows append to one list; the window (`window_start`, `window_len`) is the
// view's own. Offsets are absolute u32 frames of the block: relative frame r of a write view is
// absolute frame window_start + r, in wrapping 32-bit arithmetic.
//
// Also here: `EventShapeError`, the error of assembling an event view from its parts (every
// builder that meets one stops with its text), `new_event_envelope`, which puts a new buffer into
// its initial state, and the in-place sealing machinery (sorting `permutation` by offset and
// index, then moving elements along its cycles). Nothing here allocates.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "support/display.hpp"

namespace tindra {

struct EventShapeError {
    struct NoLanes {};
    struct PayloadOverflow {};
    struct PayloadLength {
        std::uint64_t held;
        std::uint64_t needed;
    };
    struct PermutationLength {
        std::uint64_t held;
        std::uint64_t capacity;
    };
    struct FieldLength {
        std::uint64_t field;
        std::uint64_t held;
        std::uint64_t needed;
        std::uint16_t lanes;
    };
    struct Unsorted {};
    struct CountExceedsCapacity {
        std::uint64_t count;
        std::uint64_t capacity;
    };
    struct CapacityExceedsU32 {
        std::uint64_t capacity;
    };

    std::variant<NoLanes, PayloadOverflow, PayloadLength, PermutationLength, FieldLength, Unsorted,
                 CountExceedsCapacity, CapacityExceedsU32>
        error;
};

// "an event payload needs at least one lane", "live event count 3 exceeds capacity 2", ...
std::string display_text(const EventShapeError& error);

// Stops with the error's text.
[[noreturn, gnu::cold]] void fail_event_shape(const EventShapeError& error);

// The shared cells of one buffer.
struct EventCells {
    std::uint64_t* len = nullptr;      // live events, at most `capacity`
    bool* sorted = nullptr;            // offsets[0..len) known to be non-decreasing
    std::uint64_t* dropped = nullptr;  // events refused because the buffer was full
};

// What a write view knows of its buffer's timestamps: the shared arrays and cells, the capacity
// and the view's frame window.
struct EventEnvelope {
    std::uint32_t* offsets = nullptr;      // `capacity` absolute frames, event i at index i
    std::uint32_t* permutation = nullptr;  // `capacity` entries of sealing scratch
    EventCells cells;
    std::uint64_t capacity = 0;  // at most u32::MAX, so every event index fits a u32
    std::uint32_t window_start = 0;
    std::uint32_t window_len = UINT32_MAX;  // the widest window, not an unlimited one

    std::uint64_t len() const { return *cells.len; }
    bool sorted() const { return *cells.sorted; }
    std::uint64_t dropped() const { return *cells.dropped; }

    // Appends the offset of one event at relative frame `frame`: a frame at or past `window_len`
    // is ignored (nothing written or counted); a full buffer counts the event in `dropped`;
    // otherwise the offset is stored (an offset below the last one clears `sorted`) and `len`
    // grows. Returns the row the event's values go to, or none when it was not taken.
    std::optional<std::uint64_t> append(std::uint32_t frame) const {
        if (frame >= window_len) return std::nullopt;
        const std::uint64_t pos = *cells.len;
        if (pos >= capacity) {
            ++*cells.dropped;
            return std::nullopt;
        }
        const std::uint32_t absolute = window_start + frame;  // wraps
        if (pos > 0 && *cells.sorted && absolute < offsets[pos - 1]) *cells.sorted = false;
        offsets[pos] = absolute;
        *cells.len = pos + 1;
        return pos;
    }

    // The same buffer seen through frames [start, end) of this window: `window_start` moves by
    // start (wrapping) and `window_len` becomes min(window_len, end) − start, or 0 when that is
    // negative. No range check is made.
    EventEnvelope slice_frames(std::uint64_t start, std::uint64_t end) const;
};

// The envelope of a new buffer over `offsets` and `permutation` (which must be as long) with its
// cells set to the initial state: `len` 0, `sorted` true, `dropped` 0, window 0 and u32::MAX. The
// run allocator and the test buffers build every envelope here. Stops with
// `CapacityExceedsU32` or `PermutationLength`.
EventEnvelope new_event_envelope(std::span<std::uint32_t> offsets,
                                 std::span<std::uint32_t> permutation, EventCells cells);

// The first steps of sealing: nothing when `sorted` is already true (returns false); otherwise
// fills permutation[0..len) with 0, 1, … and sorts it in place by (offsets[k], k), so that equal
// offsets keep their append order. The caller moves the elements, then sets `sorted`.
bool sort_event_permutation(const EventEnvelope& envelope);

namespace detail {

// Moves one cycle of `permutation` that starts at `i`, so that position j receives the element
// that was at permutation[j]. `Reset` sets permutation[j] = j along the way, which marks the
// cycle as done.
template <bool Reset, typename Mover>
void follow_cycle(std::uint32_t* permutation, std::uint64_t i, Mover& mover) {
    mover.hold(i);
    std::uint64_t j = i;
    while (true) {
        const std::uint64_t k = permutation[j];
        if constexpr (Reset) permutation[j] = static_cast<std::uint32_t>(j);
        if (k == i) {
            mover.put(j);
            return;
        }
        mover.move(j, k);
        j = k;
    }
}

// Applies permutation[0..len) to the mover's elements, resetting the permutation.
template <typename Mover>
void apply_permutation(std::uint32_t* permutation, std::uint64_t len, Mover mover) {
    for (std::uint64_t i = 0; i < len; ++i) {
        if (permutation[i] != i) follow_cycle<true>(permutation, i, mover);
    }
}

// Element i of a strided run: data[i · stride] (a lane of row-major rows, or a plain array).
template <typename T>
struct StridedMover {
    T* data;
    std::uint64_t stride = 1;
    T held{};

    void hold(std::uint64_t i) { held = data[i * stride]; }
    void move(std::uint64_t j, std::uint64_t k) { data[j * stride] = data[k * stride]; }
    void put(std::uint64_t j) { data[j * stride] = held; }
};

// Two runs moved in one walk.
template <typename A, typename B>
struct PairMover {
    A a;
    B b;

    void hold(std::uint64_t i) {
        a.hold(i);
        b.hold(i);
    }
    void move(std::uint64_t j, std::uint64_t k) {
        a.move(j, k);
        b.move(j, k);
    }
    void put(std::uint64_t j) {
        a.put(j);
        b.put(j);
    }
};

}  // namespace detail

static_assert(std::is_trivially_copyable_v<EventEnvelope>);

}  // namespace tindra

SUPPORT_FORMAT_AS_DISPLAY(tindra::EventShapeError);
