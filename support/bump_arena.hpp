// The bump arena: the memory a render call carves its buffers from.
//
// Its capacity is fixed when it is made, and every page is made present then, on the control side,
// so that the render thread never faults a page in or asks the system for memory. `allocate` moves
// a cursor up from the front: it never calls the heap or the system, and a request the arena cannot
// supply fails (a null pointer) instead of growing it. Records that must outlive the buffers around
// them come from the far end instead (`allocate_kept`, a second cursor moving down), and the two
// ends share the capacity. Nothing is freed on its own: `rewind` gives back what the front handed
// out since a `mark` (the kept end stays), and `reset` makes the whole capacity available again.
// Neither clears anything, so whoever hands memory out zero-fills what it needs zeroed.
// Single-threaded: an arena belongs to the one thread that renders with it.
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

// Which end of an arena a request is served from.
enum class ArenaEnd : std::uint8_t { Front, Kept };

class BumpArena {
public:
    // Where the front stood: what `rewind` goes back to.
    struct Mark {
        std::uint64_t used = 0;  // bytes of the front in use
    };

    // Reserves `capacity` bytes with every page present. A system that cannot supply them ends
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
    // Always in line (g++ would call it otherwise), since a render call makes dozens of these
    // small requests per block and the alignment is nearly always a constant that the checks
    // fold over.
    [[gnu::always_inline]] std::byte* allocate(std::uint64_t bytes, std::uint64_t align) {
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
        if (offset > kept_start_ || bytes > kept_start_ - offset) return nullptr;
        used_ = offset + bytes;
        if (used_ > front_high_) note_front_high();
        return base_ + offset;
    }

    // `bytes` at an address aligned to `align` taken from the far end of the capacity, which
    // `rewind` leaves alone; otherwise as `allocate`. For the records a render call hands back
    // (emitted events and what they point at) while the buffers around them are given back.
    std::byte* allocate_kept(std::uint64_t bytes, std::uint64_t align);

    // `allocate` or `allocate_kept`, as `end` says.
    std::byte* allocate_at(ArenaEnd end, std::uint64_t bytes, std::uint64_t align) {
        return end == ArenaEnd::Front ? allocate(bytes, align) : allocate_kept(bytes, align);
    }

    // The front as it stands.
    Mark mark() const { return {used_}; }
    // Gives back everything the front handed out after `mark`, which must lie within what is in
    // use (else a fatal stop); the kept end stays as it is. The contents stay as they were.
    void rewind(Mark mark) {
        if (mark.used > used_) [[unlikely]]
            fail_rewind(mark.used);
        used_ = mark.used;
    }
    // The address the front hands out from at `mark` (before alignment).
    const std::byte* address(Mark mark) const { return base_ + mark.used; }

    // Makes the whole capacity available again, at both ends; the contents stay as they were.
    void reset() {
        used_ = 0;
        kept_start_ = capacity_;
        front_high_ = high_water_;
    }

    // Bytes handed out since the last reset, at both ends, alignment padding included.
    std::uint64_t used() const { return used_ + (capacity_ - kept_start_); }
    // The most bytes that were ever in use at once.
    std::uint64_t high_water() const { return high_water_; }
    std::uint64_t capacity() const { return capacity_; }

private:
    // The stop for an alignment that is no power of two.
    [[noreturn, gnu::cold]] static void fail_alignment(std::uint64_t align);
    // The stop for a rewind to a mark past the front.
    [[noreturn, gnu::cold]] void fail_rewind(std::uint64_t mark) const;
    // A new high water, with the front past `front_high_`.
    void note_front_high() {
        front_high_ = used_;
        high_water_ = used();
    }
    // Makes every page of the mapping present and writable; `page` is the page size.
    void populate(std::uint64_t page);
    void release();

    std::byte* base_ = nullptr;
    std::uint64_t mapped_ = 0;  // bytes of the mapping: the capacity rounded up to whole pages
    std::uint64_t capacity_ = 0;
    std::uint64_t used_ = 0;        // the front: bytes 0 .. used_
    std::uint64_t kept_start_ = 0;  // the kept end: bytes kept_start_ .. capacity_
    std::uint64_t high_water_ = 0;
    // Where the front makes a new high water beyond: the high water less the kept end's bytes,
    // so that a request of the front compares one figure, as without a kept end.
    std::uint64_t front_high_ = 0;
};

}  // namespace support
