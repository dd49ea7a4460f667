// The runner: the render side's state of the engine, and the rules by which a voice takes and
// leaves one of its slots.
//
// It holds the voices that play (a fixed set of slots), the program they play with the tables
// bound with it, the bump arena every block's buffers come from, the pool of stream lanes, the
// stand-in instrument, the output gain and the counters that keep its reports bounded. It is
// built on the control side and from then on touched only by the thread that renders; everything
// a block needs is allocated at construction, so starting, ending and changing voices allocate
// and free nothing (values the render side lets go of are retired, src/run/loop_records.hpp).
//
// A voice starts only while the voices playing plus the voices whose end the reader of the
// lifecycle reports has not consumed yet stay below the slot count: each such voice keeps a
// slot's worth of room for its reports in the ring that carries them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dravel/io/stream/pool/rt.hpp"
#include "dravel/synth/instrument/stand_in_voice.hpp"
#include "src/run/ids.hpp"
#include "src/run/loop_records.hpp"
#include "src/run/program_record.hpp"
#include "src/run/runner_command.hpp"
#include "support/bump_arena.hpp"
#include "support/chacha.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/machine/pipeline_state.hpp"
#include "tindra/operator/pipeline_index.hpp"

namespace kalvo::run {

struct RunnerConfig {
    std::uint64_t arena_bytes = 20971520;        // the bump arena's capacity
    std::uint64_t voice_slots = 64;              // fixed for the runner's life
    std::uint64_t inputs_per_voice = 8;          // settable inputs held per voice
    std::uint64_t stream_lanes = 32;             // lanes of the stream pool
    std::uint64_t event_base_capacity = 64;      // fixed part of every event buffer of a run
    std::uint64_t events_per_frame = 1;          // per-frame part of it
    std::uint64_t probe_events_per_block = 512;  // events emitted per program block and voice
    // The random generator's seed; by default drawn from the system at construction. Tests set
    // it to compare against a twin generator.
    std::optional<std::array<std::uint8_t, 32>> random_seed;
};

enum class NoteEventKind : std::uint32_t { On = 0, Off = 1 };

// A note event queued for a voice's next run.
struct NoteEvent {
    NoteEventKind kind = NoteEventKind::On;
    NoteKey key;
    // An on event's two values as its command gave them; an off event's first is the value
    // recorded with the held note, its second 0.
    std::array<float, 2> values{};
};

// A note a note-driven voice holds.
struct HeldNote {
    NoteKey key;
    float value = 0.0f;  // the first value of its on event
};

// Between two runs of a voice its queue holds at most 32 on events (one per held note) and 32
// off events (one per note held at the last run), so it never grows.
inline constexpr std::uint64_t note_event_room = 64;
inline constexpr std::uint64_t held_note_room = 32;

struct VoiceSlot {
    std::vector<NoteEvent> note_events;          // room for note_event_room, never grown
    std::vector<HeldNote> held_notes;            // room for held_note_room, never grown
    std::optional<tindra::PipelineState> state;  // the slot is free exactly when it has none
    tindra::PipelineIndex pipeline;
    std::uint64_t body_distance = 0;  // frames until the clip's body ends; stops at 0
    TriggerKey trigger_key;
    VoiceId voice_id;
    bool note_driven = false;                 // started by a note-on
    std::vector<tindra::ScalarValue> inputs;  // inputs_per_voice values

    bool occupied() const { return state.has_value(); }
};

// What a started voice reports.
struct VoiceStart {
    VoiceId voice_id;
    tindra::PipelineIndex pipeline;
    TriggerKey trigger_key;
    bool note_driven = false;
};

// Where starts and ends go: the device loop's report writer, or the update link.
class VoiceReportSink {
public:
    virtual void voice_started(const VoiceStart& start) = 0;
    virtual void voice_ended(VoiceId voice) = 0;

protected:
    ~VoiceReportSink() = default;
};

struct Runner {
    dravel::StreamPool stream_pool;
    // Sources a command delivered that are not installed in the pool's shared slot yet.
    std::optional<dravel::StreamSources> pending_stream_sources;
    dravel::StandInPoly stand_in;  // 16 voices, mono, blocks of at most 512 frames
    std::optional<RunnerProgram> program;
    float inverse_rate = 0.0f;
    std::vector<VoiceSlot> slots;
    BindingTables tables;
    support::BumpArena arena;
    std::uint64_t event_base_capacity = 0;
    std::uint64_t events_per_frame = 0;
    std::uint64_t probe_events_per_block = 0;
    std::uint64_t inputs_per_voice = 0;
    std::uint64_t active_voices = 0;  // occupied slots
    // The voice-ended reports the reader has consumed, shared with it; null when nothing counts
    // them. `acknowledged_slots` is the slot count it was made for.
    std::shared_ptr<std::atomic<std::uint64_t>> ended_acknowledged;
    std::uint64_t acknowledged_slots = 0;
    std::uint64_t ended_voices = 0;  // since construction
    std::uint64_t dropped_output_events = 0;
    std::uint64_t dropped_probe_events = 0;
    std::uint32_t sample_rate = 0;
    VoiceId next_voice_id{1};
    float gain = 1.0f;
    // Every run of both paths draws from it (`RunContext::random`); seeded at construction.
    support::ChaCha12Rng random;
};

// The memory a runner of `config` takes from its making on: the arena (every page of it present),
// the slots with their note queues and inputs, and the stream pool's lanes. Saturates at the
// largest u64, so that a figure past any memory stays past it.
std::uint64_t runner_bytes(const RunnerConfig& config);

// A runner at `sample_rate`: its slots, arena, stream pool (whose worker thread starts now) and
// stand-in instrument. An `ended_acknowledged` counter must have been made for the runner's slot
// count ("the update link keeps lifecycle room for as many voices as the runner has slots").
Runner new_runner(std::uint32_t sample_rate, const RunnerConfig& config,
                  std::shared_ptr<std::atomic<std::uint64_t>> ended_acknowledged,
                  std::uint64_t acknowledged_slots);

// Whether a voice may start: active + ended-but-unread voices below the slot count.
bool has_lifecycle_room(const Runner& runner);

// Puts a voice into the first free slot and returns the slot: a new voice id, inputs from the
// pipeline's defaults (F32 0.0 beyond them) with `initial_inputs` applied in order (indices past
// the voice's inputs are ignored), its body length. Refused without room or a free slot: the
// state is retired unstarted and no id is used.
std::optional<SlotIndex> occupy_voice_slot(Runner& runner, tindra::PipelineIndex pipeline,
                                           tindra::PipelineState state, TriggerKey trigger_key,
                                           std::span<const InitialInput> initial_inputs,
                                           bool note_driven, RetireSink& retire);

// Ends the voice of an occupied slot: frees the slot, releases its lanes, retires its state,
// reports the end, then counts it.
void end_voice(Runner& runner, SlotIndex slot, VoiceReportSink& reports, RetireSink& retire);

// Queues a note event; a 65th event between two runs is a broken invariant.
void queue_note_event(VoiceSlot& slot, const NoteEvent& event);

// A one-channel stream of `frames` frames, each `value`, in the arena: a byte per frame for
// Bool, a 32-bit word for I32 and F32. Unit stops with "Unit voice params are not supported",
// I64 and F64 with "64-bit voice params are not supported"; an arena without room gives what it
// was asked for.
std::expected<tindra::DataRef, support::ArenaShortfall> fill_voice_params(
    support::BumpArena& arena, std::uint64_t frames, const tindra::ScalarValue& value);

}  // namespace kalvo::run
