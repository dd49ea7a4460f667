/*
 * Converts a decibel threshold to a linear amplitude for the detector and computes one block's RMS
 * level in f32.
 */
#include "dravel/analysis/threshold/activity_detector.hpp"

#include <cmath>

#include "support/fatal.hpp"

namespace dravel {

// For example, -60 dB gives 10^-3 = 0.001.
ActivityDetectorChannel::ActivityDetectorChannel(float threshold_db, std::uint64_t hold)
    : threshold_(std::pow(10.0f, threshold_db / 20.0f)), hold_(hold), remaining_(hold) {
    if (hold == 0) support::fatal("hold must be > 0 samples");
}

float block_rms(std::span<const float> samples) {
    float sum = 0.0f;
    for (const float x : samples) sum = sum + x * x;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

}  // namespace dravel
