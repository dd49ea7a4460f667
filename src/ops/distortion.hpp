// The run of `Distortion` (operator and processor 56): a waveshaper of six curves anti-aliased by
// first-order antiderivatives (each output is the mean slope of the curve's antiderivative
// between the previous and the current input), with a drive gain before it, a bias whose static
// offset is taken out again, a DC blocker after it, an output gain and a dry/wet mix. The curve
// may change from frame to frame; the shaper's history carries over a change.
//
// Inputs after the audio: drive (linear), bias (−1..1), output (linear), mix (0..1), type (the
// curve number, rounded: 0 "soft", 1 "gentle", 2 "hard", 3 "asymmetric", 4 "sine_fold", 5
// "triangle_fold"). None is clamped here. The processor keeps the DC blocker's normalised cutoff,
// 10 / rate in f64. Shaping is f64; audio, gains and mix are f32.
#pragma once

#include <array>
#include <cstdint>

#include "dravel/core/filter/first_order/one_pole_one_zero.hpp"
#include "src/ops/device_frame.hpp"
#include "src/ops/devices.hpp"

namespace kalvo::ops {

// The curves by number.
enum class DistortionCurve : std::uint8_t {
    soft = 0,
    gentle = 1,
    hard = 2,
    asymmetric = 3,
    sine_fold = 4,
    triangle_fold = 5,
};

// The transfer curve f and its antiderivative F (F(0) = 0).
double distortion_curve(DistortionCurve curve, double x);
double distortion_antiderivative(DistortionCurve curve, double x);
// −x − log1p(−x) for x < 0 (a stable series on (−0.25, 0)), log cosh x for x ≥ 0.
double asymmetric_antiderivative(double x);

// The history of one antiderivative step: the last value and F of it.
struct AdaaHistory {
    double value = 0;
    double antiderivative = 0;
};

// One ADAA step of `v` under `curve`: (F(v) − F(prev)) / (v − prev), or f at the midpoint when
// the two lie within 0.000001 ("gentle" clamps the midpoint to ±1e8); then the history moves on.
double adaa_shape(DistortionCurve curve, double v, AdaaHistory& history);
double adaa_asymmetric_shape(double v, AdaaHistory& history);

// One channel's record: what curve it is set up for and the histories and DC blocker.
struct DistortionChannel {
    std::int64_t curve = -1;  // 0..5, or −1 when not set up
    AdaaHistory shaper;       // u_prev, F(u_prev)
    AdaaHistory bias;         // b_prev, F(b_prev)
    dravel::OnePoleOneZero dc;
};

// A record ready for `curve`: one not set up gets its DC blocker from `dc_cutoff` and zeroed
// histories; one set up for another curve re-expresses its antiderivatives under `curve`,
// keeping the values and the DC blocker.
void setup_distortion_channel(DistortionChannel& channel, DistortionCurve curve, double dc_cutoff);
void convert_distortion_channel(DistortionChannel& channel, DistortionCurve curve);

class DistortionState final : public tindra::OperatorStateOf<DistortionState> {
public:
    void reset() override;

    std::array<DistortionChannel, 2> channels;  // left, right
};

// Both records not set up: the next block sets them up afresh.
void reset_distortion_state(DistortionState& state);

// The parameters of a block.
struct DistortionInputs {
    DeviceParam<float> drive;
    DeviceParam<float> bias;
    DeviceParam<float> output;
    DeviceParam<float> mix;
};

// Frames [start, end) of one channel under one curve, in chunks of at most 64 frames: the driven
// input, then the shaping and the DC blocker, then the output gain and the mix.
void distortion_kernel(DistortionChannel& channel, DistortionCurve curve,
                       const DistortionInputs& inputs, Samples in,
                       const tindra::ChannelMut<float>& out, std::uint64_t start,
                       std::uint64_t end);

// One block with the DC blocker's cutoff `dc_cutoff` (the frame of device_frame.hpp): runs of
// one curve, the left channel then the right in each.
RunResult distortion_process(double dc_cutoff, const IoView& io, OperatorState* state);

}  // namespace kalvo::ops
