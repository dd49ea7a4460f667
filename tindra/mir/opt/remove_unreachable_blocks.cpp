// Unreachable blocks: every live block that no path from the entry reaches is removed, among
// them the forwarders that jump threading has bypassed. The walk keeps its own stack, so a
// function of any depth is walked without recursion.
#include <cstdint>
#include <vector>

#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/visit.hpp"

namespace tindra {

std::uint64_t remove_unreachable_blocks_run(MirFunction& function) {
    std::vector<bool> reached(function.blocks.size(), false);
    std::vector<BlockId> stack{function.entry};
    while (!stack.empty()) {
        const BlockId id = stack.back();
        stack.pop_back();
        if (id.value >= function.blocks.size() || !function.blocks[id.value] || reached[id.value]) {
            continue;
        }
        reached[id.value] = true;
        // Pushed in successor order, so the last successor is looked at first; the set of
        // reached blocks is the same either way.
        for_each_edge(function.blocks[id.value]->terminator,
                      [&](EdgeKind, BlockId target, const auto&) { stack.push_back(target); });
    }
    std::uint64_t count = 0;
    for (std::uint64_t id = 0; id < function.blocks.size(); ++id) {
        if (!function.blocks[id] || reached[id]) continue;
        function.remove_block(static_cast<BlockId>(id));
        ++count;
    }
    return count;
}

}  // namespace tindra
