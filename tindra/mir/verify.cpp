/*
 * Checks a mid-level function's structure and returns one message per problem, or an empty list
 * when it finds none. Verifier::run works in fixed stages: entry checks, recording every value's
 * definitions, reachability and a dominator tree from the entry, the strict-only entry rules,
 * per-block checks of operand uses, memory indices and terminators, and finally definition counts.
 * The stages share the per-value definition counts, first definition sites and use flags, plus the
 * reachability and dominator numbering. Dominance is consulted only for uses in reachable blocks,
 * so unreachable code is checked for types and counts but not for dominance.
 */
#include "tindra/mir/verify.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "support/debug.hpp"
#include "support/hash.hpp"
#include "tindra/mir/dump.hpp"
#include "tindra/mir/visit.hpp"

namespace tindra {

// Two structured wires match when their field lists are equal, and a structured wire never matches
// an atom wire; two atom wires match on timing, element type and lane count alone.
bool wires_match(const Wire& a, const Wire& b) {
    if (a.is_structured() || b.is_structured()) {
        return a.is_structured() && b.is_structured() && a.fields() == b.fields();
    }
    const AtomPortType x = a.as_atom();
    const AtomPortType y = b.as_atom();
    return x.timing == y.timing && x.atom.element() == y.atom.element() &&
           x.atom.lane_count() == y.atom.lane_count();
}

namespace {

// none marks "no index"; no_block is the idom of a block that the dominator iteration has not
// settled yet.
constexpr std::uint32_t none = UINT32_MAX;
constexpr BlockId no_block{none};

// Where a value is defined.
struct DefSite {
    // A FunctionParam site has no block; the block and instruction fields matter only for the
    // other kinds.
    enum class Kind : std::uint8_t { FunctionParam, BlockParam, Instruction };
    Kind kind = Kind::FunctionParam;
    BlockId block;
    std::uint64_t instruction = 0;
};

// The part of a block an operand sits in, for the texts: "b2 instruction 1", "b2 terminator".
struct Site {
    BlockId block;
    std::uint64_t position = 0;  // the instruction's, or the instruction count for the terminator
    bool terminator = false;
};

// {b2, 1, false} gives "b2 instruction 1" and {b2, 3, true} gives "b2 terminator".
std::string site_text(const Site& site) {
    if (site.terminator) return fmt::format("b{} terminator", site.block);
    return fmt::format("b{} instruction {}", site.block, site.position);
}

class Verifier {
public:
    // The per-value vectors are sized once to the value count; ids past it are reported and never
    // stored.
    Verifier(const MirFunction& function, MirVerifyMode mode)
        : f_(function),
          strict_(mode == MirVerifyMode::Strict),
          def_count_(function.values.size(), 0),
          defs_(function.values.size()),
          used_(function.values.size(), false) {}

    std::vector<std::string> run() {
        // Liveness is taken before everything else because an out-of-range or empty entry turns
        // off the dominator stages; reachable_ then stays empty, and every block counts as
        // unreachable.
        const bool entry_live = live(f_.entry);
        if (f_.entry.value >= f_.blocks.size()) {
            report("entry b{} is past the {} blocks", f_.entry, f_.blocks.size());
        } else if (!entry_live) {
            report("entry b{} is an empty slot", f_.entry);
        }
        // Definitions are recorded before any block is checked, because check_use reads def_count_
        // and defs_ for values defined in later blocks too.
        record_definitions();
        if (entry_live) build_dominators();
        if (entry_live && strict_) check_strict_entry();
        for (std::uint64_t b = 0; b < f_.blocks.size(); ++b) {
            if (f_.blocks[b]) check_block(static_cast<BlockId>(b), *f_.blocks[b]);
        }
        check_definition_counts();
        // out_ is moved out; verify_mir_function makes a fresh Verifier for each call.
        return std::move(out_);
    }

private:
    template <typename... Args>
    void report(fmt::format_string<Args...> format, Args&&... args) {
        out_.push_back(fmt::format(format, std::forward<Args>(args)...));
    }

    bool live(BlockId block) const {
        return block.value < f_.blocks.size() && f_.blocks[block.value].has_value();
    }
    bool reachable(BlockId block) const {
        return block.value < reachable_.size() && reachable_[block.value];
    }

    void define(ValueId id, DefSite site, std::string_view where) {
        if (id.value >= f_.values.size()) {
            report("{}: defines v{} past the {} values", where, id, f_.values.size());
            return;
        }
        // Only the first definition is kept in defs_; later ones only raise the count, and
        // check_definition_counts reports any count above one.
        if (def_count_[id.value]++ == 0) defs_[id.value] = site;
    }

