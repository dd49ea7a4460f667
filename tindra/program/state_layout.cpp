/*
 * Builds a pipeline's state layout in two passes. The first lets the stateful Process stages fill
 * each slot's signature. The second pairs those signatures with the slot keys in order, then
 * copies the call-state keys and describes each memory's shape.
 */
#include "tindra/program/state_layout.hpp"

#include <optional>

#include "support/fatal.hpp"
#include "tindra/std/dispatch.hpp"

namespace tindra {

PipelineStateLayout pipeline_state_layout(const Pipeline& pipeline) {
    const std::uint64_t slot_count = pipeline.processor_state_slots.size();
    std::vector<std::optional<StateSignature>> signatures(slot_count);
    for (const Stage& stage : pipeline.stages) {
        const auto* process = stage.get_if<stage::Process>();
        if (process == nullptr || !process->stateful) continue;
        support::check_index(process->state_slot, slot_count);
        std::optional<StateSignature>& entry = signatures[process->state_slot];
        // Only the first stage that owns a slot sets its signature; later owners are neither read
        // nor compared.
        if (entry) continue;
        entry = operator_state_signature(process->processor);
        if (!entry) support::fatal("a processor owning a state slot declares a state signature");
    }

    PipelineStateLayout layout;
    layout.processor_slots.reserve(slot_count);
    for (std::uint64_t slot = 0; slot < slot_count; ++slot) {
        if (!signatures[slot]) support::fatal("every processor state slot is claimed by a stage");
        layout.processor_slots.push_back({pipeline.processor_state_slots[slot], *signatures[slot]});
    }
    layout.callee_slots = pipeline.call_state_slots;
    layout.memories.reserve(pipeline.memories.size());
    for (const ElementVec& memory : pipeline.memories) {
        // A memory's layout keeps only its element type and length, never its values.
        layout.memories.push_back({AtomType::primitive(memory.element_type()), memory.length()});
    }
    return layout;
}

}  // namespace tindra
