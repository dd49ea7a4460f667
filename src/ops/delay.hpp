// The run of `Delay` (operator and processor 49): a feedback echo of up to 2,000 ms with a
// dry/wet mix, one delay line per channel, read with the four-point cubic read before the frame's
// write.
//
// Inputs after the audio: delay (ms), feedback (a fraction), mix (a fraction). The processor
// keeps the engine rate; every line holds max(ceil(rate × 2000 × 0.001), 1) + 2 samples (96,003
// at 48 kHz).
#pragma once

#include <array>
#include <cstdint>

#include "dravel/core/delay.hpp"
#include "src/ops/devices.hpp"

namespace kalvo::ops {

// The samples of each line of a `Delay` at `rate`.
std::uint64_t delay_line_length(float rate);

class DelayState final : public tindra::OperatorStateOf<DelayState> {
public:
    explicit DelayState(std::uint64_t length) : lines{dravel::DelayLine(length), dravel::DelayLine(length)} {}

    void reset() override;

    std::array<dravel::DelayLine, 2> lines;  // left, right; mono uses the left one
};

// Both lines at `rate`, zeroed.
std::unique_ptr<DelayState> new_delay_line_state(float rate);

// Both lines silenced, their write cursors at 0.
void reset_delay_state(DelayState& state);

// The largest position a line of `length` samples reads: length − 3 (0 below 3 samples) in f32.
float longest_read(std::uint64_t length);

// One block at `rate` (the frame of device_frame.hpp), channel by channel.
RunResult delay_process(float rate, const IoView& io, OperatorState* state);

}  // namespace kalvo::ops
