// The run of `Bitcrusher` (operator and processor 57): the audio sampled and held at a lower rate
// and its held value rounded to steps of 2^(1 − bits), mixed with the dry signal.
//
// Inputs after the audio: bits, rate (Hz), mix (a fraction). The processor keeps the engine rate
// widened to f64.
#pragma once

#include <array>
#include <limits>

#include "src/ops/devices.hpp"

namespace kalvo::ops {

class BitcrusherState final : public tindra::OperatorStateOf<BitcrusherState> {
public:
    void reset() override;

    // Cycles of the sample-and-hold; +∞ makes the next frame capture.
    double hold_phase = std::numeric_limits<double>::infinity();
    std::array<float, 2> held{};  // the held sample of the left and the right channel
};

// The next frame captures; both held samples 0.
void reset_bitcrusher_state(BitcrusherState& state);

// `v` rounded to a multiple of `step` (halves to even) with v's sign, or `v` itself when the
// rounded value is not finite.
float crush(float v, float step);

// One block at `rate` (the frame of device_frame.hpp), frame by frame: the hold first, then each
// channel.
RunResult bitcrusher_process(double rate, const IoView& io, OperatorState* state);

}  // namespace kalvo::ops
