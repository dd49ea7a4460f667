// The update link's room: what is written, dropped and spent for each kind of update, the
// pending resolution, the reader's accounting, and a link whose reader is gone.
#include "src/run/update_link.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace run = kalvo::run;
using run::LifecycleEventKind;
using Texts = std::vector<std::string>;

// A resolution that counts its releases; the link never looks inside it.
run::ResolutionRef stand_in_resolution(std::shared_ptr<int> releases) {
    auto owner = std::shared_ptr<int>(new int(0), [releases](int* p) {
        ++*releases;
        delete p;
    });
    // The aliasing constructor makes the resolution share `owner`'s control block, so releasing
    // its last copy runs the counting deleter above.
    return run::ResolutionRef(owner, reinterpret_cast<const run::ProgramResolution*>(owner.get()));
}

run::LifecycleEvent lifecycle(LifecycleEventKind kind, std::uint32_t voice = 1) {
    run::LifecycleEvent event;
    event.kind = kind;
    event.voice = run::VoiceId(voice);
    // Only failures get an error, which matches the field's failed-only use.
    if (kind == LifecycleEventKind::Failed) event.error = tindra::RunError::ArenaExhausted{1};
    return event;
}

run::RunnerUpdate part() { return run::runner_update::ProbePart{std::nullopt, run::EventPart{}}; }

// Everything readable now, as texts: "started v1", "ended v1", "failed v1", "part", "bound
// counted" / "bound uncounted", "dropped 2".
Texts read_all(run::UpdateReader& reader) {
    Texts texts;
    while (auto update = run::read_runner_update(reader)) {
        switch (update->kind()) {
            case run::RunnerUpdateKind::Lifecycle: {
                const auto& e = update->get_if<run::runner_update::Lifecycle>()->event;
                // Indexed by the enum's values 0 to 2.
                const char* kinds[] = {"started", "ended", "failed"};
                texts.push_back(std::string(kinds[static_cast<int>(e.kind)]) + " v" +
                                std::to_string(e.voice.value));
                break;
            }
            case run::RunnerUpdateKind::ProbePart: texts.push_back("part"); break;
            case run::RunnerUpdateKind::ProgramBound:
                texts.push_back(update->get_if<run::runner_update::ProgramBound>()->counted
                                    ? "bound counted"
                                    : "bound uncounted");
                break;
            case run::RunnerUpdateKind::Dropped:
                texts.push_back("dropped " +
                                std::to_string(update->get_if<run::runner_update::Dropped>()->count));
                break;
        }
    }
    return texts;
}

// Room 1, not listening: the first failure takes the unit (used 1), and the second finds 0 free,
// so it is only counted.
TEST(UpdateLink, RoomOneCarriesAFailureThenCountsTheNext) {
    run::UpdateLink link = run::new_update_link(1, false, 4);
    run::push_runner_update(link.writer, lifecycle(LifecycleEventKind::Failed, 1));
    run::push_runner_update(link.writer, lifecycle(LifecycleEventKind::Failed, 2));
    EXPECT_EQ(link.writer.used, 1u);
    EXPECT_EQ(link.writer.dropped, 1u);
    EXPECT_EQ(read_all(link.reader), (Texts{"failed v1"}));
    // Reading the failure returned its unit, so the flush can send the count (used 2). After that
    // read, free is 1 + 2 − 2 = 1.
    run::flush_pending_update(link.writer);
    EXPECT_EQ(read_all(link.reader), (Texts{"dropped 1"}));
    EXPECT_EQ(link.writer.used, 2u);
    EXPECT_EQ(run::free_update_room(link.writer), 1u);
}

TEST(UpdateLink, NotListeningStartsAndEndsAreDiscarded) {
    run::UpdateLink link = run::new_update_link(4, false, 4);
    // Without listening only failures travel: starts and ends spend nothing, and the link has no
    // acknowledgement counter.
    run::push_runner_update(link.writer, lifecycle(LifecycleEventKind::Started));
    run::push_runner_update(link.writer, lifecycle(LifecycleEventKind::Ended));
    EXPECT_EQ(read_all(link.reader), Texts{});
    EXPECT_EQ(link.writer.used, 0u);
    EXPECT_FALSE(link.ended_acknowledged);
}

TEST(UpdateLink, ListeningLifecycleSpendsNoRoomAndAcknowledgesEnds) {
    run::UpdateLink link = run::new_update_link(1, true, 2);
    // 1 unit of room plus 6 × 2 voice slots.
    EXPECT_EQ(link.writer.ring.capacity(), 13u);
    link.writer.used = 1;  // no room left
    run::push_runner_update(link.writer, lifecycle(LifecycleEventKind::Started));
    run::push_runner_update(link.writer, lifecycle(LifecycleEventKind::Failed));
    run::push_runner_update(link.writer, lifecycle(LifecycleEventKind::Ended));
    // All three pass with no room left because lifecycle records are uncounted while listening.
    // `returned` stays 0, and only the Ended record is acknowledged.
    EXPECT_EQ(read_all(link.reader), (Texts{"started v1", "failed v1", "ended v1"}));
    EXPECT_EQ(link.ended_acknowledged->load(), 1u);
    EXPECT_EQ(link.reader.returned->load(), 0u);
}

