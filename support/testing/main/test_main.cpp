// The main of every test program: fatal stops throw FatalStop, and a test that starts a thread
// fails unless its program is one of the `threaded` ones. The counting hooks beside it
// (counting_hooks.cpp) count what each thread allocates and locks, and refuse what a test asks.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"

// Only the programs of `*_threaded_test.cpp` files run under ThreadSanitizer, so a thread started
// anywhere else (by the test or by the code it drives, on any path of the library) would never
// be checked there. Every thread start of the process passes through this definition, which
// takes the place of the C library's (and of a sanitizer's, which it calls in turn); the build
// links support/testing/main/threads_allowed.cpp into the threaded programs only, and into the
// soak programs, whose long runs drive the threads of paths that threaded tests check.
extern "C" [[gnu::weak]] const bool kalvo_test_threads_allowed;

namespace {
std::atomic<std::uint64_t> started_threads{0};

class ThreadStartCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { at_start_ = started_threads.load(); }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const std::uint64_t started = started_threads.load() - at_start_;
        if (started == 0) return;
        std::fprintf(stderr,
                     "%s.%s started %llu thread(s); tests that start threads belong in a "
                     "*_threaded_test.cpp file (label `threaded`)\n",
                     test.test_suite_name(), test.name(), static_cast<unsigned long long>(started));
        offenders_.push_back(std::string(test.test_suite_name()) + "." + test.name());
    }
    bool failed() const { return !offenders_.empty(); }

private:
    std::uint64_t at_start_ = 0;
    std::vector<std::string> offenders_;
};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    started_threads.fetch_add(1);
    return next(thread, attributes, start, argument);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ThreadStartCheck* thread_check = nullptr;
    if (&kalvo_test_threads_allowed == nullptr) {
        thread_check = new ThreadStartCheck;
        ::testing::UnitTest::GetInstance()->listeners().Append(thread_check);
    }
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    support::testing::install_throwing_fatal_hook();
    const int result = RUN_ALL_TESTS();
    if (thread_check != nullptr && thread_check->failed()) return 1;
    return result;
}
