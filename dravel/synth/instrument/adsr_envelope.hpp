// The exponential attack-decay-sustain-release envelope that every voice of a `Poly` carries.
//
// Each segment moves the level towards a target that overshoots its end by the segment's ratio
// (level ← level × coef + base) and ends when the level passes the end. Everything is f32.
#pragma once

#include <cstdint>

#include "dravel/core/control.hpp"

namespace dravel {

enum class AdsrStage : std::uint8_t { idle = 0, attack = 1, decay = 2, sustain = 3, release = 4 };

struct AdsrEnvelope {
    float rate = 0.0f;  // the sample rate
    float attack_base = 0.0f;
    float attack_coef = 0.0f;
    float decay_base = 0.0f;
    float decay_coef = 0.0f;
    float sustain = 0.0f;
    float release_base = 0.0f;
    float release_coef = 0.0f;
    float level = 0.0f;  // the current output
    AdsrStage stage = AdsrStage::idle;

    // An idle envelope at level 0; its segments are unset until `apply`.
    explicit AdsrEnvelope(float sample_rate) : rate(sample_rate) {}
    AdsrEnvelope(float sample_rate, const EnvelopeSettings& settings) : rate(sample_rate) {
        apply(settings);
    }

    // Sets the segments from `settings` at this envelope's rate; level and stage stay.
    void apply(const EnvelopeSettings& settings);

    // Idle at level 0.
    void reset() {
        stage = AdsrStage::idle;
        level = 0.0f;
    }

    // Advances one sample and returns the new level.
    float tick() {
        switch (stage) {
            case AdsrStage::attack:
                level = level * attack_coef + attack_base;
                if (level >= 1.0f) {
                    level = 1.0f;
                    stage = AdsrStage::decay;
                }
                break;
            case AdsrStage::decay:
                level = level * decay_coef + decay_base;
                if (level <= sustain) {
                    level = sustain;
                    stage = AdsrStage::sustain;
                }
                break;
            case AdsrStage::release:
                level = level * release_coef + release_base;
                if (level <= 0.0f) {
                    level = 0.0f;
                    stage = AdsrStage::idle;
                }
                break;
            case AdsrStage::sustain:
            case AdsrStage::idle: break;
        }
        return level;
    }
};

// The per-sample coefficient of a segment of `time` seconds at `rate` whose target overshoots
// its end by `ratio`: exp(−ln((1 + r) / r) / (time × rate)) with r = max(ratio, 2^−126), or 0
// (the segment ends on its first tick) unless time × rate > 0.
float adsr_coefficient(float time, float ratio, float rate);

}  // namespace dravel
