/*
 * Sub subtracts input 1 from input 0, element by element, for integers and floats. SubStep
 * supplies the per-element step that binary_try_fold and binary_process share, so folded constants
 * and kernel results come from the same apply.
 */
#include <concepts>

#include "tindra/std/math/arithmetic.hpp"
#include "tindra/std/math/binary.hpp"
#include "tindra/std/math/wrapping.hpp"

namespace tindra {
namespace {

struct SubStep {
    static constexpr std::string_view name = "Sub";
    static constexpr bool floats_only = false;

    // The integers wrap around: MIN − 1 is MAX.
    template <Element T>
    static T apply(T a, T b) {
        if constexpr (std::signed_integral<T>) {
            return wrapping_sub(a, b);
        } else {
            return a - b;
        }
    }
};

}  // namespace

// a − 0 = a; nothing absorbs.
InputPortType sub_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    InputPortType port = detail::plain_input(fields, index, SubStep::name, 2);
    // Only input 1 gets the identity: 0 − b is −b, not b, so a zero on input 0 carries no fact.
    if (index == 1) port.identity_element = detail::fact(zero_value(fields.output.atom.element()));
    return port;
}

FoldResult sub_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return detail::binary_try_fold<SubStep>(fields.output, std::move(inputs));
}

void sub_process(const IoView& io) { detail::binary_process<SubStep>(io); }

}  // namespace tindra
