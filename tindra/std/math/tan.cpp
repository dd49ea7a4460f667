#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/turns.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/unary_member.hpp"

namespace tindra {
namespace {

// tanf or tan of x turns: the product with the rounded 2π goes to the library (Tan of 0.25 meets
// no exact pole).
struct TanFn {
    static constexpr std::string_view name = "Tan";
    static constexpr detail::UnaryDomain domain = detail::UnaryDomain::Floats;
    template <Element T>
    static T apply(T x) {
        return math_tan(turns_to_radians(x));
    }
};

}  // namespace

TINDRA_UNARY_MEMBER(tan, TanFn)

}  // namespace tindra
