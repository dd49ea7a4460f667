#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/unary_member.hpp"

namespace tindra {
namespace {

// The largest integral value not above x (floorf or floor).
struct FloorFn {
    static constexpr std::string_view name = "Floor";
    static constexpr detail::UnaryDomain domain = detail::UnaryDomain::Floats;
    template <Element T>
    static T apply(T x) {
        return math_floor(x);
    }
};

}  // namespace

TINDRA_UNARY_MEMBER(floor, FloorFn)

}  // namespace tindra