TEST(UpdateLink, AGroupNeedsItsPartsAndThePendingResolution) {
    auto releases = std::make_shared<int>(0);
    run::UpdateLink link = run::new_update_link(3, true, 1);
    EXPECT_EQ(run::set_pending_resolution(link.writer, stand_in_resolution(releases)), nullptr);
    EXPECT_FALSE(run::reserve_update_group(link.writer, 3));  // needs 4
    EXPECT_EQ(link.writer.dropped, 1u);
    // While listening the flush sends no lone bound, and the refused group is only counted, so
    // nothing reaches the reader.
    EXPECT_EQ(read_all(link.reader), Texts{});
    EXPECT_TRUE(run::reserve_update_group(link.writer, 1));  // the Dropped first: 1 + 2 of 3
    run::write_group_update(link.writer, part());
    EXPECT_EQ(link.writer.used, 3u);
    EXPECT_EQ(read_all(link.reader), (Texts{"dropped 1", "bound counted", "part"}));
    // Every record here was counted, so reading gives all 3 units back.
    EXPECT_EQ(link.reader.returned->load(), 3u);
    EXPECT_NE(link.reader.resolution, nullptr);
    // The reader now holds the resolution, so it is not released yet.
    EXPECT_EQ(*releases, 0);
}

TEST(UpdateLink, OnlyACountedProgramBoundIsGivenBack) {
    auto releases = std::make_shared<int>(0);
    run::UpdateLink link = run::new_update_link(2, true, 1);
    run::set_pending_resolution(link.writer, stand_in_resolution(releases));
    // While listening, the pending bound rides ahead of the start uncounted, so reading it gives
    // nothing back.
    run::push_runner_update(link.writer, lifecycle(LifecycleEventKind::Started));
    EXPECT_EQ(read_all(link.reader), (Texts{"bound uncounted", "started v1"}));
    EXPECT_EQ(link.reader.returned->load(), 0u);
    // A newer resolution replaces the reader's and releases the old one.
    run::set_pending_resolution(link.writer, stand_in_resolution(releases));
    // A group of 0 still needs a unit for the pending bound, which goes out counted.
    EXPECT_TRUE(run::reserve_update_group(link.writer, 0));
    EXPECT_EQ(read_all(link.reader), (Texts{"bound counted"}));
    EXPECT_EQ(link.reader.returned->load(), 1u);
    // Taking the newer resolution dropped the reader's hold on the first, so the first is the only
    // one released.
    EXPECT_EQ(*releases, 1);
}

TEST(UpdateLink, RoomOneSendsAPendingBindAloneSoFailuresFollow) {
    auto releases = std::make_shared<int>(0);
    run::UpdateLink link = run::new_update_link(1, false, 1);
    run::set_pending_resolution(link.writer, stand_in_resolution(releases));
    // Not listening, on room 1: the flush inside the push sends the bound alone into the unit,
    // which leaves the failure with need 1 and 0 free.
    run::push_runner_update(link.writer, lifecycle(LifecycleEventKind::Failed, 1));
    EXPECT_EQ(link.writer.dropped, 1u);  // the bind took the unit
    EXPECT_EQ(read_all(link.reader), (Texts{"bound counted"}));
    // The count of the first takes the unit ahead of the second failure, which is counted too.
    run::push_runner_update(link.writer, lifecycle(LifecycleEventKind::Failed, 2));
    EXPECT_EQ(read_all(link.reader), (Texts{"dropped 1"}));
    // Reading returned that unit (returned 2, used 2, free 1), so this flush sends the second
    // failure's count.
    run::flush_pending_update(link.writer);
    EXPECT_EQ(read_all(link.reader), (Texts{"dropped 1"}));
    // With nothing pending and a unit free, the third failure goes through.
    run::push_runner_update(link.writer, lifecycle(LifecycleEventKind::Failed, 3));
    EXPECT_EQ(read_all(link.reader), (Texts{"failed v3"}));
}

TEST(UpdateLink, WithTheReaderGoneNothingIsWritten) {
    auto releases = std::make_shared<int>(0);
    run::UpdateLink link = run::new_update_link(4, false, 1);
    run::set_pending_resolution(link.writer, stand_in_resolution(releases));
    { run::UpdateReader gone = std::move(link.reader); }
    run::push_runner_update(link.writer, lifecycle(LifecycleEventKind::Failed));
    // Set by hand to show that the flush leaves a count alone when no reader is left.
    link.writer.dropped = 2;
    run::flush_pending_update(link.writer);
    // The group is refused without being counted as dropped, unlike a group that does not fit.
    EXPECT_FALSE(run::reserve_update_group(link.writer, 1));
    EXPECT_EQ(link.writer.used, 0u);
    EXPECT_EQ(link.writer.dropped, 2u);
}

}  // namespace
