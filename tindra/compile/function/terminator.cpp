/*
 * Lowers MIR block terminators to stages and turns the arguments an edge passes into register
 * copies. compile_edge_moves maps each argument to its target parameter's register and hands the
 * moves to sequence_moves, which orders them so that no copy overwrites a value another copy still
 * needs to read. compile_terminator appends the terminator stage, records its index in
 * stage_map.terminator_to_stage, and lays out thunks for conditional edges, noting them in
 * thunk_edges and their tail jumps in thunk_tail_jumps. patch_targets must run only after every
 * block has its entry stage, since it reads block_to_stage to fill in the targets left at 0.
 */
#include "tindra/compile/function/terminator.hpp"

#include <algorithm>
#include <utility>

#include "support/fatal.hpp"
#include "tindra/compile/function/operand.hpp"
#include "tindra/program/stage_operands.hpp"

namespace tindra {
namespace {

// One assignment of src into register dst, still to be ordered.
struct Move {
    std::uint64_t dst = 0;
    Operand src;
};

// An edge whose moves need a thunk.
struct PendingEdge {
    // Which target slot of the terminator this thunk replaces; target is the MIR block its tail
    // Jump leads to.
    EdgeKind edge;
    std::vector<Stage> moves;
    BlockId target;
};

[[noreturn, gnu::cold]] void unreachable(std::string_view what) {
    support::fatal("internal error: entered unreachable code: {}", what);
}

// `src` with its read of register `from` turned into a read of `to`.
Operand redirected(const Operand& src, std::uint64_t from, std::uint64_t to) {
    // Only a register read, or a repeat of a register, can be redirected; any other operand kind
    // ends in unreachable.
    if (const auto* reg = src.get_if<operand::Register>()) {
        return operand::Register{reg->index == from ? to : reg->index};
    }
    if (const auto* repeat = src.get_if<operand::StreamRepeatOf>()) {
        if (const auto* reg = std::get_if<operand::Register>(&repeat->source)) {
            return operand::StreamRepeatOf{operand::Register{reg->index == from ? to : reg->index}};
        }
    }
    unreachable("redirecting an operand that reads no register");
}

// The moves ordered as one simultaneous assignment.
std::vector<Stage> sequence_moves(FunctionCompiler& context, std::vector<Move> pending) {
    std::vector<Stage> copies;
    // Each round emits, in pending order, every move whose destination no other pending move
    // reads, since writing it then loses nothing; the rest wait for a later round.
    while (!pending.empty()) {
        const auto read_by_another = [&](std::uint64_t index) {
            for (std::uint64_t other = 0; other < pending.size(); ++other) {
                // A move that reads its own destination does not hold itself back, because other
                // skips index.
                if (other != index && register_read_by(pending[other].src) == pending[index].dst) {
                    return true;
                }
            }
            return false;
        };
        std::vector<bool> ready(pending.size());
        bool any_ready = false;
        for (std::uint64_t i = 0; i < pending.size(); ++i) {
            ready[i] = !read_by_another(i);
            any_ready = any_ready || ready[i];
        }
        if (any_ready) {
            std::vector<Move> kept;
            for (std::uint64_t i = 0; i < pending.size(); ++i) {
                if (ready[i]) {
                    copies.push_back(stage::Copy{std::move(pending[i].src), pending[i].dst});
                } else {
                    kept.push_back(std::move(pending[i]));
                }
            }
            pending = std::move(kept);
            continue;
        }
        // Every pending move lies on a cycle: save the first destination and read the copy.
        const std::uint64_t held = pending.front().dst;
        const std::uint64_t saved = context.new_register();
        copies.push_back(stage::Copy{operand::Register{held}, saved});
        // Every pending move is rewritten, so each reader of the held register now reads the saved
        // copy, which no move writes.
        for (Move& move : pending) move.src = redirected(move.src, held, saved);
    }
    return copies;
}

// Sets the target of `edge` in the terminator stage `stage`.
void set_edge_target(Stage& stage, EdgeKind edge, std::uint64_t target) {
    using K = EdgeKind::Kind;
    if (auto* branch = stage.get_if<stage::Branch>()) {
        if (edge.kind == K::BranchTrue) {
            branch->then_target = target;
            return;
        }
        if (edge.kind == K::BranchFalse) {
            branch->else_target = target;
            return;
        }
    } else if (auto* sw = stage.get_if<stage::Switch>()) {
        if (edge.kind == K::SwitchArm && edge.arm < sw->arms.size()) {
            sw->arms[edge.arm].target = target;
            return;
        }
        if (edge.kind == K::SwitchDefault) {
            sw->default_target = target;
            return;
        }
    }
    unreachable("terminal/edge mismatch");
}

// The first stage of block as recorded in block_to_stage; fatal for a block out of range or not
// laid out yet, so it is only called once layout is done.
std::uint64_t entry_of(const FunctionCompiler& context, BlockId block) {
    const std::vector<std::optional<std::uint64_t>>& entries = context.stage_map.block_to_stage;
    if (block.value >= entries.size() || !entries[block.value]) {
        support::fatal("no entry found for key");
    }
    return *entries[block.value];
}

// The moves of one conditional edge: none leaves it direct, some make it pending. An edge into a
// loop's header is pending too, so that every edge into a loop header ends in a `Jump` (which
// tells the machine of the loop, loops.hpp).
std::expected<void, OperandError> add_edge(FunctionCompiler& context,
                                           std::vector<PendingEdge>& pending, EdgeKind edge,
                                           BlockId target, std::span<const MirOperand> args) {
    auto moves = compile_edge_moves(context, target, args);
    if (!moves) return std::unexpected(moves.error());
    // Blocks past the end of loop_depths count as depth 0.
    const bool into_loop =
        target.value < context.loop_depths.size() && context.loop_depths[target.value];
    // An edge with no moves into a block that isn't a header stays direct, and patch_targets aims
    // it at the block's entry.
    if (!moves->empty() || into_loop) pending.push_back({edge, std::move(*moves), target});
    return {};
}

}  // namespace

std::expected<std::vector<Stage>, OperandError> compile_edge_moves(
    FunctionCompiler& context, BlockId target, std::span<const MirOperand> args) {
    const MirFunction& function = context.function;
    if (target.value >= function.blocks.size() || !function.blocks[target.value]) {
        support::fatal("jump target block must exist in function");
    }
    const MirBlock& block = *function.blocks[target.value];
    std::vector<Move> moves;
    // Surplus parameters or arguments are ignored: three parameters and one argument give one
    // move, into the first parameter.
    const std::uint64_t pairs = std::min<std::uint64_t>(block.params.size(), args.size());
    for (std::uint64_t i = 0; i < pairs; ++i) {
        const ValueId param = block.params[i];
        // A Unit parameter takes no register, and its argument is never compiled.
        if (is_unit_wire(context.wire_of(param))) continue;
        std::uint64_t dst = 0;
        // Every edge into the block must write the same register, so a parameter already mapped
        // reuses its register; a mapping to any other operand kind is fatal.
        if (const std::optional<Operand>& mapped = context.value_operands[param.value]) {
            const auto* reg = mapped->get_if<operand::Register>();
            if (reg == nullptr) {
                support::fatal(
                    "internal error: entered unreachable code: block param {} mapped to a "
                    "non-register operand",
                    param);
            }
            dst = reg->index;
        } else {
            dst = context.new_register();
            context.define_register(param, dst);
        }
        // On failure the moves built so far are dropped, but registers already given to earlier
        // parameters stay defined.
        auto src = compile_operand(context, args[i]);
        if (!src) return std::unexpected(src.error());
        moves.push_back({dst, std::move(*src)});
    }
    // Self-moves are dropped before ordering; only plain register sources match, so a repeat of
    // the destination register is kept as a copy.
    std::erase_if(moves, [](const Move& move) {
        const auto* reg = move.src.get_if<operand::Register>();
        return reg != nullptr && reg->index == move.dst;
    });
    return sequence_moves(context, std::move(moves));
}

std::expected<void, OperandError> compile_terminator(FunctionCompiler& context, BlockId block,
                                                     const Terminator& terminator) {
    std::vector<PendingEdge> pending;
    std::uint64_t index = 0;
    if (const auto* ret = terminator.get_if<mir_term::Return>()) {
        std::vector<Operand> values;
        for (const MirOperand& value : ret->values) {
            // Unit return values take no place in the Return stage.
            if (operand_is_unit(context.function, context.environment, value)) continue;
            auto compiled = compile_operand(context, value);
            if (!compiled) return std::unexpected(compiled.error());
            values.push_back(std::move(*compiled));
        }
        index = context.append(stage::Return{std::move(values)});
    } else if (const auto* jump = terminator.get_if<mir_term::Jump>()) {
        auto moves = compile_edge_moves(context, jump->target, jump->args);
        if (!moves) return std::unexpected(moves.error());
        // A Jump is unconditional, so its moves run right before it without a thunk; its target
        // stays 0 until patch_targets.
        for (Stage& move : *moves) context.append(std::move(move));
        index = context.append(stage::Jump{0, {}});
    } else if (const auto* branch = terminator.get_if<mir_term::Branch>()) {
        // Both edges' moves are compiled before the Branch is appended, yet their stages are
        // appended only after it, inside the thunks.
        if (auto added = add_edge(context, pending, EdgeKind::branch_true(), branch->then_target,
                                  branch->then_args);
            !added) {
            return added;
        }
        if (auto added = add_edge(context, pending, EdgeKind::branch_false(),
                                  branch->else_target, branch->else_args);
            !added) {
            return added;
        }
        auto condition = compile_operand(context, branch->condition);
        if (!condition) return std::unexpected(condition.error());
        // Both targets are placeholders: a thunked edge gets its thunk's start below, a direct
        // edge its block's entry in patch_targets.
        index = context.append(stage::Branch{std::move(*condition), 0, 0});
    } else {
        // Any terminator that isn't Return, Jump or Branch is taken as a Switch.
        const auto& sw = *terminator.get_if<mir_term::Switch>();
        for (std::uint64_t arm = 0; arm < sw.arms.size(); ++arm) {
            if (auto added = add_edge(context, pending, EdgeKind::switch_arm(arm),
                                      sw.arms[arm].target, sw.arms[arm].args);
                !added) {
                return added;
            }
        }
        if (auto added = add_edge(context, pending, EdgeKind::switch_default(), sw.default_target,
                                  sw.default_args);
            !added) {
            return added;
        }
        auto scrutinee = compile_operand(context, sw.scrutinee);
        if (!scrutinee) return std::unexpected(scrutinee.error());
        std::vector<stage::SwitchArm> arms;
        arms.reserve(sw.arms.size());
        for (const MirSwitchArm& arm : sw.arms) arms.push_back({arm.pattern, 0});
        index = context.append(stage::Switch{std::move(*scrutinee), std::move(arms), 0});
    }
    // patch_targets finds the stage to patch through this entry.
    context.stage_map.terminator_to_stage[block.value] = index;

    for (PendingEdge& edge : pending) {
        // A thunk starts at the current end of stages, so the edge targets its first move, or its
        // tail Jump when it has none; thunks follow in edge order, true before false, arms before
        // default.
        set_edge_target(context.stages[index], edge.edge, context.stages.size());
        context.thunk_edges[index].push_back(edge.edge);
        for (Stage& move : edge.moves) context.append(std::move(move));
        const std::uint64_t tail = context.append(stage::Jump{0, {}});
        // The tail Jump's stage target is set in patch_targets from this MIR target.
        context.thunk_tail_jumps.emplace_back(tail, edge.target);
    }
    return {};
}

void patch_targets(FunctionCompiler& context) {
    const MirFunction& function = context.function;
    for (std::uint64_t block = 0; block < function.blocks.size(); ++block) {
        const std::optional<std::uint64_t>& index = context.stage_map.terminator_to_stage[block];
        // Blocks with no terminator stage are skipped.
        if (!index) continue;
        Stage& stage = context.stages[*index];
        const Terminator& terminator = function.blocks[block]->terminator;
        // Thunked edges already aim at their thunk; overwriting them with the block's entry would
        // skip the moves.
        const auto thunked = [&](EdgeKind edge) {
            const auto it = context.thunk_edges.find(*index);
            return it != context.thunk_edges.end() &&
                   std::find(it->second.begin(), it->second.end(), edge) != it->second.end();
        };
        // Return terminators match none of these cases and need no target.
        if (const auto* jump = terminator.get_if<mir_term::Jump>()) {
            auto* patched = stage.get_if<stage::Jump>();
            if (patched == nullptr) unreachable("terminator_to_stage must point to a Jump stage");
            patched->target = entry_of(context, jump->target);
        } else if (const auto* branch = terminator.get_if<mir_term::Branch>()) {
            if (stage.get_if<stage::Branch>() == nullptr) {
                unreachable("terminator_to_stage must point to a Branch stage");
            }
            for (auto [edge, target] : {std::pair{EdgeKind::branch_true(), branch->then_target},
                                        std::pair{EdgeKind::branch_false(), branch->else_target}}) {
                if (!thunked(edge)) set_edge_target(stage, edge, entry_of(context, target));
            }
        } else if (const auto* sw = terminator.get_if<mir_term::Switch>()) {
            if (stage.get_if<stage::Switch>() == nullptr) {
                unreachable("terminator_to_stage must point to a Switch stage");
            }
            for (std::uint64_t arm = 0; arm < sw->arms.size(); ++arm) {
                const EdgeKind edge = EdgeKind::switch_arm(arm);
                if (!thunked(edge)) set_edge_target(stage, edge, entry_of(context, sw->arms[arm].target));
            }
            if (!thunked(EdgeKind::switch_default())) {
                set_edge_target(stage, EdgeKind::switch_default(),
                                entry_of(context, sw->default_target));
            }
        }
    }
    // After the terminators, each thunk's tail Jump is aimed at its MIR target's entry stage.
    for (const auto& [tail, target] : context.thunk_tail_jumps) {
        auto* jump = context.stages[tail].get_if<stage::Jump>();
        if (jump == nullptr) unreachable("thunk_tail_jumps must point to a Jump stage");
        jump->target = entry_of(context, target);
    }
}

}  // namespace tindra
