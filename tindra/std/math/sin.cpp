#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/turns.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/unary_member.hpp"

namespace tindra {
namespace {

// sinf or sin of x turns: the product with the rounded 2π goes to the library (Sin of 0.25 is 1).
struct SinFn {
    static constexpr std::string_view name = "Sin";
    static constexpr detail::UnaryDomain domain = detail::UnaryDomain::Floats;
    template <Element T>
    static T apply(T x) {
        return math_sin(turns_to_radians(x));
    }
};

}  // namespace

TINDRA_UNARY_MEMBER(sin, SinFn)

}  // namespace tindra
