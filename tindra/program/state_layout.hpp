// The shape of a pipeline's run state, without its contents: what the runner compares across a
// program swap to decide whether a playing voice keeps its state. Two layouts are equal when
// their processor slots (key and state signature), call-state keys and memory kinds agree
// element by element, lengths and order included.
#pragma once

#include <cstdint>
#include <vector>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/operator/processor.hpp"
#include "tindra/program/program.hpp"

namespace tindra {

// One processor-state slot: its state key and the signature of the processor that owns it.
struct ProcessorSlotLayout {
    std::uint64_t key = 0;
    StateSignature signature;
    friend bool operator==(const ProcessorSlotLayout&, const ProcessorSlotLayout&) = default;
};

// One memory: the plain Primitive atom of its element type and its element count.
struct MemoryLayout {
    AtomType atom = AtomType::primitive(PrimitiveType::Unit);
    std::uint64_t elements = 0;
    friend bool operator==(const MemoryLayout&, const MemoryLayout&) = default;
};

struct PipelineStateLayout {
    std::vector<ProcessorSlotLayout> processor_slots;  // in slot order
    std::vector<std::uint64_t> callee_slots;           // the call-state keys, in slot order
    std::vector<MemoryLayout> memories;                // in memory order
    friend bool operator==(const PipelineStateLayout&, const PipelineStateLayout&) = default;
};

// The layout of `pipeline`'s state. A slot's signature comes from the first stateful `Process`
// stage that owns it. A compiled pipeline always has every slot owned by a stage whose processor
// declares a signature; otherwise this stops with "a processor owning a state slot declares a
// state signature" or "every processor state slot is claimed by a stage".
PipelineStateLayout pipeline_state_layout(const Pipeline& pipeline);

}  // namespace tindra
