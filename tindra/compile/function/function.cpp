/*
 * Compiles one mid-level function into a pipeline. Non-unit parameters become pipeline inputs and
 * non-unit memories get dense indices. The reachable blocks are laid out in reverse postorder, and
 * each block's instructions and terminator become stages. Jump targets and loop jumps are then
 * patched, and pending resets are bound to call state slots. Outputs, memories and constants are
 * collected next, assemble_tables derives the register count and slot tables while checking
 * operands and port types, and validate_pipeline gives the last verdict. Faults in the input
 * return a FunctionCompileError, while broken internal assumptions stop through support::fatal.
 */
#include "tindra/compile/function/function.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "support/fatal.hpp"
#include "tindra/compile/function/instruction.hpp"
#include "tindra/compile/function/loops.hpp"
#include "tindra/compile/function/terminator.hpp"
#include "tindra/compile/validate.hpp"
#include "tindra/program/builder.hpp"
#include "tindra/program/stage_operands.hpp"

namespace tindra {
namespace {


// Whether a memory's atom is the plain Primitive(Unit): one Unit channel, which is elided.
bool is_plain_unit_memory(const MirMemory& memory) {
    // Only a single Unit channel is elided; a Unit memory of length 2 is kept.
    return memory.initial.element_type() == PrimitiveType::Unit && memory.initial.length() == 1;
}

// The blocks reachable from the entry, in reverse postorder of a depth-first walk with an
// explicit stack: successors are pushed so that a `Branch`'s then-block and a `Switch`'s first
// arm are explored first.
std::vector<BlockId> block_order(const MirFunction& function) {
    // A block is pushed twice: once to expand it and once with `expanded` set. The second entry
    // sits beneath its successors, so the block is finished only after all of them.
    struct Entry {
        BlockId block;
        bool expanded;
    };
    std::vector<Entry> stack{{function.entry, false}};
    std::vector<bool> visited(function.blocks.size(), false);
    std::vector<BlockId> finished;
    const auto push = [&](BlockId block) {
        // A jump to an out-of-range or empty block id is fatal.
        if (block.value >= function.blocks.size() || !function.blocks[block.value]) {
            support::fatal("jump target block must exist in function");
        }
        stack.push_back({block, false});
    };
    while (!stack.empty()) {
        const Entry entry = stack.back();
        stack.pop_back();
        if (entry.expanded) {
            finished.push_back(entry.block);
            continue;
        }
        // A block pushed by several predecessors is expanded only once; later copies are skipped.
        if (visited[entry.block.value]) continue;
        visited[entry.block.value] = true;
        stack.push_back({entry.block, true});
        const Terminator& terminator = function.blocks[entry.block.value]->terminator;
        if (const auto* jump = terminator.get_if<mir_term::Jump>()) {
            push(jump->target);
        } else if (const auto* branch = terminator.get_if<mir_term::Branch>()) {
            // The else-target is pushed first so the then-target ends on top of the stack and is
            // explored first.
            push(branch->else_target);
            push(branch->then_target);
        } else if (const auto* sw = terminator.get_if<mir_term::Switch>()) {
            push(sw->default_target);
            // The arms are pushed in reverse after the default, so arm 0 is popped first and the
            // default last.
            for (auto arm = sw->arms.rbegin(); arm != sw->arms.rend(); ++arm) push(arm->target);
        }
    }
    // Reversing the postorder puts the entry first and each block before its successors, except
    // along back edges.
    std::reverse(finished.begin(), finished.end());
    return finished;
}

// A port type the machine can allocate: structured events with fields of at least one lane,
// event atoms of at least one lane.
void check_port_type(const PortType& type) {
    // A structured type must have at least one field, and every field must have at least one lane.
    if (type.is_structured()) {
        if (type.fields().empty()) support::fatal("a structured event needs at least one field");
        for (AtomType field : type.fields()) {
            if (field.lane_count() == 0) {
                support::fatal("a structured event field needs at least one payload lane, got {}",
                               support::debug_text(field));
            }
        }
        return;
    }
    const AtomPortType atom = type.as_atom();
    // Only Event-timed atoms need lanes, so a non-event atom with zero lanes passes.
    if (atom.timing == Timing::Event && atom.atom.lane_count() == 0) {
        support::fatal("an event atom needs at least one payload lane, got {}",
                       support::debug_text(atom.atom));
    }
}

void check_channel_count(std::string_view what, std::uint64_t elements) {
    if (elements > max_channels) {
        support::fatal("a {} of {} channels exceeds the {} channels an element type can carry",
                       what, elements, max_channels);
    }
}

// Grows `claims` to cover `slot`.
void claim(std::vector<std::uint64_t>& claims, std::uint64_t slot, std::string_view overflow) {
    // Claiming the maximum slot would overflow slot + 1, so that slot is rejected.
    if (slot == std::numeric_limits<std::uint64_t>::max()) support::fatal("{}", overflow);
    // New entries start at 0; for example, slot 3 on an empty table grows it to size 4.
    if (claims.size() <= slot) claims.resize(slot + 1, 0);
}

// Register count, slot tables and extents, with the operand and type checks of every stage.
void assemble_tables(FunctionCompiler& context, Pipeline& pipeline) {
    // The count starts from the registers the context allocated, and each register a stage reads
    // or writes raises it to index + 1. For example, 5 allocated registers and a read of register
    // 9 give 10.
    std::uint64_t register_count = context.next_register;
    std::vector<std::uint64_t> processor_claims;
    std::vector<std::uint64_t> call_claims;
    const auto mention = [&](std::uint64_t reg) {
        register_count = std::max(register_count, reg + 1);
    };
    for (const Stage& stage : pipeline.stages) {
        for_each_stage_operand(stage, [&](const Operand& operand) {
            if (const std::optional<std::uint64_t> reg = register_read_by(operand)) mention(*reg);
            if (const auto* ref = operand.get_if<operand::ConstantRef>()) {
                // A constant reference must fall inside pipeline.constants, which compile_function
                // moves in before calling this.
                if (ref->index >= pipeline.constants.size()) {
                    support::fatal(
                        "operand references constant {} out of range (pipeline defines {} "
                        "constants)",
                        ref->index, pipeline.constants.size());
                }
            } else if (const auto* literal = operand.get_if<operand::Literal>()) {
                check_channel_count("constant", literal->values.length());
            } else if (const auto* empty = operand.get_if<operand::EmptyEvent>()) {
                check_port_type(empty->type);
            }
        });
        for_each_written_register(stage, mention);
        if (const auto* process = stage.get_if<stage::Process>()) {
            // Only a stateful Process claims a processor slot, but every Call claims its call
            // slot.
            if (process->stateful) {
                claim(processor_claims, process->state_slot,
                      "processor state slot index overflow: must be less than usize::MAX");
            }
            for (const PortType& type : process->output_types) check_port_type(type);
        } else if (const auto* call = stage.get_if<stage::Call>()) {
            claim(call_claims, call->call_state_slot,
                  "call state slot index overflow: must be less than usize::MAX");
            for (const PortType& type : call->output_types) check_port_type(type);
        }
        pipeline.max_stage_operands =
            std::max(pipeline.max_stage_operands, stage_operand_count(stage));
        pipeline.max_stage_outputs = std::max(pipeline.max_stage_outputs, stage_output_count(stage));
    }
    pipeline.register_count = register_count;
    // The context's slot key lists are moved out here, so they are empty in the context
    // afterwards.
    fill_slot_keys(processor_claims, std::move(context.processor_state_slots));
    fill_slot_keys(call_claims, std::move(context.call_state_slots));
    pipeline.processor_state_slots = std::move(processor_claims);
    pipeline.call_state_slots = std::move(call_claims);
}

}  // namespace

std::expected<CompiledFunction, FunctionCompileError> compile_function(FunctionCompiler context) {
    const MirFunction& function = context.function;
    // A missing entry block is an internal fault and is fatal; block parameters on the entry block
    // are instead error code 0.
    if (function.entry.value >= function.blocks.size() || !function.blocks[function.entry.value]) {
        support::fatal("the entry block {} of the function is defined", function.entry);
    }
    if (!function.blocks[function.entry.value]->params.empty()) {
        return std::unexpected(EntryBlockHasParams{});
    }

    Pipeline pipeline;
    std::uint64_t input = 0;
    for (ValueId param : function.params) {
        const Wire& wire = context.wire_of(param);
        // Unit parameters get no operand and no input index. For example, parameters (Unit, f32,
        // Unit, f32) become inputs 0 and 1.
        if (is_unit_wire(wire)) continue;
        context.define(param, operand::PipelineInput{input++});
        check_port_type(wire);
        pipeline.inputs.push_back(wire);
    }
    std::uint64_t memory = 0;
    for (std::uint64_t i = 0; i < function.memories.size(); ++i) {
        // A memory position must fit MirMemoryId's raw type.
        if (i > std::numeric_limits<MirMemoryId::Raw>::max()) {
            support::fatal("memory index out of bounds");
        }
        if (is_plain_unit_memory(function.memories[i])) continue;
        // The same predicate, in the same order, chooses which memories are pushed into
        // pipeline.memories below, so these indices match those positions.
        context.memory_indices[i] = memory++;
    }

    const std::vector<BlockId> order = block_order(function);
    context.loop_depths = loop_depths(function, order);
    for (BlockId block : order) {
        const MirBlock& mir_block = *function.blocks[block.value];
        // The block's entry is the stage count before its instructions. If no instruction produces
        // a stage, this is the terminator's stage.
        context.stage_map.block_to_stage[block.value] = context.stages.size();
        for (std::uint64_t position = 0; position < mir_block.instructions.size(); ++position) {
            auto stage = compile_instruction(context, mir_block.instructions[position]);
            if (!stage) {
                return std::unexpected(
                    BlockFailed{block, BlockFailed::AtInstruction{position, stage.error()}});
            }
            // An instruction may produce no stage, and such instructions get no instruction_stages
            // entry.
            if (*stage) context.stage_map.instruction_stages[{position, block}] = **stage;
        }
        // The first failing block ends compilation, and stages laid out so far are dropped with
        // the context.
        if (auto done = compile_terminator(context, block, mir_block.terminator); !done) {
            return std::unexpected(BlockFailed{block, done.error()});
        }
    }
    // Patching runs only after every laid-out block has its first stage recorded.
    patch_targets(context);
    mark_loop_jumps(context, pipeline.loop_depth);

    // Resets are resolved after layout, so a ResetState may come before the Call that carries its
    // key.
    for (const FunctionCompiler::PendingReset& reset : context.pending_resets) {
        const auto keyed = context.call_state_keys.find(reset.state_key);
        if (keyed == context.call_state_keys.end()) {
            return std::unexpected(UnresolvedReset{reset.state_key});
        }
        auto* stage = context.stages[reset.stage].get_if<stage::ResetState>();
        if (stage == nullptr) {
            support::fatal(
                "internal error: entered unreachable code: pending_resets must point at "
                "Stage::ResetState");
        }
        // The ResetState stage receives the call state slot recorded for its key.
        stage->call_state_slot = keyed->second.slot;
    }

    for (const Wire& result : function.results) {
        // Unit results are dropped, just as unit parameters are.
        if (is_unit_wire(result)) continue;
        check_port_type(result);
        pipeline.outputs.push_back(result);
    }
    for (const MirMemory& mir_memory : function.memories) {
        if (is_plain_unit_memory(mir_memory)) continue;
        check_channel_count("memory", mir_memory.initial.length());
        pipeline.memories.push_back(element_vec_clone(mir_memory.initial));
    }
    // Constants and stages are moved into the pipeline first because assemble_tables reads them
    // from there.
    pipeline.constants = std::move(context.constants);
    pipeline.stages = std::move(context.stages);
    assemble_tables(context, pipeline);

    if (std::optional<ValidationError> invalid = validate_pipeline(pipeline)) {
        // Validation failures become their matching FunctionCompileError alternatives: codes 2, 3
        // or 5.
        return std::unexpected(function_compile_error(*invalid));
    }
    // The stage map and annotations go out with the pipeline so callers can locate blocks,
    // instructions and stage outputs in it.
    return CompiledFunction{std::move(pipeline), std::move(context.annotations),
                            std::move(context.stage_map)};
}

}  // namespace tindra
