#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/unary_member.hpp"

namespace tindra {
namespace {

// The correctly rounded square root: NaN below −0.0, −0.0 for −0.0.
struct SqrtFn {
    static constexpr std::string_view name = "Sqrt";
    static constexpr detail::UnaryDomain domain = detail::UnaryDomain::Floats;
    template <Element T>
    static T apply(T x) {
        return math_sqrt(x);
    }
};

}  // namespace

TINDRA_UNARY_MEMBER(sqrt, SqrtFn)

}  // namespace tindra
