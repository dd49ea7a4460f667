// Block merging: a block whose only incoming edge is a plain `Jump` from another block is
// appended to that block. Pairs are chosen greedily in increasing predecessor id, each block in
// at most one merge per run, so a chain P → S → T merges (P, S) now and T next run.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "support/fatal.hpp"
#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/shared.hpp"

namespace tindra {

void merge_into_predecessor(MirBlock& predecessor, MirBlock successor) {
    auto* jump = predecessor.terminator.get_if<mir_term::Jump>();
    if (jump == nullptr) {
        support::fatal(
            "internal error: entered unreachable code: filtered to Jump-tailed predecessors");
    }
    // The edge's arguments become copies into the successor's parameters; extra ones go.
    const std::uint64_t moved = std::min(jump->args.size(), successor.params.size());
    predecessor.instructions.reserve(predecessor.instructions.size() + moved +
                                     successor.instructions.size());
    for (std::uint64_t i = 0; i < moved; ++i) {
        predecessor.instructions.push_back(
            mir_inst::Copy{std::move(jump->args[i]), successor.params[i]});
    }
    for (MirInstruction& instruction : successor.instructions) {
        predecessor.instructions.push_back(std::move(instruction));
    }
    predecessor.terminator = std::move(successor.terminator);
}

std::uint64_t block_merging_run(MirFunction& function) {
    const BlockUseMap uses = build_block_use_map(function);
    std::vector<std::pair<BlockId, BlockId>> candidates;  // (P, S), in increasing P
    for (std::uint64_t id = 0; id < function.blocks.size(); ++id) {
        const std::optional<MirBlock>& block = function.blocks[id];
        if (!block) continue;
        const auto* jump = block->terminator.get_if<mir_term::Jump>();
        if (jump == nullptr || jump->target.value == id || jump->target == function.entry) continue;
        const auto incoming = uses.find(jump->target);
        if (incoming == uses.end() || incoming->second.size() != 1) continue;
        candidates.emplace_back(static_cast<BlockId>(id), jump->target);
    }
    if (candidates.empty()) return 0;

    std::vector<bool> taken(function.blocks.size(), false);
    std::vector<std::optional<BlockId>> merged_into;  // P → S, by P
    merged_into.resize(function.blocks.size());
    std::vector<std::pair<BlockId, BlockId>> chosen;
    for (const auto& [p, s] : candidates) {
        if (s.value >= function.blocks.size()) support::fatal("alive");
        if (taken[p.value] || taken[s.value]) continue;
        taken[p.value] = taken[s.value] = true;
        chosen.emplace_back(p, s);
    }
    support::HashMap<BlockId, MirBlock> aside;
    for (const auto& [p, s] : chosen) {
        if (function.block(s) == nullptr) support::fatal("alive");
        aside.emplace(s, function.remove_block(s));
        merged_into[p.value] = s;
    }
    std::uint64_t count = 0;
    for (std::uint64_t id = 0; id < function.blocks.size(); ++id) {
        if (!function.blocks[id] || !merged_into[id]) continue;
        const auto successor = aside.find(*merged_into[id]);
        if (successor == aside.end()) support::fatal("taken above");
        merge_into_predecessor(*function.blocks[id], std::move(successor->second));
        aside.erase(successor);
        ++count;
    }
    return count;
}

}  // namespace tindra
