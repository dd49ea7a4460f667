#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/unary_member.hpp"

namespace tindra {
namespace {

// logf or log: −∞ for ±0.0, NaN below.
struct LogFn {
    static constexpr std::string_view name = "Log";
    static constexpr detail::UnaryDomain domain = detail::UnaryDomain::Floats;
    template <Element T>
    static T apply(T x) {
        return math_log(x);
    }
};

}  // namespace

TINDRA_UNARY_MEMBER(log, LogFn)

}  // namespace tindra
