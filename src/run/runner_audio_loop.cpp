/*
 * Keeps the report ring from overfilling by counting room-counted reports against event_room and
 * the reader's shared return counter. push_voice_report, flush_pending_reports and
 * write_retire_overflow write only when report_room allows, while lifecycle reports from
 * LoopReportWriter go out at once. Pending reports (a program swap, lost kept voices,
 * dropped-event and freed-value counts) wait in the loop's fields until room frees up or a
 * lifecycle report carries the swap out. new_runner_audio_loop sizes the ring and hands the runner
 * the ended-acknowledgement counter, so both rules share it. stream_instant_after turns a frame
 * offset into a playback instant.
 */
#include "src/run/runner_audio_loop.hpp"

#include <limits>
#include <utility>

#include "src/run/counters.hpp"
#include "support/fatal.hpp"

namespace kalvo::run {
namespace {

// Writes a report the room rule (or the lifecycle rule) let through; the ring has space for it.
void write_report(support::SpscProducer<LoopReport>& reports, LoopReport report) {
    if (reports.try_push(std::move(report)))
        support::fatal_message("the report ring keeps room for every report the runner writes");
}

void write_counted(RunnerAudioLoop& loop, support::SpscProducer<LoopReport>& reports,
                   LoopReport report) {
    // Each counted write takes one unit of room; reports_counted only grows, and the room is its
    // difference with what the reader returned.
    write_report(reports, std::move(report));
    loop.reports_counted += 1;
}

}  // namespace

RunnerAudioLoop new_runner_audio_loop(std::uint32_t sample_rate, const RunnerConfig& config,
                                      std::uint64_t event_room) {
    if (event_room == 0)
        support::fatal_message("an audio loop needs event room to count dropped updates in");
    // The capacity adds the slots' lifecycle share to the event room, and nullopt means the sum
    // does not fit; for example, 512 event room and 64 slots give 896.
    const std::optional<std::uint64_t> capacity =
        report_ring_capacity(event_room, config.voice_slots);
    if (!capacity)
        support::fatal_message("the update queue's size was checked with update_ring_capacity");
    auto reports_returned = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The same counter goes to the runner with acknowledged_slots equal to voice_slots, the
    // pairing new_runner requires.
    auto ended_acknowledged = std::make_shared<std::atomic<std::uint64_t>>(0);
    return RunnerAudioLoop{
        .pending_swap = std::nullopt,
        .pending_kept_no_voice = std::nullopt,
        .block_timing = std::nullopt,
        .reports_returned = std::move(reports_returned),
        .report_capacity = *capacity,
        .event_room = event_room,
        .reports_counted = 0,
        .dropped_events = 0,
        .program_present = false,
        .program_id = ProgramId(0),
        .runner = new_runner(sample_rate, config, ended_acknowledged, config.voice_slots),
        .values_freed = 0,
        .sample_rate = sample_rate,
        .ended_acknowledged = ended_acknowledged,
        .voice_slots = config.voice_slots,
    };
}

std::uint64_t report_room(const RunnerAudioLoop& loop) {
    // Acquire pairs with the reader's release increments; for example, event room 6, 4 counted and
    // none returned give 2, and the unsigned sum stays exact because every counted write first
    // checks that the room covers it.
    const std::uint64_t returned = loop.reports_returned->load(std::memory_order_acquire);
    return returned + loop.event_room - loop.reports_counted;
}

void write_lifecycle_report(RunnerAudioLoop& loop, support::SpscProducer<LoopReport>& reports,
                            loop_report::VoiceLifecycle report) {
    // A waiting swap goes out first and uncounted, so it precedes the lifecycle report in the ring
    // and changes no room.
    if (loop.pending_swap) {
        write_report(reports, loop_report::ProgramSwapped{*loop.pending_swap, false});
        loop.pending_swap.reset();
    }
    write_report(reports, std::move(report));
}

void flush_pending_reports(RunnerAudioLoop& loop, support::SpscProducer<LoopReport>& reports) {
    // Each pending report checks the room again, so with one unit left only KeptVoicesLost goes
    // out and the swap and overflow wait for a later flush; the block's timing is never written
    // here.
    if (loop.pending_kept_no_voice && report_room(loop) >= 1) {
        write_counted(loop, reports, loop_report::KeptVoicesLost{*loop.pending_kept_no_voice});
        loop.pending_kept_no_voice.reset();
    }
    if (loop.pending_swap && report_room(loop) >= 1) {
        write_counted(loop, reports, loop_report::ProgramSwapped{*loop.pending_swap, true});
        loop.pending_swap.reset();
    }
    // The drop count resets only once reported, so drops keep adding up while room is short.
    if (loop.dropped_events != 0 && report_room(loop) >= 1) {
        write_counted(loop, reports, loop_report::EventRoomOverflow{loop.dropped_events});
        loop.dropped_events = 0;
    }
}

void push_voice_report(RunnerAudioLoop& loop, support::SpscProducer<LoopReport>& reports,
                       const EmittedEvent& event) {
    const EventPartCursor cursor = probe_event_parts(event);
    // One unit per part, plus one for the timing when this is the block's first written event and
    // one for a waiting swap; the room must cover the sum, so an event is never written in part.
    const std::uint64_t needed =
        cursor.part_count() + (loop.block_timing ? 1 : 0) + (loop.pending_swap ? 1 : 0);
    if (report_room(loop) < needed) {
        loop.dropped_events = saturating_add(loop.dropped_events, 1);
        return;
    }
    // The timing leaves with the first event written in its block, so later events of that block
    // need one unit less.
    if (loop.block_timing) {
        write_report(reports, loop_report::BlockTiming{*loop.block_timing});
        loop.block_timing.reset();
    }
    if (loop.pending_swap) {
        write_report(reports, loop_report::ProgramSwapped{*loop.pending_swap, true});
        loop.pending_swap.reset();
    }
    for (std::uint64_t i = 0; i < cursor.part_count(); ++i)
        write_report(reports, loop_report::EventPart{cursor.part(i)});
    // The whole reservation is counted at once, after all its writes.
    loop.reports_counted += needed;
}

void write_retire_overflow(RunnerAudioLoop& loop, support::SpscProducer<LoopReport>& reports,
                           std::uint64_t released) {
    // Released values add up with saturation and go out as one RetireOverflow; a zero total writes
    // nothing.
    loop.values_freed = saturating_add(loop.values_freed, released);
    if (loop.values_freed != 0 && report_room(loop) >= 1) {
        write_counted(loop, reports, loop_report::RetireOverflow{loop.values_freed});
        loop.values_freed = 0;
    }
}

void LoopReportWriter::voice_started(const VoiceStart& start) {
    write_lifecycle_report(*loop_, *reports_,
                           loop_report::VoiceLifecycle{
                               .kind = LifecycleKind::Started,
                               .note_driven = start.note_driven,
                               .voice_id = start.voice_id,
                               .pipeline = start.pipeline,
                               .trigger_key = start.trigger_key,
                               .error = std::nullopt,
                           });
}

void LoopReportWriter::voice_ended(VoiceId voice) {
    // An ended report carries only the voice id; the other fields hold neutral values.
    write_lifecycle_report(*loop_, *reports_,
                           loop_report::VoiceLifecycle{
                               .kind = LifecycleKind::Ended,
                               .note_driven = false,
                               .voice_id = voice,
                               .pipeline = tindra::PipelineIndex{},
                               .trigger_key = TriggerKey(0),
                               .error = std::nullopt,
                           });
}

StreamInstant stream_instant_after(const BlockTiming& timing, std::uint64_t frames) {
    if (timing.sample_rate == 0) support::fatal_message("a running stream has a sample rate");
    // The math is done in 128 bits so frames × 10^9 cannot overflow: 2^63 frames at 1 Hz make 2^63
    // × 10^9 nanoseconds. The division rounds down.
    constexpr unsigned __int128 nanos_per_second = 1000000000;
    const unsigned __int128 ahead =
        static_cast<unsigned __int128>(frames) * nanos_per_second / timing.sample_rate;
    const unsigned __int128 nanos = ahead + timing.playback.nanoseconds;
    // Example: playback at 10 s and 999999000 ns plus 48 frames at 48000 Hz: ahead is 1000000 ns,
    // nanos is 1000999000, giving 11 s and 999000 ns.
    const unsigned __int128 seconds = timing.playback.seconds + nanos / nanos_per_second;
    if (seconds > std::numeric_limits<std::uint64_t>::max())
        support::fatal_message("a stream instant a block ahead is representable");
    return StreamInstant{static_cast<std::uint64_t>(seconds),
                         static_cast<std::uint32_t>(nanos % nanos_per_second)};
}

}  // namespace kalvo::run
