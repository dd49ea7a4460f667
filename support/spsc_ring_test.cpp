/*
 * Exercises the ring on one thread. It covers int values through whole-run writes and reads,
 * wrapping runs, full and empty checks, and overruns that stop the program. It also checks each
 * end seeing the other go, and move-only TrackedItem values whose destructions are counted per id.
 */
#include "support/spsc_ring.hpp"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "support/testing/tracked_item.hpp"

namespace {

using support::make_spsc_ring;
using support::testing::TrackedItem;

// Writes `values` through write_pieces, filling both pieces in order.
void write_all(support::SpscProducer<int>& producer, const std::vector<int>& values) {
    // write_pieces stops the program when the values outnumber the free slots, so callers pass at
    // most free_space() values.
    const auto pieces = producer.write_pieces(values.size());
    std::size_t i = 0;
    for (int& slot : pieces.first) slot = values[i++];
    for (int& slot : pieces.second) slot = values[i++];
    producer.commit(values.size());
}

// Both pieces are copied out before release, since after release the producer may overwrite those
// slots.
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
    // written is 5, which is slot 5 % 5 = 0, and min(3, 5 - 0) = 3 slots fit before the end, so
    // the second piece is empty.
    EXPECT_EQ(pieces.first.size(), 3u);
    EXPECT_EQ(pieces.second.size(), 0u);
    // commit(0) publishes nothing, so the written count stays at 5 and the slots just handed out
    // stay free.
    producer.commit(0);
    EXPECT_EQ(read_all(consumer, 1), (std::vector<int>{4}));
    // Slots 0..3 are free; the unread value 5 sits in slot 4, so the read run wraps.
    write_all(producer, {6, 7, 8, 9});
    // After 4 more writes, written is 9 and read is 4, so 5 values are there and the ring is full
    // again.
    EXPECT_EQ(consumer.available(), 5u);
    // The read starts at position 4, which is slot 4; min(5, 5 - 4) = 1 slot lies before the end
    // and the other 4 wrap to slots 0 to 3.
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
    // After the eight pops all 8 slots are free, so 9 is one too many; the read of 1 fails because
    // nothing is available.
    EXPECT_FATAL(producer.write_pieces(9), "a ring write of 9 slots exceeds the free space");
    EXPECT_FATAL(consumer.read_pieces(1), "a ring read of 1 values exceeds what is there");
}

TEST(SpscRing, EachEndSeesTheOtherGo) {
    auto [producer, consumer] = make_spsc_ring<int>(2);
    EXPECT_FALSE(consumer.producer_gone());
    ASSERT_TRUE(producer.push(7));
    { auto gone = std::move(producer); }
    // Moving the end into a block-local object that then goes runs leave on the object holding the
    // shared state; the moved-from end holds none, so it marks nothing.
    EXPECT_TRUE(consumer.producer_gone());
    EXPECT_EQ(consumer.pop(), 7);  // what was written stays readable

    auto [producer2, consumer2] = make_spsc_ring<int>(2);
    { auto gone = std::move(consumer2); }
    EXPECT_TRUE(producer2.consumer_gone());
}

// ---- move-only items ----

TEST(SpscRing, MoveOnlyItemsFitUpToTheCapacityAndTheNextComesBackIntact) {
    std::vector<std::uint32_t> destroyed(4, 0);
    auto [producer, consumer] = make_spsc_ring<TrackedItem>(3);
    for (std::uint32_t id = 0; id < 3; ++id)
        EXPECT_FALSE(producer.try_push(TrackedItem(id, destroyed)));
    // With 3 unread items in a ring of 3, try_push hands item 3 back still holding its id and
    // destroys nothing.
    std::optional<TrackedItem> refused = producer.try_push(TrackedItem(3, destroyed));
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->holds_id());
    EXPECT_EQ(refused->id(), 3u);
    EXPECT_EQ(destroyed, (std::vector<std::uint32_t>{0, 0, 0, 0}));

    const std::optional<TrackedItem> first = consumer.pop();
    ASSERT_TRUE(first && first->holds_id());
    EXPECT_EQ(first->id(), 0u);
    EXPECT_EQ(destroyed[0], 0u);  // the popped item lives on outside the ring
    EXPECT_FALSE(producer.try_push(std::move(*refused)));

    std::vector<std::uint32_t> order;
    // The lambda takes items by value, so each drained item dies at the end of its call. Items 1
    // to 3 count one destruction each, while item 0 lives on in first.
    EXPECT_EQ(consumer.drain([&](TrackedItem item) { order.push_back(item.id()); }), 3u);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(consumer.pop(), std::nullopt);
    EXPECT_EQ(destroyed, (std::vector<std::uint32_t>{0, 1, 1, 1}));
}

