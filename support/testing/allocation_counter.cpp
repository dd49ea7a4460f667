#include "support/testing/allocation_counter.hpp"

namespace support::testing {
namespace {
thread_local AllocationCounts t_counts;
}

AllocationCounts thread_allocation_counts() { return t_counts; }

namespace detail {
void note_allocation() { ++t_counts.allocations; }
void note_free() { ++t_counts.frees; }
}  // namespace detail

}  // namespace support::testing
