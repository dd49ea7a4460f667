// Counts heap allocations and frees made on the calling thread. The test main replaces the
// global operator new and delete to feed these counters; malloc is not counted.
#pragma once

#include <cstdint>

namespace support::testing {

struct AllocationCounts {
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    bool operator==(const AllocationCounts&) const = default;
};

// The counts of this thread since it started.
AllocationCounts thread_allocation_counts();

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

namespace detail {
void note_allocation();
void note_free();
}  // namespace detail

}  // namespace support::testing
