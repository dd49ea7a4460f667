// The compiled program: the read-only records the machine runs.
//
// A `Program` holds one `Pipeline` per compiled function at its `PipelineIndex`; the entry of a
// removed function is a tombstone (an empty entry). A pipeline is a flat list of stages with the
// tables they index: stream constants, memory initial values, port types, registers and state
// slots. The compiler builds these records (tindra/program/builder.hpp) and the machine only
// reads them; `Program::pipeline` is the one lookup, with the index assertion and the tombstone
// stop. A built program is complete: nothing in it is filled in later, so the render thread and
// the control thread may read one program at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/port_type.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/operator/pipeline_index.hpp"
#include "tindra/program/stage.hpp"

namespace tindra {

// One stream constant of a pipeline, read through `ConstantRef` operands.
struct ConstantEntry {
    ElementVec values;  // the per-channel values
    ElementVec frames;  // `values` repeated `frame_count` times, the channels of a frame adjacent
    std::uint64_t frame_count = 0;  // at least the frames of every frame that reads the entry
    std::uint16_t channels = 0;     // the number of `values`
};

struct Pipeline {
    std::vector<Stage> stages;  // executed from stage 0 to a `Return`
    std::vector<ConstantEntry> constants;
    std::vector<ElementVec> memories;  // the initial value of every memory, in order
    std::vector<PortType> inputs;      // declared input port types, in port order
    std::vector<PortType> outputs;     // declared output port types, in port order
    std::uint64_t register_count = 0;
    // The state key of every processor-state slot (that of the operator application owning it).
    std::vector<std::uint64_t> processor_state_slots;
    // The state key of every call-state slot (0 for a call without a key), and the callee that
    // the `Call` stages sharing the slot run; both have one entry per slot.
    std::vector<std::uint64_t> call_state_slots;
    std::vector<PipelineIndex> call_state_callees;
    std::uint64_t max_stage_operands = 0;  // room of a frame's scratch input list
    std::uint64_t max_stage_outputs = 0;   // room of a frame's scratch output list
    // How deep the loops its jumps enter nest (1 for loops inside no other, 0 for none): the room
    // of a frame's loop marks.
    std::uint64_t loop_depth = 0;

    std::uint64_t processor_state_slot_count() const { return processor_state_slots.size(); }
    std::uint64_t call_state_slot_count() const { return call_state_callees.size(); }
};

// One declared program parameter: its key and the value declared for it (whose element type is
// the parameter's type).
struct ProgramParam {
    std::uint64_t key = 0;
    ScalarValue value;
};

// One input of a derived parameter's computation, read as the stage it replaces read it: the
// value of parameter `parameter` (a declared one, or one derived before), or `constant` when
// there is none; a one-channel Stream whose frames all read the one element when `stream` is
// set, else a one-element Uniform value.
struct DerivationInput {
    std::optional<std::uint32_t> parameter;
    ScalarValue constant = ScalarValue::unit();  // meaningful only without `parameter`
    bool stream = false;
};

// How a derived parameter is computed: an element-wise operator stage whose inputs each held one
// value known before any block runs (parameters, one-element constants, values made so), lifted
// out of its pipeline. `processor` maps elements; its one output is one element of `element`,
// a one-channel Stream when `stream` is set, else a one-lane Uniform. The result is parameter
// `target`'s value.
struct Derivation {
    Processor processor;
    std::vector<DerivationInput> inputs;
    PrimitiveType element = PrimitiveType::Unit;
    bool stream = false;
    std::uint32_t target = 0;
};

// The size of a new state of one pipeline, as the standard call-state factory builds it: the
// pipeline's own state and, once per call-state slot, the whole state of the slot's callee.
// Both figures saturate at the largest u64.
struct PipelineStateSize {
    std::uint64_t states = 0;  // the pipeline states of the tree, its own included
    // The bytes of their records, slot tables and memory values; the operator states' own
    // storage is the operators' and not counted.
    std::uint64_t bytes = 0;
    friend bool operator==(const PipelineStateSize&, const PipelineStateSize&) = default;
};

// What one pipeline state's record takes, before its tables (the machine checks the figure).
inline constexpr std::uint64_t pipeline_state_record_bytes = 96;

// The most frames one run of a program may cover: the largest `max_block_size` a compile
// accepts, and so the largest block a host may ask for. Every stream constant of a program holds
// a whole largest block.
inline constexpr std::uint64_t max_block_size_limit = 65'536;

struct Program {
    std::vector<std::optional<Pipeline>> pipelines;  // an empty entry is a tombstone
    // Every declared parameter in ascending key order; the position is the parameter index that
    // `Parameter` operands carry.
    std::vector<ProgramParam> params;
    // Per pipeline, the number of pipelines on its longest call chain, counting itself (0 for a
    // tombstone): the room the host gives the frame stack and the call path of a run of it.
    std::vector<std::uint64_t> nesting_depths;
    // Per pipeline, the size of a new state of it (zero for a tombstone): what preparing a voice
    // of it builds. A callee past the table or a tombstone counts nothing (building the state
    // stops there); a call chain that returns to a pipeline it left makes every size on it the
    // largest (never in a compiled program).
    std::vector<PipelineStateSize> state_sizes;
    std::uint64_t max_block_size = 1;  // non-zero: the most frames one run covers
    std::map<std::uint64_t, std::uint32_t> param_index;  // parameter key → position in `params`
    // The value of every parameter that `Parameter` operands read, by index: the declared ones
    // (as `params` lists them), then the derived ones; a built program holds the declared values
    // and what the derivations make of them.
    std::vector<ScalarValue> param_values;
    // How every derived parameter is computed, in dependency order: derivation i sets parameter
    // `params.size() + i` and reads only declared parameters and those derived before it. Derived
    // parameters have no key, so no host can set one; they follow the declared ones.
    std::vector<Derivation> derivations;
    // Per declared parameter, the positions in `derivations` of those that read it, directly or
    // through other derived parameters, ascending: what a change of its value computes again.
    std::vector<std::vector<std::uint32_t>> derivations_reading;
    // Every event value a frame allocates has room for base + per-frame × its frame count events.
    std::uint64_t event_capacity_base = 0;
    std::uint64_t event_capacity_per_frame = 0;
    std::uint64_t event_buffers_per_chunk = 0;  // room of the emitted-event list per chunk
    float sample_rate = 0;

    // The pipeline at `index`: an index past the table is an index assertion, a tombstone stops
    // with "Pipeline at index PipelineIndex(4) is a tombstone".
    const Pipeline& pipeline(PipelineIndex index) const;
};

// Stops with the tombstone message for `index`.
[[noreturn, gnu::cold]] void fail_tombstone(PipelineIndex index);

}  // namespace tindra
