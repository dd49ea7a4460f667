/*
 * Implements the tremolo device processor. Each channel's gain comes from a raised-cosine LFO, and
 * the LFO phase is stepped from the position input at a rate clamped between 0.1 Hz and 20 Hz.
 * When both depth and rate are block constants, they are clamped once per channel; otherwise each
 * frame clamps its own value.
 */
#include "src/ops/tremolo.hpp"

#include <cmath>

#include "src/ops/device_frame.hpp"

namespace kalvo::ops {
namespace {

constexpr DeviceTexts tremolo_texts{"Tremolo processor must have state",
                                    "Could not downcast tremolo state",
                                    "Tremolo output must be stream-timed"};

}  // namespace

// The operator reset and the free function share one body.
void TremoloState::reset() { reset_tremolo_state(*this); }

void reset_tremolo_state(TremoloState& state) {
    for (LfoPhase& phase : state.phases) {
        phase.synced = 0;
        phase.phase = 0.0;
    }
}

// Worked values: phase 0 gives g = 1, so the gain is 1 at any depth. Phase 0.5 gives g = 0, so the
// gain is 1 - depth; with depth 0.5 that is 0.5.
float tremolo_gain(double phase, float depth) {
    const float g = static_cast<float>((std::cos(lfo_two_pi * phase) + 1.0) * 0.5);
    return g * depth + (1.0f - depth);
}

RunResult tremolo_process(float rate, const IoView& io, OperatorState* state) {
    TremoloState& s =
        checked_state<TremoloState>(state, tremolo_texts.missing, tremolo_texts.foreign);
    const DeviceAudio audio = device_audio(io, tremolo_texts);
    const std::uint64_t n = audio.frames;
    const DeviceParam<float> depth = device_param<float>(io, 1, n);
    const DeviceParam<float> rate_hz = device_param<float>(io, 2, n);
    const DeviceParam<double> positions = device_param<double>(io, 3, n);
    // The increment is cycles per frame. For example, 5 Hz at a rate of 48000 gives about 1.04e-4.
    const auto inc_at = [&](std::uint64_t i) {
        return static_cast<double>(clamp_keeping_nan(rate_hz[i], 0.1f, 20.0f)) /
               static_cast<double>(rate);
    };
    for (std::uint16_t c = 0; c < audio.channels; ++c) {
        LfoPhase& lfo = s.phases[c];
        const Samples in = audio.in[c];
        const tindra::ChannelMut<float>& out = audio.out[c];
        // With both parameters constant, the clamp and the increment are computed once per channel
        // instead of once per frame.
        if (depth.is_constant() && rate_hz.is_constant()) {
            const float d = clamp_keeping_nan(depth.constant(), 0.0f, 1.0f);
            // A constant rate has the same value at every frame, so reading frame 0 is enough.
            const double inc = inc_at(0);
            for (std::uint64_t i = 0; i < n; ++i) {
                out[i] = tremolo_gain(lfo.step(positions[i], inc), d) * in[i];
            }
            continue;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            const float d = clamp_keeping_nan(depth[i], 0.0f, 1.0f);
            out[i] = tremolo_gain(lfo.step(positions[i], inc_at(i)), d) * in[i];
        }
    }
    return {};
}

}  // namespace kalvo::ops
