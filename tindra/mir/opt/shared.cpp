/*
 * Implements the helpers every pass shares: the set of used values, the map of incoming edges,
 * reading and editing one edge's arguments, operand equality and deep copies. Reads go through
 * `edge_args`, while `redirect_edge` and `remove_edge_args` both reach the edge through the
 * private `edge_slot`, so the two editors share one set of edge-kind rules and stops. The deep
 * copies nest from module to function, block, instruction or terminator, and operand. Only literal
 * element vectors, memory initial vectors and operators are copied through their own clone
 * helpers; ids, names, patterns and keys are copied as they are.
 */
#include "tindra/mir/opt/shared.hpp"

#include <variant>

#include "tindra/mir/visit.hpp"
#include "tindra/std/dispatch.hpp"

namespace tindra {

support::HashSet<ValueId> collect_used_values(const MirFunction& function) {
    support::HashSet<ValueId> used;
    // Only operands that carry a value id add to the set; literals and the other operand kinds
    // give no id and are skipped.
    const auto note = [&](const MirOperand& operand) {
        if (const std::optional<ValueId> id = operand.value_id()) used.insert(*id);
    };
    for (const std::optional<MirBlock>& block : function.blocks) {
        // Empty slots are skipped, so a value named only inside a removed block does not count as
        // used.
        if (!block) continue;
        for (const MirInstruction& instruction : block->instructions) {
            for_each_operand(instruction, note);
        }
        // The terminator's operands count too, so a value passed only as an edge argument or
        // returned is still in the set.
        for_each_operand(block->terminator, note);
    }
    return used;
}

// Ids are walked upward and each terminator's edges in `for_each_edge` order, which gives each
// target's list its order: predecessors by increasing id, and for a `Branch` with one target on
// both edges, `BranchTrue` then `BranchFalse`.
BlockUseMap build_block_use_map(const MirFunction& function) {
    BlockUseMap uses;
    for (std::uint64_t id = 0; id < function.blocks.size(); ++id) {
        const std::optional<MirBlock>& block = function.blocks[id];
        if (!block) continue;
        for_each_edge(block->terminator, [&](EdgeKind edge, BlockId target, const auto&) {
            // `operator[]` creates the target's list on its first edge, so only blocks with a
            // predecessor get a key; the target's slot is not checked, so an edge into an empty
            // slot is still recorded.
            uses[target].push_back(BlockUse{edge, static_cast<BlockId>(id)});
        });
    }
    return uses;
}

// The variant is checked first and the edge kind second; every mismatch falls through to the stop
// at the end, and so does a `Return`, which matches no branch.
const std::vector<MirOperand>& edge_args(const Terminator& terminator, EdgeKind edge) {
    using K = EdgeKind::Kind;
    if (const auto* jump = terminator.get_if<mir_term::Jump>()) {
        if (edge.kind == K::Jump) return jump->args;
    } else if (const auto* branch = terminator.get_if<mir_term::Branch>()) {
        if (edge.kind == K::BranchTrue) return branch->then_args;
        if (edge.kind == K::BranchFalse) return branch->else_args;
    } else if (const auto* s = terminator.get_if<mir_term::Switch>()) {
        if (edge.kind == K::SwitchArm) {
            // Stops with the bounds text before indexing when the arm number is past the last arm.
            support::check_index(edge.arm, s->arms.size());
            return s->arms[edge.arm].args;
        }
        if (edge.kind == K::SwitchDefault) return s->default_args;
    }
    // Formats both sides, e.g. a `BranchTrue` edge on a `Jump` gives "EdgeKind BranchTrue doesn't
    // match terminator variant Jump".
    support::fatal(
        "internal error: entered unreachable code: EdgeKind {} doesn't match terminator variant {}",
        edge, terminator.kind());
}

namespace {

// The target and argument list of `edge` on `terminator`, for editing; a `Jump` answers for
// every edge kind.
std::pair<BlockId*, std::vector<MirOperand>*> edge_slot(Terminator& terminator, EdgeKind edge) {
    using K = EdgeKind::Kind;
    // Unlike `edge_args`, the `Jump` case ignores `edge.kind`, so any kind edits the jump's one
    // edge; each other case returns or stops.
    switch (terminator.kind()) {
        case TerminatorKind::Return:
            support::fatal(
                "internal error: entered unreachable code: Return has no successor edges");
        case TerminatorKind::Jump: {
            auto& jump = *terminator.get_if<mir_term::Jump>();
            return {&jump.target, &jump.args};
        }
        case TerminatorKind::Branch: {
            auto& branch = *terminator.get_if<mir_term::Branch>();
            if (edge.kind == K::BranchTrue) return {&branch.then_target, &branch.then_args};
            if (edge.kind == K::BranchFalse) return {&branch.else_target, &branch.else_args};
            support::fatal(
                "internal error: entered unreachable code: EdgeKind {} doesn't match Branch", edge);
        }
        case TerminatorKind::Switch: {
            auto& s = *terminator.get_if<mir_term::Switch>();
            if (edge.kind == K::SwitchArm) {
                support::check_index(edge.arm, s.arms.size());
                return {&s.arms[edge.arm].target, &s.arms[edge.arm].args};
            }
            if (edge.kind == K::SwitchDefault) return {&s.default_target, &s.default_args};
            support::fatal(
                "internal error: entered unreachable code: EdgeKind {} doesn't match Switch", edge);
        }
    }
    // Reached only when `kind()` is none of the four listed kinds.
    support::fatal("unknown terminator kind {}", static_cast<int>(terminator.kind()));
}

}  // namespace

void redirect_edge(Terminator& terminator, EdgeKind edge, BlockId target,
                   std::vector<MirOperand> args) {
    // Target and arguments are replaced together; the old arguments are dropped when the new list
    // is moved in.
    auto [target_slot, args_slot] = edge_slot(terminator, edge);
    *target_slot = target;
    *args_slot = std::move(args);
}

void remove_edge_args(Terminator& terminator, std::span<const EdgePositions> pairs) {
    // Each pair looks its slot up anew, so when one edge appears in two pairs, the second pair's
    // positions count in the list the first one left.
    for (const auto& [edge, positions] : pairs) {
        remove_at_positions(*edge_slot(terminator, edge).second, positions);
    }
}

// Forwards to the index overload, so the operator's stored data never changes the answer.
bool is_foldable(const Operator& op) { return is_foldable(op.index()); }

ElementVec element_vec_from_scalar(const ScalarValue& scalar) {
    // The alternative's type picks the element type: a float scalar −0.0 gives one float −0.0 with
    // its sign kept, and the `monostate` (Unit) alternative gives a Unit vector of count 1.
    return scalar.visit([](auto value) {
        if constexpr (std::is_same_v<decltype(value), std::monostate>) {
            return ElementVec::unit(1);
        } else {
            return ElementVec::from_values<decltype(value)>({value});
        }
    });
}

bool operand_eq(const MirOperand& a, const MirOperand& b) {
    // The kinds are compared first, so in each case below `b` holds the same alternative as `a`
    // and every `get_if` dereference finds a value.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case MirOperandKind::Literal: {
            const auto& x = *a.get_if<mir_operand::Literal>();
            const auto& y = *b.get_if<mir_operand::Literal>();
            // Timing is compared before the element vectors, whose comparison goes by bits.
            return x.timing == y.timing && element_vec_eq(x.value, y.value);
        }
        case MirOperandKind::Value:
            return a.get_if<mir_operand::Value>()->id == b.get_if<mir_operand::Value>()->id;
        // A segment length carries no data, so any two are equal.
        case MirOperandKind::SegmentLength: return true;
        case MirOperandKind::SampleRate:
            return a.get_if<mir_operand::SampleRate>()->timing ==
                   b.get_if<mir_operand::SampleRate>()->timing;
        case MirOperandKind::Parameter:
            return a.get_if<mir_operand::Parameter>()->key ==
                   b.get_if<mir_operand::Parameter>()->key;
        case MirOperandKind::EmptyEvent:
            return a.get_if<mir_operand::EmptyEvent>()->ty ==
                   b.get_if<mir_operand::EmptyEvent>()->ty;
    }
    // Reached only for a kind outside the listed cases.
    return false;
}

