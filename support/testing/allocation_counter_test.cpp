// The counting hooks see every heap and lock call of the calling thread, from our code and from
// the C++ runtime alike (allocation_counter_threaded_test.cpp shows that other threads' calls
// stay out): the render tests' proof that a block neither allocates nor locks rests on it.
#include "support/testing/allocation_counter.hpp"

#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <gtest/gtest.h>

namespace {

using support::testing::AllocationCounts;
using support::testing::AllocationScope;
using support::testing::LockCounts;
using support::testing::LockScope;

// Called through volatile pointers so that the compiler cannot fold an allocation with its free.
void* (*volatile call_malloc)(std::size_t) = std::malloc;
void* (*volatile call_calloc)(std::size_t, std::size_t) = std::calloc;
void* (*volatile call_realloc)(void*, std::size_t) = std::realloc;
void* (*volatile call_aligned_alloc)(std::size_t, std::size_t) = std::aligned_alloc;
void (*volatile call_free)(void*) = std::free;

void heap_malloc() { call_free(call_malloc(24)); }
void heap_calloc() { call_free(call_calloc(3, 8)); }
// realloc given null counts only as an allocation; growing that block counts as an allocation and
// a free; the final free adds one more, giving two of each.
void heap_realloc() { call_free(call_realloc(call_realloc(nullptr, 8), 64)); }
void heap_aligned_alloc() { call_free(call_aligned_alloc(64, 128)); }
void heap_posix_memalign() {
    void* p = nullptr;
    ASSERT_EQ(posix_memalign(&p, 64, 100), 0);
    call_free(p);
}
void heap_memalign() { call_free(memalign(128, 10)); }
// The nothrow form still goes through the replaced operator new, counted once and not again for
// the malloc beneath it.
void heap_new() { delete new (std::nothrow) int(3); }
void heap_new_aligned() {
    // An alignment of 128 is above the default new alignment of common platforms, so `new Wide`
    // uses the aligned operator new and the deleter its matching delete.
    struct alignas(128) Wide {
        char bytes[128];
    };
    std::unique_ptr<Wide> wide(new Wide);
}
void heap_exception() {
    try {
        throw 7;  // the runtime allocates the exception with malloc
    } catch (int) {
    }
}

// One heap call, its name for failure messages, and the counts it must leave behind.
struct HeapCase {
    const char* name;
    void (*call)();
    AllocationCounts counts;
};

TEST(AllocationCounter, CountsEachHeapCallOnce) {
    const HeapCase cases[] = {
        {"malloc", heap_malloc, {1, 1}},
        {"calloc", heap_calloc, {1, 1}},
        {"realloc", heap_realloc, {2, 2}},
        {"aligned_alloc", heap_aligned_alloc, {1, 1}},
        {"posix_memalign", heap_posix_memalign, {1, 1}},
        {"memalign", heap_memalign, {1, 1}},
        {"operator new", heap_new, {1, 1}},
        {"aligned operator new", heap_new_aligned, {1, 1}},
        {"a thrown exception", heap_exception, {1, 1}},
    };
    // Each case gets its own scope, built just before the call, so one case's counts never spill
    // into the next.
    for (const HeapCase& c : cases) {
        AllocationScope scope;
        c.call();
        EXPECT_EQ(scope.counts(), c.counts) << c.name;
    }
}

struct LockCase {
    const char* name;
    void (*call)();
    LockCounts counts;
};

std::mutex a_mutex;
std::shared_mutex a_shared_mutex;
std::condition_variable a_condition;

void lock_mutex() { std::lock_guard lock(a_mutex); }
// A try-lock counts as a mutex lock whether or not it succeeds; here nothing else holds the mutex,
// so it also unlocks once.
void try_mutex() {
    if (a_mutex.try_lock()) a_mutex.unlock();
}
void read_shared() { std::shared_lock lock(a_shared_mutex); }
void write_shared() { std::unique_lock lock(a_shared_mutex); }
// A try on the write side counts apart from blocking writes; uncontended, it gets the lock, so the
// lock's destructor adds one unlock.
void try_write_shared() { std::unique_lock lock(a_shared_mutex, std::try_to_lock); }
// `notify_one` and `notify_all` map onto the signal and broadcast calls, both counted as condition
// signals, hence 2.
void notify() {  // out of line, in the C++ runtime
    a_condition.notify_one();
    a_condition.notify_all();
}
// The wait times out at once, but releasing and retaking the mutex around it adds lock calls on
// top of the one taken here.
void wait_briefly() {
    std::unique_lock lock(a_mutex);
    a_condition.wait_for(lock, std::chrono::nanoseconds(1));
}

TEST(AllocationCounter, CountsEachLockCall) {
    const LockCase cases[] = {
        {"mutex", lock_mutex, {.mutex_locks = 1, .mutex_unlocks = 1}},
        {"mutex try", try_mutex, {.mutex_locks = 1, .mutex_unlocks = 1}},
        {"shared read", read_shared, {.rwlock_reads = 1, .rwlock_unlocks = 1}},
        {"shared write", write_shared, {.rwlock_writes = 1, .rwlock_unlocks = 1}},
        {"shared try write", try_write_shared, {.rwlock_try_writes = 1, .rwlock_unlocks = 1}},
        {"notify", notify, {.condition_signals = 2}},
    };
    // Same pattern as the heap table: one fresh scope per case and the case's name on failure.
    for (const LockCase& c : cases) {
        LockScope scope;
        c.call();
        EXPECT_EQ(scope.counts(), c.counts) << c.name;
    }
    // The timed wait is checked outside the table because only its wait count is pinned exactly;
    // mutex locks are checked from below.
    LockScope scope;
    wait_briefly();
    EXPECT_EQ(scope.counts().condition_waits, 1u);
    EXPECT_GE(scope.counts().mutex_locks, 1u);
}

}  // namespace
