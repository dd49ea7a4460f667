// The in-place rewrite that const_fold, identity and absorber share: every instruction of every
// live block, in order, is offered to `rewrite`; what it returns takes the instruction's place
// and counts 1.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "tindra/mir/function.hpp"

namespace tindra {

template <typename Rewrite>
std::uint64_t rewrite_instructions(MirFunction& function, Rewrite&& rewrite) {
    std::uint64_t count = 0;
    for (std::optional<MirBlock>& block : function.blocks) {
        if (!block) continue;
        for (MirInstruction& instruction : block->instructions) {
            if (std::optional<MirInstruction> replacement = rewrite(instruction)) {
                instruction = std::move(*replacement);
                ++count;
            }
        }
    }
    return count;
}

// As `rewrite_instructions`, offering only the `Apply` instructions.
template <typename Rewrite>
std::uint64_t rewrite_applications(MirFunction& function, Rewrite&& rewrite) {
    return rewrite_instructions(
        function, [&](const MirInstruction& instruction) -> std::optional<MirInstruction> {
            const auto* apply = instruction.get_if<mir_inst::Apply>();
            if (apply == nullptr) return std::nullopt;
            return rewrite(*apply);
        });
}

}  // namespace tindra
