#include "tindra/std/math/arithmetic.hpp"
#include "tindra/std/math/binary.hpp"
#include "tindra/std/math/libm.hpp"

namespace tindra {
namespace {

// powf or pow of input 0 (the base) and input 1 (the exponent).
struct PowStep {
    static constexpr std::string_view name = "Pow";
    static constexpr bool floats_only = true;
    // A block of one exponent (a live parameter converted into its units) takes one call.
    static constexpr bool once_for_repeats = true;

    template <std::floating_point T>
    static T apply(T base, T exponent) {
        return math_pow(base, exponent);
    }
};

}  // namespace

// 1 raised to any exponent is 1 (NaN included), and a raised to 1 is a, but for the bits of a
// NaN: the math library may give another NaN (powf of the negative default NaN gives the positive
// one), so that law holds only where NaN bits may change. Declared for every element type the
// operator can be asked about, the integers too.
InputPortType pow_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    detail::check_arity(PowStep::name, index, 2);
    const ScalarValue one = multiplicative_identity(fields.output.atom.element());
    InputPortType port{detail::stored_input(fields, index), std::nullopt, std::nullopt};
    if (index == 0) {
        port.absorbing_element = detail::fact(one);
    } else {
        port.identity_element = AlgebraicElement{one, /*nan_sensitive=*/true, false};
    }
    return port;
}

FoldResult pow_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return detail::binary_try_fold<PowStep>(fields.output, std::move(inputs));
}

void pow_process(const IoView& io) { detail::binary_process<PowStep>(io); }

}  // namespace tindra
