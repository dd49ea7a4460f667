/*
 * Gives `ExpFn` to TINDRA_UNARY_MEMBER as `exp`: a float-only element step whose value is
 * math_exp, the library's expf or exp.
 */
#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/unary_member.hpp"

namespace tindra {
namespace {

// expf or exp.
struct ExpFn {
    static constexpr std::string_view name = "Exp";
    static constexpr detail::UnaryDomain domain = detail::UnaryDomain::Floats;
    template <Element T>
    static T apply(T x) {
        return math_exp(x);
    }
};

}  // namespace

TINDRA_UNARY_MEMBER(exp, ExpFn)

}  // namespace tindra
