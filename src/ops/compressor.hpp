// The run of `Compressor` (operator and processor 46): a feed-forward peak compressor with a soft
// knee, in decibels, whose gain reduction is smoothed with separate attack and release poles and
// followed by a makeup gain. Both channels of a stereo stream take one gain, from the louder
// channel; output 1 is the smoothed gain reduction in dB (0 or below), a mono stream.
//
// Inputs after the audio: threshold (dB), compression (a fraction 0..1), attack (ms), release
// (ms), knee (dB, the full width), makeup (dB). The processor keeps the engine rate.
#pragma once

#include <array>
#include <cstdint>

#include "dravel/core/filter/first_order/one_pole.hpp"
#include "src/ops/device_frame.hpp"
#include "src/ops/devices.hpp"

namespace kalvo::ops {

// A smoother's pair of coefficients: y ← b0·x + p·y.
struct PoleCoefficients {
    float b0 = 1.0f;
    float p = 0.0f;
};

// The six parameter values after clamping, in input order.
struct CompressorParams {
    float threshold = 0;  // dB, −60..0
    float fraction = 0;   // 0..1
    float attack = 0;     // ms, 0.1..200 (NaN: 0.1)
    float release = 0;    // ms, 5..2000 (NaN: 5)
    float knee = 0;       // dB, 0..24
    float makeup = 0;     // dB, −24..24

    // Bit for bit, so that a NaN equals itself and −0 differs from 0.
    bool same_bits(const CompressorParams& other) const;
};

class CompressorState final : public tindra::OperatorStateOf<CompressorState> {
public:
    void reset() override;

    bool valid = false;      // `cached` holds the last applied values
    CompressorParams cached;
    dravel::OnePole detector;  // b0 1, p 0: the level is this frame's peak
    float threshold = -18.0f;  // T, dB
    float ratio = 4.0f;        // R
    float knee = 6.0f;         // W, dB
    float reduction = 0.0f;    // g, dB: the smoothed gain reduction, 0 or below
    PoleCoefficients release;
    PoleCoefficients attack;
    float makeup = 1.0f;  // linear
};

// The initial state at `rate`: release poles for 120 ms, attack poles for 10 ms. A rate that is
// not a positive finite number stops in the settling-time constructor.
std::unique_ptr<CompressorState> new_compressor_state(float rate);

// The cache made invalid, the detector and the gain reduction at 0; the coefficients stay.
void reset_compressor_state(CompressorState& state);

// The six values clamped (threshold, fraction, knee and makeup keep NaN; a NaN attack or release
// takes its lower bound), and, when they differ from the cache or it is invalid, the derived
// fields recomputed at `rate`.
void update_compressor_params(CompressorState& state, const std::array<float, 6>& values,
                              float rate);

// The target gain reduction (dB, 0 or below) for a level of `level_db` dB.
float compressor_target(const CompressorState& state, float level_db);

// Frame `frame`: the peak of its channels, the smoothed gain reduction written to `reduction`,
// and each channel scaled by the gain.
void compressor_gain(CompressorState& state, const DeviceAudio& audio,
                     const tindra::ChannelMut<float>& reduction, std::uint64_t frame);

// One block (the frame of device_frame.hpp); output 1 offering no channel stops with "the gain
// reduction is mono".
RunResult compressor_process(float rate, const IoView& io, OperatorState* state);

}  // namespace kalvo::ops
