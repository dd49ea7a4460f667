// Jumps into a loop's header: the arena's front marked on entering the loop, and the memory of
// the loop's passes given back at the end of each, but for the values the header's registers
// carry into the next pass.
#include <cstdint>

#include "support/fatal.hpp"
#include "tindra/machine/stages.hpp"

namespace tindra::detail {
namespace {

// The copies of the carried values start at this alignment both times they are made, so that
// the second set lies out exactly as the first (no part of a value is aligned to more).
constexpr std::uintptr_t copy_alignment = 16;

// Whether `address` lies in [low, high).
bool within(const void* address, const std::byte* low, const std::byte* high) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return at >= reinterpret_cast<std::uintptr_t>(low) &&
           at < reinterpret_cast<std::uintptr_t>(high);
}

// Whether a part of `value` lies in [low, high).
bool reads_within(const DataRef& value, const std::byte* low, const std::byte* high) {
    return value.visit([&](const auto& view) {
        using View = std::remove_cvref_t<decltype(view)>;
        if constexpr (std::is_same_v<View, ElementSlice>) {
            return within(view.data, low, high);
        } else if constexpr (std::is_same_v<View, StreamRef>) {
            return within(view.backing.data, low, high);
        } else {
            return view.visit([&](const auto& events) {
                using Events = std::remove_cvref_t<decltype(events)>;
                if (within(events.offsets.data(), low, high)) return true;
                if constexpr (std::is_same_v<Events, EventDataRef>) {
                    return within(events.payload.data, low, high);
                } else {
                    if (!events.is_column_form()) return false;
                    if (within(events.field_views, low, high)) return true;
                    for (std::uint64_t j = 0; j < events.field_count; ++j) {
                        if (within(events.field_views[j].data, low, high)) return true;
                    }
                    return false;
                }
            });
        }
    });
}

// Whether a working list of the run lies in [low, high): the frame stack (which holds the
// running frame), the frame's scratch lists or the call path, grown during the pass.
bool lists_within(const FrameScope& scope, const std::byte* low, const std::byte* high) {
    return within(&scope.frame, low, high) ||
           within(scope.frame.scratch_inputs.items().data(), low, high) ||
           within(scope.frame.scratch_outputs.items().data(), low, high) ||
           within(scope.context.call_path.items().data(), low, high);
}

// Pads the front to `copy_alignment`; false when the arena cannot.
bool align_front(support::BumpArena& arena) {
    const auto address = reinterpret_cast<std::uintptr_t>(arena.address(arena.mark()));
    const std::uint64_t padding = (copy_alignment - address % copy_alignment) % copy_alignment;
    return padding == 0 || arena.allocate(padding, 1) != nullptr;
}

// Replaces each carried value with a part in [low, high) by a copy at the front; false, with
// the copies made so far kept, when the arena cannot hold one.
bool copy_carried(const stage::LoopEdge& edge, ActiveFrame& frame, support::BumpArena& arena,
                  const std::byte* low, const std::byte* high) {
    for (const std::uint64_t reg : edge.carried) {
        support::check_index(reg, frame.register_count);
        RegisterSlot& slot = frame.registers[reg];
        if (slot.written_by == RegisterSlot::unwritten || !reads_within(slot.value, low, high))
            continue;
        auto copy = copy_value(arena, slot.value);
        if (!copy) return false;
        slot.value = *copy;
    }
    return true;
}

}  // namespace

void loop_jump(const stage::LoopEdge& edge, std::uint64_t header, FrameScope& scope) {
    const std::uint64_t depth = edge.depth;
    const std::uint64_t depths = scope.pipeline.loop_depth;
    support::check_index(depth, depths);
    LoopMark* const marks = scope.frame.loop_marks;
    for (std::uint64_t inner = depth + 1; inner < depths; ++inner) {
        marks[inner].header = LoopMark::none;
    }
    support::BumpArena& arena = *scope.context.arena;
    LoopMark& loop = marks[depth];
    if (!edge.back || loop.header != header) {
        loop = {header, arena.mark()};
        return;
    }
    const std::byte* const start = arena.address(loop.front);
    const std::byte* const end = arena.address(arena.mark());
    if (lists_within(scope, start, end) || !align_front(arena)) return;
    const support::BumpArena::Mark first = arena.mark();
    if (!copy_carried(edge, scope.frame, arena, start, end)) return;
    const support::BumpArena::Mark copied = arena.mark();
    // The copies go down to the start again only where they fit below themselves; else they are
    // the carried values from now on, and the next pass's end gives their memory back.
    const auto start_address = reinterpret_cast<std::uintptr_t>(start);
    const std::uint64_t padding =
        (copy_alignment - start_address % copy_alignment) % copy_alignment;
    const std::uint64_t bytes = copied.used - first.used;
    if (loop.front.used + padding + bytes > first.used) return;
    arena.rewind(loop.front);
    if (!align_front(arena) ||
        !copy_carried(edge, scope.frame, arena, arena.address(first), arena.address(copied))) {
        support::fatal("the carried values of a loop pass fit below their copies");
    }
}

}  // namespace tindra::detail
