// The report writer's room accounting. Every loop holds a runner, whose stream pool starts a
// worker thread, hence the threaded label.
#include "src/run/runner_audio_loop.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/run/testing/runner_fixture.hpp"
#include "support/testing/fatal_capture.hpp"

namespace {

using kalvo::run::BuildGeneration;
using kalvo::run::EmittedEvent;
using kalvo::run::RunnerAudioLoop;
using kalvo::run::VoiceId;
using kalvo::run::testing::LoopRings;
using kalvo::run::testing::small_config;
using tindra::CallSite;
using tindra::PipelineIndex;
using Texts = std::vector<std::string>;

// Every loop renders at 48000 Hz with the fixture's small config of `slots` voice slots.
RunnerAudioLoop small_loop(std::uint64_t event_room, std::uint64_t slots = 2) {
    return kalvo::run::new_runner_audio_loop(48000, small_config(slots), event_room);
}

// A bare event of `parts` parts (a call path of 8 × parts entries).
struct BareEvent {
    // `path` is declared before `event`, so it is already constructed when the event is built from
    // it; the tests read the part count back as path.size() / 8.
    explicit BareEvent(std::uint64_t parts)
        : path(8 * parts, CallSite{PipelineIndex{1}, 2}),
          event{tindra::EmittedEvent{std::nullopt, path, PipelineIndex{0}, 0, {}, 3}, VoiceId(1)} {}
    std::vector<CallSite> path;
    EmittedEvent event;
};

// The reader's side of the room rule: every report but lifecycle reports and uncounted swaps
// gives its unit of room back.
void give_back(RunnerAudioLoop& loop, const Texts& read) {
    // Reports are recognised by the text the fixture renders: a "started" or "ended" prefix marks
    // a lifecycle report, an "uncounted" suffix a swap written ahead of one.
    for (const std::string& text : read) {
        const bool lifecycle = text.starts_with("started") || text.starts_with("ended");
        if (!lifecycle && !text.ends_with("uncounted")) loop.reports_returned->fetch_add(1);
    }
}

TEST(RunnerAudioLoop, IsMadeWithEventRoomAndARingSizeThatFits) {
    EXPECT_FATAL(small_loop(0), "an audio loop needs event room to count dropped updates in");
    // 2^62 slots make 512 + 6 × 2^62 exceed u64, which stops before any runner is built.
    EXPECT_FATAL(small_loop(512, std::uint64_t{1} << 62),
                 "the update queue's size was checked with update_ring_capacity");
    const RunnerAudioLoop loop = small_loop(512, 64);
    // 512 event room plus 6 × 64 lifecycle room gives 896; the room starts at the full event room
    // because nothing is counted or returned yet.
    EXPECT_EQ(loop.report_capacity, 896u);
    EXPECT_EQ(loop.event_room, 512u);
    EXPECT_EQ(loop.voice_slots, 64u);
    EXPECT_EQ(kalvo::run::report_room(loop), 512u);
    // The runner counts its lifecycle room with the loop's counter.
    EXPECT_EQ(loop.runner.ended_acknowledged, loop.ended_acknowledged);
    EXPECT_EQ(loop.runner.acknowledged_slots, 64u);
    EXPECT_FALSE(loop.program_present);
}

TEST(RunnerAudioLoop, AnEventGoesOutWholeWithTheBlockTimingAndAPendingSwapOrNotAtAll) {
    RunnerAudioLoop loop = small_loop(6);
    LoopRings rings(loop.report_capacity);
    loop.block_timing = kalvo::run::BlockTiming{{1, 2}, {3, 4}, 480, 48000};
    loop.pending_swap = BuildGeneration(5);
    const BareEvent two(2), three(3), one(1);
    kalvo::run::push_voice_report(loop, rings.reports, two.event);  // needs 4 of 6
    EXPECT_EQ(rings.take_reports(),
              (Texts{"timing 480", "swapped g5 counted", "part 0", "part 3"}));
    // 6 − 4 leaves 2, too few for the three-part event next.
    EXPECT_EQ(kalvo::run::report_room(loop), 2u);
    kalvo::run::push_voice_report(loop, rings.reports, three.event);  // needs 3: dropped
    EXPECT_EQ(loop.dropped_events, 1u);
    EXPECT_TRUE(rings.take_reports().empty());
    kalvo::run::push_voice_report(loop, rings.reports, one.event);  // needs 1: no timing left
    EXPECT_EQ(rings.take_reports(), (Texts{"part 0"}));
    // Counted so far: 4 + 1 = 5, leaving 1 of 6.
    EXPECT_EQ(kalvo::run::report_room(loop), 1u);
    EXPECT_EQ(loop.reports_counted, 5u);
}

TEST(RunnerAudioLoop, DroppedEventsAreReportedOnceRoomReturns) {
    RunnerAudioLoop loop = small_loop(3);
    LoopRings rings(loop.report_capacity);
    const BareEvent three(3);
    // The three parts fill the room of 3 exactly.
    kalvo::run::push_voice_report(loop, rings.reports, three.event);
    const Texts first = rings.take_reports();
    EXPECT_EQ(first, (Texts{"part 0", "part 3", "part 3"}));
    kalvo::run::push_voice_report(loop, rings.reports, three.event);  // the room is full
    kalvo::run::push_voice_report(loop, rings.reports, three.event);
    kalvo::run::flush_pending_reports(loop, rings.reports);  // still no room
    EXPECT_TRUE(rings.take_reports().empty());
    EXPECT_EQ(loop.dropped_events, 2u);
    // Returning the three parts frees 3 units, and the flush needs only one for a single overflow
    // report of both drops.
    give_back(loop, first);
    kalvo::run::flush_pending_reports(loop, rings.reports);
    EXPECT_EQ(rings.take_reports(), (Texts{"overflow 2"}));
    EXPECT_EQ(loop.dropped_events, 0u);
    // The count was reset, so a second flush has nothing to write.
    kalvo::run::flush_pending_reports(loop, rings.reports);
    EXPECT_TRUE(rings.take_reports().empty());
}

TEST(RunnerAudioLoop, AFlushWritesWhatWaitsInItsOrderWhileThereIsRoom) {
    RunnerAudioLoop loop = small_loop(2);
    LoopRings rings(loop.report_capacity);
    loop.pending_kept_no_voice = BuildGeneration(4);
    loop.pending_swap = BuildGeneration(4);
    loop.dropped_events = 9;
    // The room of 2 takes KeptVoicesLost and the counted swap, so the 9 drops wait.
    kalvo::run::flush_pending_reports(loop, rings.reports);
    const Texts first = rings.take_reports();
    EXPECT_EQ(first, (Texts{"kept-lost g4", "swapped g4 counted"}));
    // A newer change replaces the generation still waiting.
    loop.pending_kept_no_voice = BuildGeneration(6);
    loop.pending_kept_no_voice = BuildGeneration(7);
    // Once the two units come back, the latest generation and the waiting drop count both fit.
    give_back(loop, first);
    kalvo::run::flush_pending_reports(loop, rings.reports);
    EXPECT_EQ(rings.take_reports(), (Texts{"kept-lost g7", "overflow 9"}));
}

TEST(RunnerAudioLoop, LifecycleReportsNeverWaitAndTakeAWaitingSwapAlongUncounted) {
    RunnerAudioLoop loop = small_loop(1);
    LoopRings rings(loop.report_capacity);
    const BareEvent one(1);
    kalvo::run::push_voice_report(loop, rings.reports, one.event);  // the event room is full
    loop.pending_swap = BuildGeneration(3);
    kalvo::run::flush_pending_reports(loop, rings.reports);  // no room: the swap waits
    kalvo::run::LoopReportWriter writer(loop, rings.reports);
    // The ended report goes out with zero room and takes the waiting swap ahead of it uncounted,
    // so reports_counted stays at the event's 1.
    writer.voice_ended(VoiceId(8));
    writer.voice_started({VoiceId(9), PipelineIndex{2}, kalvo::run::TriggerKey(4), true});
    EXPECT_EQ(rings.take_reports(),
              (Texts{"part 0", "swapped g3 uncounted", "ended v8", "started v9 p2 k4 note"}));
    EXPECT_FALSE(loop.pending_swap);
    EXPECT_EQ(loop.reports_counted, 1u);

    // Every lifecycle report of 6 × slots fits beside a full event room.
    for (int i = 0; i < 12; ++i) writer.voice_ended(VoiceId(i));
    // With 2 slots the lifecycle share is 12, and all 12 land although the one counted unit was
    // never returned.
    EXPECT_EQ(rings.report_reader.available(), 12u);
}

TEST(RunnerAudioLoop, ABlockWithoutEventsWritesNoTimingAndRetireOverflowWaitsForRoom) {
    RunnerAudioLoop loop = small_loop(1);
    LoopRings rings(loop.report_capacity);
    // A flush never writes the timing, which only goes out ahead of an event, so this block writes
    // none.
    loop.block_timing = kalvo::run::BlockTiming{{1, 0}, {1, 0}, 0, 48000};
    kalvo::run::flush_pending_reports(loop, rings.reports);
    kalvo::run::LoopReportWriter(loop, rings.reports).voice_ended(VoiceId(1));
    // The ended report needs no room, so the retire overflow gets the single unit and values_freed
    // drops to 0.
    kalvo::run::write_retire_overflow(loop, rings.reports, 2);
    EXPECT_EQ(rings.take_reports(), (Texts{"ended v1", "retire-overflow 2"}));
    EXPECT_EQ(loop.values_freed, 0u);
    kalvo::run::write_retire_overflow(loop, rings.reports, 3);  // no room left: it waits
    // 3 plus the largest u64 saturates, and with no room nothing is written.
    kalvo::run::write_retire_overflow(loop, rings.reports, ~std::uint64_t{0});
    EXPECT_EQ(loop.values_freed, ~std::uint64_t{0});  // saturated
    EXPECT_TRUE(rings.take_reports().empty());
}

// The render side writes events and lifecycle reports into a ring of exactly the loop's report
// capacity while a reader thread consumes them and gives room back: nothing is ever refused by
// the ring, and every event is either written whole or counted as dropped.
TEST(RunnerAudioLoopThreads, TheRoomRuleHoldsAgainstAReaderGivingRoomBack) {
    // Event room 16 and 3 slots give a ring of 16 + 6 × 3 = 34 entries.
    RunnerAudioLoop loop = small_loop(16, 3);
    auto [reports, reader] = support::make_spsc_ring<kalvo::run::LoopReport>(loop.report_capacity);
    const auto program = kalvo::run::testing::marked_program(1);
    auto [retire_ring, retired] = support::make_spsc_ring<kalvo::run::RetiredValue>(4096);
    std::atomic<bool> done{false};
    std::uint64_t parts_read = 0;
    std::uint64_t ended_read = 0;
    // The reader thread takes the consumer ends and its own references to both shared counters.
    std::thread housekeeping([&, &reader = reader, &retired = retired,
                              returned = loop.reports_returned,
                              acknowledged = loop.ended_acknowledged] {
        const auto read_all = [&] {
            // Ended reports raise the acknowledgement counter and started ones return nothing,
            // matching the two rules; every other report returns one unit of room, with release
            // ordering that pairs with the writer's acquire loads.
            reader.drain([&](kalvo::run::LoopReport report) {
                if (const auto* r = report.get_if<kalvo::run::loop_report::VoiceLifecycle>()) {
                    if (r->kind == kalvo::run::LifecycleKind::Ended) {
                        ++ended_read;
                        acknowledged->fetch_add(1, std::memory_order_release);
                    }
                    return;
                }
                if (report.kind() == kalvo::run::LoopReportKind::EventPart) ++parts_read;
                returned->fetch_add(1, std::memory_order_release);
            });
            // Retired states are discarded, so the retire ring keeps space for later rounds.
            retired.drain([](kalvo::run::RetiredValue) {});
        };
        while (!done.load(std::memory_order_acquire)) {
            read_all();
            std::this_thread::yield();
        }
        // One last drain after the stop flag catches reports written after the previous pass.
        read_all();
    });

    kalvo::run::RetireSink retire(retire_ring);
    kalvo::run::LoopReportWriter writer(loop, reports);
    std::uint64_t parts_written = 0;
    std::uint64_t ended = 0;
    const BareEvent events[] = {BareEvent(1), BareEvent(2), BareEvent(5)};
    for (std::uint64_t round = 0; round < 3000; ++round) {
        const BareEvent& event = events[round % 3];
        // An event counts as written only when the drop counter did not move during its push.
        const std::uint64_t dropped = loop.dropped_events;
        kalvo::run::push_voice_report(loop, reports, event.event);
        if (loop.dropped_events == dropped) parts_written += event.path.size() / 8;
        // The flush runs after that check, so its reset of dropped_events cannot hide a drop from
        // this round.
        kalvo::run::flush_pending_reports(loop, reports);
        // A voice starts only when the lifecycle rule allows, and it is reported and ended at
        // once, so each start leaves an ended report the reader must acknowledge before that room
        // returns.
        if (const auto slot = kalvo::run::occupy_voice_slot(
                loop.runner, PipelineIndex{0}, tindra::new_voice_state(*program, PipelineIndex{0}),
                kalvo::run::TriggerKey(0), {}, false, retire)) {
            writer.voice_started({VoiceId(1), PipelineIndex{0}, kalvo::run::TriggerKey(0), false});
            kalvo::run::end_voice(loop.runner, *slot, writer, retire);
            ++ended;
        }
    }
    // The stop flag is stored with release, so the reader's final drain sees every write; join
    // makes the reader's counts visible here.
    done.store(true, std::memory_order_release);
    housekeeping.join();
    // Every ended voice was reported and read, and every event not counted as dropped arrived with
    // all its parts.
    EXPECT_EQ(ended_read, ended);
    EXPECT_GT(ended, 0u);
    EXPECT_EQ(parts_read, parts_written);
}

}  // namespace
