/*
 * Runs the thread helpers on real threads: name cutting, the name and stack a spawned thread sees,
 * and Parker's early wake-up, including one sent before the park.
 */
#include "support/thread.hpp"

#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Threads, LongNamesAreCutToFifteenBytesOnACharacterBoundary) {
    EXPECT_EQ(support::platform_thread_name("dravel-stream-pool"), "dravel-stream-p");
    EXPECT_EQ(support::platform_thread_name("short"), "short");
    // "é" takes two bytes, the second of which would be the 16th.
    EXPECT_EQ(support::platform_thread_name("abcdefghijklmn\xC3\xA9xyz"), "abcdefghijklmn");
}

TEST(Threads, ASpawnedThreadRunsUnderItsNameWithTheStackAsked) {
    std::string seen;
    std::size_t stack = 0;
    {
        // The join at the block's end orders the body's writes to seen and stack before the checks
        // below.
        auto thread = support::spawn_named_thread("dravel-stream-pool", 2u << 20, [&] {
            seen = support::current_thread_name().value_or("");
            pthread_attr_t attributes;
            if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                pthread_attr_getstacksize(&attributes, &stack);
                pthread_attr_destroy(&attributes);
            }
        });
        ASSERT_TRUE(thread);
        EXPECT_TRUE(thread->joinable());
    }  // joined here
    EXPECT_EQ(seen, "dravel-stream-p");
    // The reported stack may exceed the 2 MiB asked.
    EXPECT_GE(stack, 2u << 20);
}

TEST(Threads, AnUnparkEndsAParkEarlyAndAnEarlierOneMakesTheNextReturnAtOnce) {
    support::Parker parker;
    parker.unpark();
    const auto t0 = std::chrono::steady_clock::now();
    parker.park_for(std::chrono::seconds(30));
    // The 20-second bound passes only if the earlier unpark made this 30-second park return early.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));

    std::atomic<bool> woke{false};
    auto sleeper = support::spawn_named_thread("sleeper", 1u << 20, [&] {
        parker.park_for(std::chrono::seconds(30));
        woke = true;
    });
    ASSERT_TRUE(sleeper);
    // The unpark may come before the sleeper parks; either order ends its park, since the flag
    // persists.
    parker.unpark();
    sleeper->join();
    EXPECT_TRUE(woke);
}

}  // namespace
