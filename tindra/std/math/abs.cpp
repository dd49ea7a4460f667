#include "tindra/std/math/sign_bits.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/unary_member.hpp"

namespace tindra {
namespace {

// Floats: the sign bit cleared (−0.0 gives +0.0, a NaN keeps its payload). Integers: the
// two's-complement absolute value, wrapping (MIN stays MIN).
struct AbsFn {
    static constexpr std::string_view name = "Abs";
    static constexpr detail::UnaryDomain domain = detail::UnaryDomain::Numbers;
    template <Element T>
    static T apply(T x) {
        return absolute(x);
    }
};

}  // namespace

TINDRA_UNARY_MEMBER(abs, AbsFn)

}  // namespace tindra
