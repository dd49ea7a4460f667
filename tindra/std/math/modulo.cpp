#include "tindra/std/math/arithmetic.hpp"
#include "tindra/std/math/binary.hpp"
#include "tindra/std/math/division.hpp"

namespace tindra {
namespace detail {

// For the integers x rem 0 (and x modulo 0) is x and 0 rem d is 0 for every d: 0 is the
// divisor's identity and absorbs as the dividend. The floats declare nothing: x rem 0.0 is NaN.
InputPortType remainder_family_input(const ElementWiseSignature& fields, std::uint64_t index,
                                     std::string_view name) {
    InputPortType port = plain_input(fields, index, name, 2);
    const PrimitiveType element = fields.output.atom.element();
    if (element == PrimitiveType::I32 || element == PrimitiveType::I64) {
        AlgebraicElement zero = fact(zero_value(element));
        if (index == 0) {
            port.absorbing_element = zero;
        } else {
            port.identity_element = zero;
        }
    }
    return port;
}

}  // namespace detail

InputPortType modulo_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return detail::remainder_family_input(fields, index, detail::ModuloStep::name);
}

FoldResult modulo_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return detail::binary_try_fold<detail::ModuloStep>(fields.output, std::move(inputs));
}

void modulo_process(const IoView& io) { detail::binary_process<detail::ModuloStep>(io); }

}  // namespace tindra