bool operands_eq(std::span<const MirOperand> a, std::span<const MirOperand> b) {
    // The two-range `std::ranges::equal` returns false on lists of different length before
    // comparing any pair.
    return std::ranges::equal(a, b, operand_eq);
}

MirOperand clone_operand(const MirOperand& operand) {
    return std::visit(
        [](const auto& o) -> MirOperand {
            using O = std::remove_cvref_t<decltype(o)>;
            // A literal gets its own element storage through `element_vec_clone`; every other
            // alternative is copied with its copy constructor.
            if constexpr (std::is_same_v<O, mir_operand::Literal>) {
                return mir_operand::Literal{element_vec_clone(o.value), o.timing};
            } else {
                return o;
            }
        },
        operand.variant());
}

std::vector<MirOperand> clone_operands(std::span<const MirOperand> operands) {
    std::vector<MirOperand> out;
    out.reserve(operands.size());
    for (const MirOperand& operand : operands) out.push_back(clone_operand(operand));
    return out;
}

namespace {

// An absent operand stays absent; used for a call segment's output inits and an event's payload.
std::optional<MirOperand> clone_optional(const std::optional<MirOperand>& operand) {
    if (!operand) return std::nullopt;
    return clone_operand(*operand);
}

}  // namespace

MirInstruction clone_instruction(const MirInstruction& instruction) {
    // One branch per instruction alternative; the `static_assert` in the last branch makes a new
    // alternative a compile error instead of a silent shallow copy.
    return support::visit(
        [](const auto& i) -> MirInstruction {
            using I = std::remove_cvref_t<decltype(i)>;
            if constexpr (std::is_same_v<I, mir_inst::Copy>) {
                return mir_inst::Copy{clone_operand(i.src), i.dst};
            } else if constexpr (std::is_same_v<I, mir_inst::Apply>) {
                return mir_inst::Apply{operator_clone(i.op), clone_operands(i.args), i.results,
                                       i.state_key};
            } else if constexpr (std::is_same_v<I, mir_inst::Call>) {
                std::optional<MirCallSegment> segment;
                if (i.segment) {
                    // Offset and length are cloned, and the inits are appended one by one so each
                    // absent entry keeps its position.
                    segment = MirCallSegment{
                        clone_operand(i.segment->offset), clone_operand(i.segment->length), {}};
                    for (const auto& init : i.segment->output_inits) {
                        segment->output_inits.push_back(clone_optional(init));
                    }
                }
                return mir_inst::Call{i.callee,  clone_operands(i.args),
                                      i.results, std::move(segment),
                                      i.site,    i.state_key};
            } else if constexpr (std::is_same_v<I, mir_inst::ToStream>) {
                return mir_inst::ToStream{clone_operand(i.src), i.dst};
            } else if constexpr (std::is_same_v<I, mir_inst::Splat>) {
                return mir_inst::Splat{clone_operand(i.src), i.dst, i.channels};
            } else if constexpr (std::is_same_v<I, mir_inst::ReduceFirst> ||
                                 std::is_same_v<I, mir_inst::ReduceLast> ||
                                 std::is_same_v<I, mir_inst::FindFirst>) {
                // These three alternatives share one field layout, so one branch builds whichever
                // type `I` is.
                return I{clone_operand(i.stream), clone_operand(i.value), i.dst};
            } else if constexpr (std::is_same_v<I, mir_inst::ReduceAt>) {
                return mir_inst::ReduceAt{clone_operand(i.stream), clone_operand(i.index),
                                          clone_operand(i.value), i.dst};
            } else if constexpr (std::is_same_v<I, mir_inst::Cast>) {
                return mir_inst::Cast{clone_operand(i.src), i.to, i.dst};
            } else if constexpr (std::is_same_v<I, mir_inst::EmitEvent>) {
                return mir_inst::EmitEvent{clone_operand(i.code), clone_optional(i.payload),
                                           i.labels};
            } else if constexpr (std::is_same_v<I, mir_inst::Store>) {
                return mir_inst::Store{clone_operand(i.src), i.memory};
            } else {
                static_assert(std::is_same_v<I, mir_inst::Load> ||
                              std::is_same_v<I, mir_inst::ResetState>);
                // `Load` and `ResetState` are copied with their copy constructor.
                return i;
            }
        },
        instruction);
}

