// Counts heap allocations and frees made on the calling thread, and makes large ones fail on
// request. The test main replaces the global operator new and delete to feed these counters and
// to ask about refusals; malloc is neither counted nor refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace support::testing {

struct AllocationCounts {
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    bool operator==(const AllocationCounts&) const = default;
};

// The counts of this thread since it started.
AllocationCounts thread_allocation_counts();

// The blocks that operator new has handed out on any thread and that are not yet freed.
std::int64_t live_allocation_count();

// Counts what happens on this thread between its construction and `counts()`.
class AllocationScope {
public:
    AllocationScope() : start_(thread_allocation_counts()) {}
    AllocationCounts counts() const {
        const AllocationCounts now = thread_allocation_counts();
        return {now.allocations - start_.allocations, now.frees - start_.frees};
    }
    bool none() const { return counts() == AllocationCounts{}; }

private:
    AllocationCounts start_;
};

// While it lives, every allocation through operator new of at least `bytes` on this thread
// fails as on a full heap (the throwing forms throw std::bad_alloc, the others give null).
// Scopes nest; the innermost bound holds.
class RefusedAllocations {
public:
    explicit RefusedAllocations(std::size_t bytes);
    ~RefusedAllocations();
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;

private:
    std::size_t previous_;
};

namespace detail {
void note_allocation();
void note_free();
// Whether an allocation of `size` bytes on this thread is to fail.
bool allocation_refused(std::size_t size);
}  // namespace detail

}  // namespace support::testing
