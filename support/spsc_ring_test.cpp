#include "support/spsc_ring.hpp"

#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"

namespace {

using support::make_spsc_ring;

// Writes `values` through write_pieces, filling both pieces in order.
void write_all(support::SpscProducer<int>& producer, const std::vector<int>& values) {
    const auto pieces = producer.write_pieces(values.size());
    std::size_t i = 0;
    for (int& slot : pieces.first) slot = values[i++];
    for (int& slot : pieces.second) slot = values[i++];
    producer.commit(values.size());
}

std::vector<int> read_all(support::SpscConsumer<int>& consumer, std::uint64_t count) {
    const auto pieces = consumer.read_pieces(count);
    std::vector<int> values(pieces.first.begin(), pieces.first.end());
    values.insert(values.end(), pieces.second.begin(), pieces.second.end());
    consumer.release(count);
    return values;
}

TEST(SpscRing, EverySlotIsUsableAndRunsWrapInTwoPieces) {
    auto [producer, consumer] = make_spsc_ring<int>(5);
    EXPECT_EQ(producer.free_space(), 5u);
    write_all(producer, {1, 2, 3, 4, 5});
    EXPECT_EQ(producer.free_space(), 0u);
    EXPECT_FALSE(producer.push(6));
    EXPECT_EQ(read_all(consumer, 3), (std::vector<int>{1, 2, 3}));

    // The write position has wrapped to slot 0; slots 0..2 are free.
    const auto pieces = producer.write_pieces(3);
    EXPECT_EQ(pieces.first.size(), 3u);
    EXPECT_EQ(pieces.second.size(), 0u);
    producer.commit(0);
    EXPECT_EQ(read_all(consumer, 1), (std::vector<int>{4}));
    // Slots 0..3 are free; the unread value 5 sits in slot 4, so the read run wraps.
    write_all(producer, {6, 7, 8, 9});
    EXPECT_EQ(consumer.available(), 5u);
    const auto read = consumer.read_pieces(5);
    EXPECT_EQ(read.first.size(), 1u);  // slot 4
    EXPECT_EQ(read.second.size(), 4u);
    EXPECT_EQ(read_all(consumer, 5), (std::vector<int>{5, 6, 7, 8, 9}));
    EXPECT_EQ(consumer.pop(), std::nullopt);
}

TEST(SpscRing, PushAndPopAllocateNothingAndOverrunsStop) {
    auto [producer, consumer] = make_spsc_ring<int>(8);
    support::testing::AllocationScope scope;
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(producer.push(i));
    EXPECT_FALSE(producer.push(8));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(consumer.pop(), i);
    EXPECT_TRUE(scope.none());
    EXPECT_FATAL(producer.write_pieces(9), "a ring write of 9 slots exceeds the free space");
    EXPECT_FATAL(consumer.read_pieces(1), "a ring read of 1 values exceeds what is there");
}

TEST(SpscRing, EachEndSeesTheOtherGo) {
    auto [producer, consumer] = make_spsc_ring<int>(2);
    EXPECT_FALSE(consumer.producer_gone());
    ASSERT_TRUE(producer.push(7));
    { auto gone = std::move(producer); }
    EXPECT_TRUE(consumer.producer_gone());
    EXPECT_EQ(consumer.pop(), 7);  // what was written stays readable

    auto [producer2, consumer2] = make_spsc_ring<int>(2);
    { auto gone = std::move(consumer2); }
    EXPECT_TRUE(producer2.consumer_gone());
}

TEST(SpscRing, TwoThreadsPassEveryValueInOrder) {
    auto [producer, consumer] = make_spsc_ring<std::uint32_t>(7);
    constexpr std::uint32_t count = 100000;
    std::thread writer([&producer] {
        std::uint32_t next = 0;
        while (next < count) {
            const std::uint64_t n = std::min<std::uint64_t>(producer.free_space(), count - next);
            const auto pieces = producer.write_pieces(n);
            for (auto& slot : pieces.first) slot = next++;
            for (auto& slot : pieces.second) slot = next++;
            producer.commit(n);
        }
    });
    std::uint32_t expected = 0;
    bool in_order = true;
    while (expected < count) {
        if (const auto value = consumer.pop()) in_order &= *value == expected++;
    }
    writer.join();
    EXPECT_TRUE(in_order);
}

}  // namespace
