// The bump arena: the memory a render call carves its buffers from.
//
// Its capacity is fixed when it is made, and every page is touched then, on the control side, so
// that the render thread never faults a page in or asks the system for memory. `allocate` moves a
// cursor: it never calls the heap or the system, and a request the arena cannot supply fails
// (a null pointer) instead of growing it. Nothing is freed on its own; `reset` makes the whole
// capacity available again and does not clear it, so whoever hands memory out zero-fills what it
// needs zeroed. Single-threaded: an arena belongs to the one thread that renders with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace support {

// What a request the arena could not supply asked for: its byte size, or the largest u64 when
// computing the size overflowed.
struct ArenaShortfall {
    std::uint64_t bytes = 0;
    friend bool operator==(const ArenaShortfall&, const ArenaShortfall&) = default;
};

// The largest request an arena considers; anything above fails like an exhausted arena.
inline constexpr std::uint64_t arena_max_request = std::numeric_limits<std::int64_t>::max();

class BumpArena {
public:
    // Reserves `capacity` bytes and touches every page. A system that cannot supply them ends
    // like any failed allocation (std::bad_alloc).
    explicit BumpArena(std::uint64_t capacity);
    ~BumpArena();

    BumpArena(BumpArena&& other) noexcept;
    BumpArena& operator=(BumpArena&& other) noexcept;
    BumpArena(const BumpArena&) = delete;
    BumpArena& operator=(const BumpArena&) = delete;

    // `bytes` at an address aligned to `align` (a power of two, else a fatal stop), or null when
    // the rest of the capacity cannot hold them or `bytes` exceeds `arena_max_request`. A request
    // of 0 bytes always succeeds, moves nothing and yields an aligned pointer that is never read.
    // Inline, since a render call makes dozens of these small requests per block and the
    // alignment is nearly always a constant that the checks fold over.
    std::byte* allocate(std::uint64_t bytes, std::uint64_t align) {
        if (align == 0 || (align & (align - 1)) != 0) [[unlikely]]
            fail_alignment(align);
        // Nothing to hold: an aligned address that is never read, as for any empty run.
        if (bytes == 0) return reinterpret_cast<std::byte*>(static_cast<std::uintptr_t>(align));
        if (bytes > arena_max_request || base_ == nullptr) return nullptr;
        const auto base = reinterpret_cast<std::uintptr_t>(base_);
        std::uintptr_t aligned = 0;
        if (__builtin_add_overflow(base + used_, align - 1, &aligned)) return nullptr;
        aligned &= ~static_cast<std::uintptr_t>(align - 1);
        const std::uint64_t offset = aligned - base;
        if (offset > capacity_ || bytes > capacity_ - offset) return nullptr;
        used_ = offset + bytes;
        if (used_ > high_water_) high_water_ = used_;
        return base_ + offset;
    }

    // Makes the whole capacity available again; the contents stay as they were.
    void reset() { used_ = 0; }

    // Bytes handed out since the last reset, alignment padding included.
    std::uint64_t used() const { return used_; }
    // The most bytes that were ever in use at once.
    std::uint64_t high_water() const { return high_water_; }
    std::uint64_t capacity() const { return capacity_; }

private:
    // The stop for an alignment that is no power of two.
    [[noreturn, gnu::cold]] static void fail_alignment(std::uint64_t align);
    void release();

    std::byte* base_ = nullptr;
    std::uint64_t mapped_ = 0;  // bytes of the mapping: the capacity rounded up to whole pages
    std::uint64_t capacity_ = 0;
    std::uint64_t used_ = 0;
    std::uint64_t high_water_ = 0;
};

}  // namespace support
