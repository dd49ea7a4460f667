// The counting hooks of the test programs (and of the benchmarks that count allocations): the
// global operator new and delete, the malloc family and the pthread mutex, read-write lock and
// condition-variable calls, defined in the executable so that they take the place of the C++
// runtime's, the C library's (and a sanitizer's) for every caller, shared libraries included.
// Each counts on the calling thread (support/testing/allocation_counter.hpp reads the counts) and
// hands the call on to the definition it replaced, found with dlsym(RTLD_NEXT).
//
// This file is compiled without sanitizers: a sanitizer's runtime calls malloc and the lock calls
// while it starts, before its instrumented code may run. Nothing here calls instrumented code.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "support/testing/allocation_counter.hpp"

namespace {

using support::testing::AllocationCounts;
using support::testing::LockCounts;

// Plain data with constant initialisation: reading it needs no initialiser and no allocation.
thread_local AllocationCounts t_allocations;
thread_local LockCounts t_locks;
// Allocations through operator new of at least this many bytes fail; none do by default.
thread_local std::size_t t_refused_from = static_cast<std::size_t>(-1);

struct Replaced {
    void* (*malloc)(std::size_t);
    void* (*calloc)(std::size_t, std::size_t);
    void* (*realloc)(void*, std::size_t);
    void (*free)(void*);
    void* (*aligned_alloc)(std::size_t, std::size_t);
    int (*posix_memalign)(void**, std::size_t, std::size_t);
    void* (*memalign)(std::size_t, std::size_t);

    int (*mutex_lock)(pthread_mutex_t*);
    int (*mutex_trylock)(pthread_mutex_t*);
    int (*mutex_timedlock)(pthread_mutex_t*, const timespec*);
    int (*mutex_clocklock)(pthread_mutex_t*, clockid_t, const timespec*);
    int (*mutex_unlock)(pthread_mutex_t*);

    int (*rwlock_rdlock)(pthread_rwlock_t*);
    int (*rwlock_tryrdlock)(pthread_rwlock_t*);
    int (*rwlock_timedrdlock)(pthread_rwlock_t*, const timespec*);
    int (*rwlock_clockrdlock)(pthread_rwlock_t*, clockid_t, const timespec*);
    int (*rwlock_wrlock)(pthread_rwlock_t*);
    int (*rwlock_trywrlock)(pthread_rwlock_t*);
    int (*rwlock_timedwrlock)(pthread_rwlock_t*, const timespec*);
    int (*rwlock_clockwrlock)(pthread_rwlock_t*, clockid_t, const timespec*);
    int (*rwlock_unlock)(pthread_rwlock_t*);

