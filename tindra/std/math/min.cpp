/*
 * Hooks of `Min`: its input facts come from min_max_input_type with is_min true, and folding and
 * processing run the variadic loops with MinMaxStep<true>, which keeps the smaller element.
 */
#include "tindra/std/math/min_max.hpp"
#include "tindra/std/math/variadic.hpp"

namespace tindra {

using MinStep = detail::MinMaxStep<true>;

InputPortType min_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return detail::min_max_input_type(fields, index, true);
}

FoldResult min_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return variadic_try_fold<MinStep>(fields.output, std::move(inputs));
}

void min_process(const IoView& io) { variadic_fold<MinStep>(io); }

}  // namespace tindra
