#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/turns.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/unary_member.hpp"

namespace tindra {
namespace {

// cosf or cos of x turns: the product with the rounded 2π goes to the library (Cos of 0.5 is −1).
struct CosFn {
    static constexpr std::string_view name = "Cos";
    static constexpr detail::UnaryDomain domain = detail::UnaryDomain::Floats;
    template <Element T>
    static T apply(T x) {
        return math_cos(turns_to_radians(x));
    }
};

}  // namespace

TINDRA_UNARY_MEMBER(cos, CosFn)

}  // namespace tindra
