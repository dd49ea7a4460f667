#include "support/testing/allocation_counter.hpp"

namespace support::testing {
namespace {
thread_local AllocationCounts t_counts;
// Allocations of at least this many bytes fail; none do by default.
thread_local std::size_t t_refused_from = static_cast<std::size_t>(-1);
}  // namespace

AllocationCounts thread_allocation_counts() { return t_counts; }

RefusedAllocations::RefusedAllocations(std::size_t bytes) : previous_(t_refused_from) {
    t_refused_from = bytes;
}

RefusedAllocations::~RefusedAllocations() { t_refused_from = previous_; }

namespace detail {
void note_allocation() { ++t_counts.allocations; }
void note_free() { ++t_counts.frees; }
bool allocation_refused(std::size_t size) { return size >= t_refused_from; }
}  // namespace detail

}  // namespace support::testing
