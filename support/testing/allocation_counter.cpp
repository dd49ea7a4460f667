#include "support/testing/allocation_counter.hpp"

#include <atomic>

namespace support::testing {
namespace {
thread_local AllocationCounts t_counts;
// Allocations of at least this many bytes fail; none do by default.
thread_local std::size_t t_refused_from = static_cast<std::size_t>(-1);
std::atomic<std::int64_t> g_live{0};
}  // namespace

AllocationCounts thread_allocation_counts() { return t_counts; }

std::int64_t live_allocation_count() { return g_live.load(std::memory_order_relaxed); }

RefusedAllocations::RefusedAllocations(std::size_t bytes) : previous_(t_refused_from) {
    t_refused_from = bytes;
}

RefusedAllocations::~RefusedAllocations() { t_refused_from = previous_; }

namespace detail {
void note_allocation() {
    ++t_counts.allocations;
    g_live.fetch_add(1, std::memory_order_relaxed);
}
void note_free() {
    ++t_counts.frees;
    g_live.fetch_sub(1, std::memory_order_relaxed);
}
bool allocation_refused(std::size_t size) { return size >= t_refused_from; }
}  // namespace detail

}  // namespace support::testing