TEST(SpscRing, MoveOnlyPushesPopsAndDrainsAllocateNothing) {
    std::vector<std::uint32_t> destroyed(3, 0);
    auto [producer, consumer] = make_spsc_ring<TrackedItem>(2);
    TrackedItem a(0, destroyed), b(1, destroyed), c(2, destroyed);
    support::testing::AllocationScope scope;
    EXPECT_FALSE(producer.try_push(std::move(a)));
    EXPECT_FALSE(producer.try_push(std::move(b)));
    std::optional<TrackedItem> back = producer.try_push(std::move(c));
    std::optional<TrackedItem> popped = consumer.pop();
    std::uint32_t drained = 0;
    consumer.drain([&](TrackedItem&& item) { drained = item.id(); });
    const auto counts = scope.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, 1u);  // the drained item, destroyed after the call
    EXPECT_EQ(popped->id(), 0u);
    EXPECT_EQ(drained, 1u);
    EXPECT_EQ(back->id(), 2u);
}

// Items nobody read go with the ring, each destroyed once, whichever end is dropped last.
TEST(SpscRing, UnreadItemsAreDestroyedOnceWhenTheSecondEndGoes) {
    for (const bool producer_first : {true, false}) {
        std::vector<std::uint32_t> destroyed(5, 0);
        {
            auto [producer, consumer] = make_spsc_ring<TrackedItem>(4);
            // Four pushes fill slots 0 to 3, the pop moves read to 1, and the fifth push at
            // position 4 lands in slot 4 % 4 = 0.
            for (std::uint32_t id = 0; id < 4; ++id)
                ASSERT_FALSE(producer.try_push(TrackedItem(id, destroyed)));
            (void)consumer.pop();  // item 0, destroyed at once
            ASSERT_FALSE(producer.try_push(TrackedItem(4, destroyed)));  // wraps to slot 0
            if (producer_first) {
                { auto gone = std::move(producer); }
                EXPECT_TRUE(consumer.producer_gone());
            } else {
                { auto gone = std::move(consumer); }
                EXPECT_TRUE(producer.consumer_gone());
            }
            // Dropping only one end leaves items 1 to 4 in place, since the shared state, whose
            // destructor destroys them, outlives the first end.
            EXPECT_EQ(destroyed, (std::vector<std::uint32_t>{1, 0, 0, 0, 0}));
        }
        // The shared destructor walks positions read = 1 up to written = 5, destroying items 1, 2,
        // 3 and 4 once each.
        EXPECT_EQ(destroyed, (std::vector<std::uint32_t>{1, 1, 1, 1, 1})) << producer_first;
    }
}

TEST(SpscRing, ADrainAfterTheProducerWentStillDeliversItsLastItems) {
    std::vector<std::uint32_t> destroyed(2, 0);
    auto [producer, consumer] = make_spsc_ring<TrackedItem>(2);
    ASSERT_FALSE(producer.try_push(TrackedItem(0, destroyed)));
    ASSERT_FALSE(producer.try_push(TrackedItem(1, destroyed)));
    EXPECT_FALSE(producer.consumer_gone());
    { auto gone = std::move(producer); }
    ASSERT_TRUE(consumer.producer_gone());
    std::vector<std::uint32_t> order;
    consumer.drain([&](TrackedItem item) { order.push_back(item.id()); });
    EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(destroyed, (std::vector<std::uint32_t>{1, 1}));
}

}  // namespace
