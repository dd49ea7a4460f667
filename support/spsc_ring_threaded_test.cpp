#include "support/spsc_ring.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/tracked_item.hpp"

namespace {

using support::make_spsc_ring;
using support::testing::TrackedItem;

TEST(SpscRingThreads, TwoThreadsPassEveryValueInOrder) {
    auto [producer, consumer] = make_spsc_ring<std::uint32_t>(7);
    constexpr std::uint32_t count = 100000;
    std::thread writer([&producer] {
        std::uint32_t next = 0;
        while (next < count) {
            const std::uint64_t n = std::min<std::uint64_t>(producer.free_space(), count - next);
            if (n == 0) {
                // The ring is full: give the core to the consumer, which on a machine with fewer
                // free cores than threads would otherwise wait out this thread's time slice.
                std::this_thread::yield();
                continue;
            }
            const auto pieces = producer.write_pieces(n);
            for (auto& slot : pieces.first) slot = next++;
            for (auto& slot : pieces.second) slot = next++;
            producer.commit(n);
        }
    });
    std::uint32_t expected = 0;
    bool in_order = true;
    while (expected < count) {
        if (const auto value = consumer.pop()) {
            in_order &= *value == expected++;
        } else {
            std::this_thread::yield();  // empty: let the producer run
        }
    }
    writer.join();
    EXPECT_TRUE(in_order);
}

constexpr std::uint32_t stress_items = 20000;

// The producer pushes items 0, 1, … into a small ring (retrying while it is full) until it has
// pushed `stop_after` of them or sees the consumer gone, then drops its end. Every item the
// producer made is destroyed exactly once: by the consumer, with the ring, or by the producer
// when the consumer left.
struct StressRun {
    std::vector<std::uint32_t> destroyed = std::vector<std::uint32_t>(stress_items, 0);
    std::atomic<std::uint32_t> pushed{0};

    void produce(support::SpscProducer<TrackedItem> producer, std::uint32_t stop_after) {
        for (std::uint32_t id = 0; id < stop_after; ++id) {
            std::optional<TrackedItem> item(TrackedItem(id, destroyed));
            while ((item = producer.try_push(std::move(*item)))) {
                if (producer.consumer_gone()) return;  // `item` goes here
                std::this_thread::yield();
            }
            pushed.store(id + 1, std::memory_order_relaxed);
        }
    }
};

TEST(SpscRingThreads, TheConsumerDrainsEverythingAProducerWroteBeforeLeaving) {
    StressRun run;
    constexpr std::uint32_t stop_after = stress_items / 2 + 17;
    auto [producer, consumer] = make_spsc_ring<TrackedItem>(5);
    std::thread writer(
        [&run, p = std::move(producer)]() mutable { run.produce(std::move(p), stop_after); });
    std::vector<std::uint32_t> received;
    bool gone = false;
    while (!gone) {
        gone = consumer.producer_gone();  // before the drain, so the drain sees every item
        consumer.drain([&](TrackedItem item) { received.push_back(item.id()); });
        std::this_thread::yield();
    }
    writer.join();
    ASSERT_EQ(received.size(), stop_after);
    for (std::uint32_t i = 0; i < stop_after; ++i) ASSERT_EQ(received[i], i);
    for (std::uint32_t i = 0; i < stress_items; ++i)
        ASSERT_EQ(run.destroyed[i], i < stop_after ? 1u : 0u) << i;
}

TEST(SpscRingThreads, AProducerSeesTheConsumerLeaveAndLeftoversGoOnce) {
    StressRun run;
    auto [producer, consumer] = make_spsc_ring<TrackedItem>(5);
    std::thread writer(
        [&run, p = std::move(producer)]() mutable { run.produce(std::move(p), stress_items); });
    std::vector<std::uint32_t> received;
    while (received.size() < stress_items / 3) {
        if (std::optional<TrackedItem> item = consumer.pop()) received.push_back(item->id());
    }
    { auto leaving = std::move(consumer); }
    writer.join();
    for (std::uint32_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i], i);
    // Items the ring still held went with it; the one the producer held when it saw the
    // consumer gone went with the producer; none was made after that.
    const std::uint32_t made = run.pushed.load() + 1;
    for (std::uint32_t i = 0; i < stress_items; ++i)
        ASSERT_EQ(run.destroyed[i], i < made ? 1u : 0u) << i;
}

}  // namespace
