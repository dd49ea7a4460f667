#include <concepts>

#include "tindra/std/math/sign_bits.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/unary_member.hpp"
#include "tindra/std/math/wrapping.hpp"

namespace tindra {
namespace {

// Floats: the sign bit flipped, no arithmetic (0.0 gives −0.0, a NaN keeps its payload).
// Integers: 0 − x, wrapping (MIN stays MIN).
struct NegateFn {
    static constexpr std::string_view name = "Negate";
    static constexpr detail::UnaryDomain domain = detail::UnaryDomain::Numbers;
    template <Element T>
    static T apply(T x) {
        if constexpr (std::floating_point<T>) {
            return flip_sign_bit(x);
        } else {
            return wrapping_neg(x);
        }
    }
};

}  // namespace

TINDRA_UNARY_MEMBER(negate, NegateFn)

}  // namespace tindra
