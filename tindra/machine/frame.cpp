#include "tindra/machine/frame.hpp"

#include <limits>
#include <memory>

#include "support/fatal.hpp"
#include "tindra/operator/allocator.hpp"

namespace tindra {
namespace {

// `count` default records of T in the arena (registers, loop marks), or the shortfall.
template <typename T>
std::expected<T*, RunError> new_records(support::BumpArena& arena, std::uint64_t count) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, std::uint64_t{sizeof(T)}, &bytes)) {
        return std::unexpected(RunError::ArenaExhausted{std::numeric_limits<std::uint64_t>::max()});
    }
    std::byte* block = arena.allocate(bytes, alignof(T));
    if (block == nullptr) return std::unexpected(RunError::ArenaExhausted{bytes});
    auto* records = reinterpret_cast<T*>(block);
    std::uninitialized_default_construct_n(records, count);
    return records;
}

}  // namespace

void fail_unwritten_register() {
    support::fatal("register read before write; this is a compiler bug");
}

std::expected<ActiveFrame, RunError> new_call_frame(PipelineIndex pipeline, const Pipeline& code,
                                                    const IoInputs& inputs,
                                                    support::BumpArena& arena,
                                                    std::optional<CallLink> link) {
    const FrameRange range = inputs.frames;
    const std::uint64_t frame_count = range.end >= range.start ? range.end - range.start : 0;
    if (frame_count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        support::fatal("frame_count exceeds i32 range");
    }
    std::byte* cell = arena.allocate(sizeof(std::int32_t), alignof(std::int32_t));
    if (cell == nullptr) return std::unexpected(RunError::ArenaExhausted{sizeof(std::int32_t)});
    std::int32_t* const count_cell = std::construct_at(reinterpret_cast<std::int32_t*>(cell),
                                                       static_cast<std::int32_t>(frame_count));
    auto registers = new_records<RegisterSlot>(arena, code.register_count);
    if (!registers) return std::unexpected(std::move(registers.error()));
    auto scratch_inputs =
        support::ArenaList<DataRef>::with_capacity(arena, code.max_stage_operands);
    if (!scratch_inputs) return std::unexpected(arena_exhausted(scratch_inputs.error()));
    auto scratch_outputs =
        support::ArenaList<DataMut>::with_capacity(arena, code.max_stage_outputs);
    if (!scratch_outputs) return std::unexpected(arena_exhausted(scratch_outputs.error()));
    LoopMark* loop_marks = nullptr;
    if (code.loop_depth != 0) [[unlikely]] {
        auto marks = new_records<LoopMark>(arena, code.loop_depth);
        if (!marks) return std::unexpected(std::move(marks.error()));
        loop_marks = *marks;
    }
    // The frame is built in the result itself, every member from its value in declaration order
    // (resume stage 0, not suspended, from their initialisers), and returned as that one object:
    // a frame is large, and both copying a freshly written one and clearing it first (as value
    // initialisation does) cost more than the rest of the work here.
    std::expected<ActiveFrame, RunError> result(
        std::in_place, *registers, code.register_count, *scratch_inputs, *scratch_outputs, link,
        inputs, count_cell, &code, pipeline, frame_count);
    result->loop_marks = loop_marks;
    return result;
}

void pop_call_frame(support::ArenaList<ActiveFrame>& frames, PipelineState& root_state,
                    support::ArenaList<CallFrame>& call_path) {
    if (frames.empty()) support::fatal("a frame to pop");
    // Only the call link of the popped frame is needed, not a copy of the whole frame.
    const std::optional<CallLink> link = frames.back().call_link;
    frames.truncate(frames.size() - 1);
    if (!call_path.empty()) call_path.pop_back();
    if (!link) return;
    PipelineState* owner = &root_state;
    if (!frames.empty() && frames.back().call_link) owner = frames.back().call_link->nested_state;
    const std::uint64_t slot = link->slot;
    support::check_index(slot, owner->nested_states.size());
    owner->return_nested_state(slot, std::unique_ptr<PipelineState>(link->nested_state));
}

}  // namespace tindra
