#include "dravel/core/control.hpp"

#include <cmath>

namespace dravel {

namespace {
constexpr float segment_ratio = 0.001f;

// max(v, 0) with NaN giving 0 (fmax returns the number when one argument is NaN).
float non_negative(float v) { return std::fmax(v, 0.0f); }
}  // namespace

EnvelopeSettings envelope_settings_at(const Control& control, std::uint64_t i) {
    const float attack = control.lanes[0].at(i);
    const float decay = control.lanes[1].at(i);
    const float sustain = control.lanes[2].at(i);
    const float release = control.lanes[3].at(i);
    return EnvelopeSettings{
        .attack = non_negative(attack),
        .attack_ratio = segment_ratio,
        .decay = non_negative(decay),
        .decay_ratio = segment_ratio,
        .release = non_negative(release),
        .release_ratio = segment_ratio,
        .sustain = clamp_unit(sustain),
    };
}

}  // namespace dravel
