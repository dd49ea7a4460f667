// Counts heap calls and lock calls made on the calling thread, and makes large allocations fail
// on request. The counting hooks of the test programs (support/testing/main/counting_hooks.cpp)
// feed the counts: they take the place of the global operator new and delete, the malloc family
// (malloc, calloc, realloc, reallocarray, free, aligned_alloc, posix_memalign, memalign, valloc,
// pvalloc) and the pthread mutex, read-write lock and condition-variable calls for every caller of
// the program, shared libraries included. A program that uses these counts links those hooks
// (every test program does; a benchmark names them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace support::testing {

// An allocation through operator new counts once (not again for the malloc it makes); realloc
// counts as an allocation and, when it is given a block, as a free too.
struct AllocationCounts {
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    bool operator==(const AllocationCounts&) const = default;
};
// "2 allocations, 1 free"-like texts for test failures.
void PrintTo(const AllocationCounts& counts, std::ostream* out);

// The lock calls, each whether or not it got the lock.
struct LockCounts {
    std::uint64_t mutex_locks = 0;  // pthread_mutex_lock, trylock, timedlock, clocklock
    std::uint64_t mutex_unlocks = 0;
    std::uint64_t rwlock_reads = 0;       // pthread_rwlock_rdlock and its try, timed, clock forms
    std::uint64_t rwlock_writes = 0;      // pthread_rwlock_wrlock, timedwrlock, clockwrlock
    std::uint64_t rwlock_try_writes = 0;  // pthread_rwlock_trywrlock
    std::uint64_t rwlock_unlocks = 0;
    std::uint64_t condition_waits = 0;    // pthread_cond_wait, timedwait, clockwait
    std::uint64_t condition_signals = 0;  // pthread_cond_signal, broadcast
    bool operator==(const LockCounts&) const = default;
};
void PrintTo(const LockCounts& counts, std::ostream* out);

// The counts of this thread since it started.
AllocationCounts thread_allocation_counts();
LockCounts thread_lock_counts();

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

class LockScope {
public:
    LockScope() : start_(thread_lock_counts()) {}
    LockCounts counts() const;
    bool none() const { return counts() == LockCounts{}; }

private:
    LockCounts start_;
};

// While it lives, every allocation through operator new of at least `bytes` on this thread
// fails as on a full heap (the throwing forms throw std::bad_alloc, the others give null); the
// malloc family is never refused. Scopes nest; the innermost bound holds.
class RefusedAllocations {
public:
    explicit RefusedAllocations(std::size_t bytes);
    ~RefusedAllocations();
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;

private:
    std::size_t previous_;
};

// Defined by the counting hooks.
namespace detail {
AllocationCounts allocation_counts();
LockCounts lock_counts();
std::int64_t live_allocations();
std::size_t refused_from();
void refuse_from(std::size_t bytes);
}  // namespace detail

}  // namespace support::testing
