#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/unary_member.hpp"

namespace tindra {
namespace {

// The nearest integral value, ties away from zero (roundf or round, not rint): the largest
// F32 below 0.5 gives 0.0, −0.4 gives −0.0.
struct RoundFn {
    static constexpr std::string_view name = "Round";
    static constexpr detail::UnaryDomain domain = detail::UnaryDomain::Floats;
    template <Element T>
    static T apply(T x) {
        return math_round(x);
    }
};

}  // namespace

TINDRA_UNARY_MEMBER(round, RoundFn)

}  // namespace tindra
