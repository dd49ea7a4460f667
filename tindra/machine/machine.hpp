// The machine: the interpreter that runs a pipeline of a compiled `Program` for one voice over one
// block, through frames, calls and stages.
//
// A host runs a block with `run_block`, which is the whole sequence both hosts (the runner and the
// C interface's processor) follow: the I/O view, the pipeline lookup, `check_host_io`,
// `run_capacities`, the working lists and the `RunContext` in the block's arena, and one
// `run_pipeline` per chunk of at most `max_block_size` frames, stopping at the first chunk that
// fails. A run drives a stack of frames: the root frame runs the pipeline's stages in one
// dispatch loop (`run_call_frame`) until a `Return`, a `Call` or an error; a `Call` suspends its
// frame and pushes a frame of the callee over a segment of the caller's frames, which writes into
// buffers the caller prepared and resumes the caller when it returns.
//
// A successful run allocates only from the block's arena, and gives back what it took from the
// arena's front when it ends: nothing of a run is read after it but the host's outputs and the
// emitted events, whose records (and the list that holds them) come from the arena's kept end.
// Within a run, each pass of a loop gives back what the passes before it took, but for the
// values the loop carries (see `LoopEdge`). So one voice's use of the arena in a block is bounded
// by its program, however many runs the block is cut into and however often a loop repeats; only
// the emitted events add to it.
//
// A failure wraps its error once per active frame in a nest of `PipelineFailed` that outlives
// the block: kept in a record of the context's failure store, which allocates nothing (the
// render thread's way), or without a store boxed on the heap with one copy of the call path.
// Host-port errors and a failure to create the working lists come back unwrapped, and nothing
// runs.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <variant>

#include "support/arena_list.hpp"
#include "support/bump_arena.hpp"
#include "tindra/machine/frame.hpp"
#include "tindra/machine/pipeline_state.hpp"
#include "tindra/operator/call_frame.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/operator/run_error.hpp"
#include "tindra/program/program.hpp"

namespace tindra {

// A frame reached its `Return`.
struct FrameDone {};

// A frame reached a `Call` and is suspended on it: the callee's inputs (in the caller's frames,
// in the arena), the callee, the caller's call-state slot it runs with, its segment in the
// caller's frames, and whether the output buffers were left unfilled (see `CallLink`).
struct FrameCall {
    std::span<const DataRef> inputs;
    PipelineIndex callee;
    std::uint64_t call_state_slot = 0;
    FrameRange segment;
    bool unfilled_outputs = false;
};

using FrameOutcome = std::variant<FrameDone, FrameCall, RunError>;

// Runs `frame` (the top of the frame stack) from its resume stage, resuming after its `Call`
// when it is suspended, until a `Return`, a `Call` or a `RunError`. `outputs` is the frame's
// output side; the frame's running state is its lent nested state, or `root_state` for the root.
FrameOutcome run_call_frame(const Program& program, ActiveFrame& frame, PipelineState& root_state,
                            const IoOutputs& outputs, RunContext& context,
                            std::uint64_t event_capacity_base,
                            std::uint64_t event_capacity_per_frame);

// Runs the frame stack, which holds the root frame (with the root `CallFrame` on the call path),
// until the root frame returns. A failing frame's error comes back unwrapped, with the frames
// still on the stack.
std::expected<void, RunError> drive_frames(const Program& program, PipelineState& root_state,
                                           const IoOutputs& host_outputs, RunContext& context,
                                           support::ArenaList<ActiveFrame>& frames,
                                           std::uint64_t event_capacity_base,
                                           std::uint64_t event_capacity_per_frame);

// Runs `pipeline` over one chunk: `inputs` and `outputs` are the host's ports with the chunk's
// frame range, `root` the chunk's root call frame, `frames` an empty frame stack. A failure is
// one `PipelineFailed` per frame that was active, the outermost with the call stack [root]. On
// return the frame stack and the call path are empty, every lent state is back in its slot and
// the arena's front is where it was (unless either list grew during the run).
std::expected<void, RunError> run_pipeline(const Program& program, PipelineIndex pipeline,
                                           const IoInputs& inputs, const IoOutputs& outputs,
                                           PipelineState& state, RunContext& context,
                                           support::ArenaList<ActiveFrame>& frames,
                                           std::uint64_t event_capacity_base,
                                           std::uint64_t event_capacity_per_frame,
                                           const CallFrame& root);

namespace detail {

// `run_pipeline` with `code`, the record of `pipeline`, already looked up.
std::expected<void, RunError> run_pipeline_code(const Program& program, PipelineIndex pipeline,
                                                const Pipeline& code, const IoInputs& inputs,
                                                const IoOutputs& outputs, PipelineState& state,
                                                RunContext& context,
                                                support::ArenaList<ActiveFrame>& frames,
                                                std::uint64_t event_capacity_base,
                                                std::uint64_t event_capacity_per_frame,
                                                const CallFrame& root);

}  // namespace detail

// Compares the host's ports with the pipeline's declared ports: the counts, then each input's
// timing, event structure, arity and field types (or element type, then width), the same for
// each output, then the layout of every stream input, and last the length of a block with event
// ports. The first mismatch is the result.
std::expected<void, RunError> check_host_io(const Pipeline& pipeline, const IoView& io);

// The run's capacity figures for a block of `frames` frames.
struct RunCapacities {
    std::uint64_t events = 0;         // room of an event value of the largest chunk
    std::uint64_t event_buffers = 0;  // room of the emitted-event list over the whole block
};

// `CapacityOverflow` when either figure overflows 64 bits.
std::expected<RunCapacities, RunError> run_capacities(const Program& program, std::uint64_t frames);

// Runs `pipeline` for one voice over one block of `frames` frames of the host's `inputs` and
// `outputs`, with the voice's `state`, allocating from `arena`. The result is the block's
// `RunContext` (emitted events, dropped counts, peak event overflow), which lives in the arena
// until the host resets it; or the first error, kept in `failures` when given one.
std::expected<RunContext, RunError> run_block(
    const Program& program, PipelineIndex pipeline, std::span<const DataRef> inputs,
    std::span<const DataMut> outputs, std::uint64_t frames, PipelineState& state,
    support::BumpArena& arena, const VoiceValues* voice_values, FailureStore* failures = nullptr);

}  // namespace tindra
