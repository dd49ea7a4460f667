#include "dravel/core/filter/first_order/one_pole.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "support/fatal.hpp"

namespace dravel {

namespace {
// The distance left after the settling time: three units in the last place above 0.1f.
const float settled_fraction = std::bit_cast<float>(std::uint32_t{0x3DCCCCD0});
}  // namespace

OnePole OnePole::from_settling_time(float t_ms, float rate) {
    const float n = t_ms * rate * 0.001f;  // the settling time in frames
    if (!(n > 0.0f)) support::fatal("Settling time must be > 0");
    const float p = std::pow(settled_fraction, 1.0f / n);
    if (!(std::fabs(p) < 1.0f)) support::fatal("Pole must be strictly inside the unit circle");
    return OnePole{.y = 0.0f, .b0 = 1.0f - p, .p = p};
}

}  // namespace dravel
