// The audio runtime's two handlers on the housekeeping thread.
//
// `handle_report_batch` gives the render side its room back, keeps the voice table in step with
// the voices the loop plays, takes each build's resolver over when the loop reports its swap,
// reassembles and resolves emitted events, logs what went wrong on the render side and hands the
// resulting runtime events to every event sink in one call. Events get instants on the process
// clock through an anchor: the callback instant of a block timing, the open generation and the
// process clock's reading when that batch arrived; a later timing moves the anchor only when its
// batch arrived in time (within the stream's elapsed time plus a thousandth of it).
//
// `handle_stream_error_batch` logs the stream's errors and, for a batch that stopped the loop,
// ends every voice of the stopped stream and tells the sinks why it stopped.
//
// Both run on the housekeeping thread only, one batch at a time; each shared part is locked only
// for the step that needs it, and the sinks run under their registry's lock.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "audio_loop/device_loop.hpp"
#include "runtime/resolver_channel.hpp"
#include "runtime/runtime_state.hpp"
#include "src/resolve/resolver.hpp"
#include "src/run/event_parts.hpp"
#include "src/run/loop_records.hpp"

namespace kalvo::runtime {

// A block's callback instant tied to the process clock.
struct ClockAnchor {
    run::StreamInstant stream;
    audio_loop::OpenGeneration generation;
    ProcessInstant clock;  // when the batch holding the block timing arrived
};

struct CurrentResolver {
    std::shared_ptr<const resolve::Resolver> resolver;
    audio_loop::OpenGeneration taken_in;  // the open generation whose swap report took it over
};

struct ReportHandlerState {
    ReportHandlerState(std::shared_ptr<SharedRunnerCounters> counters,
                       std::shared_ptr<EventSinks> sinks, std::shared_ptr<SharedVoiceTable> voices,
                       ResolverReceiver receiver)
        : runner_counters(std::move(counters)),
          event_sinks(std::move(sinks)),
          voice_table(std::move(voices)),
          resolvers(std::move(receiver)) {}

    std::shared_ptr<SharedRunnerCounters> runner_counters;
    std::shared_ptr<EventSinks> event_sinks;
    std::shared_ptr<SharedVoiceTable> voice_table;
    ResolverReceiver resolvers;
    std::optional<run::BlockTiming> block_timing;  // the latest of this open generation
    std::optional<ClockAnchor> anchor;
    run::EventAssembler assembler;
    std::optional<CurrentResolver> current;
    ProcessInstant (*now)() = process_now;  // the process clock; tests set their own
};

struct StreamErrorHandlerState {
    std::shared_ptr<SharedVoiceTable> voice_table;
    std::shared_ptr<EventSinks> event_sinks;
};

void handle_report_batch(ReportHandlerState& state, const audio_loop::ReportBatch& batch);
void handle_stream_error_batch(StreamErrorHandlerState& state,
                               const audio_loop::StreamErrorBatch& batch);

// The call-once forms: handle one batch, then release the handler's state.
void handle_report_batch_once(ReportHandlerState state, const audio_loop::ReportBatch& batch);
void handle_stream_error_batch_once(StreamErrorHandlerState state,
                                    const audio_loop::StreamErrorBatch& batch);

}  // namespace kalvo::runtime
