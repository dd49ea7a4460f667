/*
 * Hooks of `Max`: its input facts come from min_max_input_type with is_min false, and folding and
 * processing run the variadic loops with MinMaxStep<false>, which keeps the larger element.
 */
#include "tindra/std/math/min_max.hpp"
#include "tindra/std/math/variadic.hpp"

namespace tindra {

using MaxStep = detail::MinMaxStep<false>;

InputPortType max_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return detail::min_max_input_type(fields, index, false);
}

FoldResult max_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return variadic_try_fold<MaxStep>(fields.output, std::move(inputs));
}

void max_process(const IoView& io) { variadic_fold<MaxStep>(io); }

}  // namespace tindra
