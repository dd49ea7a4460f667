// Control values: four lanes that change per frame or stay constant for a block, and the
// envelope settings that one frame of such a bundle gives.
//
// A `Control` borrows its per-frame values and lives for one call on the thread that built it.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "support/fatal.hpp"

namespace dravel {

// One lane: per-frame values (a pointer and their count) or, with a null pointer, a constant
// held inline.
struct ControlLane {
    const float* values = nullptr;
    std::uint64_t count = 0;
    float constant = 0.0f;

    static ControlLane per_frame(std::span<const float> values) {
        return {values.data(), values.size(), 0.0f};
    }
    static ControlLane constant_value(float value) { return {nullptr, 0, value}; }

    bool is_constant() const { return values == nullptr; }

    // The value at frame i; stops when a per-frame lane has no value i.
    float at(std::uint64_t i) const {
        if (is_constant()) return constant;
        support::check_index(i, count);
        return values[i];
    }
};

// clamp(v, 0, 1) that keeps NaN: both comparisons fail for it.
inline float clamp_unit(float v) {
    if (v < 0.0f) return 0.0f;
    if (v > 1.0f) return 1.0f;
    return v;
}

// No per-frame lane limits the block.
inline constexpr std::uint64_t any_frame_count = std::numeric_limits<std::uint64_t>::max();

struct Control {
    std::array<ControlLane, 4> lanes;

    // The most frames this control can serve in one block: the smallest count among its
    // per-frame lanes, or any_frame_count when every lane is constant.
    std::uint64_t max_frames() const {
        std::uint64_t frames = any_frame_count;
        for (const ControlLane& lane : lanes)
            if (!lane.is_constant() && lane.count < frames) frames = lane.count;
        return frames;
    }
};

// What one frame gives an attack-decay-sustain-release envelope. Times are in seconds; each
// ratio is the overshoot target of its exponential segment.
struct EnvelopeSettings {
    float attack = 0.0f;
    float attack_ratio = 0.0f;
    float decay = 0.0f;
    float decay_ratio = 0.0f;
    float release = 0.0f;
    float release_ratio = 0.0f;
    float sustain = 0.0f;

    bool operator==(const EnvelopeSettings&) const = default;
};

// The settings at frame i of a control whose lanes are attack, decay, sustain and release.
// Times below 0 and NaN times become 0; sustain is clamped to 0..1 (a NaN sustain stays NaN);
// every ratio is 0.001.
EnvelopeSettings envelope_settings_at(const Control& control, std::uint64_t i);

}  // namespace dravel
