// Jump threading: every edge into a forwarding block (no instructions, a `Jump` to another
// block) goes straight to where the forwarder jumps, with the forwarder's arguments rewritten in
// terms of the arguments arriving on that edge. A forwarder whose parameters are used outside
// its own `Jump` is kept in the path: the bypassing edges would not define them. All
// redirections are worked out from the terminators as they were before any is applied, so a
// chain of forwarders loses one link per run, and the forwarders themselves stay until
// `remove_unreachable_blocks` finds nothing reaching them.
#include <cstdint>
#include <optional>
#include <vector>

#include "support/fatal.hpp"
#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "tindra/mir/visit.hpp"

namespace tindra {
namespace {

struct Forwarder {
    BlockId id;
    const MirBlock* block = nullptr;  // its params and its `Jump`
    const mir_term::Jump* jump = nullptr;
    bool escaped = false;
};

struct Redirection {
    EdgeKind edge;
    std::vector<MirOperand> args;
    BlockId target;
};

// The forwarder's jump arguments as seen from an edge that brings `incoming`.
std::vector<MirOperand> threaded_args(const Forwarder& forwarder,
                                      const std::vector<MirOperand>& incoming) {
    const std::vector<ValueId>& params = forwarder.block->params;
    std::vector<MirOperand> args;
    args.reserve(forwarder.jump->args.size());
    for (const MirOperand& arg : forwarder.jump->args) {
        std::optional<std::uint64_t> position;
        if (const std::optional<ValueId> id = arg.value_id()) {
            for (std::uint64_t i = 0; i < params.size() && !position; ++i) {
                if (params[i] == *id) position = i;
            }
        }
        if (position) {
            support::check_index(*position, incoming.size());
            args.push_back(clone_operand(incoming[*position]));
        } else {
            args.push_back(clone_operand(arg));
        }
    }
    return args;
}

}  // namespace

std::uint64_t jump_threading_run(MirFunction& function) {
    std::vector<Forwarder> forwarders;
    for (std::uint64_t id = 0; id < function.blocks.size(); ++id) {
        const std::optional<MirBlock>& block = function.blocks[id];
        if (!block || !block->instructions.empty()) continue;
        const auto* jump = block->terminator.get_if<mir_term::Jump>();
        if (jump == nullptr || jump->target.value == id) continue;
        forwarders.push_back(Forwarder{static_cast<BlockId>(id), &*block, jump, false});
    }
    if (forwarders.empty()) return 0;

    support::HashMap<ValueId, std::uint64_t> owner;  // parameter → index in `forwarders`
    for (std::uint64_t f = 0; f < forwarders.size(); ++f) {
        for (const ValueId param : forwarders[f].block->params) owner.emplace(param, f);
    }
    bool any_left = false;
    if (!owner.empty()) {
        for (std::uint64_t id = 0; id < function.blocks.size(); ++id) {
            const std::optional<MirBlock>& block = function.blocks[id];
            if (!block) continue;
            const auto note = [&](const MirOperand& operand) {
                const std::optional<ValueId> value = operand.value_id();
                if (!value) return;
                const auto it = owner.find(*value);
                if (it != owner.end() && forwarders[it->second].id.value != id) {
                    forwarders[it->second].escaped = true;
                }
            };
            for (const MirInstruction& instruction : block->instructions) {
                for_each_operand(instruction, note);
            }
            for_each_operand(block->terminator, note);
        }
    }
    for (const Forwarder& forwarder : forwarders) any_left = any_left || !forwarder.escaped;
    if (!any_left) return 0;

    const BlockUseMap uses = build_block_use_map(function);
    std::vector<std::vector<Redirection>> redirections(function.blocks.size());
    std::uint64_t count = 0;
    for (const Forwarder& forwarder : forwarders) {
        if (forwarder.escaped) continue;
        const auto incoming = uses.find(forwarder.id);
        if (incoming == uses.end()) continue;
        for (const BlockUse& use : incoming->second) {
            const MirBlock* from = function.block(use.from);
            if (from == nullptr) support::fatal("predecessor exists");
            redirections[use.from.value].push_back(Redirection{
                use.edge, threaded_args(forwarder, edge_args(from->terminator, use.edge)),
                forwarder.jump->target});
            ++count;
        }
    }
    for (std::uint64_t id = 0; id < function.blocks.size(); ++id) {
        for (Redirection& redirection : redirections[id]) {
            redirect_edge(function.blocks[id]->terminator, redirection.edge, redirection.target,
                          std::move(redirection.args));
        }
    }
    return count;
}

}  // namespace tindra
