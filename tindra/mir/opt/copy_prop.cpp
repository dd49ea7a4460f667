// Copy propagation: every use of a `Copy`'s `dst` reads what the copy reads, followed through
// chains of copies, so that the literals `const_fold` made reach the instructions that use them.
// The copies stay; `dead_code` removes them once nothing names their `dst`.
#include <cstdint>
#include <optional>
#include <vector>

#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "tindra/mir/visit.hpp"

namespace tindra {
namespace {

// The replacement map of the function's copies; a later copy of the same `dst` overwrites.
CopyMap record_copies(const MirFunction& function) {
    CopyMap copies;
    for (const std::optional<MirBlock>& block : function.blocks) {
        if (!block) continue;
        for (const MirInstruction& instruction : block->instructions) {
            const auto* copy = instruction.get_if<mir_inst::Copy>();
            if (copy == nullptr) continue;
            if (copy->src.kind() == MirOperandKind::Literal) {
                copies.insert_or_assign(copy->dst, clone_operand(copy->src));
            } else if (const std::optional<ValueId> src = copy->src.value_id()) {
                // A copy across wires (Uniform to Stream, say) is a conversion, not a rename.
                if (function.values.at(copy->dst.value).ty == function.values.at(src->value).ty) {
                    copies.insert_or_assign(copy->dst, MirOperand::value(*src));
                }
            }
        }
    }
    return copies;
}

}  // namespace

CopyMap resolve_copy_chains(const CopyMap& copies) {
    // Each chain is walked at most once: a key's state is known once any chain through it ended.
    enum class State : std::uint8_t { Open, OnPath, Resolved, Endless };
    support::HashMap<ValueId, State> states;
    CopyMap resolved;
    std::vector<ValueId> path;
    for (const auto& [key, first] : copies) {
        if (states[key] != State::Open) continue;
        path.assign(1, key);
        states[key] = State::OnPath;
        const MirOperand* end = &first;
        bool endless = false;
        while (const std::optional<ValueId> id = end->value_id()) {
            const auto next = copies.find(*id);
            if (next == copies.end()) break;
            State& state = states[*id];
            if (state == State::Resolved) {
                end = &resolved.at(*id);
                break;
            }
            if (state != State::Open) {  // back on this path, or into a known cycle
                endless = true;
                break;
            }
            state = State::OnPath;
            path.push_back(*id);
            end = &next->second;
        }
        std::optional<MirOperand> ending;
        if (!endless) ending = clone_operand(*end);
        for (const ValueId id : path) {
            states[id] = ending ? State::Resolved : State::Endless;
            if (ending) resolved.insert_or_assign(id, clone_operand(*ending));
        }
    }
    return resolved;
}

void replace_operand(MirOperand& operand, const CopyMap& resolved, std::uint64_t& count) {
    const std::optional<ValueId> id = operand.value_id();
    if (!id) return;
    const auto it = resolved.find(*id);
    if (it == resolved.end()) return;
    operand = clone_operand(it->second);
    ++count;
}

std::uint64_t copy_prop_run(MirFunction& function) {
    const CopyMap resolved = resolve_copy_chains(record_copies(function));
    if (resolved.empty()) return 0;
    std::uint64_t count = 0;
    const auto replace = [&](MirOperand& operand) { replace_operand(operand, resolved, count); };
    for (std::optional<MirBlock>& block : function.blocks) {
        if (!block) continue;
        for (MirInstruction& instruction : block->instructions) {
            for_each_operand(instruction, replace);
        }
        for_each_operand(block->terminator, replace);
    }
    return count;
}

}  // namespace tindra
