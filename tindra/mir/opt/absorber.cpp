// Absorbing-element simplification: an application that receives the absorbing element of one
// of its inputs is that element, as a literal of the output's channel count and timing.
#include <optional>
#include <utility>

#include "tindra/mir/opt/algebra.hpp"
#include "tindra/mir/opt/rewrite.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "tindra/std/dispatch.hpp"

namespace tindra {
namespace {

std::optional<MirInstruction> absorb(const mir_inst::Apply& apply, const AlgebraOptions& options) {
    if (!algebra_applies(apply)) return std::nullopt;
    for (std::uint64_t i = 0; i < apply.args.size(); ++i) {
        const std::optional<AlgebraicElement> element =
            operator_input_port(apply.op, i).absorbing_element;
        if (!matches_element(element, options, apply.args[i])) continue;
        // Only the first absorbed input counts: when the output cannot hold it as a literal,
        // the application stays.
        const PortType out = operator_output_port(apply.op, 0);
        if (out.is_structured() || out.timing() == Timing::Event) return std::nullopt;
        const AtomPortType atom = out.as_atom();
        if (atom.atom.element() != element->value.element_type()) return std::nullopt;
        ElementVec value =
            element_vec_from_scalar(element->value).broadcast(atom.atom.lane_count());
        return mir_inst::Copy{mir_operand::Literal{std::move(value), atom.timing},
                              apply.results.front()};
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t absorber_run(MirFunction& function, const AlgebraOptions& options) {
    return rewrite_applications(
        function, [&](const mir_inst::Apply& apply) { return absorb(apply, options); });
}

}  // namespace tindra
