// The `EmitEvent` stage: one report appended to the run's emitted-event list, with its code, a
// sealed copy of its payload and the call sites of the active frames, all at the kept end of the
// run's arena, so that the report outlives the buffers the run gives back. A list without room
// drops the report before anything is read or allocated.
#include <cstdint>

#include "support/fatal.hpp"
#include "tindra/machine/stages.hpp"
#include "tindra/operator/allocator.hpp"

namespace tindra::detail {
namespace {

// A sealed copy of a Uniform or atom-event payload at the arena's kept end; a record never points
// at a register's buffer. The copy is sealed at the front, then moved to the kept end, and the
// front given back.
std::expected<DataRef, RunError> copy_payload(const DataRef& payload, support::BumpArena& arena) {
    if (payload.stream() != nullptr) [[unlikely]]
        support::fatal("EmitEvent payload must be uniform-timed (decision 0016)");
    // A structured event stops here with the single-element-type guard.
    const AtomType element = data_ref_element_type(payload);
    const support::BumpArena::Mark front = arena.mark();
    auto copy = alloc_shape(arena, data_ref_shape(payload), element);
    if (!copy) [[unlikely]]
        return std::unexpected(std::move(copy.error()));
    if (payload.uniform() != nullptr) {
        compose_from(*copy, payload);
    } else {
        extend_from(*copy, payload);
    }
    auto kept = copy_value(arena, copy->into_ref(), support::ArenaEnd::Kept);
    arena.rewind(front);
    return kept;
}

}  // namespace

StageResult run_emit_event(const stage::EmitEvent& emit, FrameScope& scope, std::uint64_t index) {
    RunContext& context = scope.context;
    const auto room = room_for_emitted_event(context);
    if (!room) [[unlikely]]
        return std::unexpected(arena_exhausted(room.error()));
    if (!*room) {
        ++context.emitted_events_dropped;
        return {};
    }
    auto code = scope.read(emit.code);
    if (!code) [[unlikely]]
        return std::unexpected(std::move(code.error()));
    check_element_type(PrimitiveType::I32, data_ref_element_type(*code).element());
    // The code's 32 bits, as unsigned.
    const auto bits = static_cast<std::uint32_t>(code->scalar().get<std::int32_t>());

    std::optional<DataRef> payload;
    if (emit.payload) {
        auto value = scope.read(*emit.payload);
        if (!value) [[unlikely]]
            return std::unexpected(std::move(value.error()));
        auto copy = copy_payload(*value, *context.arena);
        if (!copy) [[unlikely]]
            return std::unexpected(std::move(copy.error()));
        payload = *copy;
    }
    auto path = emitted_event_path(context);
    if (!path) [[unlikely]]
        return std::unexpected(arena_exhausted(path.error()));
    const CallFrame& emitter = context.call_path.back();
    context.emitted_events.push_within_capacity(
        {payload, *path, emitter.pipeline, index, emitter.segment, bits});
    return {};
}

}  // namespace tindra::detail