    void record_definitions() {
        // Function parameters come first, then, for each non-empty block in order, its parameters
        // and each instruction's results.
        for (std::uint64_t p = 0; p < f_.params.size(); ++p) {
            define(f_.params[p], {DefSite::Kind::FunctionParam, BlockId{}, 0},
                   fmt::format("function param {}", p));
        }
        for (std::uint64_t b = 0; b < f_.blocks.size(); ++b) {
            if (!f_.blocks[b]) continue;
            const MirBlock& block = *f_.blocks[b];
            const auto id = static_cast<BlockId>(b);
            for (std::uint64_t p = 0; p < block.params.size(); ++p) {
                define(block.params[p], {DefSite::Kind::BlockParam, id, 0},
                       fmt::format("b{} param {}", b, p));
            }
            for (std::uint64_t i = 0; i < block.instructions.size(); ++i) {
                for_each_defined_value(block.instructions[i], [&](ValueId v) {
                    define(v, {DefSite::Kind::Instruction, id, i}, site_text({id, i, false}));
                });
            }
        }
    }

    // The live, in-range successors of a block.
    std::vector<BlockId> live_successors(const MirBlock& block) const {
        std::vector<BlockId> out;
        // Targets past the blocks or on empty slots are dropped, so the traversal never
        // dereferences an empty slot; check_edge reports them instead.
        for (const MirEdge& edge : successors(block.terminator)) {
            if (live(edge.target)) out.push_back(edge.target);
        }
        return out;
    }

    // Reachability, reverse postorder, immediate dominators (Cooper, Harvey and Kennedy's
    // iteration) and a pre/post numbering of the dominator tree, all with explicit stacks.
    void build_dominators() {
        const std::uint64_t n = f_.blocks.size();
        reachable_.assign(n, false);
        std::vector<std::vector<BlockId>> succ(n);
        std::vector<BlockId> postorder;
        struct Frame {
            BlockId block;
            std::uint64_t next;
        };
        std::vector<Frame> stack;
        reachable_[f_.entry.value] = true;
        succ[f_.entry.value] = live_successors(*f_.blocks[f_.entry.value]);
        // Depth-first search from the entry with explicit frames. Each frame holds the index of
        // its next successor, and a block is pushed only when first reached, so postorder lists
        // each reachable block once.
        stack.push_back({f_.entry, 0});
        while (!stack.empty()) {
            // top is not used after push_back, which may reallocate the stack and leave it
            // dangling.
            Frame& top = stack.back();
            if (top.next < succ[top.block.value].size()) {
                const BlockId next = succ[top.block.value][top.next++];
                if (!reachable_[next.value]) {
                    reachable_[next.value] = true;
                    succ[next.value] = live_successors(*f_.blocks[next.value]);
                    stack.push_back({next, 0});
                }
                continue;
            }
            // A block is added to postorder once all its successors are done, so the entry comes
            // last.
            postorder.push_back(top.block);
            stack.pop_back();
        }

        std::vector<std::uint32_t> rpo_index(n, none);
        for (std::uint64_t k = 0; k < postorder.size(); ++k) {
            // The reverse-postorder position: postorder [b2, b1, b0] gives b0 0, b1 1 and b2 2, so
            // the entry has the smallest index.
            rpo_index[postorder[k].value] = static_cast<std::uint32_t>(postorder.size() - 1 - k);
        }
        // Predecessors are gathered only from reachable blocks, so edges out of unreachable code
        // never affect dominators.
        std::vector<std::vector<BlockId>> preds(n);
        for (const BlockId b : postorder) {
            for (const BlockId s : succ[b.value]) preds[s.value].push_back(b);
        }
        std::vector<BlockId> idom(n, no_block);
        idom[f_.entry.value] = f_.entry;
        // Moves whichever finger is further from the entry in reverse postorder up its idom chain
        // until both meet at the common dominator; every chain ends at the entry, whose idom is
        // itself.
        const auto intersect = [&](BlockId a, BlockId b) {
            while (a != b) {
                while (rpo_index[a.value] > rpo_index[b.value]) a = idom[a.value];
                while (rpo_index[b.value] > rpo_index[a.value]) b = idom[b.value];
            }
            return a;
        };
        // Passes run in reverse postorder until no idom changes. Predecessors without an idom yet
        // are skipped; a block's depth-first parent precedes it in reverse postorder, so every
        // non-entry block finds a candidate.
        for (bool changed = true; changed;) {
            changed = false;
            for (auto it = postorder.rbegin(); it != postorder.rend(); ++it) {
                const BlockId b = *it;
                if (b == f_.entry) continue;
                BlockId candidate = no_block;
                for (const BlockId p : preds[b.value]) {
                    if (idom[p.value] == no_block) continue;
                    candidate = candidate == no_block ? p : intersect(p, candidate);
                }
                if (candidate != idom[b.value]) {
                    idom[b.value] = candidate;
                    changed = true;
                }
            }
        }

        // Each reachable non-entry block becomes a child of its immediate dominator.
        std::vector<std::vector<BlockId>> children(n);
        for (const BlockId b : postorder) {
            if (b != f_.entry) children[idom[b.value].value].push_back(b);
        }
        pre_.assign(n, 0);
        post_.assign(n, 0);
        // One counter numbers both the entry to and the exit from each block in a depth-first walk
        // of the dominator tree, so each block's pre/post interval nests inside those of all its
        // dominators.
        std::uint32_t counter = 0;
        stack.push_back({f_.entry, 0});
        pre_[f_.entry.value] = counter++;
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next < children[top.block.value].size()) {
                const BlockId child = children[top.block.value][top.next++];
                pre_[child.value] = counter++;
                stack.push_back({child, 0});
                continue;
            }
            post_[top.block.value] = counter++;
            stack.pop_back();
        }
    }

