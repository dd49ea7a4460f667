#include "support/bump_arena.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "support/fatal.hpp"

namespace support {

BumpArena::BumpArena(std::uint64_t capacity) : capacity_(capacity), kept_start_(capacity) {
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // One page at least, so that even an empty arena has an address to hand out.
    std::uint64_t mapped = 0;
    if (__builtin_add_overflow(capacity == 0 ? 1 : capacity, page - 1, &mapped)) {
        throw std::bad_alloc();
    }
    mapped -= mapped % page;
    void* base =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<std::byte*>(base);
    mapped_ = mapped;
    populate(page);
}

void BumpArena::populate(std::uint64_t page) {
    // Every page made present and writable now, so that no render call takes a page fault for
    // it: in one call where the system can, much faster than faulting thousands of pages in one
    // by one. Huge pages where the system has them, asked for only while populating: they are
    // cleared and later unmapped many times faster than their small pages, and marking the
    // mapping against them afterwards keeps the system from ever merging small pages of it into
    // huge ones while a render call writes to them. A system without the call (or refusing it)
    // gets every page touched instead, which faults the same pages in.
#ifdef MADV_POPULATE_WRITE
    ::madvise(base_, mapped_, MADV_HUGEPAGE);
    const bool populated = ::madvise(base_, mapped_, MADV_POPULATE_WRITE) == 0;
    ::madvise(base_, mapped_, MADV_NOHUGEPAGE);
    if (populated) return;
#endif
    for (std::uint64_t offset = 0; offset < mapped_; offset += page) {
        *static_cast<volatile std::byte*>(base_ + offset) = std::byte{0};
    }
}

BumpArena::~BumpArena() { release(); }

BumpArena::BumpArena(BumpArena&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)),
      kept_start_(std::exchange(other.kept_start_, 0)),
      high_water_(std::exchange(other.high_water_, 0)),
      front_high_(std::exchange(other.front_high_, 0)) {}

BumpArena& BumpArena::operator=(BumpArena&& other) noexcept {
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        used_ = std::exchange(other.used_, 0);
        kept_start_ = std::exchange(other.kept_start_, 0);
        high_water_ = std::exchange(other.high_water_, 0);
        front_high_ = std::exchange(other.front_high_, 0);
    }
    return *this;
}

std::byte* BumpArena::allocate_kept(std::uint64_t bytes, std::uint64_t align) {
    if (align == 0 || (align & (align - 1)) != 0) [[unlikely]]
        fail_alignment(align);
    if (bytes == 0) return reinterpret_cast<std::byte*>(static_cast<std::uintptr_t>(align));
    if (bytes > arena_max_request || base_ == nullptr || bytes > kept_start_ - used_) {
        return nullptr;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(base_);
    const std::uintptr_t aligned =
        (base + kept_start_ - bytes) & ~static_cast<std::uintptr_t>(align - 1);
    if (aligned < base + used_) return nullptr;
    kept_start_ = aligned - base;
    if (const std::uint64_t in_use = used(); in_use > high_water_) high_water_ = in_use;
    front_high_ = high_water_ - (capacity_ - kept_start_);
    return base_ + kept_start_;
}

void BumpArena::fail_rewind(std::uint64_t mark) const {
    fatal("bump arena rewound to byte {}, past the {} bytes in use at the front", mark, used_);
}

void BumpArena::release() {
    if (base_ != nullptr) ::munmap(base_, mapped_);
    base_ = nullptr;
}

void BumpArena::fail_alignment(std::uint64_t align) {
    fatal("bump arena alignment {} is not a power of two", align);
}

}  // namespace support
