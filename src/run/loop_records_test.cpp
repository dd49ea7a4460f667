/*
 * Checks the record layer's ring arithmetic and its no-wait rules on small real rings. The rules
 * checked are: a full command ring hands the command back, a full stream-error ring counts the
 * loss, and a full retire ring destroys the value at once. It also checks message cutting at a
 * character boundary and `ErasedBox`'s single ownership, using tracked items whose destructions
 * are tallied per id.
 */
#include "src/run/loop_records.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/tracked_item.hpp"

namespace {

using kalvo::run::LoopCommand;
using kalvo::run::LoopStreamError;
using kalvo::run::RetiredValue;
using kalvo::run::StreamErrorKind;

TEST(LoopRecords, RingCapacitiesFollowTheSlotCount) {
    EXPECT_EQ(kalvo::run::command_ring_capacity(), 512u);
    EXPECT_EQ(kalvo::run::stream_error_ring_capacity(), 64u);
    // The event room of 512 plus 6 × 64 gives 896.
    EXPECT_EQ(kalvo::run::report_ring_capacity(kalvo::run::loop_event_room, 64), 896u);
    EXPECT_EQ(kalvo::run::retire_ring_capacity(64), 1088u);
    // 6 × 2^62 exceeds 2^64, so the multiply overflows. Below, the add overflows: the largest u64
    // plus 6, then 2^64 − 1024 plus 1024.
    EXPECT_EQ(kalvo::run::report_ring_capacity(512, std::uint64_t{1} << 62), std::nullopt);
    EXPECT_EQ(kalvo::run::report_ring_capacity(~std::uint64_t{0}, 1), std::nullopt);
    EXPECT_EQ(kalvo::run::retire_ring_capacity(~std::uint64_t{0} - 1023), std::nullopt);
}

TEST(LoopRecords, TheCommandRingHolds512AndHandsThe513thBack) {
    auto [sender, receiver] =
        support::make_spsc_ring<LoopCommand>(kalvo::run::command_ring_capacity());
    for (int i = 0; i < 512; ++i) {
        // An empty result from `try_push` means the ring took the command.
        ASSERT_FALSE(sender.try_push(
            kalvo::run::loop_command::Command{kalvo::run::runner_command::SetGain{float(i)}}));
    }
    // The 513th push finds the ring full, and the command comes back whole to the sender.
    std::optional<LoopCommand> refused = sender.try_push(kalvo::run::loop_command::Command{
        kalvo::run::runner_command::StopVoice{kalvo::run::VoiceId(513)}});
    ASSERT_TRUE(refused);
    const auto* command = refused->get_if<kalvo::run::loop_command::Command>();
    ASSERT_TRUE(command);
    ASSERT_EQ(command->command.kind(), kalvo::run::RunnerCommandKind::StopVoice);
    EXPECT_EQ(command->command.get_if<kalvo::run::runner_command::StopVoice>()->voice,
              kalvo::run::VoiceId(513));
    // The ring is first in, first out: the first command pushed, gain 0, is the first popped.
    const std::optional<LoopCommand> first = receiver.pop();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->get_if<kalvo::run::loop_command::Command>()
                  ->command.get_if<kalvo::run::runner_command::SetGain>()
                  ->gain,
              0.0f);
}

TEST(LoopRecords, ABurstOfStreamErrorsPastTheRingIsCounted) {
    auto [callback, housekeeping] =
        support::make_spsc_ring<LoopStreamError>(kalvo::run::stream_error_ring_capacity());
    kalvo::run::StreamErrorDrops drops;
    // There are 65 pushes into 64 entries, so exactly one is lost and counted.
    for (int i = 0; i < 65; ++i) {
        kalvo::run::push_stream_error(
            callback, drops,
            kalvo::run::new_loop_stream_error(StreamErrorKind::BufferXrun, "underrun"));
    }
    EXPECT_EQ(housekeeping.available(), 64u);
    EXPECT_EQ(drops.take(), 1u);
    // `take` is an exchange, so a second call right after sees 0.
    EXPECT_EQ(drops.take(), 0u);  // the exchange left 0
    const std::optional<LoopStreamError> error = housekeeping.pop();
    ASSERT_TRUE(error && error->message);
    EXPECT_EQ(error->message->view(), "underrun");
    EXPECT_EQ(error->kind, StreamErrorKind::BufferXrun);
}

TEST(LoopRecords, AStreamErrorKeepsAnOverLongMessageCutAtACharacterBoundary) {
    // 254 ASCII bytes, then "é" across bytes 254 and 255: it would end inside the character.
    const std::string message = std::string(254, 'a') + "\xC3\xA9" + "tail";
    const LoopStreamError error =
        kalvo::run::new_loop_stream_error(StreamErrorKind::Backend, message);
    ASSERT_TRUE(error.message);
    // The two-byte character would end past byte 255, so the whole character is dropped and 254
    // bytes remain.
    EXPECT_EQ(error.message->view(), std::string(254, 'a'));
    EXPECT_EQ(kalvo::run::StreamErrorText::capacity, 255u);
    EXPECT_FALSE(kalvo::run::new_loop_stream_error(StreamErrorKind::Other, std::nullopt).message);
}

TEST(LoopRecords, ARetiredValueThatDoesNotFitIsReleasedAtOnceAndCounted) {
    // Slot i counts how often the item with id i has been destroyed.
    std::vector<std::uint32_t> destroyed(3, 0);
    using support::testing::TrackedItem;
    const auto boxed = [&](std::uint32_t id) {
        return kalvo::run::retired::Trigger{
            kalvo::run::ErasedBox::of(std::make_unique<TrackedItem>(id, destroyed))};
    };
    // With room for one, item 0 is kept while items 1 and 2 are refused and destroyed inside
    // `retire`. That gives released 2 and destruction counts {0, 1, 1}.
    auto [producer, consumer] = support::make_spsc_ring<RetiredValue>(1);
    kalvo::run::RetireSink retire(producer);
    retire.retire(boxed(0));
    retire.retire(boxed(1));
    retire.retire(boxed(2));
    EXPECT_EQ(retire.released(), 2u);
    EXPECT_EQ(destroyed, (std::vector<std::uint32_t>{0, 1, 1}));
    const std::optional<RetiredValue> kept = consumer.pop();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->get_if<kalvo::run::retired::Trigger>()->trigger.get<TrackedItem>().id(), 0u);
}

TEST(LoopRecords, AnErasedBoxDestroysItsValueOnceAndOpensOnlyAsItsType) {
    std::vector<std::uint32_t> destroyed(2, 0);
    using support::testing::TrackedItem;
    {
        kalvo::run::ErasedBox box =
            kalvo::run::ErasedBox::of(std::make_unique<TrackedItem>(0, destroyed));
        EXPECT_TRUE(box.holds<TrackedItem>());
        EXPECT_FALSE(box.holds<int>());
        // Moving the box leaves the source empty, so the value has one owner.
        kalvo::run::ErasedBox moved = std::move(box);
        EXPECT_FALSE(box.has_value());
        // `take` moves ownership out and empties the box. Item 0 is then destroyed by `back` at
        // scope end.
        std::unique_ptr<TrackedItem> back = moved.take<TrackedItem>();
        EXPECT_FALSE(moved.has_value());
        EXPECT_EQ(back->id(), 0u);
        // Item 1 is destroyed when `moved` leaves scope, so each item is destroyed exactly once:
        // {1, 1}.
        moved = kalvo::run::ErasedBox::of(std::make_unique<TrackedItem>(1, destroyed));
    }
    EXPECT_EQ(destroyed, (std::vector<std::uint32_t>{1, 1}));
}

}  // namespace
