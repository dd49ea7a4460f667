/*
 * Reads the per-thread counts and the bound on refused sizes, which the counting hooks keep behind
 * the `detail` functions, and turns them into scope differences and failure texts. `LockScope`
 * subtracts, field by field, the snapshot taken at construction from the current counts;
 * `RefusedAllocations` installs a bound and puts back the previous one.
 */
#include "support/testing/allocation_counter.hpp"

#include <ostream>

namespace support::testing {

AllocationCounts thread_allocation_counts() { return detail::allocation_counts(); }

LockCounts thread_lock_counts() { return detail::lock_counts(); }

std::int64_t live_allocation_count() { return detail::live_allocations(); }

// Each field is the current count minus the one at construction: 4 mutex locks at the start and 6
// now give 2.
LockCounts LockScope::counts() const {
    const LockCounts now = thread_lock_counts();
    return {
        .mutex_locks = now.mutex_locks - start_.mutex_locks,
        .mutex_unlocks = now.mutex_unlocks - start_.mutex_unlocks,
        .rwlock_reads = now.rwlock_reads - start_.rwlock_reads,
        .rwlock_writes = now.rwlock_writes - start_.rwlock_writes,
        .rwlock_try_writes = now.rwlock_try_writes - start_.rwlock_try_writes,
        .rwlock_unlocks = now.rwlock_unlocks - start_.rwlock_unlocks,
        .condition_waits = now.condition_waits - start_.condition_waits,
        .condition_signals = now.condition_signals - start_.condition_signals,
    };
}

// Googletest calls these `PrintTo` overloads when an `EXPECT_EQ` on the counts fails, so the
// message shows the fields by name.
void PrintTo(const AllocationCounts& counts, std::ostream* out) {
    *out << counts.allocations << " allocations, " << counts.frees << " frees";
}

void PrintTo(const LockCounts& counts, std::ostream* out) {
    *out << "mutex " << counts.mutex_locks << " locks, " << counts.mutex_unlocks
         << " unlocks; rwlock " << counts.rwlock_reads << " reads, " << counts.rwlock_writes
         << " writes, " << counts.rwlock_try_writes << " try-writes, " << counts.rwlock_unlocks
         << " unlocks; condition " << counts.condition_waits << " waits, "
         << counts.condition_signals << " signals";
}

// The bound in force is saved before the new one is set; the destructor restores it, which is what
// lets scopes nest with the innermost bound holding.
RefusedAllocations::RefusedAllocations(std::size_t bytes) : previous_(detail::refused_from()) {
    detail::refuse_from(bytes);
}

RefusedAllocations::~RefusedAllocations() { detail::refuse_from(previous_); }

}  // namespace support::testing
