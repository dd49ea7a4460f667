#include "tindra/std/math/arithmetic.hpp"
#include "tindra/std/math/binary.hpp"
#include "tindra/std/math/libm.hpp"

namespace tindra {
namespace {

// atan2f or atan2 of input 0 (the ordinate y) and input 1 (the abscissa x): the angle of the
// point (x, y) in [−π, π].
struct Atan2Step {
    static constexpr std::string_view name = "Atan2";
    static constexpr bool floats_only = true;

    template <std::floating_point T>
    static T apply(T y, T x) {
        return math_atan2(y, x);
    }
};

}  // namespace

InputPortType atan2_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return detail::plain_input(fields, index, Atan2Step::name, 2);
}

FoldResult atan2_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return detail::binary_try_fold<Atan2Step>(fields.output, std::move(inputs));
}

void atan2_process(const IoView& io) { detail::binary_process<Atan2Step>(io); }

}  // namespace tindra