    int (*cond_wait)(pthread_cond_t*, pthread_mutex_t*);
    int (*cond_timedwait)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
    int (*cond_clockwait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
    int (*cond_signal)(pthread_cond_t*);
    int (*cond_broadcast)(pthread_cond_t*);
};

Replaced g_replaced{};
bool g_found = false;

// dlsym may allocate (its error texts) while the definitions are looked up: those requests are
// served from this buffer, whose blocks are never freed.
alignas(64) unsigned char g_bootstrap[16384];
std::size_t g_bootstrap_used = 0;
thread_local bool t_finding = false;

bool from_bootstrap(const void* p) {
    const auto* byte = static_cast<const unsigned char*>(p);
    return byte >= g_bootstrap && byte < g_bootstrap + sizeof g_bootstrap;
}

void* bootstrap_allocate(std::size_t size) {
    const std::size_t rounded = (size + 63) / 64 * 64;
    const std::size_t at = __atomic_fetch_add(&g_bootstrap_used, rounded, __ATOMIC_RELAXED);
    if (rounded < size || at > sizeof g_bootstrap - rounded) return nullptr;
    return g_bootstrap + at;  // zero: never handed out before
}

template <typename F>
void find(F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The replaced definitions, looked up at the first call of any hook (before main, on one thread).
const Replaced& replaced() {
    if (__atomic_load_n(&g_found, __ATOMIC_ACQUIRE)) return g_replaced;
    t_finding = true;
    Replaced r{};
    find(r.malloc, "malloc");
    find(r.calloc, "calloc");
    find(r.realloc, "realloc");
    find(r.free, "free");
    find(r.aligned_alloc, "aligned_alloc");
    find(r.posix_memalign, "posix_memalign");
    find(r.memalign, "memalign");
    find(r.mutex_lock, "pthread_mutex_lock");
    find(r.mutex_trylock, "pthread_mutex_trylock");
    find(r.mutex_timedlock, "pthread_mutex_timedlock");
    find(r.mutex_clocklock, "pthread_mutex_clocklock");
    find(r.mutex_unlock, "pthread_mutex_unlock");
    find(r.rwlock_rdlock, "pthread_rwlock_rdlock");
    find(r.rwlock_tryrdlock, "pthread_rwlock_tryrdlock");
    find(r.rwlock_timedrdlock, "pthread_rwlock_timedrdlock");
    find(r.rwlock_clockrdlock, "pthread_rwlock_clockrdlock");
    find(r.rwlock_wrlock, "pthread_rwlock_wrlock");
    find(r.rwlock_trywrlock, "pthread_rwlock_trywrlock");
    find(r.rwlock_timedwrlock, "pthread_rwlock_timedwrlock");
    find(r.rwlock_clockwrlock, "pthread_rwlock_clockwrlock");
    find(r.rwlock_unlock, "pthread_rwlock_unlock");
    find(r.cond_wait, "pthread_cond_wait");
    find(r.cond_timedwait, "pthread_cond_timedwait");
    find(r.cond_clockwait, "pthread_cond_clockwait");
    find(r.cond_signal, "pthread_cond_signal");
    find(r.cond_broadcast, "pthread_cond_broadcast");
    g_replaced = r;
    __atomic_store_n(&g_found, true, __ATOMIC_RELEASE);
    t_finding = false;
    return g_replaced;
}

// The blocks operator new has handed out, on every thread, less those operator delete took back.
std::int64_t g_live_news = 0;

void count_allocation() { ++t_allocations.allocations; }
void count_free() { ++t_allocations.frees; }

// operator new's allocation, counted once (not again as a malloc).
void* counted_new(std::size_t size, std::size_t alignment) {
    if (size >= t_refused_from) return nullptr;
    count_allocation();
    if (size == 0) size = 1;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        p = replaced().malloc(size);
    } else {
        size = (size + alignment - 1) / alignment * alignment;
        p = replaced().aligned_alloc(alignment, size);
    }
    if (p != nullptr) __atomic_fetch_add(&g_live_news, 1, __ATOMIC_RELAXED);
    return p;
}

void counted_delete(void* p) {
    if (p == nullptr) return;
    count_free();
    __atomic_fetch_sub(&g_live_news, 1, __ATOMIC_RELAXED);
    replaced().free(p);
}

}  // namespace

namespace support::testing::detail {
AllocationCounts allocation_counts() { return t_allocations; }
LockCounts lock_counts() { return t_locks; }
std::int64_t live_allocations() { return __atomic_load_n(&g_live_news, __ATOMIC_RELAXED); }
std::size_t refused_from() { return t_refused_from; }
void refuse_from(std::size_t bytes) { t_refused_from = bytes; }
}  // namespace support::testing::detail

// Every hook is exported, whatever the build's default visibility, so that the shared
// libraries' calls reach it too.
#pragma GCC visibility push(default)

// ---- the malloc family ----

extern "C" {

void* malloc(std::size_t size) {
    if (t_finding) return bootstrap_allocate(size);
    count_allocation();
    return replaced().malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    if (t_finding) {
        std::size_t bytes = 0;
        return __builtin_mul_overflow(count, size, &bytes) ? nullptr : bootstrap_allocate(bytes);
    }
    count_allocation();
    return replaced().calloc(count, size);
}

// An allocation, and a free as well when it is given a block.
void* realloc(void* p, std::size_t size) {
    if (p != nullptr && from_bootstrap(p)) {
        void* moved = malloc(size);
        if (moved != nullptr) {
            const std::size_t left =
                sizeof g_bootstrap -
                static_cast<std::size_t>(static_cast<unsigned char*>(p) - g_bootstrap);
            std::memcpy(moved, p, size < left ? size : left);
        }
        return moved;
    }
    if (t_finding) return bootstrap_allocate(size);
    count_allocation();
    if (p != nullptr) count_free();
    return replaced().realloc(p, size);
}

void* reallocarray(void* p, std::size_t count, std::size_t size) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, bytes);
}

