/*
 * Add combines any number of inputs element by element from a zero start: signed integers by
 * wrapping addition, other element types by `+`. Each input port carries the output element's zero
 * as its identity fact, and the constant fold and the kernel both run `AddStep` through the
 * variadic helpers.
 */
#include <concepts>

#include "tindra/std/math/variadic.hpp"
#include "tindra/std/math/wrapping.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

struct AddStep {
    static constexpr std::string_view name = "Add";

    template <Element T>
    static T apply(T acc, T x) {
        // Plain `+` overflowing a signed integer is undefined in C++, hence the wrapping call.
        if constexpr (std::signed_integral<T>) {
            return wrapping_add(acc, x);
        } else {
            return acc + x;
        }
    }
    // +0.0 for the floats, all bits clear.
    template <Element T>
    static T identity() {
        return T{};
    }
};

}  // namespace

InputPortType add_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    PortType port = element_wise_input(fields, index, AddStep::name);
    const PrimitiveType element = fields.output.atom.element();
    return {std::move(port), AlgebraicElement{zero_value(element), false, is_float(element)},
            std::nullopt};
}

FoldResult add_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return variadic_try_fold<AddStep>(fields.output, std::move(inputs));
}

void add_process(const IoView& io) { variadic_fold<AddStep>(io); }

}  // namespace tindra
