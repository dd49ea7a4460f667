// Constant folding: instructions whose inputs are literals become `Copy`s of the computed
// literal, in place (same position, same `dst`). Nothing is removed here; what the folded
// instructions no longer need is left to `dead_code`.
#include <optional>
#include <utility>
#include <vector>

#include "support/fatal.hpp"
#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/rewrite.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "tindra/std/dispatch.hpp"

namespace tindra {
namespace {

// The folded instruction keeps the original dst, so every user of that value now reads a Copy of a
// literal with the given timing.
MirInstruction literal_copy(ElementVec value, Timing timing, ValueId dst) {
    return mir_inst::Copy{mir_operand::Literal{std::move(value), timing}, dst};
}

const mir_operand::Literal* literal_of(const MirOperand& operand) {
    return operand.get_if<mir_operand::Literal>();
}

// The folded application, or none when one of the conditions fails (tested in this order).
std::optional<MirInstruction> fold_apply(const mir_inst::Apply& apply) {
    if (!is_foldable(apply.op)) return std::nullopt;
    const PortType out = operator_output_port(apply.op, 0);
    // Only a plain atom output that is not Event-timed is folded; as_atom below relies on the port
    // not being structured.
    if (out.is_structured() || out.timing() == Timing::Event) return std::nullopt;
    // One Copy defines only one dst, so applications with zero or several results stay.
    if (apply.results.size() != 1) return std::nullopt;
    std::vector<ElementVec> inputs;
    inputs.reserve(apply.args.size());
    // Every argument must be a literal; a single non-literal argument leaves the whole application
    // unfolded.
    for (const MirOperand& arg : apply.args) {
        const mir_operand::Literal* literal = literal_of(arg);
        if (literal == nullptr) return std::nullopt;
        // The literal is cloned because the application is read through a const reference and
        // stays in place if folding fails.
        inputs.push_back(element_vec_clone(literal->value));
    }
    FoldResult folded = operator_try_fold(apply.op, std::move(inputs));
    // try_fold may decline or produce several outputs, and either leaves the application as it is.
    if (!folded || folded->size() != 1) return std::nullopt;
    ElementVec value = std::move(folded->front());
    const AtomPortType atom = out.as_atom();
    const std::uint64_t channels = atom.atom.lane_count();
    // A fold must produce exactly one element per lane of the output atom, for example 4 values
    // for a 4-lane output. Any other length is a fatal internal error, not a skipped fold.
    if (value.length() != channels) {
        support::fatal(
            "Operator::try_fold must return the declared output channel count, got {} for a "
            "{}-channel output",
            value.length(), channels);
    }
    // The literal takes the output port's timing, not the timings of the inputs.
    return literal_copy(std::move(value), atom.timing, apply.results.front());
}

std::optional<MirInstruction> fold_instruction(const MirInstruction& instruction) {
    if (const auto* splat = instruction.get_if<mir_inst::Splat>()) {
        const mir_operand::Literal* literal = literal_of(splat->src);
        // Only a one-element literal is splatted, and the result is Uniform whatever the source
        // literal's timing.
        if (literal == nullptr || literal->value.length() != 1) return std::nullopt;
        return literal_copy(literal->value.broadcast(splat->channels), Timing::Uniform, splat->dst);
    }
    if (const auto* to_stream = instruction.get_if<mir_inst::ToStream>()) {
        const mir_operand::Literal* literal = literal_of(to_stream->src);
        if (literal == nullptr) return std::nullopt;
        // ToStream keeps the elements and only changes the timing to Stream.
        return literal_copy(element_vec_clone(literal->value), Timing::Stream, to_stream->dst);
    }
    if (const auto* cast = instruction.get_if<mir_inst::Cast>()) {
        const mir_operand::Literal* literal = literal_of(cast->src);
        if (literal == nullptr) return std::nullopt;
        std::optional<ElementVec> value = element_vec_cast(literal->value, cast->to.element());
        // A cast that element_vec_cast cannot perform is left in place; a successful one keeps the
        // source literal's timing.
        if (!value) return std::nullopt;
        return literal_copy(std::move(*value), literal->timing, cast->dst);
    }
    if (const auto* apply = instruction.get_if<mir_inst::Apply>()) return fold_apply(*apply);
    return std::nullopt;
}

}  // namespace

std::uint64_t const_fold_run(MirFunction& function) {
    return rewrite_instructions(function, fold_instruction);
}

}  // namespace tindra
