// Dead code: instructions whose defined values nothing names and whose only effect is to define
// them. The used values are taken once per run, so an instruction that only a removed one used
// goes in the next run.
#include <algorithm>
#include <optional>

#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "tindra/mir/visit.hpp"

namespace tindra {
namespace {

bool removable(const MirInstruction& instruction, const support::HashSet<ValueId>& used) {
    switch (instruction.kind()) {
        case MirInstructionKind::Copy:
        case MirInstructionKind::ToStream:
        case MirInstructionKind::Splat:
        case MirInstructionKind::ReduceFirst:
        case MirInstructionKind::ReduceLast:
        case MirInstructionKind::ReduceAt:
        case MirInstructionKind::FindFirst:
        case MirInstructionKind::Cast:
        case MirInstructionKind::Load: {
            bool dead = true;
            for_each_defined_value(instruction, [&](ValueId id) { dead = !used.contains(id); });
            return dead;
        }
        case MirInstructionKind::Apply: {
            // Foldable operators only compute their results (Latch, Position and TimelineClock
            // keep state, but only for their results); the others may act on their own.
            const auto& apply = *instruction.get_if<mir_inst::Apply>();
            return is_foldable(apply.op) && std::ranges::none_of(apply.results, [&](ValueId id) {
                       return used.contains(id);
                   });
        }
        case MirInstructionKind::Call:
        case MirInstructionKind::EmitEvent:
        case MirInstructionKind::Store:
        case MirInstructionKind::ResetState: return false;
    }
    return false;
}

}  // namespace

std::uint64_t dead_code_run(MirFunction& function) {
    const support::HashSet<ValueId> used = collect_used_values(function);
    std::uint64_t count = 0;
    for (std::optional<MirBlock>& block : function.blocks) {
        if (!block) continue;
        count += std::erase_if(block->instructions, [&](const MirInstruction& instruction) {
            return removable(instruction, used);
        });
    }
    return count;
}

}  // namespace tindra
