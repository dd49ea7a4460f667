#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/unary_member.hpp"

namespace tindra {
namespace {

// The integral part, toward zero (truncf or trunc).
struct TruncFn {
    static constexpr std::string_view name = "Trunc";
    static constexpr detail::UnaryDomain domain = detail::UnaryDomain::Floats;
    template <Element T>
    static T apply(T x) {
        return math_trunc(x);
    }
};

}  // namespace

TINDRA_UNARY_MEMBER(trunc, TruncFn)

}  // namespace tindra