    // Whether block `a` dominates block `b`; both reachable.
    bool dominates(BlockId a, BlockId b) const {
        // With the entry at pre 0, post 3 and a child at pre 1, post 2, the child's interval lies
        // inside the entry's, so the entry dominates it; a block always dominates itself.
        return pre_[a.value] <= pre_[b.value] && post_[b.value] <= post_[a.value];
    }

    void check_strict_entry() {
        // Entry parameters and any edge into the entry, even one from an unreachable block, are
        // reported only in Strict mode.
        const MirBlock& entry = *f_.blocks[f_.entry.value];
        if (!entry.params.empty()) {
            report("entry b{} has {} parameters", f_.entry, entry.params.size());
        }
        for (std::uint64_t b = 0; b < f_.blocks.size(); ++b) {
            if (!f_.blocks[b]) continue;
            for (const MirEdge& edge : successors(f_.blocks[b]->terminator)) {
                if (edge.target == f_.entry) {
                    report("b{} {}: an edge into the entry b{}", b, edge.edge, f_.entry);
                }
            }
        }
    }

    void check_use(const MirOperand& operand, const Site& site) {
        const std::optional<ValueId> id = operand.value_id();
        if (!id) return;
        if (id->value >= f_.values.size()) {
            report("{}: reads v{} past the {} values", site_text(site), *id, f_.values.size());
            return;
        }
        used_[id->value] = true;
        // Values with zero or several definitions have no single site, so they are left to
        // check_definition_counts; uses in unreachable blocks skip the dominance checks.
        if (def_count_[id->value] != 1 || !reachable(site.block)) return;
        const DefSite& def = defs_[id->value];
        switch (def.kind) {
            // Function parameters are defined before the entry, so they reach every use.
            case DefSite::Kind::FunctionParam: return;
            case DefSite::Kind::BlockParam:
                // A block parameter is visible in its own block and in every block that block
                // dominates.
                if (reachable(def.block) && dominates(def.block, site.block)) return;
                break;
            case DefSite::Kind::Instruction:
                if (def.block == site.block) {
                    // Within one block the definition must come first. A terminator's position is
                    // the instruction count, so every instruction of its block precedes it; an
                    // instruction that reads its own result is reported.
                    if (def.instruction < site.position) return;
                    report("{}: v{} is used before its definition", site_text(site), *id);
                    return;
                }
                if (reachable(def.block) && dominates(def.block, site.block)) return;
                break;
        }
        report("{}: v{} is defined in b{}, which does not dominate this use", site_text(site), *id,
               def.block);
    }

