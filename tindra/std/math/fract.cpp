#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/unary_member.hpp"

namespace tindra {
namespace {

// x − trunc(x), one exact subtraction in the element's precision: the part after the point
// with the sign of x, +0.0 for every integral x (−0.0 and negative integers too), NaN for ±∞.
struct FractFn {
    static constexpr std::string_view name = "Fract";
    static constexpr detail::UnaryDomain domain = detail::UnaryDomain::Floats;
    template <Element T>
    static T apply(T x) {
        return x - math_trunc(x);
    }
};

}  // namespace

TINDRA_UNARY_MEMBER(fract, FractFn)

}  // namespace tindra
