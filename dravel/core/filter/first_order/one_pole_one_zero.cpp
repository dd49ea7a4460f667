/*
 * Builds DC-blocking coefficients from a normalised cutoff, checking the cutoff first and then the
 * pole it yields.
 */
#include "dravel/core/filter/first_order/one_pole_one_zero.hpp"

#include <cmath>

#include "support/fatal.hpp"

namespace dravel {

namespace {
constexpr double two_pi = 6.283185307179586;
}

OnePoleOneZero OnePoleOneZero::dc_blocker(double cutoff) {
    if (!(cutoff > 0.0 && cutoff < 0.5)) support::fatal("Normalized cutoff must be in (0, 0.5)");
    const double p = std::exp(-two_pi * cutoff);
    // Tiny positive cutoffs pass the first check but round exp to exactly 1.
    if (!(p >= 0.0 && p < 1.0)) support::fatal("DC blocker pole must be in [0, 1)");
    const double b0 = (1.0 + p) * 0.5;
    return OnePoleOneZero{.x1 = 0.0, .y1 = 0.0, .b0 = b0, .b1 = -b0, .a1 = p};
}

}  // namespace dravel
