/*
 * Builds the input facts of `Min` and `Max`: the element-wise port together with an identity and
 * an absorbing element, both taken from the element type's extremes and picked at compile time by
 * IsMin.
 */
#include "tindra/std/math/min_max.hpp"

#include "support/fatal.hpp"
#include "tindra/std/signature.hpp"

namespace tindra::detail {
namespace {

template <bool IsMin>
InputPortType facts(const ElementWiseSignature& fields, std::uint64_t index) {
    using Step = MinMaxStep<IsMin>;
    PortType port = element_wise_input(fields, index, Step::name);
    const PrimitiveType element = fields.output.atom.element();
    return visit_element_type(element, [&](auto type) -> InputPortType {
        using T = typename decltype(type)::type;
        // Unit (void) and Bool have no extremes to use, so they stop here.
        if constexpr (std::is_same_v<T, void> || std::is_same_v<T, bool>) {
            support::fatal(
                "internal error: entered unreachable code: {} only supports "
                "I32/I64/F32/F64",
                Step::name);
        } else {
            const bool floats = std::is_floating_point_v<T>;
            // For Min of I32 the identity is 2147483647 and the absorbing element is −2147483648;
            // for Max the two swap. Only the identity is flagged for floats, since a NaN input is
            // not absorbed by it.
            return {
                std::move(port),
                AlgebraicElement{ScalarValue::of(Step::template extreme<T>(IsMin)), floats, false},
                AlgebraicElement{ScalarValue::of(Step::template extreme<T>(!IsMin)), false, false}};
        }
    });
}

}  // namespace

InputPortType min_max_input_type(const ElementWiseSignature& fields, std::uint64_t index,
                                 bool is_min) {
    // The runtime flag picks one of the two compiled instances.
    return is_min ? facts<true>(fields, index) : facts<false>(fields, index);
}

}  // namespace tindra::detail
