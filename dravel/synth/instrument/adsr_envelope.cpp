/*
 * Turns segment times and ratios into the coefficient and base of each segment's step, level ←
 * level × coef + base.
 */
#include "dravel/synth/instrument/adsr_envelope.hpp"

#include <cmath>

namespace dravel {

float adsr_coefficient(float time, float ratio, float rate) {
    const float r = std::fmax(ratio, 0x1p-126f);
    const float samples = time * rate;
    // The test is negated so that a NaN product also yields 0.
    if (!(samples > 0.0f)) return 0.0f;
    return std::exp(-std::log((1.0f + r) / r) / samples);
}

void AdsrEnvelope::apply(const EnvelopeSettings& s) {
    attack_coef = adsr_coefficient(s.attack, s.attack_ratio, rate);
    // The base is the segment's target times 1 − coef; attack aims at 1 + ratio.
    attack_base = (1.0f + s.attack_ratio) * (1.0f - attack_coef);
    decay_coef = adsr_coefficient(s.decay, s.decay_ratio, rate);
    decay_base = (s.sustain - s.decay_ratio) * (1.0f - decay_coef);
    sustain = s.sustain;
    release_coef = adsr_coefficient(s.release, s.release_ratio, rate);
    release_base = -s.release_ratio * (1.0f - release_coef);
}

}  // namespace dravel
