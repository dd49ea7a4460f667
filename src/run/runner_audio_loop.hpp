// The render side's half of the device loop: the runner with the accounting of the reports it
// writes into the report ring, the reports waiting for room, the block's timing, the program it
// holds and the counts of what it dropped or released.
//
// Room. At most `event_room` room-counted reports are in the ring at once: room =
// `reports_returned` + `event_room` − `reports_counted`, where the reader raises
// `reports_returned` for every report it consumes except lifecycle reports and uncounted
// `ProgramSwapped` reports. A stale value read here only gives less room. Lifecycle reports
// never wait for room: the runner's lifecycle rule bounds them, and the ring's 6 × voice slots
// beyond the event room are their share.
//
// An emitted event goes out whole or not at all: its parts, with the block's timing and a pending
// swap ahead of them, or nothing and one more dropped event, reported once room returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "src/run/event_parts.hpp"
#include "src/run/ids.hpp"
#include "src/run/loop_records.hpp"
#include "src/run/runner.hpp"
#include "support/spsc_ring.hpp"

namespace kalvo::run {

struct RunnerAudioLoop {
    std::optional<BuildGeneration> pending_swap;           // a ProgramSwapped not yet written
    std::optional<BuildGeneration> pending_kept_no_voice;  // a KeptVoicesLost not yet written
    std::optional<BlockTiming> block_timing;  // the current block's, until its first event
    // Room-counted reports the reader has consumed; the reader holds the other reference.
    std::shared_ptr<std::atomic<std::uint64_t>> reports_returned;
    std::uint64_t report_capacity = 0;  // event_room + 6 × voice_slots: the report ring's size
    std::uint64_t event_room = 0;
    std::uint64_t reports_counted = 0;  // room-counted reports written
    std::uint64_t dropped_events = 0;   // emitted events dropped and not reported yet
    bool program_present = false;
    ProgramId program_id;  // of the program the runner holds, when one is present
    Runner runner;
    std::uint64_t values_freed = 0;  // released on the render thread, not reported yet
    std::uint32_t sample_rate = 0;
    // Voice-ended reports the reader has consumed (the runner holds a reference too), with the
    // slot count it was made for.
    std::shared_ptr<std::atomic<std::uint64_t>> ended_acknowledged;
    std::uint64_t voice_slots = 0;
};

// The loop of a stream at `sample_rate`. An event room of 0 stops with "an audio loop needs
// event room to count dropped updates in", a report capacity past the u64 range with "the update
// queue's size was checked with update_ring_capacity".
RunnerAudioLoop new_runner_audio_loop(std::uint32_t sample_rate, const RunnerConfig& config,
                                      std::uint64_t event_room);

// Room-counted reports that may be written now.
std::uint64_t report_room(const RunnerAudioLoop& loop);

// Writes a lifecycle report, after a pending swap (uncounted), whatever the room.
void write_lifecycle_report(RunnerAudioLoop& loop, support::SpscProducer<LoopReport>& reports,
                            loop_report::VoiceLifecycle report);

// Writes, each only while there is room: KeptVoicesLost, ProgramSwapped (counted), then
// EventRoomOverflow with the dropped events.
void flush_pending_reports(RunnerAudioLoop& loop, support::SpscProducer<LoopReport>& reports);

// Writes an emitted event: the block's timing, a pending swap and the event's parts when the
// room holds them all; else counts one dropped event.
void push_voice_report(RunnerAudioLoop& loop, support::SpscProducer<LoopReport>& reports,
                       const EmittedEvent& event);

// Adds the values a block released on the render thread to `values_freed` and reports them as
// RetireOverflow when there is room.
void write_retire_overflow(RunnerAudioLoop& loop, support::SpscProducer<LoopReport>& reports,
                           std::uint64_t released);

// The lifecycle sink over the loop's report writer.
class LoopReportWriter final : public VoiceReportSink {
public:
    LoopReportWriter(RunnerAudioLoop& loop, support::SpscProducer<LoopReport>& reports)
        : loop_(&loop), reports_(&reports) {}

    void voice_started(const VoiceStart& start) override;
    void voice_ended(VoiceId voice) override;

private:
    RunnerAudioLoop* loop_;
    support::SpscProducer<LoopReport>* reports_;
};

// The playback instant of `timing` plus `frames` frames at its rate, ⌊frames × 10^9 / rate⌋
// nanoseconds later. Seconds past the u64 range stop with "a stream instant a block ahead is
// representable".
StreamInstant stream_instant_after(const BlockTiming& timing, std::uint64_t frames);

}  // namespace kalvo::run