    // The wire text of what an operand carries, for messages.
    std::string operand_type_text(const MirOperand& operand) const {
        switch (operand.kind()) {
            case MirOperandKind::Literal: {
                const auto& literal = *operand.get_if<mir_operand::Literal>();
                const std::uint64_t n = literal.value.length();
                // Literals with zero elements or more than max_memory_channels are described only
                // by their count; any other literal is shown as an atom whose lane count is its
                // length.
                if (n == 0 || n > max_memory_channels) {
                    return fmt::format("a literal of {} elements", n);
                }
                const AtomType atom =
                    atom_type_of(literal.value.element_type(), static_cast<std::uint16_t>(n));
                return wire_text(Wire::atom(atom, literal.timing));
            }
            case MirOperandKind::Value: {
                const ValueId id = operand.get_if<mir_operand::Value>()->id;
                if (id.value >= f_.values.size()) return fmt::format("v{} past the values", id);
                return wire_text(f_.values[id.value].ty);
            }
            case MirOperandKind::SegmentLength: return "uniform i32";
            case MirOperandKind::SampleRate:
                return wire_text(Wire::atom(AtomType::primitive(PrimitiveType::F32),
                                            operand.get_if<mir_operand::SampleRate>()->timing));
            case MirOperandKind::Parameter: return "a uniform parameter";
            case MirOperandKind::EmptyEvent:
                return wire_text(operand.get_if<mir_operand::EmptyEvent>()->ty);
        }
        return "?";
    }

    // Whether `operand` carries values of wire `expected`. A parameter's element type lives in
    // the module, so any Uniform one-lane atom accepts it.
    bool operand_fits(const MirOperand& operand, const Wire& expected) const {
        // A literal's length acts as its lane count: a 2-element F32 literal fits a 2-lane F32
        // atom of the same timing. Structured wires fit only a Value or EmptyEvent with a matching
        // wire.
        const auto fits_atom = [&](PrimitiveType element, std::uint64_t lanes, Timing timing) {
            if (expected.is_structured()) return false;
            const AtomPortType atom = expected.as_atom();
            return atom.timing == timing && atom.atom.element() == element &&
                   atom.atom.lane_count() == lanes;
        };
        switch (operand.kind()) {
            case MirOperandKind::Literal: {
                const auto& literal = *operand.get_if<mir_operand::Literal>();
                return fits_atom(literal.value.element_type(), literal.value.length(),
                                 literal.timing);
            }
            case MirOperandKind::Value: {
                const ValueId id = operand.get_if<mir_operand::Value>()->id;
                return id.value < f_.values.size() && wires_match(f_.values[id.value].ty, expected);
            }
            case MirOperandKind::SegmentLength:
                return fits_atom(PrimitiveType::I32, 1, Timing::Uniform);
            case MirOperandKind::SampleRate:
                return fits_atom(PrimitiveType::F32, 1,
                                 operand.get_if<mir_operand::SampleRate>()->timing);
            case MirOperandKind::Parameter:
                return !expected.is_structured() && expected.as_atom().timing == Timing::Uniform &&
                       expected.as_atom().atom.lane_count() == 1;
            case MirOperandKind::EmptyEvent:
                return wires_match(operand.get_if<mir_operand::EmptyEvent>()->ty, expected);
        }
        return false;
    }

    void check_edge(BlockId from, EdgeKind edge, BlockId target,
                    const std::vector<MirOperand>& args) {
        // Out-of-range targets are reported from any block; edges to empty slots are reported only
        // from reachable blocks.
        if (target.value >= f_.blocks.size()) {
            report("b{} {}: target b{} is past the {} blocks", from, edge, target,
                   f_.blocks.size());
            return;
        }
        if (!f_.blocks[target.value]) {
            if (reachable(from)) report("b{} {}: leads to the empty slot b{}", from, edge, target);
            return;
        }
        const std::vector<ValueId>& params = f_.blocks[target.value]->params;
        // A count mismatch stops before the per-argument checks, so each edge gives at most one
        // such message.
        if (args.size() != params.size()) {
            report("b{} {} to b{}: {} arguments for {} parameters", from, edge, target, args.size(),
                   params.size());
            return;
        }
        for (std::uint64_t k = 0; k < args.size(); ++k) {
            if (params[k].value >= f_.values.size()) continue;  // reported with the definitions
            const Wire& expected = f_.values[params[k].value].ty;
            if (!operand_fits(args[k], expected)) {
                report("b{} {} to b{}: argument {} is {}, parameter v{} is {}", from, edge, target,
                       k, operand_type_text(args[k]), params[k], wire_text(expected));
            }
        }
    }