Terminator clone_terminator(const Terminator& terminator) {
    return std::visit(
        [](const auto& t) -> Terminator {
            using T = std::remove_cvref_t<decltype(t)>;
            if constexpr (std::is_same_v<T, mir_term::Return>) {
                return mir_term::Return{clone_operands(t.values)};
            } else if constexpr (std::is_same_v<T, mir_term::Jump>) {
                return mir_term::Jump{t.target, clone_operands(t.args)};
            } else if constexpr (std::is_same_v<T, mir_term::Branch>) {
                return mir_term::Branch{clone_operand(t.condition), t.then_target,
                                        clone_operands(t.then_args), t.else_target,
                                        clone_operands(t.else_args)};
            } else {
                // The last branch is taken for `Switch`; it is built with no arms, and each arm is
                // then appended with its pattern and target copied and its arguments cloned.
                mir_term::Switch s{clone_operand(t.scrutinee),
                                   {},
                                   t.default_target,
                                   clone_operands(t.default_args)};
                s.arms.reserve(t.arms.size());
                for (const MirSwitchArm& arm : t.arms) {
                    s.arms.push_back(
                        MirSwitchArm{arm.pattern, arm.target, clone_operands(arm.args)});
                }
                return s;
            }
        },
        terminator.variant());
}

MirBlock clone_block(const MirBlock& block) {
    std::vector<MirInstruction> instructions;
    instructions.reserve(block.instructions.size());
    for (const MirInstruction& instruction : block.instructions) {
        instructions.push_back(clone_instruction(instruction));
    }
    // Parameters and name are copied as they are; instructions are cloned in order.
    return MirBlock{block.params, std::move(instructions), block.name,
                    clone_terminator(block.terminator)};
}

