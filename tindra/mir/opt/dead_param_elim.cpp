// Dead block parameters: the parameters of every block but the entry that no operand names go,
// together with their arguments on every edge into the block. Every position refers to the
// lists as they were at the start of the run, and removal goes highest position first.
#include <cstdint>
#include <optional>
#include <vector>

#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/shared.hpp"

namespace tindra {
namespace {

// What one block gives up: arguments on edges of its terminator, and its own parameters.
struct PendingChanges {
    std::vector<EdgePositions> edges;
    std::vector<std::uint64_t> params;
    bool empty() const { return edges.empty() && params.empty(); }
};

}  // namespace

std::uint64_t dead_param_elim_run(MirFunction& function) {
    const BlockUseMap uses = build_block_use_map(function);
    const support::HashSet<ValueId> used = collect_used_values(function);
    std::vector<PendingChanges> pending(function.blocks.size());
    std::uint64_t count = 0;
    for (std::uint64_t id = 0; id < function.blocks.size(); ++id) {
        const std::optional<MirBlock>& block = function.blocks[id];
        if (!block || id == function.entry.value || block->params.empty()) continue;
        std::vector<std::uint64_t> dead;
        for (std::uint64_t position = 0; position < block->params.size(); ++position) {
            if (!used.contains(block->params[position])) dead.push_back(position);
        }
        if (dead.empty()) continue;
        if (const auto incoming = uses.find(static_cast<BlockId>(id)); incoming != uses.end()) {
            for (const BlockUse& use : incoming->second) {
                pending.at(use.from.value).edges.emplace_back(use.edge, dead);
            }
        }
        count += dead.size();
        pending[id].params = std::move(dead);
    }
    for (std::uint64_t id = 0; id < function.blocks.size(); ++id) {
        if (pending[id].empty()) continue;
        MirBlock& block = *function.blocks[id];
        remove_edge_args(block.terminator, pending[id].edges);
        remove_at_positions(block.params, pending[id].params);
    }
    return count;
}

}  // namespace tindra
