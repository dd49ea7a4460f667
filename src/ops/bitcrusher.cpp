/*
 * Runs the bitcrusher frame by frame. A phase accumulator in the state decides when each channel
 * captures a new held sample. The held sample is rounded to the step derived from the bits input
 * and mixed with the dry input. Phase and held samples persist across blocks, and reset sets the
 * phase to infinity so the next frame captures.
 */
#include "src/ops/bitcrusher.hpp"

#include <cmath>

#include "src/ops/device_frame.hpp"

namespace kalvo::ops {
namespace {

constexpr DeviceTexts bitcrusher_texts{"Bitcrusher processor must have state",
                                       "Could not downcast bitcrusher state",
                                       "Bitcrusher output must be stream-timed"};

// The rounding step of `bits`: 2^(1 − bits), bits neither rounded nor clamped.
float step_of(float bits) { return std::exp2(1.0f - bits); }

}  // namespace

void BitcrusherState::reset() { reset_bitcrusher_state(*this); }

void reset_bitcrusher_state(BitcrusherState& state) {
    state.hold_phase = std::numeric_limits<double>::infinity();
    state.held = {0.0f, 0.0f};
}

float crush(float v, float step) {
    // Example: v = −0.3 and step 0.25 give 1.2, which rounds to 1, so q is 0.25 and the sign makes
    // it −0.25.
    const float q = std::rint(std::fabs(v) / step) * step;
    // A zero step or an extreme bits value makes q NaN or infinite, and then `v` passes through
    // uncrushed.
    return std::isfinite(q) ? std::copysign(q, v) : v;
}

RunResult bitcrusher_process(double rate, const IoView& io, OperatorState* state) {
    BitcrusherState& s =
        checked_state<BitcrusherState>(state, bitcrusher_texts.missing, bitcrusher_texts.foreign);
    const DeviceAudio audio = device_audio(io, bitcrusher_texts);
    const std::uint64_t n = audio.frames;
    const DeviceParam<float> bits = device_param<float>(io, 1, n);
    const DeviceParam<float> hold_rate = device_param<float>(io, 2, n);
    const DeviceParam<float> mix = device_param<float>(io, 3, n);
    // A constant bits input computes exp2 once per block instead of once per frame.
    const float fixed_step = bits.is_constant() ? step_of(bits.constant()) : 0.0f;
    for (std::uint64_t i = 0; i < n; ++i) {
        const float step = bits.is_constant() ? fixed_step : step_of(bits[i]);
        // Per frame the phase grows by the hold rate over the engine rate: 4800 Hz at 48000 adds
        // 0.1, capturing every tenth frame.
        const double inc =
            nan_ignoring_max(static_cast<double>(hold_rate[i]) / rate, 0.0);
        const double h = s.hold_phase + inc;
        const bool capture = h >= 1.0;
        if (capture) {
            // Keeping the fraction carries the overshoot into the next cycle; the infinite phase
            // after reset restarts at 0.
            s.hold_phase = std::isinf(h) ? 0.0 : h - std::trunc(h);
        } else {
            s.hold_phase = h;
        }
        const float m = mix[i];
        for (std::uint16_t c = 0; c < audio.channels; ++c) {
            const float x = audio.in[c][i];
            // Only capture frames replace the held sample; the dry `x` is still taken every frame.
            if (capture) s.held[c] = x;
            // m of 1 gives only the crushed held value, and m of 0 only the dry input.
            audio.out[c][i] = crush(s.held[c], step) * m + x * (1.0f - m);
        }
    }
    return {};
}

}  // namespace kalvo::ops
