/*
 * Finds natural loops from retreating edges of a reverse-postorder block list, and marks jumps to
 * loop headers once stages exist. `loop_depths` walks predecessors backwards from each retreating
 * edge to collect a header's body, then counts nesting. `mark_loop_jumps` reads the context's
 * `loop_depths`, `stage_map.block_to_stage` and `value_operands`, so it must run after block
 * stages are placed and jump targets hold stage indices.
 */
#include "tindra/compile/function/loops.hpp"

#include <algorithm>
#include <map>

#include "support/fatal.hpp"
#include "tindra/mir/visit.hpp"

namespace tindra {

std::vector<std::optional<std::uint64_t>> loop_depths(const MirFunction& function,
                                                      std::span<const BlockId> order) {
    // Blocks outside `order` get no position, and their edges are not recorded as predecessors.
    const std::uint64_t block_count = function.blocks.size();
    std::vector<std::optional<std::uint64_t>> position(block_count);
    std::vector<std::vector<BlockId>> predecessors(block_count);
    for (std::uint64_t i = 0; i < order.size(); ++i) position[order[i].value] = i;
    for (const BlockId block : order) {
        for_each_edge(function.blocks[block.value]->terminator,
                      [&](EdgeKind, BlockId target, const auto&) {
                          predecessors[target.value].push_back(block);
                      });
    }

    // Each header's natural loop, one flag per block.
    std::map<std::uint64_t, std::vector<bool>> loops;
    bool natural = true;
    for (const BlockId block : order) {
        for_each_edge(function.blocks[block.value]->terminator,
                      [&](EdgeKind, BlockId header, const auto&) {
                          // An edge to a block at or before its source is retreating; a self-loop,
                          // with equal positions, counts. Every edge target must have a position,
                          // because it is dereferenced. Once a non-natural edge is seen, the
                          // remaining edges are skipped.
                          if (!natural || *position[header.value] > *position[block.value]) return;
                          // Several back edges to one header merge into the same body.
                          std::vector<bool>& body =
                              loops.try_emplace(header.value, block_count, false).first->second;
                          // Marking the header first stops the backward walk there; a loop headed
                          // by the entry therefore stays natural.
                          body[header.value] = true;
                          std::vector<BlockId> pending{block};
                          while (!pending.empty() && natural) {
                              const BlockId reached = pending.back();
                              pending.pop_back();
                              if (body[reached.value]) continue;
                              // Reaching the entry around the header: the header does not dominate
                              // the edge.
                              natural = reached != function.entry;
                              body[reached.value] = true;
                              for (const BlockId from : predecessors[reached.value])
                                  pending.push_back(from);
                          }
                      });
    }
    std::vector<std::optional<std::uint64_t>> depths(block_count);
    if (!natural) return depths;
    // Depth counts the other loops whose body contains this header. For example, with outer loop
    // {H1, H2, B} and inner loop {H2, B}, H1 gets 0 and H2 gets 1.
    for (const auto& [header, body] : loops) {
        std::uint64_t depth = 0;
        for (const auto& [other, other_body] : loops) {
            if (other != header && other_body[header]) ++depth;
        }
        depths[header] = depth;
    }
    return depths;
}

void mark_loop_jumps(FunctionCompiler& context, std::uint64_t& loop_depth) {
    const MirFunction& function = context.function;
    std::map<std::uint64_t, std::uint64_t> header_at;  // a header's first stage → the header
    for (std::uint64_t block = 0; block < context.loop_depths.size(); ++block) {
        const std::optional<std::uint64_t>& depth = context.loop_depths[block];
        if (!depth) continue;
        // Every header block must already have a first stage.
        header_at.emplace(*context.stage_map.block_to_stage[block], block);
        // `loop_depth` is only raised from the caller's value, never lowered.
        loop_depth = std::max(loop_depth, *depth + 1);
    }
    for (std::uint64_t index = 0; index < context.stages.size(); ++index) {
        auto* jump = context.stages[index].get_if<stage::Jump>();
        if (jump == nullptr) continue;
        const auto found = header_at.find(jump->target);
        if (found == header_at.end()) continue;
        const std::uint64_t header = found->second;
        stage::LoopEdge edge{
            .back = jump->target <= index, .depth = *context.loop_depths[header], .carried = {}};
        if (edge.back) {
            // Header parameters with no operand, or mapped to a non-register operand, carry
            // nothing.
            for (const ValueId param : function.blocks[header]->params) {
                const std::optional<Operand>& mapped = context.value_operands[param.value];
                if (!mapped) continue;
                if (const auto* reg = mapped->get_if<operand::Register>()) {
                    edge.carried.push_back(reg->index);
                }
            }
        }
        jump->loop = std::move(edge);
    }
}

}  // namespace tindra