void free(void* p) {
    if (p == nullptr || from_bootstrap(p) || t_finding) return;
    count_free();
    replaced().free(p);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    if (t_finding) return alignment <= 64 ? bootstrap_allocate(size) : nullptr;
    count_allocation();
    return replaced().aligned_alloc(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (t_finding) {
        *out = alignment <= 64 ? bootstrap_allocate(size) : nullptr;
        return *out != nullptr ? 0 : ENOMEM;
    }
    count_allocation();
    return replaced().posix_memalign(out, alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    if (t_finding) return alignment <= 64 ? bootstrap_allocate(size) : nullptr;
    count_allocation();
    return replaced().memalign(alignment, size);
}

void* valloc(std::size_t size) {
    void* p = nullptr;
    return posix_memalign(&p, static_cast<std::size_t>(getpagesize()), size) == 0 ? p : nullptr;
}

void* pvalloc(std::size_t size) {
    const auto page = static_cast<std::size_t>(getpagesize());
    const std::size_t rounded = (size + page - 1) / page * page;
    if (rounded < size) {
        errno = ENOMEM;
        return nullptr;
    }
    return valloc(rounded == 0 ? page : rounded);
}

// ---- mutexes, read-write locks and condition variables ----

int pthread_mutex_lock(pthread_mutex_t* m) noexcept {
    ++t_locks.mutex_locks;
    return replaced().mutex_lock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) noexcept {
    ++t_locks.mutex_locks;
    return replaced().mutex_trylock(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* at) noexcept {
    ++t_locks.mutex_locks;
    return replaced().mutex_timedlock(m, at);
}
int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t clock, const timespec* at) noexcept {
    ++t_locks.mutex_locks;
    return replaced().mutex_clocklock(m, clock, at);
}
int pthread_mutex_unlock(pthread_mutex_t* m) noexcept {
    ++t_locks.mutex_unlocks;
    return replaced().mutex_unlock(m);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* l) noexcept {
    ++t_locks.rwlock_reads;
    return replaced().rwlock_rdlock(l);
}
int pthread_rwlock_tryrdlock(pthread_rwlock_t* l) noexcept {
    ++t_locks.rwlock_reads;
    return replaced().rwlock_tryrdlock(l);
}
int pthread_rwlock_timedrdlock(pthread_rwlock_t* l, const timespec* at) noexcept {
    ++t_locks.rwlock_reads;
    return replaced().rwlock_timedrdlock(l, at);
}
int pthread_rwlock_clockrdlock(pthread_rwlock_t* l, clockid_t clock, const timespec* at) noexcept {
    ++t_locks.rwlock_reads;
    return replaced().rwlock_clockrdlock(l, clock, at);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) noexcept {
    ++t_locks.rwlock_writes;
    return replaced().rwlock_wrlock(l);
}
int pthread_rwlock_trywrlock(pthread_rwlock_t* l) noexcept {
    ++t_locks.rwlock_try_writes;
    return replaced().rwlock_trywrlock(l);
}
int pthread_rwlock_timedwrlock(pthread_rwlock_t* l, const timespec* at) noexcept {
    ++t_locks.rwlock_writes;
    return replaced().rwlock_timedwrlock(l, at);
}
int pthread_rwlock_clockwrlock(pthread_rwlock_t* l, clockid_t clock, const timespec* at) noexcept {
    ++t_locks.rwlock_writes;
    return replaced().rwlock_clockwrlock(l, clock, at);
}
int pthread_rwlock_unlock(pthread_rwlock_t* l) noexcept {
    ++t_locks.rwlock_unlocks;
    return replaced().rwlock_unlock(l);
}

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    ++t_locks.condition_waits;
    return replaced().cond_wait(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* at) {
    ++t_locks.condition_waits;
    return replaced().cond_timedwait(c, m, at);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock,
                           const timespec* at) {
    ++t_locks.condition_waits;
    return replaced().cond_clockwait(c, m, clock, at);
}
int pthread_cond_signal(pthread_cond_t* c) noexcept {
    ++t_locks.condition_signals;
    return replaced().cond_signal(c);
}
int pthread_cond_broadcast(pthread_cond_t* c) noexcept {
    ++t_locks.condition_signals;
    return replaced().cond_broadcast(c);
}

}  // extern "C"

// ---- operator new and delete ----

void* operator new(std::size_t size) {
    if (void* p = counted_new(size, alignof(std::max_align_t))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = counted_new(size, static_cast<std::size_t>(alignment))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_new(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_new(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return counted_new(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return counted_new(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    counted_delete(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    counted_delete(p);
}

#pragma GCC visibility pop
