/*
 * Implements the gate and the argument test that the identity and absorber passes share:
 * algebra_applies filters applications by operator kind and arity, and matches_element decides
 * whether one argument is a literal that splats to an input's algebraic element under the given
 * permissions.
 */
#include "tindra/mir/opt/algebra.hpp"

#include <cmath>

#include "tindra/mir/opt/shared.hpp"
#include "tindra/std/dispatch.hpp"

namespace tindra {
namespace {

// Only floating-point alternatives can be NaN; every other alternative gives false.
bool is_nan(const ScalarValue& value) {
    return value.visit([](auto v) {
        if constexpr (std::is_floating_point_v<decltype(v)>) {
            return std::isnan(v);
        } else {
            return false;
        }
    });
}

}  // namespace

bool algebra_applies(const mir_inst::Apply& apply) {
    if (!is_foldable(apply.op)) return false;
    switch (apply.op.index()) {
        case OperatorIndex::Latch:
        case OperatorIndex::Position:
        case OperatorIndex::TimelineClock: return false;
        default: break;
    }
    const std::uint64_t inputs = operator_input_count(apply.op);
    return inputs == apply.args.size() && operator_output_count(apply.op) == 1 &&
           apply.results.size() == 1 && inputs >= 2;
}

bool matches_element(const std::optional<AlgebraicElement>& element, const AlgebraOptions& options,
                     const MirOperand& arg) {
    if (!element) return false;
    if (element->nan_sensitive && !options.allow_nan_unsafe) return false;
    if (element->signed_zero_sensitive && !options.allow_signed_zero_unsafe) return false;
    // A NaN element is refused whatever the options allow, before the argument is even looked at.
    if (is_nan(element->value)) return false;
    const auto* literal = arg.get_if<mir_operand::Literal>();
    if (literal == nullptr) return false;
    const std::optional<ScalarValue> splat = element_vec_splat_value(literal->value);
    // Same element type and bits: −0.0 is not 0.0, Bools by truth, Unit always.
    return splat && *splat == element->value;
}

}  // namespace tindra
