// The counts are the calling thread's own: what another thread allocates or locks meanwhile
// stays out of them.
#include "support/testing/allocation_counter.hpp"

#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

using support::testing::AllocationCounts;
using support::testing::AllocationScope;
using support::testing::LockCounts;
using support::testing::LockScope;

// Called through volatile pointers so that the compiler cannot fold the allocation with its free.
void* (*volatile call_malloc)(std::size_t) = std::malloc;
void (*volatile call_free)(void*) = std::free;

std::mutex a_mutex;

TEST(AllocationCounter, OtherThreadsDoNotCount) {
    AllocationScope heap;
    LockScope locks;
    std::thread other([] {
        call_free(call_malloc(24));
        std::lock_guard lock(a_mutex);
    });
    const AllocationCounts started = heap.counts();
    const LockCounts started_locks = locks.counts();
    other.join();
    EXPECT_EQ(heap.counts().allocations - started.allocations, 0u);
    EXPECT_EQ(locks.counts().mutex_locks - started_locks.mutex_locks, 0u);
}

}  // namespace
