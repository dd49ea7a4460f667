// Frames of a run: `ActiveFrame`, the running record of one pipeline activation, with its
// register file, its scratch lists, its input side and its frame count; `CallLink`, what a callee
// frame holds of its caller; and the creation and popping of frames.
//
// A frame lives in the run's frame stack (an arena list) and everything it points at lives in the
// block's arena, so a frame is dropped by forgetting it. The one thing a frame owns is the nested
// state of its call link, lent by a call-state slot of its caller's state: `pop_call_frame` puts
// it back into that slot.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "support/arena_list.hpp"
#include "support/bump_arena.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/machine/pipeline_state.hpp"
#include "tindra/operator/call_frame.hpp"
#include "tindra/operator/frame_range.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/operator/run_error.hpp"
#include "tindra/program/program.hpp"

namespace tindra {

// What a callee frame holds of its caller.
struct CallLink {
    // The state the callee runs with, taken out of call-state slot `slot` of its caller's running
    // state (the slot is vacant meanwhile). The frame owns it until it is popped.
    PipelineState* nested_state = nullptr;
    std::uint64_t slot = 0;
    FrameRange segment;  // offset .. offset + length, in the caller's frames
    // The dense elements of the output buffers hold whatever the arena held: the segment is all
    // of the caller's frames and nothing was pre-filled, so the callee's `Return` writes every
    // element (it clears what its values do not cover).
    bool unfilled_outputs = false;
};

// One register: the view it holds and the stage that last wrote it.
struct RegisterSlot {
    static constexpr std::uint64_t unwritten = UINT64_MAX;

    DataRef value = ElementSlice{};        // meaningful once written
    std::uint64_t written_by = unwritten;  // the index of the last writing stage
};

// Where a loop of a frame gives the memory of its passes back to: the arena's front as it stood
// when the loop was entered, held for the loop whose header is stage `header` (none: for no loop).
struct LoopMark {
    static constexpr std::uint64_t none = UINT64_MAX;

    std::uint64_t header = none;
    support::BumpArena::Mark front;
};

// Stops with "register read before write; this is a compiler bug".
[[noreturn, gnu::cold]] void fail_unwritten_register();

struct ActiveFrame {
    RegisterSlot* registers = nullptr;  // one per register the pipeline declares
    std::uint64_t register_count = 0;
    // Operator stages put their input views here; emptied at the start of every operator stage.
    support::ArenaList<DataRef> scratch_inputs;
    // Operator stages put their outputs here and a `Call` its callee's output buffers; empty
    // between stages.
    support::ArenaList<DataMut> scratch_outputs;
    std::optional<CallLink> call_link;  // callee frames only
    // The ports the pipeline inputs read and the frames the frame covers within them.
    IoInputs inputs;
    std::int32_t* frame_count_cell = nullptr;  // the frame count, read by `SegmentLength`
    const Pipeline* code = nullptr;            // the pipeline's record
    PipelineIndex pipeline;
    std::uint64_t frame_count = 0;
    std::uint64_t resume_stage = 0;  // the next stage to run
    bool suspended = false;          // waiting on the callee of the `Call` at `resume_stage`
    LoopMark* loop_marks = nullptr;  // one per loop depth of the pipeline

    // The view of register `index`: an index past the file is an index assertion, an unwritten
    // register the stop "register read before write; this is a compiler bug".
    const DataRef& read_register(std::uint64_t index) const {
        support::check_index(index, register_count);
        const RegisterSlot& slot = registers[index];
        if (slot.written_by == RegisterSlot::unwritten) [[unlikely]]
            fail_unwritten_register();
        return slot.value;
    }
    // The stage that last wrote register `index` (none while unwritten).
    std::optional<std::uint64_t> written_by(std::uint64_t index) const {
        support::check_index(index, register_count);
        const std::uint64_t stage = registers[index].written_by;
        if (stage == RegisterSlot::unwritten) return std::nullopt;
        return stage;
    }
    // Stores `value` in register `index` as written by stage `stage`.
    void write_register(std::uint64_t index, const DataRef& value, std::uint64_t stage) {
        support::check_index(index, register_count);
        // Member by member: a whole slot built first would be copied once more.
        RegisterSlot& slot = registers[index];
        slot.value = value;
        slot.written_by = stage;
    }
};

static_assert(std::is_trivially_copyable_v<ActiveFrame> &&
              std::is_trivially_destructible_v<ActiveFrame>);

// A frame of `pipeline` (`code` its record) over `inputs`, with its frame-count cell, registers,
// scratch lists and loop marks (held for no loop) in `arena`; resume stage 0, not suspended. A
// frame count above 2^31 − 1 stops with "frame_count exceeds i32 range"; an arena that cannot
// hold the frame gives `ArenaExhausted`.
std::expected<ActiveFrame, RunError> new_call_frame(PipelineIndex pipeline, const Pipeline& code,
                                                    const IoInputs& inputs,
                                                    support::BumpArena& arena,
                                                    std::optional<CallLink> link);

// Removes the top frame and the last call path entry. A popped callee's lent state goes back to
// its slot in the state of the frame below (its nested state when it is a callee, else
// `root_state`). An empty stack stops with "a frame to pop".
void pop_call_frame(support::ArenaList<ActiveFrame>& frames, PipelineState& root_state,
                    support::ArenaList<CallFrame>& call_path);

}  // namespace tindra
