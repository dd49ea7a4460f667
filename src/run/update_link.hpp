// The update link of the processor path: what the audio side tells the control side (voices
// that started, ended or failed, parts of emitted events, the program just bound, how many
// updates it dropped), through one bounded ring of fixed-size records and two shared counters.
//
// Room. Updates that could flood the ring are written against the update room: free room =
// room + returned − used, where the reader raises `returned` for every counted update it reads.
// What does not fit is dropped and counted, and the count travels as one `Dropped` update as soon
// as a unit of room is free. While listening for voices, lifecycle updates spend no room: the
// ring's 6 × voice slots beyond the room hold them, bounded by the runner's rule that a voice
// starts only while the voices playing plus the ends the reader has not read stay below the slot
// count (`ended_acknowledged`).
//
// The writer end belongs to the host's audio thread and never allocates, locks or waits; shared
// references travel inside records so that the control thread releases them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "src/document/ids.hpp"
#include "src/run/event_parts.hpp"
#include "src/run/ids.hpp"
#include "support/spsc_ring.hpp"
#include "support/tagged_variant.hpp"
#include "tindra/operator/pipeline_index.hpp"
#include "tindra/operator/run_error.hpp"

namespace kalvo::run {

// What resolves a bound program's events; the processor defines it, the link only carries it.
struct ProgramResolution;
using ResolutionRef = std::shared_ptr<const ProgramResolution>;

enum class LifecycleEventKind : std::uint8_t { Started = 0, Ended = 1, Failed = 2 };

// One voice's start, end or failure.
struct LifecycleEvent {
    LifecycleEventKind kind = LifecycleEventKind::Started;
    bool note_driven = false;  // started only
    VoiceId voice;
    tindra::PipelineIndex pipeline;         // started only
    TriggerKey trigger_key;                 // started only
    std::optional<tindra::RunError> error;  // failed only
    std::optional<document::ClipId> clip;   // the voice's clip, when known
};

namespace runner_update {

struct Lifecycle {
    LifecycleEvent event;
};

struct ProbePart {
    std::optional<document::ClipId> clip;  // of the voice that emitted the event, when known
    EventPart part;
};

struct ProgramBound {
    bool counted = false;  // the record took a unit of the room
    ResolutionRef resolution;
};

struct Dropped {
    std::uint64_t count = 0;  // since the previous Dropped
};

}  // namespace runner_update

enum class RunnerUpdateKind : std::uint8_t { Lifecycle = 0, ProbePart = 1, ProgramBound = 2, Dropped = 3 };

using RunnerUpdate =
    support::TaggedVariant<RunnerUpdateKind, runner_update::Lifecycle, runner_update::ProbePart,
                           runner_update::ProgramBound, runner_update::Dropped>;

// The audio side's end.
struct UpdateWriter {
    support::SpscProducer<RunnerUpdate> ring;
    std::shared_ptr<std::atomic<std::uint64_t>> returned;  // raised by the reader
    std::uint64_t room = 0;
    std::uint64_t used = 0;
    ResolutionRef pending_resolution;  // sent as ProgramBound before the next update
    std::uint64_t dropped = 0;         // not reported yet
    bool listening = false;
};

// The control side's end.
struct UpdateReader {
    EventAssembler assembler;
    support::SpscConsumer<RunnerUpdate> ring;
    std::shared_ptr<std::atomic<std::uint64_t>> returned;
    ResolutionRef resolution;  // of the program most recently bound
    std::shared_ptr<std::atomic<std::uint64_t>> ended_acknowledged;  // only when listening
    std::uint64_t voice_slots = 0;
};

struct UpdateLink {
    UpdateWriter writer;
    UpdateReader reader;
    // Also the reader's; the runner's lifecycle rule reads it. Null unless listening.
    std::shared_ptr<std::atomic<std::uint64_t>> ended_acknowledged;
};

// A link of `room` units (at least 1) whose ring holds room + 6 × voice slots updates when
// listening, room otherwise.
UpdateLink new_update_link(std::uint64_t room, bool listening, std::uint64_t voice_slots);

// Units of room free now: room + returned − used.
std::uint64_t free_update_room(const UpdateWriter& writer);

// Sends the dropped count when there is room; on a link that is not listening, also a pending
// ProgramBound (counted) when a unit of room is left, so that failures still reach the reader.
void flush_pending_update(UpdateWriter& writer);

// Writes the pending ProgramBound (with `counted`), then `update`, each while the ring has a
// slot; what does not fit is released. Nothing is counted.
void write_runner_update(UpdateWriter& writer, RunnerUpdate update, bool counted);

// A voice's start, end or failure: written uncounted while listening; else only a failure
// travels, against the room.
void push_runner_update(UpdateWriter& writer, LifecycleEvent event);

// Reserves room for a group of `count` counted updates (the parts of one event): writes the
// pending ProgramBound (counted) and answers true when the group may follow; else the group is
// one dropped update.
bool reserve_update_group(UpdateWriter& writer, std::uint64_t count);

// Writes one update of a reserved group.
void write_group_update(UpdateWriter& writer, RunnerUpdate update);

// Sets the resolution of the program just bound; the one still pending is handed back for
// retiring.
ResolutionRef set_pending_resolution(UpdateWriter& writer, ResolutionRef resolution);

// The next update, with the reader's accounting done: room given back for counted updates, the
// resolution of a ProgramBound taken over, ends acknowledged while listening.
std::optional<RunnerUpdate> read_runner_update(UpdateReader& reader);

}  // namespace kalvo::run
