#include "src/document/voice_state.hpp"

#include <algorithm>
#include <variant>

#include "src/document/clip/core/loop_slots.hpp"
#include "support/fatal.hpp"
#include "support/saturating.hpp"

namespace kalvo::document {
namespace {

using support::saturating_add;
using support::saturating_mul;

// A clip's states, and those of its head function: 0 when its head is fixed before it plays.
struct Count {
    std::uint64_t states = 0;
    std::uint64_t head_states = 0;
};

// Whether a modulation drives the clip's tempo, so that heads measured in beats vary with it.
bool tempo_modulated(const Clip& clip) {
    const auto found = clip.connections.modulations.find(
        InputPath{InputPath::CoreInput{CoreInputId::literal("bpm")}});
    return found != clip.connections.modulations.end() &&
           (found->second.base || !found->second.sources.empty());
}

// Whether the clip's own core may work its head out while playing, whatever the clips it holds
// do: notes before the body, or placements off a timeline's start, at a modulated tempo.
bool own_head_may_vary(const Clip& clip) {
    if (const auto* notes = std::get_if<NotesCore>(&clip.core.value)) {
        return tempo_modulated(clip) && std::ranges::any_of(notes->notes, [](const auto& entry) {
                   return entry.second.start.ticks < 0;
               });
    }
    if (const auto* timeline = std::get_if<TimelineCore>(&clip.core.value)) {
        return tempo_modulated(clip) &&
               std::ranges::any_of(timeline->placements,
                                   [](const auto& placed) { return placed.first.ticks != 0; });
    }
    return false;
}

}  // namespace

support::HashMap<ClipId, std::uint64_t> voice_state_counts(const Document& document,
                                                           const DependencyGraph& graph) {
    support::HashMap<ClipId, Count> counts;
    counts.reserve(graph.graph.node_count());
    // Every clip comes after the clips it holds, so their counts are known when it is reached.
    for (const ClipId id : compile_order(graph, cycle_members(graph))) {
        const auto found = document.clips.find(id);
        if (found == document.clips.end()) support::fatal("a clip of the graph is in the document");
        const Clip& clip = found->second;
        const std::uint64_t calls =
            std::holds_alternative<LoopCore>(clip.core.value) ? loop_slot_count : 1;
        bool head_varies = own_head_may_vary(clip);
        std::uint64_t held = 0;        // the held instances' states and their head calls'
        std::uint64_t held_heads = 0;  // what the head function's calls of theirs hold
        for (const auto& [instance_id, instance] : clip.instances) {
            const auto child = counts.find(instance.clip);
            if (child == counts.end()) continue;
            held = saturating_add(held, saturating_mul(calls, child->second.states));
            if (child->second.head_states == 0) continue;
            head_varies = true;
            held = saturating_add(held, child->second.head_states);
            held_heads = saturating_add(held_heads, child->second.head_states);
        }
        Count count;
        if (head_varies) count.head_states = saturating_add(1, held_heads);
        // The clip's position reads its own head; a timeline's placements read it once more.
        std::uint64_t own_head_calls = 0;
        if (head_varies)
            own_head_calls = std::holds_alternative<TimelineCore>(clip.core.value) ? 2 : 1;
        count.states = saturating_add(
            saturating_add(1, saturating_mul(own_head_calls, count.head_states)), held);
        counts.emplace(id, count);
    }
    support::HashMap<ClipId, std::uint64_t> states;
    states.reserve(counts.size());
    for (const auto& [id, count] : counts) states.emplace(id, count.states);
    return states;
}

}  // namespace kalvo::document
