#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/unary_member.hpp"

namespace tindra {
namespace {

// The smallest integral value not below x (ceilf or ceil); −0.5 gives −0.0.
struct CeilFn {
    static constexpr std::string_view name = "Ceil";
    static constexpr detail::UnaryDomain domain = detail::UnaryDomain::Floats;
    template <Element T>
    static T apply(T x) {
        return math_ceil(x);
    }
};

}  // namespace

TINDRA_UNARY_MEMBER(ceil, CeilFn)

}  // namespace tindra
