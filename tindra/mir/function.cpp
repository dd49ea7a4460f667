/*
 * Builds and inspects the mid-level form. `mir_call` checks a segmented call's init count, and
 * `successors` turns `for_each_edge`'s walk into a list of edges. `MirFunction` hands out block
 * slots by id and empties them on removal without shifting later ids. `MirFunctionBuilder` only
 * appends values, memories and empty block slots, and `define_block` checks a block's ids against
 * the counts at that moment, so anything a block names must be created before the block is
 * defined. `finish` then requires every declared slot to be filled.
 */
#include "tindra/mir/function.hpp"

#include <utility>

#include "support/fatal.hpp"
#include "tindra/mir/visit.hpp"

namespace tindra {

// A call without a segment accepts any number of results. With a segment, the init count must
// equal the result count: two results need two entries, even when both are absent.
MirInstruction mir_call(FunctionId callee, std::vector<MirOperand> args,
                        std::vector<ValueId> results, std::optional<MirCallSegment> segment,
                        LabelList site, std::uint64_t state_key) {
    if (segment && segment->output_inits.size() != results.size()) {
        support::fatal("CallSegment::output_inits must have one entry per output value");
    }
    return mir_inst::Call{callee,          std::move(args), std::move(results), std::move(segment),
                          std::move(site), state_key};
}

// Only the switch arm carries its position into the text, as "SwitchArm(2)". A kind outside the
// enum falls out of the switch and reaches the fatal stop.
std::string display_text(const EdgeKind& edge) {
    switch (edge.kind) {
        case EdgeKind::Kind::Jump: return "Jump";
        case EdgeKind::Kind::BranchTrue: return "BranchTrue";
        case EdgeKind::Kind::BranchFalse: return "BranchFalse";
        case EdgeKind::Kind::SwitchArm: return fmt::format("SwitchArm({})", edge.arm);
        case EdgeKind::Kind::SwitchDefault: return "SwitchDefault";
    }
    support::fatal("unknown edge kind {}", static_cast<int>(edge.kind));
}

std::string display_text(TerminatorKind kind) {
    switch (kind) {
        case TerminatorKind::Return: return "Return";
        case TerminatorKind::Jump: return "Jump";
        case TerminatorKind::Branch: return "Branch";
        case TerminatorKind::Switch: return "Switch";
    }
    support::fatal("unknown terminator kind {}", static_cast<int>(kind));
}

// Collects the edges in the order for_each_edge visits them, and that order is what callers see.
// Each edge's arguments are ignored.
std::vector<MirEdge> successors(const Terminator& terminator) {
    std::vector<MirEdge> edges;
    for_each_edge(terminator, [&](EdgeKind edge, BlockId target, const auto&) {
        edges.push_back({edge, target});
    });
    return edges;
}

// An id past the slots stops in check_index. An in-range slot that is empty, whether declared or
// removed, yields null, so callers must test the pointer.
const MirBlock* MirFunction::block(BlockId id) const {
    support::check_index(id.value, blocks.size());
    return blocks[id.value] ? &*blocks[id.value] : nullptr;
}

MirBlock* MirFunction::block(BlockId id) {
    support::check_index(id.value, blocks.size());
    return blocks[id.value] ? &*blocks[id.value] : nullptr;
}

// The entry is refused first, then an id past the slots, then an empty slot. The vector keeps its
// length, so later ids still name their blocks.
MirBlock MirFunction::remove_block(BlockId id) {
    if (id == entry) support::fatal("cannot remove the entry block (id {})", id);
    support::check_index(id.value, blocks.size());
    if (!blocks[id.value]) support::fatal("block {} is already removed", id);
    MirBlock block = std::move(*blocks[id.value]);
    // Moving out leaves a moved-from block inside the optional, and this reset is what actually
    // empties the slot.
    blocks[id.value].reset();
    return block;
}

// The check runs before the narrowing cast, so the u16 count always equals channels: 65535 is
// accepted and 65536 stops.
Wire memory_wire(PrimitiveType element, std::uint64_t channels) {
    if (channels > max_memory_channels) {
        support::fatal("new_memory rejects a count wider than u16");
    }
    return Wire::atom(atom_type_of(element, static_cast<std::uint16_t>(channels)), Timing::Uniform);
}

// Each kind prints only the fields that mean something for it, renaming position and inner to
// instruction, operand, result or memory. For example: OperandOutOfRange { instruction: 0,
// operand: 1, value: 4 }. AlreadyDefined prints its bare name.
void debug_fmt(support::DebugFormatter& f, const BlockError& error) {
    using Kind = BlockError::Kind;
    switch (error.kind) {
        case Kind::ParamOutOfRange:
            f.record("ParamOutOfRange")
                .field("position", error.position)
                .field("value", error.id)
                .finish();
            return;
        case Kind::ResultOutOfRange:
            f.record("ResultOutOfRange")
                .field("instruction", error.position)
                .field("result", error.inner)
                .field("value", error.id)
                .finish();
            return;
        case Kind::OperandOutOfRange:
            f.record("OperandOutOfRange")
                .field("instruction", error.position)
                .field("operand", error.inner)
                .field("value", error.id)
                .finish();
            return;
        case Kind::MemoryOutOfRange:
            f.record("MemoryOutOfRange")
                .field("instruction", error.position)
                .field("memory", error.id)
                .finish();
            return;
        case Kind::TerminatorOperandOutOfRange:
            f.record("TerminatorOperandOutOfRange")
                .field("operand", error.position)
                .field("value", error.id)
                .finish();
            return;
        case Kind::AlreadyDefined: f.write("AlreadyDefined"); return;
    }
}

MirFunctionBuilder::MirFunctionBuilder(std::optional<std::string> name) {
    function_.name = std::move(name);
}

// The new id is the count before the push, and the builder never removes a value, so ids run 0, 1,
// 2 in creation order.
ValueId MirFunctionBuilder::new_value(Wire ty) {
    const auto id = static_cast<ValueId>(function_.values.size());
    function_.values.push_back(MirValue{std::nullopt, std::nullopt, std::move(ty)});
    return id;
}

void MirFunctionBuilder::name_value(ValueId id, const std::optional<std::string>& name,
                                    const std::optional<VariableAnnotation>& annotation) {
    support::check_index(id.value, function_.values.size());
    MirValue& value = function_.values[id.value];
    if (name) value.name = *name;
    if (annotation) value.annotation = *annotation;
}

// This limit equals memory_wire's, so memory_value_type never reaches memory_wire's own stop for a
// memory accepted here.
MirMemoryId MirFunctionBuilder::new_memory(ElementVec initial, std::optional<std::string> name) {
    if (initial.length() > max_memory_channels) {
        support::fatal("a memory of {} channels exceeds the {} channels an element type can carry",
                       initial.length(), max_memory_channels);
    }
    const auto id = static_cast<MirMemoryId>(function_.memories.size());
    function_.memories.push_back(MirMemory{std::move(initial), std::move(name)});
    return id;
}

// The wire follows from the initial contents alone. Two f32 elements give Uniform f32<2>, and one
// i32 element gives Uniform i32.
Wire MirFunctionBuilder::memory_value_type(MirMemoryId id) const {
    support::check_index(id.value, function_.memories.size());
    const ElementVec& initial = function_.memories[id.value].initial;
    return memory_wire(initial.element_type(), initial.length());
}

BlockId MirFunctionBuilder::declare_block() {
    const auto id = static_cast<BlockId>(function_.blocks.size());
    function_.blocks.emplace_back();
    return id;
}

namespace {

// The memory an instruction names, when it names one.
std::optional<MirMemoryId> memory_of(const MirInstruction& instruction) {
    if (const auto* load = instruction.get_if<mir_inst::Load>()) return load->memory;
    if (const auto* store = instruction.get_if<mir_inst::Store>()) return store->memory;
    return std::nullopt;
}

// Returns the first out-of-range id in check order: parameters, then for each instruction its
// defined values, its Value operands and its memory, then the terminator's operands. Only Value
// operands carry an id; other operands are skipped but still take a position.
std::optional<BlockError> check_block(const MirFunction& function, const MirBlock& block) {
    const std::uint64_t value_count = function.values.size();
    for (std::uint64_t p = 0; p < block.params.size(); ++p) {
        if (block.params[p].value >= value_count) {
            return BlockError{BlockError::Kind::ParamOutOfRange, p, 0, block.params[p].value};
        }
    }
    for (std::uint64_t i = 0; i < block.instructions.size(); ++i) {
        const MirInstruction& instruction = block.instructions[i];
        std::optional<BlockError> error;
        std::uint64_t position = 0;
        // The walk cannot stop early, so only the first fault is kept and later visits just
        // advance position.
        for_each_defined_value(instruction, [&](ValueId id) {
            if (!error && id.value >= value_count) {
                error = BlockError{BlockError::Kind::ResultOutOfRange, i, position, id.value};
            }
            ++position;
        });
        if (error) return error;
        position = 0;
        // position counts every visited operand. For a segmented call with one argument, the
        // offset is 1, the length is 2 and the inits start at 3; an absent init is not visited and
        // takes no position.
        for_each_operand(instruction, [&](const MirOperand& operand) {
            const std::optional<ValueId> id = operand.value_id();
            if (!error && id && id->value >= value_count) {
                error = BlockError{BlockError::Kind::OperandOutOfRange, i, position, id->value};
            }
            ++position;
        });
        if (error) return error;
        if (const std::optional<MirMemoryId> memory = memory_of(instruction)) {
            if (memory->value >= function.memories.size()) {
                return BlockError{BlockError::Kind::MemoryOutOfRange, i, 0, memory->value};
            }
        }
    }
    std::optional<BlockError> error;
    std::uint64_t position = 0;
    // Terminator operands are numbered across all its fields. For a branch the condition is 0,
    // followed by the then-arguments and then the else-arguments.
    for_each_operand(block.terminator, [&](const MirOperand& operand) {
        const std::optional<ValueId> id = operand.value_id();
        if (!error && id && id->value >= value_count) {
            error =
                BlockError{BlockError::Kind::TerminatorOperandOutOfRange, position, 0, id->value};
        }
        ++position;
    });
    return error;
}

}  // namespace

// The block's own checks run before the slot index is checked, so a faulty block with a bad id
// gets its BlockError back instead of a stop.
std::expected<void, BlockError> MirFunctionBuilder::define_block(BlockId id, MirBlock block) {
    if (std::optional<BlockError> error = check_block(function_, block)) {
        return std::unexpected(*error);
    }
    support::check_index(id.value, function_.blocks.size());
    std::optional<MirBlock>& slot = function_.blocks[id.value];
    const bool was_defined = slot.has_value();
    // The new block is stored even over a defined one. AlreadyDefined, the default BlockError, is
    // reported after the replacement.
    slot = std::move(block);
    if (was_defined) return std::unexpected(BlockError{});
    return {};
}

// Slots are scanned in id order, so the lowest undefined id is the one named.
MirFunction MirFunctionBuilder::finish() && {
    for (std::uint64_t id = 0; id < function_.blocks.size(); ++id) {
        if (!function_.blocks[id]) support::fatal("block {} was declared but never defined", id);
    }
    return std::move(function_);
}

}  // namespace tindra
