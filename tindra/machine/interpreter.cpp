// The interpreter loop: one dispatch over the stage records of the running frame, with the
// control stages and the register and memory stages beside it. Stage bodies return to the loop
// on success; errors leave it at once and nothing the frame wrote before is rolled back. Fatal
// stops are out of line.
#include <cstdint>
#include <string_view>

#include "support/fatal.hpp"
#include "tindra/machine/machine.hpp"
#include "tindra/machine/stages.hpp"

namespace tindra {
namespace {

using detail::FrameScope;
using detail::StageResult;

// Reached when the index walks past the last stage record, so every path through a pipeline's
// stages must reach a Return first.
[[noreturn, gnu::cold]] void fail_no_return() {
    support::fatal("Pipeline finished without a Return stage");
}

// The loop only sets the suspended flag together with the index of a Call stage, so a resumed
// frame pointing elsewhere stops here.
[[noreturn, gnu::cold]] void fail_not_waiting_on_call() {
    support::fatal(
        "internal error: entered unreachable code: a suspended frame waits on a Call stage");
}

// Takes its text from the caller, so Branch and Switch each stop with their own message.
[[noreturn, gnu::cold]] void fail_not_scalar(std::string_view message) {
    support::fatal_message(message);
}

// The case `Case` of a stage whose kind is `Case`'s.
template <typename Case>
const Case& as(const Stage& stage) {
    // Dereferences get_if unchecked: it is only reached from the switch case of the matching
    // StageKind.
    return *stage.get_if<Case>();
}

// Room of every event value a frame of `frames` frames allocates.
std::uint64_t frame_event_capacity(std::uint64_t base, std::uint64_t per_frame,
                                   std::uint64_t frames) {
    // Computes base + per_frame * frames with checked arithmetic. For example, base 64, per_frame
    // 8 and 128 frames give 1088. Overflow in either step is fatal rather than a RunError.
    std::uint64_t product = 0;
    std::uint64_t capacity = 0;
    if (__builtin_mul_overflow(per_frame, frames, &product) ||
        __builtin_add_overflow(product, base, &capacity)) [[unlikely]] {
        support::fatal("event buffer capacity is checked against the run's largest span");
    }
    return capacity;
}

// The one element of the scalar a `Branch` or `Switch` decides on; anything else stops with
// `not_scalar`.
const ElementSlice& decision_scalar(const DataRef& value, std::string_view not_scalar) {
    // uniform() gives no slice for stream or event values. A uniform of two or more channels also
    // fails, so only a single element reaches the type check.
    const ElementSlice* values = value.uniform();
    if (values == nullptr || values->count != 1) [[unlikely]]
        fail_not_scalar(not_scalar);
    return *values;
}

RunError operand_type_mismatch(OperandSite site, PrimitiveType expected, ScalarValue found) {
    return RunError::OperandTypeMismatch{site, AtomType::primitive(expected), found};
}

StageResult run_copy(const stage::Copy& copy, FrameScope& scope, std::uint64_t index) {
    // The source is read before the destination is touched, so a failing read leaves the register
    // as it was.
    auto value = scope.read(copy.src);
    if (!value) [[unlikely]]
        return std::unexpected(std::move(value.error()));
    scope.frame.write_register(copy.dst, *value, index);
    return {};
}

// Returns the next stage index instead of a StageResult, so the loop jumps to it without its usual
// increment.
std::expected<std::uint64_t, RunError> run_branch(const stage::Branch& branch,
                                                  const FrameScope& scope) {
    auto value = scope.read(branch.condition);
    if (!value) [[unlikely]]
        return std::unexpected(std::move(value.error()));
    const ElementSlice& condition =
        decision_scalar(*value, "Branch condition must be scalar (compiler bug)");
    // A single non-Bool element is a recoverable OperandTypeMismatch, whereas a non-scalar has
    // already stopped fatally above.
    if (condition.element_type != PrimitiveType::Bool) [[unlikely]] {
        return std::unexpected(operand_type_mismatch(
            OperandSite::BranchCondition, PrimitiveType::Bool, *element_slice_scalar(condition)));
    }
    return *static_cast<const bool*>(condition.data) ? branch.then_target : branch.else_target;
}

// Returns the first arm whose pattern equals the key. With key 3 and arms 1→10, 3→20, 3→30 the
// result is 20, and key 7 gives default_target.
std::expected<std::uint64_t, RunError> run_switch(const stage::Switch& choice,
                                                  const FrameScope& scope) {
    auto value = scope.read(choice.scrutinee);
    if (!value) [[unlikely]]
        return std::unexpected(std::move(value.error()));
    const ElementSlice& scrutinee =
        decision_scalar(*value, "Switch scrutinee must be scalar (compiler bug)");
    if (scrutinee.element_type != PrimitiveType::I32) [[unlikely]] {
        return std::unexpected(operand_type_mismatch(
            OperandSite::SwitchScrutinee, PrimitiveType::I32, *element_slice_scalar(scrutinee)));
    }
    const std::int32_t key = *static_cast<const std::int32_t*>(scrutinee.data);
    for (const stage::SwitchArm& arm : choice.arms) {
        // Patterns are type-checked only as the scan reaches them, so arms after the match are
        // never checked.
        if (arm.pattern.element_type() != PrimitiveType::I32) [[unlikely]] {
            return std::unexpected(operand_type_mismatch(OperandSite::SwitchArmPattern,
                                                         PrimitiveType::I32, arm.pattern));
        }
        if (arm.pattern.get<std::int32_t>() == key) return arm.target;
    }
    return choice.default_target;
}

StageResult run_load(const stage::Load& load, FrameScope& scope, std::uint64_t index) {
    // load_memory copies the memory into the arena, so the register holds a snapshot that a later
    // Store does not change.
    support::check_index(load.memory, scope.state.memories.size());
    support::check_index(load.dst, scope.frame.register_count);
    auto value = load_memory(scope.state.memories[load.memory], *scope.context.arena);
    if (!value) [[unlikely]]
        return std::unexpected(std::move(value.error()));
    scope.frame.write_register(load.dst, *value, index);
    return {};
}

StageResult run_store(const stage::Store& store, FrameScope& scope) {
    // The source is read before the memory index is checked. The in-place write persists even if a
    // later stage of the frame fails.
    auto value = scope.read(store.src);
    if (!value) [[unlikely]]
        return std::unexpected(std::move(value.error()));
    support::check_index(store.memory, scope.state.memories.size());
    store_memory(*value, scope.state.memories[store.memory]);
    return {};
}

StageResult run_splat(const stage::Splat& splat, FrameScope& scope, std::uint64_t index) {
    auto value = scope.read(splat.src);
    if (!value) [[unlikely]]
        return std::unexpected(std::move(value.error()));
    auto result = machine_splat(*value, splat.channels, *scope.context.arena);
    if (!result) [[unlikely]]
        return std::unexpected(std::move(result.error()));
    scope.frame.write_register(splat.dst, *result, index);
    return {};
}

}  // namespace

FrameOutcome run_call_frame(const Program& program, ActiveFrame& frame, PipelineState& root_state,
                            const IoOutputs& outputs, RunContext& context,
                            std::uint64_t event_capacity_base,
                            std::uint64_t event_capacity_per_frame) {
    // The frame was made with its pipeline's record.
    const Pipeline& pipeline = *frame.code;
    // A frame entered through a call link runs on the nested state its caller lent; the root frame
    // has no link and runs on root_state.
    PipelineState& state = frame.call_link ? *frame.call_link->nested_state : root_state;
    // The event capacity is derived from this frame's frame_count on every entry, resumption
    // included.
    FrameScope scope{
        program,
        pipeline,
        frame,
        state,
        context,
        outputs,
        frame_event_capacity(event_capacity_base, event_capacity_per_frame, frame.frame_count)};
    const std::span<const Stage> stages = pipeline.stages;

    // A suspended frame's resume_stage is its Call stage's index, set below. The callee's outputs
    // are stored for that stage, and execution continues one record past it.
    std::uint64_t index = frame.resume_stage;
    if (frame.suspended) {
        frame.suspended = false;
        support::check_index(index, stages.size());
        const stage::Call* call = stages[index].get_if<stage::Call>();
        if (call == nullptr) fail_not_waiting_on_call();
        detail::store_scratch_outputs(call->outputs, scope, index);
        ++index;
    }

    // Control stages set index and skip the increment; all other stages break to the shared error
    // check and step to the next record.
    while (true) {
        if (index >= stages.size()) [[unlikely]]
            fail_no_return();
        const Stage& current = stages[index];
        StageResult result;
        switch (current.kind()) {
            case StageKind::Copy: result = run_copy(as<stage::Copy>(current), scope, index); break;
            case StageKind::Process:
                result = detail::run_process(as<stage::Process>(current), scope, index);
                break;
            // On success the frame records the Call's own index and marks itself suspended, which
            // the resume path above relies on. A failing call leaves both fields untouched.
            case StageKind::Call: {
                auto call = detail::run_call(as<stage::Call>(current), scope, index);
                if (!call) [[unlikely]]
                    return std::move(call.error());
                frame.resume_stage = index;
                frame.suspended = true;
                return *call;
            }
            case StageKind::Jump: {
                const stage::Jump& jump = as<stage::Jump>(current);
                // Before control moves, loop_jump marks the arena's front when a loop is entered,
                // and gives back the previous pass's memory on a back edge.
                if (jump.loop) [[unlikely]]
                    detail::loop_jump(*jump.loop, jump.target, scope);
                index = jump.target;
                continue;
            }
            case StageKind::Branch: {
                auto target = run_branch(as<stage::Branch>(current), scope);
                if (!target) [[unlikely]]
                    return std::move(target.error());
                index = *target;
                continue;
            }
            case StageKind::Switch: {
                auto target = run_switch(as<stage::Switch>(current), scope);
                if (!target) [[unlikely]]
                    return std::move(target.error());
                index = *target;
                continue;
            }
            case StageKind::Return: {
                StageResult returned = detail::run_return(as<stage::Return>(current), scope);
                if (!returned) [[unlikely]]
                    return std::move(returned.error());
                return FrameDone{};
            }
            case StageKind::ToStream:
                result = detail::run_to_stream(as<stage::ToStream>(current), scope, index);
                break;
            case StageKind::ReduceFirst:
                result = detail::run_reduce_first(as<stage::ReduceFirst>(current), scope, index);
                break;
            case StageKind::ReduceLast:
                result = detail::run_reduce_last(as<stage::ReduceLast>(current), scope, index);
                break;
            case StageKind::ReduceAt:
                result = detail::run_reduce_at(as<stage::ReduceAt>(current), scope, index);
                break;
            case StageKind::FindFirst:
                result = detail::run_find_first(as<stage::FindFirst>(current), scope, index);
                break;
            case StageKind::Cast:
                result = detail::run_cast(as<stage::Cast>(current), scope, index);
                break;
            case StageKind::EmitEvent:
                result = detail::run_emit_event(as<stage::EmitEvent>(current), scope, index);
                break;
            case StageKind::Load: result = run_load(as<stage::Load>(current), scope, index); break;
            case StageKind::Store: result = run_store(as<stage::Store>(current), scope); break;
            // reset_state_stage acts on the state chosen above and returns nothing, so result
            // stays default-constructed for the check below.
            case StageKind::ResetState:
                reset_state_stage(as<stage::ResetState>(current), state, pipeline, program);
                break;
            case StageKind::Splat:
                result = run_splat(as<stage::Splat>(current), scope, index);
                break;
        }
        // An error leaves without advancing index or touching resume_stage and the suspended flag.
        if (!result) [[unlikely]]
            return std::move(result.error());
        ++index;
    }
}

}  // namespace tindra
