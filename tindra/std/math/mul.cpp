#include <concepts>

#include "tindra/std/math/variadic.hpp"
#include "tindra/std/math/wrapping.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

struct MulStep {
    static constexpr std::string_view name = "Mul";

    // The integers keep the low 32 or 64 bits of the product.
    template <Element T>
    static T apply(T acc, T x) {
        if constexpr (std::signed_integral<T>) {
            return wrapping_mul(acc, x);
        } else {
            return acc * x;
        }
    }
    template <Element T>
    static T identity() {
        return T{1};
    }
};

}  // namespace

InputPortType mul_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    PortType port = element_wise_input(fields, index, MulStep::name);
    const PrimitiveType element = fields.output.atom.element();
    // Unit and Bool stop with "PrimitiveType has no multiplicative identity".
    const ScalarValue one = multiplicative_identity(element);
    // x × 0 is NaN for NaN or infinite x, and −0.0 for negative x.
    const bool floats = is_float(element);
    return {std::move(port), AlgebraicElement{one, false, false},
            AlgebraicElement{zero_value(element), floats, floats}};
}

FoldResult mul_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return variadic_try_fold<MulStep>(fields.output, std::move(inputs));
}

void mul_process(const IoView& io) { variadic_fold<MulStep>(io); }

}  // namespace tindra
