// The host's records of one run, for one voice and one block.
//
// `IoView` holds the values of the pipeline's ports (operator stages build one per stage for
// their processor): the input views and the output views, each side with the frame range the
// run covers. `RunContext` goes to every stage and every processor: the block's arena, the
// program's parameter values, the working lists (call path, emitted events) in the arena, the
// render side's random generator, and what the run reports besides its outputs (emitted events,
// dropped-event counts, the peak event overflow). Everything here lives in the block's arena or
// borrows the host's values, and ends when the host resets the arena after the block.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <source_location>
#include <span>

#include "support/arena_list.hpp"
#include "support/bump_arena.hpp"
#include "support/chacha.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/operator/call_frame.hpp"
#include "tindra/operator/frame_range.hpp"
#include "tindra/operator/pipeline_index.hpp"
#include "tindra/operator/run_error.hpp"

namespace tindra {

struct IoInputs {
    std::span<const DataRef> ports;  // one per declared input, in declaration order
    FrameRange frames;
};

struct IoOutputs {
    std::span<const DataMut> ports;  // one per declared output, in declaration order
    FrameRange frames;
};

struct IoView {
    IoInputs inputs;
    IoOutputs outputs;

    // The frames the run covers.
    std::uint64_t frame_count() const { return inputs.frames.length(); }
};

// A view over frames 0..frames on both sides. Every Stream port must cover at least that many
// frames: inputs are examined first, then outputs, and the first short one stops with "port {}
// covers {} frames, short of the view's {}", its index counted within its own side. Uniform and
// event ports are not examined.
IoView new_io_view(std::span<const DataRef> inputs, std::span<const DataMut> outputs,
                   std::uint64_t frames);

// The output side narrowed to its frames start..end: "sub-range {}..{} runs backwards" when end
// lies before start, "sub-range {}..{} escapes the view's {} frames" when end lies past the side's
// frames.
IoOutputs narrow_outputs(const IoOutputs& outputs, std::uint64_t start, std::uint64_t end);

// The per-voice values that processors read; the engine defines the record, the machine only
// passes it on.
struct VoiceValues;

// Where a failed run keeps its error (failure_store.hpp).
class FailureStore;

// The largest overflow of an event output in the block.
struct PeakEventOverflow {
    std::int64_t excess = 0;        // events offered minus capacity
    std::uint64_t offered = 0;      // live events plus dropped ones
    std::uint64_t frame_count = 0;  // of the frame in which it was seen

    friend bool operator==(const PeakEventOverflow&, const PeakEventOverflow&) = default;
};

// One event reported out of a run. The payload copy and the path live in the run's arena.
struct EmittedEvent {
    std::optional<DataRef> payload;  // a sealed copy, Uniform or atom Event; none for a bare report
    std::span<const CallSite>
        path;                 // the call sites of the active frames but the root, outer first
    PipelineIndex pipeline;   // of the emitting (innermost) frame
    std::uint64_t stage = 0;  // the stage that reported
    FrameRange segment;       // the emitting frame's, in frames of the block
    std::uint32_t code = 0;   // the emitter's own; the machine never reads it
};

struct RunContext {
    support::BumpArena* arena = nullptr;      // every allocation of the run
    std::span<const ScalarValue> params;      // the program's parameter values, in index order
    support::ArenaList<CallFrame> call_path;  // the active frames, root first
    // Grown by the machine only at the arena's kept end, up to `emitted_events_room` records.
    support::ArenaList<EmittedEvent> emitted_events;
    std::uint64_t current_stage = 0;                  // set before each processor call
    std::uint64_t dropped_events = 0;  // events the run's event outputs had no room for
    std::optional<PeakEventOverflow> peak_event_overflow;
    std::uint64_t emitted_events_dropped = 0;  // reports refused because the list was full
    float sample_rate = 0;
    const VoiceValues* voice_values = nullptr;  // read by processors only
    // The render side's random generator, which `RandomBool` draws from; its owner seeds it off
    // the render thread.
    support::ChaCha12Rng* random = nullptr;
    // The store a failed run builds its nest of `PipelineFailed` in, without allocating; none
    // boxes the nest on the heap.
    FailureStore* failures = nullptr;
    // The most records the emitted-event list takes in all; its capacity when that is more.
    std::uint64_t emitted_events_room = 0;
};

// The context of a block: `params` and `sample_rate` as the program gives them, the call path
// with room for `frame_depth` frames and the emitted-event list with room for `event_buffers`
// records (its capacity and its room), both in `arena`; the counts at 0. An arena that cannot
// hold the lists gives `ArenaExhausted`. The machine makes it from the program it runs
// (tindra/machine/run_context.hpp).
std::expected<RunContext, RunError> new_run_context(support::BumpArena& arena,
                                                    std::span<const ScalarValue> params,
                                                    float sample_rate, std::uint64_t frame_depth,
                                                    std::uint64_t event_buffers,
                                                    const VoiceValues* voice_values);

// Whether the emitted-event list takes one more record: it does while it has room, and when it is
// full but holds fewer than the context's room, after it has grown at the arena's kept end (so
// that the records outlive the rewinds of the arena's front). False when the room is used up; the
// shortfall when the arena cannot supply the larger list.
std::expected<bool, support::ArenaShortfall> room_for_emitted_event(RunContext& context);

// The call-site path of an event emitted by the innermost active frame: the call sites of call
// path entries 1 .. n − 1, copied into the arena's kept end. No active frame stops with "an event
// is emitted from an active call frame", a called entry without a call site with "a called frame
// has a call site" (the log names `caller` first); an arena that cannot hold the copy gives its
// shortfall.
std::expected<std::span<const CallSite>, support::ArenaShortfall> emitted_event_path(
    RunContext& context, std::source_location caller = std::source_location::current());

// Adds one event output's dropped events to the context and keeps the largest overflow: the
// output's dropped counter goes into the dropped-events total, then the excess (live + dropped −
// capacity, signed) replaces the peak only when it is strictly larger than the peak held.
// `frames` is the frame count of the frame that produced the output.
void account_event_output(RunContext& context, const DataMut& output, std::uint64_t frames);

}  // namespace tindra