MirFunction clone_function(const MirFunction& function) {
    // Values, parameters and results are copied as they are; memories get cloned initial vectors
    // below.
    MirFunction copy{.values = function.values,
                     .params = function.params,
                     .results = function.results,
                     .memories = {},
                     .blocks = {},
                     .name = function.name,
                     .entry = function.entry};
    copy.memories.reserve(function.memories.size());
    for (const MirMemory& memory : function.memories) {
        copy.memories.push_back(MirMemory{element_vec_clone(memory.initial), memory.name});
    }
    copy.blocks.reserve(function.blocks.size());
    // Empty slots stay empty at the same positions, so every `BlockId`, `entry` among them, means
    // the same block in the copy.
    for (const std::optional<MirBlock>& block : function.blocks) {
        copy.blocks.push_back(block ? std::optional<MirBlock>(clone_block(*block)) : std::nullopt);
    }
    return copy;
}

MirModule clone_module(const MirModule& module) {
    MirModule copy{.functions = {}, .params = {}};
    // Each function is cloned under its own id; module parameters are then copied entry by entry.
    for (const auto& [id, function] : module.functions) {
        copy.functions.emplace(id, clone_function(function));
    }
    for (const auto& [key, value] : module.params) copy.params.emplace(key, value);
    return copy;
}

}  // namespace tindra