    void check_terminator(BlockId id, const Terminator& terminator) {
        // Edge targets and arguments are checked for every terminator kind; the kind-specific
        // checks follow.
        for_each_edge(terminator, [&](EdgeKind edge, BlockId target, const auto& args) {
            check_edge(id, edge, target, args);
        });
        if (const auto* r = terminator.get_if<mir_term::Return>()) {
            // A wrong value count stops before the per-value type checks.
            if (r->values.size() != f_.results.size()) {
                report("b{} Return: {} values for {} results", id, r->values.size(),
                       f_.results.size());
                return;
            }
            for (std::uint64_t k = 0; k < r->values.size(); ++k) {
                if (!operand_fits(r->values[k], f_.results[k])) {
                    report("b{} Return: value {} is {}, result {} is {}", id, k,
                           operand_type_text(r->values[k]), k, wire_text(f_.results[k]));
                }
            }
        } else if (const auto* b = terminator.get_if<mir_term::Branch>()) {
            const Wire boolean =
                Wire::atom(AtomType::primitive(PrimitiveType::Bool), Timing::Uniform);
            if (!operand_fits(b->condition, boolean)) {
                report("b{} Branch: the condition is {}, not uniform bool", id,
                       operand_type_text(b->condition));
            }
        } else if (const auto* s = terminator.get_if<mir_term::Switch>()) {
            const Wire i32 = Wire::atom(AtomType::primitive(PrimitiveType::I32), Timing::Uniform);
            if (!operand_fits(s->scrutinee, i32)) {
                report("b{} Switch: the scrutinee is {}, not uniform i32", id,
                       operand_type_text(s->scrutinee));
            }
            // Patterns must be i32 and distinct: for patterns 0, 1, 0, arm 2 is reported as a
            // repeat. A non-i32 pattern is never added to the set.
            support::HashSet<std::int32_t> patterns;
            for (std::uint64_t k = 0; k < s->arms.size(); ++k) {
                const ScalarValue& pattern = s->arms[k].pattern;
                if (pattern.element_type() != PrimitiveType::I32) {
                    report("b{} Switch: arm {} has the pattern {}, not an i32", id, k,
                           support::debug_text(pattern, false));
                } else if (!patterns.insert(pattern.get<std::int32_t>()).second) {
                    report("b{} Switch: arm {} repeats the pattern {}", id, k,
                           pattern.get<std::int32_t>());
                }
            }
        }
    }

    void check_block(BlockId id, const MirBlock& block) {
        for (std::uint64_t i = 0; i < block.instructions.size(); ++i) {
            const MirInstruction& instruction = block.instructions[i];
            const Site site{id, i, false};
            // Every operand of instruction i is checked at position i, so an instruction reading
            // the value it defines counts as a use before definition.
            for_each_operand(instruction,
                             [&](const MirOperand& operand) { check_use(operand, site); });
            std::optional<MirMemoryId> memory;
            // Only Load and Store name a memory, and its index must be below the function's memory
            // count.
            if (const auto* load = instruction.get_if<mir_inst::Load>()) memory = load->memory;
            if (const auto* store = instruction.get_if<mir_inst::Store>()) memory = store->memory;
            if (memory && memory->value >= f_.memories.size()) {
                report("{}: memory m{} is past the {} memories", site_text(site), *memory,
                       f_.memories.size());
            }
        }
        // The terminator's operands are checked at a position past the last instruction.
        const Site end{id, block.instructions.size(), true};
        for_each_operand(block.terminator,
                         [&](const MirOperand& operand) { check_use(operand, end); });
        check_terminator(id, block.terminator);
    }

    void check_definition_counts() {
        for (std::uint64_t v = 0; v < f_.values.size(); ++v) {
            // Multiple definitions are reported whether or not the value is used; an undefined
            // value is reported when used, and in Strict mode even when unused.
            if (def_count_[v] > 1) {
                report("v{} is defined {} times", v, def_count_[v]);
            } else if (def_count_[v] == 0 && used_[v]) {
                report("v{} is used but never defined", v);
            } else if (def_count_[v] == 0 && strict_) {
                report("v{} is never defined", v);
            }
        }
    }

    // f_ refers to the caller's function, which must outlive the Verifier; verify_mir_function
    // keeps both within one call.
    const MirFunction& f_;
    bool strict_;
    std::vector<std::uint32_t> def_count_;
    std::vector<DefSite> defs_;
    std::vector<bool> used_;
    // reachable_, pre_ and post_ are filled only by build_dominators, and they stay empty when the
    // entry is not live.
    std::vector<bool> reachable_;
    std::vector<std::uint32_t> pre_;
    std::vector<std::uint32_t> post_;
    std::vector<std::string> out_;
};

}  // namespace

std::vector<std::string> verify_mir_function(const MirFunction& function, MirVerifyMode mode) {
    return Verifier(function, mode).run();
}

}  // namespace tindra
