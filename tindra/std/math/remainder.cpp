/*
 * Remainder operator: ports come from remainder_family_input, shared with Modulo, so integer zero
 * is the divisor's identity and absorbs as the dividend; the fold and the kernel both run
 * RemainderStep.
 */
#include "tindra/std/math/arithmetic.hpp"
#include "tindra/std/math/binary.hpp"
#include "tindra/std/math/division.hpp"

namespace tindra {

InputPortType remainder_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return detail::remainder_family_input(fields, index, detail::RemainderStep::name);
}

FoldResult remainder_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return detail::binary_try_fold<detail::RemainderStep>(fields.output, std::move(inputs));
}

void remainder_process(const IoView& io) { detail::binary_process<detail::RemainderStep>(io); }

}  // namespace tindra
