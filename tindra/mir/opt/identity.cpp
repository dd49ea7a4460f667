// Identity simplification: an application all of whose arguments but one are the identity
// element of their input is the remaining argument, carried to the output's wire.
#include <optional>
#include <utility>

#include "tindra/mir/opt/algebra.hpp"
#include "tindra/mir/opt/rewrite.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "tindra/std/dispatch.hpp"

namespace tindra {
namespace {

// The instruction that gives `dst` the value of `survivor` (of wire `in`) on wire `out`, or none
// when no plain conversion does.
std::optional<MirInstruction> carry(const MirOperand& survivor, const PortType& in,
                                    const PortType& out, ValueId dst) {
    if (in == out) return mir_inst::Copy{clone_operand(survivor), dst};
    if (in.is_structured() || out.is_structured()) return std::nullopt;
    const AtomPortType from = in.as_atom();
    const AtomPortType to = out.as_atom();
    if (from.timing == Timing::Uniform && to.timing == Timing::Stream && from.atom == to.atom) {
        return mir_inst::ToStream{clone_operand(survivor), dst};
    }
    if (from.timing == Timing::Uniform && to.timing == Timing::Uniform && !from.atom.is_vector() &&
        to.atom.is_vector() && to.atom.lane_count() > 1 &&
        from.atom.element() == to.atom.element()) {
        return mir_inst::Splat{clone_operand(survivor), dst, to.atom.lane_count()};
    }
    return std::nullopt;
}

std::optional<MirInstruction> simplify(const mir_inst::Apply& apply,
                                       const AlgebraOptions& options) {
    if (!algebra_applies(apply)) return std::nullopt;
    std::optional<std::uint64_t> survivor;
    for (std::uint64_t i = 0; i < apply.args.size(); ++i) {
        if (matches_element(operator_input_port(apply.op, i).identity_element, options,
                            apply.args[i])) {
            continue;
        }
        if (survivor) return std::nullopt;  // two arguments remain
        survivor = i;
    }
    if (!survivor) return std::nullopt;  // every argument is an identity
    return carry(apply.args[*survivor], operator_input_port(apply.op, *survivor).port,
                 operator_output_port(apply.op, 0), apply.results.front());
}

}  // namespace

std::uint64_t identity_run(MirFunction& function, const AlgebraOptions& options) {
    return rewrite_applications(
        function, [&](const mir_inst::Apply& apply) { return simplify(apply, options); });
}

}  // namespace tindra
