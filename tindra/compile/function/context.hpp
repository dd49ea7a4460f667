// The compile context of one function (`FunctionCompiler`) and the environment that the module
// compiler gives it. The context lives for one `compile_function` and holds everything the
// instruction, operand and terminator compilers change while the blocks are laid out: the
// stages, how each mid-level value is read, registers, state slots, stream constants, the stage
// positions of blocks and instructions, pending resets and thunk jumps, stage annotations.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "support/hash.hpp"
#include "tindra/compile/function/errors.hpp"
#include "tindra/mir/function.hpp"
#include "tindra/program/program.hpp"
#include "tindra/std/contents_request.hpp"

namespace tindra {

// The most channels an element type carries (its lane count is 16 bits).
inline constexpr std::uint64_t max_channels = 65535;

struct CompileOptions {
    std::uint64_t max_block_size = 0;  // frames; never 0
    float sample_rate = 0;             // hertz
    // Whether the element-wise stages over parameters and constants alone become derived
    // parameters (tindra/compile/derived_parameters.hpp); off only where a test compares a
    // program with its stages as compiled.
    bool derived_parameters = true;
};

// What every function of one module is compiled with.
struct CompileEnvironment {
    CompileOptions options;
    const std::map<ParamKey, ScalarValue>& params;              // the module's declarations
    std::map<std::uint64_t, std::uint32_t> param_index;         // parameter key → index
    const support::HashMap<FunctionId, PipelineIndex>& pipelines;  // the callee resolver
    const ContentsResources& resources;

    // The pipeline of `callee`; a callee without one stops with "no entry found for key".
    PipelineIndex pipeline_of(FunctionId callee) const;
};

// (stage index, output position) → the annotation of the value a `Process` or `Call` stage writes
// there.
using StageAnnotations = std::map<std::pair<std::uint64_t, std::uint64_t>, VariableAnnotation>;

// Where the mid-level function's parts are in its pipeline.
struct StageMap {
    // (instruction position in its block, block) → the stage the instruction produced.
    std::map<std::pair<std::uint64_t, BlockId>, std::uint64_t> instruction_stages;
    // Per block id: its first stage, and its terminator's stage (none for a block not laid out).
    std::vector<std::optional<std::uint64_t>> block_to_stage;
    std::vector<std::optional<std::uint64_t>> terminator_to_stage;
};

class FunctionCompiler {
public:
    FunctionCompiler(const MirFunction& function, const CompileEnvironment& environment);

    const MirFunction& function;
    const CompileEnvironment& environment;

    std::vector<Stage> stages;
    std::vector<std::uint64_t> processor_state_slots;  // state key per slot, allocated so far
    std::vector<std::uint64_t> call_state_slots;       // state key per slot (0: no key)
    std::vector<ConstantEntry> constants;              // interned stream constants

    struct PendingReset {
        std::uint64_t stage = 0;
        std::uint64_t state_key = 0;
    };
    std::vector<PendingReset> pending_resets;

    std::vector<std::optional<Operand>> value_operands;  // by ValueId
    std::vector<std::optional<std::uint64_t>> memory_indices;  // by MirMemoryId
    StageMap stage_map;

    // The `Jump` that ends a thunk, and the block it must reach.
    std::vector<std::pair<std::uint64_t, BlockId>> thunk_tail_jumps;
    // Per terminator stage, the edges routed through a thunk.
    std::map<std::uint64_t, std::vector<EdgeKind>> thunk_edges;

    struct KeyedCall {
        std::uint64_t slot = 0;
        FunctionId callee;
    };
    support::HashMap<std::uint64_t, KeyedCall> call_state_keys;

    StageAnnotations annotations;
    std::uint64_t next_register = 0;
    // Per block id: the depth of the loop the block heads (none for a block heading no loop).
    std::vector<std::optional<std::uint64_t>> loop_depths;

    // A new register; registers are never reused.
    std::uint64_t new_register() { return next_register++; }
    // Maps `value` to a read of register `reg`.
    void define_register(ValueId value, std::uint64_t reg);
    // Maps `value` to `operand`; a value defined twice keeps the later operand.
    void define(ValueId value, Operand operand);
    // The wire of `value`.
    const Wire& wire_of(ValueId value) const;
    // Appends `stage` and answers its index.
    std::uint64_t append(Stage stage);
};

// Whether a wire carries no data: an atom of element type Unit that is not Event-timed.
bool is_unit_wire(const Wire& wire);

}  // namespace tindra
