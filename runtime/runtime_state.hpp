// The parts of the audio runtime that its report handlers share with it, each under its own
// mutex: the runner counters of the running stream, the voice table, and the registry of event
// sinks with the events they receive. Also the runtime's log target and the process clock the
// handlers stamp events with.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio_loop/device_loop.hpp"
#include "src/document/ids.hpp"
#include "src/resolve/resolver.hpp"
#include "src/run/ids.hpp"
#include "support/hash.hpp"
#include "support/log.hpp"
#include "support/tagged_variant.hpp"
#include "support/typed_id.hpp"

namespace kalvo::runtime {

// The log target of the audio runtime's events.
inline constexpr std::string_view log_target = "kalvo::runtime";

// Logs `message` under the runtime's target as its single field `message`.
void log_message(support::LogLevel level, std::string_view message);

// The shared counters of the running stream's runner side, as the report handler reads them.
struct RunnerCounters {
    audio_loop::OpenGeneration generation;
    std::uint64_t voice_slots = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> reports_returned;
    std::shared_ptr<std::atomic<std::uint64_t>> ended_acknowledged;
};

struct SharedRunnerCounters {
    std::mutex mutex;
    std::optional<RunnerCounters> counters;
};

// The voices running on the loop, by voice id, and the open generation of the stream they play on.
struct VoiceTable {
    std::optional<audio_loop::OpenGeneration> loop_generation;
    support::HashMap<run::VoiceId, document::ClipId> voices;
};

struct SharedVoiceTable {
    std::mutex mutex;
    VoiceTable table;
};

// An instant of the process clock (CLOCK_MONOTONIC).
struct ProcessInstant {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  // below 10^9
    friend bool operator==(const ProcessInstant&, const ProcessInstant&) = default;
};

ProcessInstant process_now();

// ---- runtime events ----

namespace runtime_event {

struct VoiceStarted {
    run::VoiceId voice;
    document::ClipId clip;
    bool note_driven = false;
};

struct VoiceEnded {
    run::VoiceId voice;
};

struct VoiceFailed {
    std::string text;  // the run error's text, each nested cause after ": "
    run::VoiceId voice;
    std::optional<document::ClipId> clip;  // when the voice table knew the voice
};

struct ClipEvent {
    resolve::ClipEvent event;
    ProcessInstant instant;  // when its frame plays, on the process clock
    std::uint64_t frames = 0;
};

struct DeviceStopped {
    audio_loop::LoopStopReason reason;
};

}  // namespace runtime_event

enum class RuntimeEventKind : std::uint8_t {
    VoiceStarted,
    VoiceEnded,
    VoiceFailed,
    ClipEvent,
    DeviceStopped,
};

using RuntimeEvent =
    support::TaggedVariant<RuntimeEventKind, runtime_event::VoiceStarted, runtime_event::VoiceEnded,
                           runtime_event::VoiceFailed, runtime_event::ClipEvent,
                           runtime_event::DeviceStopped>;

// Receives the runtime events of one batch, with the open generation of the stream they came
// from, on the housekeeping thread; the events are valid for the call only. A sink must not
// register sinks (it runs under the registry's lock).
using EventSink =
    std::move_only_function<void(audio_loop::OpenGeneration, std::span<const RuntimeEvent>)>;
using EventSinkId = support::TypedId<struct EventSinkIdTag, std::uint64_t>;

struct EventSinks {
    std::mutex mutex;
    support::HashMap<EventSinkId, EventSink> sinks;
    EventSinkId next_id{0};
};

// Stores `sink` under the next id, under the registry's lock.
EventSinkId register_event_sink(EventSinks& registry, EventSink sink);

}  // namespace kalvo::runtime
