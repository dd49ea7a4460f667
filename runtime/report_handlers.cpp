/*
 * Turns the audio loop's report batches and stream error batches into log lines, voice table
 * updates and runtime events, working on three shared parts that are each locked only for the step
 * that reads or changes them: the runner counters, the sink registry and the voice table. A report
 * batch runs five steps in order: it returns room to the counters, checks that the batch belongs
 * to the current run, moves the clock anchor, walks the reports to build events, then hands all
 * events to the sinks in one call. A block timing must come before the event parts that use it,
 * and each build's resolver must be queued before the report of its program swap; breaking either
 * order is fatal. A stream error batch that stopped the loop clears the voice table's generation,
 * so later report batches of that stream are only logged.
 */
#include "runtime/report_handlers.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/fatal.hpp"
#include "tindra/operator/run_error.hpp"

namespace kalvo::runtime {
namespace {

using audio_loop::OpenGeneration;
using support::LogLevel;

constexpr std::uint64_t nanos_per_second = 1000000000;

// Clamps to the u64 maximum instead of wrapping, so max plus 1 stays max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Instants in nanoseconds; past the u64 range they count as its largest value.
std::uint64_t nanos(std::uint64_t seconds, std::uint32_t nanoseconds) {
    // For example, 2 seconds and 500 nanoseconds give 2000000500; a seconds value too large for
    // the multiply saturates instead.
    std::uint64_t whole = 0;
    if (__builtin_mul_overflow(seconds, nanos_per_second, &whole))
        return std::numeric_limits<std::uint64_t>::max();
    return saturating_add(whole, nanoseconds);
}
std::uint64_t nanos(const run::StreamInstant& instant) {
    return nanos(instant.seconds, instant.nanoseconds);
}
std::uint64_t nanos(const ProcessInstant& instant) {
    return nanos(instant.seconds, instant.nanoseconds);
}
// The inverse of nanos: 2000000500 splits back into {2, 500}.
ProcessInstant process_instant(std::uint64_t ns) {
    return {ns / nanos_per_second, static_cast<std::uint32_t>(ns % nanos_per_second)};
}

// Clamps to zero instead of wrapping, so a later instant that reads earlier than the anchor gives
// no elapsed time.
std::uint64_t difference_or_zero(std::uint64_t later, std::uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

// Step 4: the anchor follows the last block timing of a batch that arrived in time.
void move_anchor(ReportHandlerState& state, const audio_loop::ReportBatch& batch,
                 ProcessInstant now) {
    // An anchor from another open generation is dropped together with its block timing, so the new
    // generation's first timing sets a fresh anchor instead of being judged against the old one.
    if (state.anchor && state.anchor->generation != batch.generation) {
        state.anchor.reset();
        state.block_timing.reset();
    }
    // Only the last block timing of the batch counts.
    const run::BlockTiming* last = nullptr;
    for (const run::LoopReport& report : batch.reports)
        if (const auto* timing = report.get_if<run::loop_report::BlockTiming>())
            last = &timing->timing;
    // A batch without timings leaves the anchor as it was.
    if (last == nullptr) return;
    const ClockAnchor next{last->callback, batch.generation, now};
    if (!state.anchor) {
        state.anchor = next;
        return;
    }
    // Worked case: anchor stream 10 s and clock 100 s, new callback at 12 s, so elapsed is 2 s and
    // the deadline is 100 s + 2 s + 2 ms = 102.002 s. A batch arriving at 102.001 s moves the
    // anchor; one arriving at 102.5 s keeps the old anchor.
    const std::uint64_t elapsed = difference_or_zero(nanos(last->callback), nanos(state.anchor->stream));
    const std::uint64_t deadline =
        saturating_add(saturating_add(nanos(state.anchor->clock), elapsed), elapsed / 1000);
    if (nanos(now) <= deadline) state.anchor = next;
}

// When the frame an event ends on plays, on the process clock.
ProcessInstant event_instant(const ClockAnchor& anchor, const run::BlockTiming& timing,
                             std::uint64_t segment_end) {
    // The segment end is exclusive, so the event's last frame is one before it; an end of 0 stays
    // at frame 0.
    const std::uint64_t frame = segment_end == 0 ? 0 : segment_end - 1;
    std::uint64_t offset = 0;
    // With a sample rate of 0 the offset stays 0 and the event sits at the block's playback
    // instant.
    if (timing.sample_rate != 0) {
        // The 128-bit product keeps large frame counts from overflowing: segment end 481 at 48000
        // Hz gives frame 480 and 480 × 10^9 / 48000 = 10,000,000 ns.
        const unsigned __int128 scaled =
            static_cast<unsigned __int128>(frame) * nanos_per_second / timing.sample_rate;
        offset = scaled > std::numeric_limits<std::uint64_t>::max()
                     ? std::numeric_limits<std::uint64_t>::max()
                     : static_cast<std::uint64_t>(scaled);
    }
    const std::uint64_t stream = saturating_add(nanos(timing.playback), offset);
    const std::uint64_t anchor_stream = nanos(anchor.stream);
    const std::uint64_t anchor_clock = nanos(anchor.clock);
    // The stream instant moves onto the process clock by its distance from the anchor; an instant
    // before the anchor is subtracted and clamps at zero.
    if (stream >= anchor_stream)
        return process_instant(saturating_add(anchor_clock, stream - anchor_stream));
    return process_instant(difference_or_zero(anchor_clock, anchor_stream - stream));
}

// Looks the voice up under the table's lock; an unknown voice gives nullopt.
std::optional<document::ClipId> voice_clip(SharedVoiceTable& table, run::VoiceId voice) {
    std::lock_guard lock(table.mutex);
    const auto found = table.table.voices.find(voice);
    if (found == table.table.voices.end()) return std::nullopt;
    return found->second;
}

// Callback form for the resolver's clip lookup; the context is the SharedVoiceTable pointer passed
// in handle_report_batch, and const is cast away because looking up locks its mutex.
std::optional<document::ClipId> voice_clip_of(const void* context, run::VoiceId voice) {
    return voice_clip(*static_cast<SharedVoiceTable*>(const_cast<void*>(context)), voice);
}

void log_event_room_overflow(std::uint64_t dropped) {
    log_message(LogLevel::Warn,
                fmt::format("audio loop event room was full: {} events and reports dropped", dropped));
}

void log_retire_overflow(std::uint64_t released) {
    log_message(LogLevel::Warn,
                fmt::format("audio loop retire queue was full: {} values freed on the audio thread",
                            released));
}

// Each sink gets the same span while the registry's lock is held.
void call_sinks(EventSinks& registry, OpenGeneration generation,
                std::span<const RuntimeEvent> events) {
    std::lock_guard lock(registry.mutex);
    for (auto& [id, sink] : registry.sinks) sink(generation, events);
}

// Step 5's swap: resolvers of older builds are released on the way to the swapped build's.
void take_resolver(ReportHandlerState& state, run::BuildGeneration generation,
                   OpenGeneration open) {
    // Resolvers of builds older than the swapped one are discarded; an empty queue or a newer head
    // is fatal. With resolvers 3, 4 and 5 queued, a swap of 4 drops 3, takes 4 and leaves 5
    // queued.
    for (;;) {
        std::optional<QueuedResolver> next = state.resolvers.try_receive();
        if (!next) support::fatal("`set_build` sends a build's resolver before its program");
        if (next->generation.value < generation.value) continue;
        if (next->generation.value > generation.value)
            support::fatal("program swaps arrive in build order");
        // Recording the open generation lets resolver_of_this_run refuse this resolver once the
        // loop runs under another generation.
        state.current = CurrentResolver{std::move(next->resolver), open};
        return;
    }
}

}  // namespace

void handle_report_batch(ReportHandlerState& state, const audio_loop::ReportBatch& batch) {
    // 1. The room goes back to the render side of this stream.
    {
        std::lock_guard lock(state.runner_counters->mutex);
        const std::optional<RunnerCounters>& counters = state.runner_counters->counters;
        // Room is credited only when the counters belong to this batch's generation.
        if (counters && counters->generation == batch.generation) {
            std::uint64_t returned = 0;
            std::uint64_t ended = 0;
            // Counting: lifecycle reports return no room and only Ended ones count as acknowledged
            // ends; a program swap returns room only when marked counted; every other report
            // returns one. EventPart, BlockTiming, Started, Ended and an uncounted swap give
            // returned 2 and ended 1.
            for (const run::LoopReport& report : batch.reports) {
                if (const auto* lifecycle = report.get_if<run::loop_report::VoiceLifecycle>()) {
                    if (lifecycle->kind == run::LifecycleKind::Ended) ++ended;
                } else if (const auto* swap = report.get_if<run::loop_report::ProgramSwapped>()) {
                    if (swap->counted) ++returned;
                } else {
                    ++returned;
                }
            }
            counters->reports_returned->fetch_add(returned, std::memory_order_release);
            counters->ended_acknowledged->fetch_add(ended, std::memory_order_release);
        }
    }
    // 2.
    bool has_sinks = false;
    {
        std::lock_guard lock(state.event_sinks->mutex);
        // Read once per batch; with no sinks, event parts are still assembled but not resolved,
        // and no events are built.
        has_sinks = !state.event_sinks->sinks.empty();
    }
    // 3. A batch of a stopped run is only logged.
    bool current_run = false;
    {
        std::lock_guard lock(state.voice_table->mutex);
        // After the stream error handler resets the table's generation, batches of that stream
        // fail this test.
        current_run = state.voice_table->table.loop_generation == batch.generation;
    }
    // A stopped run's batch only logs failures that carry an error and the two overflow kinds; it
    // builds no events and leaves the anchor, timing and resolver untouched.
    if (!current_run) {
        for (const run::LoopReport& report : batch.reports) {
            if (const auto* lifecycle = report.get_if<run::loop_report::VoiceLifecycle>()) {
                if (lifecycle->kind == run::LifecycleKind::Failed && lifecycle->error)
                    log_message(LogLevel::Warn,
                                fmt::format("voice {} of a stopped run failed: {}",
                                            lifecycle->voice_id,
                                            tindra::run_error_chain_text(*lifecycle->error)));
            } else if (const auto* overflow = report.get_if<run::loop_report::EventRoomOverflow>()) {
                log_event_room_overflow(overflow->dropped);
            } else if (const auto* retire = report.get_if<run::loop_report::RetireOverflow>()) {
                log_retire_overflow(retire->released);
            }
        }
        return;
    }
    // 4. The clock anchor.
    move_anchor(state, batch, state.now());

    // 5. The reports in order.
    std::vector<RuntimeEvent> events;
    // Gives the current resolver only when it was taken in this batch's open generation, otherwise
    // null.
    const auto resolver_of_this_run = [&state, &batch]() -> const resolve::Resolver* {
        if (!state.current || state.current->taken_in != batch.generation) return nullptr;
        return state.current->resolver.get();
    };
    for (const run::LoopReport& report : batch.reports) {
        switch (report.kind()) {
            case run::LoopReportKind::EventPart: {
                // Parts go into the assembler before any other check, so it sees every part even
                // when the assembled event is dropped.
                std::optional<run::AssembledEvent> assembled = run::assemble_probe_parts(
                    state.assembler, report.get_if<run::loop_report::EventPart>()->part);
                const resolve::Resolver* resolver = resolver_of_this_run();
                if (!assembled || !has_sinks || resolver == nullptr) break;
                std::optional<resolve::ClipEvent> resolved = resolve::resolve_clip_event(
                    *resolver, *assembled,
                    resolve::VoiceClipLookup{voice_clip_of, state.voice_table.get()});
                if (!resolved) break;
                // An event's instant needs both an anchor and a block timing from earlier in this
                // generation.
                if (!state.anchor || !state.block_timing)
                    support::fatal("a block's timing precedes its events");
                // The event carries the instant of its last frame and its length, segment end
                // minus start, clamped at zero.
                events.emplace_back(runtime_event::ClipEvent{
                    std::move(*resolved),
                    event_instant(*state.anchor, *state.block_timing, assembled->segment_end),
                    difference_or_zero(assembled->segment_end, assembled->segment_start)});
                break;
            }
            case run::LoopReportKind::EventRoomOverflow:
                log_event_room_overflow(report.get_if<run::loop_report::EventRoomOverflow>()->dropped);
                break;
            case run::LoopReportKind::RetireOverflow:
                log_retire_overflow(report.get_if<run::loop_report::RetireOverflow>()->released);
                break;
            case run::LoopReportKind::ProgramSwapped:
                take_resolver(state, report.get_if<run::loop_report::ProgramSwapped>()->generation,
                              batch.generation);
                break;
            case run::LoopReportKind::KeptVoicesLost:
                log_message(LogLevel::Error,
                            fmt::format("the build of generation {} replaced a program the audio "
                                        "loop didn't hold, so it kept no voice",
                                        report.get_if<run::loop_report::KeptVoicesLost>()->generation));
                break;
            case run::LoopReportKind::BlockTiming:
                // Replaced at each timing, so later event parts use the nearest preceding timing,
                // while the anchor already follows the batch's last one.
                state.block_timing = report.get_if<run::loop_report::BlockTiming>()->timing;
                break;
            case run::LoopReportKind::VoiceLifecycle: {
                const auto& lifecycle = *report.get_if<run::loop_report::VoiceLifecycle>();
                switch (lifecycle.kind) {
                    case run::LifecycleKind::Started: {
                        const resolve::Resolver* resolver = resolver_of_this_run();
                        if (resolver == nullptr) break;
                        // A voice whose pipeline has no clip in the resolver is neither entered in
                        // the table nor reported.
                        const auto clip = resolver->pipeline_clips.find(lifecycle.pipeline);
                        if (clip == resolver->pipeline_clips.end()) break;
                        {
                            std::lock_guard lock(state.voice_table->mutex);
                            VoiceTable& table = state.voice_table->table;
                            // Checked again under this lock instead of relying on step 3's
                            // reading.
                            if (table.loop_generation == batch.generation)
                                table.voices.insert_or_assign(lifecycle.voice_id, clip->second);
                        }
                        if (has_sinks)
                            events.emplace_back(runtime_event::VoiceStarted{
                                lifecycle.voice_id, clip->second, lifecycle.note_driven});
                        break;
                    }
                    case run::LifecycleKind::Ended: {
                        {
                            std::lock_guard lock(state.voice_table->mutex);
                            VoiceTable& table = state.voice_table->table;
                            if (table.loop_generation == batch.generation)
                                table.voices.erase(lifecycle.voice_id);
                        }
                        if (has_sinks) events.emplace_back(runtime_event::VoiceEnded{lifecycle.voice_id});
                        break;
                    }
                    case run::LifecycleKind::Failed: {
                        if (!has_sinks) break;
                        // A failure without an error gets empty text.
                        std::string text =
                            lifecycle.error ? tindra::run_error_chain_text(*lifecycle.error) : "";
                        events.emplace_back(runtime_event::VoiceFailed{
                            std::move(text), lifecycle.voice_id,
                            voice_clip(*state.voice_table, lifecycle.voice_id)});
                        break;
                    }
                }
                break;
            }
        }
    }
    // 6.
    if (!events.empty()) call_sinks(*state.event_sinks, batch.generation, events);
}

void handle_stream_error_batch(StreamErrorHandlerState& state,
                               const audio_loop::StreamErrorBatch& batch) {
    // 1. and 2.
    if (batch.dropped != 0)
        log_message(LogLevel::Warn, fmt::format("audio stream errors dropped: {}", batch.dropped));
    for (const run::LoopStreamError& error : batch.errors) {
        const std::string_view text = audio_loop::audio_error_text(error);
        // Route changes are logged as Info, every other error as Warn.
        if (error.kind == run::StreamErrorKind::RouteChanged)
            log_message(LogLevel::Info, fmt::format("audio stream: {}", text));
        else
            log_message(LogLevel::Warn, fmt::format("audio stream error: {}", text));
    }
    // 3. Why the loop stopped.
    if (!batch.stopped) return;
    if (batch.errors.empty())
        support::fatal("a batch that stopped the loop carries the error that stopped it");
    // The reason defaults to a stream error with the last error's text; the first
    // DeviceNotAvailable or ConfigurationInvalid in batch order replaces it without text. Errors
    // [RouteChanged, ConfigurationInvalid, other] give ConfigurationChanged.
    audio_loop::LoopStopReason reason{audio_loop::LoopStopKind::StreamError,
                                      std::string(audio_loop::audio_error_text(batch.errors.back()))};
    for (const run::LoopStreamError& error : batch.errors) {
        if (error.kind == run::StreamErrorKind::DeviceNotAvailable) {
            reason = {audio_loop::LoopStopKind::DeviceNotAvailable, {}};
            break;
        }
        if (error.kind == run::StreamErrorKind::ConfigurationInvalid) {
            reason = {audio_loop::LoopStopKind::ConfigurationChanged, {}};
            break;
        }
    }
    log_message(LogLevel::Warn, fmt::format("audio loop stopped: {}", audio_loop::display_text(reason)));
    // 4. The stopped stream's voices end.
    std::vector<run::VoiceId> voices;
    {
        std::lock_guard lock(state.voice_table->mutex);
        VoiceTable& table = state.voice_table->table;
        // If the table already holds another generation or none, the stop is only logged and no
        // events go out, so a second stopping batch of the same stream emits nothing.
        if (table.loop_generation != batch.generation) return;
        // Resetting the generation sends later report batches of this stream down the stopped-run
        // path.
        table.loop_generation.reset();
        voices.reserve(table.voices.size());
        for (const auto& [voice, clip] : table.voices) voices.push_back(voice);
        table.voices.clear();  // keeps its buckets
    }
    // In voice order, so that the host sees the same order on every run.
    std::sort(voices.begin(), voices.end(),
              [](run::VoiceId a, run::VoiceId b) { return a.value < b.value; });
    // Voices end in ascending id order and DeviceStopped comes last; the sinks are called even
    // when no voice was playing.
    std::vector<RuntimeEvent> events;
    events.reserve(voices.size() + 1);
    for (const run::VoiceId voice : voices) events.emplace_back(runtime_event::VoiceEnded{voice});
    events.emplace_back(runtime_event::DeviceStopped{std::move(reason)});
    call_sinks(*state.event_sinks, batch.generation, events);
}

// The state is taken by value and destroyed on return, releasing its shared parts and resolver
// receiver.
void handle_report_batch_once(ReportHandlerState state, const audio_loop::ReportBatch& batch) {
    handle_report_batch(state, batch);
}

void handle_stream_error_batch_once(StreamErrorHandlerState state,
                                    const audio_loop::StreamErrorBatch& batch) {
    handle_stream_error_batch(state, batch);
}

}  // namespace kalvo::runtime
