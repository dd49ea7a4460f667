// The frame driver and `run_pipeline`: frames pushed by `Call`, popped by `Return`, and a failure
// wrapped once per active frame.
#include <memory>
#include <vector>

#include "support/fatal.hpp"
#include "tindra/machine/machine.hpp"
#include "tindra/operator/allocator.hpp"
#include "tindra/operator/failure_store.hpp"

namespace tindra {
namespace {

// The output side of the callee on top of `caller`: the caller's scratch outputs (the buffers its
// `Call` prepared, each over all of the caller's frames) over the callee's segment of them. The
// `Call` checked the segment against the caller's frames before the callee was pushed.
IoOutputs callee_outputs(const ActiveFrame& caller, const CallLink& link) {
    return {caller.scratch_outputs.items(), link.segment};
}

// Starts the callee the top frame is suspended on: takes the nested state out of the call-state
// slot, pushes the callee's call frame and frame. When the frame cannot be created, the state
// goes back to its slot and the call frame is removed, so that the failure is the caller's.
std::expected<void, RunError> start_callee(const Program& program, PipelineState& root_state,
                                           RunContext& context,
                                           support::ArenaList<ActiveFrame>& frames,
                                           const FrameCall& call) {
    support::BumpArena& arena = *context.arena;
    const ActiveFrame& caller = frames.back();
    PipelineState& owner = caller.call_link ? *caller.call_link->nested_state : root_state;
    const std::uint64_t slot = call.call_state_slot;
    support::check_index(slot, owner.nested_states.size());
    std::unique_ptr<PipelineState> lent = owner.take_nested_state(slot);
    if (lent == nullptr) support::fatal("Call stage must have state");
    if (context.call_path.empty()) support::fatal("a segment is read from an active call frame");
    const CallFrame identity =
        callee_call_frame(context.call_path.back(), caller.resume_stage, call.callee,
                          call.segment.start, call.segment.length());
    if (auto pushed = context.call_path.push(arena, identity); !pushed) [[unlikely]] {
        owner.return_nested_state(slot, std::move(lent));
        return std::unexpected(arena_exhausted(pushed.error()));
    }
    const Pipeline& code = program.pipeline(call.callee);
    auto frame = new_call_frame(call.callee, code, IoInputs{call.inputs, call.segment}, arena,
                                CallLink{lent.get(), slot, call.segment, call.unfilled_outputs});
    std::expected<void, support::ArenaShortfall> pushed;
    if (frame) pushed = frames.push(arena, *frame);
    if (frame && pushed) [[likely]] {
        lent.release();  // the callee frame owns it until it is popped
        return {};
    }
    owner.return_nested_state(slot, std::move(lent));
    context.call_path.pop_back();
    if (!frame) return std::unexpected(std::move(frame.error()));
    return std::unexpected(arena_exhausted(pushed.error()));
}

// Wraps `error` of the top frame once per frame on the stack, popping each: every layer holds the
// call path as it stood, so the innermost holds the path down to the failing frame. The path is
// copied once, and each layer holds its length of that one copy: in a record of `failures` when
// there is a store, which builds the same layers without allocating, else on the heap.
RunError wrap_failure(RunError error, support::ArenaList<ActiveFrame>& frames,
                      PipelineState& root_state, support::ArenaList<CallFrame>& call_path,
                      FailureStore* failures) {
    const std::span<const CallFrame> full = call_path.items();
    if (failures != nullptr) {
        RunError nest = failures->record(std::move(error), full);
        while (!frames.empty()) pop_call_frame(frames, root_state, call_path);
        call_path.clear();
        return nest;
    }
    const CallStack path(std::vector<CallFrame>(full.begin(), full.end()));
    do {
        CallStack call_stack = path.prefix(call_path.items().size());
        if (frames.empty()) {
            call_path.clear();
        } else {
            pop_call_frame(frames, root_state, call_path);
        }
        error = RunError::PipelineFailed(std::move(call_stack), std::move(error));
    } while (!frames.empty());
    return error;
}

// A stop that unwinds (the tests' fatal hook throws) leaves frames behind; popping them sends
// every lent state home. Runs that return leave nothing to pop.
class UnwindGuard {
public:
    UnwindGuard(support::ArenaList<ActiveFrame>& frames, PipelineState& root_state,
                support::ArenaList<CallFrame>& call_path)
        : frames_(frames), root_state_(root_state), call_path_(call_path) {}
    UnwindGuard(const UnwindGuard&) = delete;
    UnwindGuard& operator=(const UnwindGuard&) = delete;
    ~UnwindGuard() {
        while (!frames_.empty()) pop_call_frame(frames_, root_state_, call_path_);
        call_path_.clear();
    }

private:
    support::ArenaList<ActiveFrame>& frames_;
    PipelineState& root_state_;
    support::ArenaList<CallFrame>& call_path_;
};

}  // namespace

std::expected<void, RunError> drive_frames(const Program& program, PipelineState& root_state,
                                           const IoOutputs& host_outputs, RunContext& context,
                                           support::ArenaList<ActiveFrame>& frames,
                                           std::uint64_t event_capacity_base,
                                           std::uint64_t event_capacity_per_frame) {
    while (true) {
        ActiveFrame& top = frames.back();
        IoOutputs outputs = host_outputs;
        if (frames.size() > 1) {
            if (!top.call_link) support::fatal("a callee frame has a call link");
            outputs = callee_outputs(frames[frames.size() - 2], *top.call_link);
        }
        FrameOutcome outcome = run_call_frame(program, top, root_state, outputs, context,
                                              event_capacity_base, event_capacity_per_frame);
        if (std::holds_alternative<FrameDone>(outcome)) {
            pop_call_frame(frames, root_state, context.call_path);
            if (frames.empty()) return {};
        } else if (const FrameCall* call = std::get_if<FrameCall>(&outcome)) {
            if (auto started = start_callee(program, root_state, context, frames, *call); !started)
                [[unlikely]] {
                return started;
            }
        } else {
            return std::unexpected(std::move(std::get<RunError>(outcome)));
        }
    }
}

std::expected<void, RunError> run_pipeline(const Program& program, PipelineIndex pipeline,
                                           const IoInputs& inputs, const IoOutputs& outputs,
                                           PipelineState& state, RunContext& context,
                                           support::ArenaList<ActiveFrame>& frames,
                                           std::uint64_t event_capacity_base,
                                           std::uint64_t event_capacity_per_frame,
                                           const CallFrame& root) {
    return detail::run_pipeline_code(program, pipeline, program.pipeline(pipeline), inputs,
                                     outputs, state, context, frames, event_capacity_base,
                                     event_capacity_per_frame, root);
}

std::expected<void, RunError> detail::run_pipeline_code(
    const Program& program, PipelineIndex pipeline, const Pipeline& code, const IoInputs& inputs,
    const IoOutputs& outputs, PipelineState& state, RunContext& context,
    support::ArenaList<ActiveFrame>& frames, std::uint64_t event_capacity_base,
    std::uint64_t event_capacity_per_frame, const CallFrame& root) {
    support::BumpArena& arena = *context.arena;
    const support::BumpArena::Mark start = arena.mark();
    const std::uint64_t frame_room = frames.capacity();
    const std::uint64_t call_path_room = context.call_path.capacity();
    if (auto pushed = context.call_path.push(arena, root); !pushed) [[unlikely]] {
        RunError error = arena_exhausted(pushed.error());
        if (context.failures != nullptr)
            return std::unexpected(context.failures->record(std::move(error), {&root, 1}));
        return std::unexpected(RunError::PipelineFailed({root}, std::move(error)));
    }
    UnwindGuard guard(frames, state, context.call_path);
    std::expected<void, RunError> run;
    auto frame = new_call_frame(pipeline, code, inputs, arena, std::nullopt);
    if (!frame) [[unlikely]] {
        run = std::unexpected(std::move(frame.error()));
    } else if (auto pushed = frames.push(arena, *frame); !pushed) [[unlikely]] {
        run = std::unexpected(arena_exhausted(pushed.error()));
    } else {
        run = drive_frames(program, state, outputs, context, frames, event_capacity_base,
                           event_capacity_per_frame);
    }
    if (!run) [[unlikely]]
        run = std::unexpected(wrap_failure(std::move(run.error()), frames, state,
                                           context.call_path, context.failures));
    // Nothing the run took from the arena's front is read once it has ended: its frames,
    // registers, input lists and buffers served only the run (the host's outputs were made
    // before it, its emitted events live at the kept end). It is all given back, unless the
    // frame stack or the call path grew during the run (their room comes from the program's
    // depth bound, so they never do in a compiled program): their new room lies in that memory.
    if (frames.capacity() == frame_room && context.call_path.capacity() == call_path_room)
        [[likely]] {
        arena.rewind(start);
    }
    return run;
}

}  // namespace tindra
