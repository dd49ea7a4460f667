#include "tindra/std/math/arithmetic.hpp"
#include "tindra/std/math/binary.hpp"
#include "tindra/std/math/division.hpp"

namespace tindra {

// a ÷ 1 = a. For the integers 0 absorbs on both sides: 0 ÷ b = 0, and a ÷ 0 = 0 by rule; the
// floats have no absorbing element (0 ÷ 0 is NaN, a ÷ 0 an infinity).
InputPortType div_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    using Step = detail::DivStep;
    detail::check_arity(Step::name, index, 2);
    const PrimitiveType element = fields.output.atom.element();
    const ScalarValue one = multiplicative_identity(element);
    InputPortType port{detail::stored_input(fields, index), std::nullopt, std::nullopt};
    if (index == 1) port.identity_element = detail::fact(one);
    if (element == PrimitiveType::I32 || element == PrimitiveType::I64) {
        port.absorbing_element = detail::fact(zero_value(element));
    }
    return port;
}

FoldResult div_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return detail::binary_try_fold<detail::DivStep>(fields.output, std::move(inputs));
}

void div_process(const IoView& io) { detail::binary_process<detail::DivStep>(io); }

}  // namespace tindra
