// Branch folding: a `Branch` that can only go one way becomes a `Jump`. The edge given up is
// left to `dead_param_elim` and `remove_unreachable_blocks`.
#include <optional>
#include <utility>

#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/shared.hpp"

namespace tindra {
namespace {

// The condition's value when it is a one-element Bool literal of any timing.
std::optional<bool> known_condition(const MirOperand& condition) {
    const auto* literal = condition.get_if<mir_operand::Literal>();
    if (literal == nullptr || literal->value.element_type() != PrimitiveType::Bool ||
        literal->value.length() != 1) {
        return std::nullopt;
    }
    return literal->value.values<bool>()[0];
}

std::optional<Terminator> fold(mir_term::Branch& branch) {
    if (const std::optional<bool> taken = known_condition(branch.condition)) {
        if (*taken) return mir_term::Jump{branch.then_target, std::move(branch.then_args)};
        return mir_term::Jump{branch.else_target, std::move(branch.else_args)};
    }
    // Both edges alike: arguments compare by bits and timing, so [0.0] and [-0.0] stay apart.
    if (branch.then_target == branch.else_target &&
        operands_eq(branch.then_args, branch.else_args)) {
        return mir_term::Jump{branch.then_target, std::move(branch.then_args)};
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t branch_fold_run(MirFunction& function) {
    std::uint64_t count = 0;
    for (std::optional<MirBlock>& block : function.blocks) {
        if (!block) continue;
        auto* branch = block->terminator.get_if<mir_term::Branch>();
        if (branch == nullptr) continue;
        if (std::optional<Terminator> jump = fold(*branch)) {
            block->terminator = std::move(*jump);
            ++count;
        }
    }
    return count;
}

}  // namespace tindra
