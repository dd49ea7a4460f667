// The run of `Tremolo` (operator and processor 55): the audio scaled by a raised-cosine LFO whose
// phase follows the clip's position input (an `LfoPhase` per channel, without an offset, so a
// stereo stream is modulated in step).
//
// Inputs after the audio: depth (a fraction), rate (Hz), position (F64, frames). The processor
// keeps the engine rate.
#pragma once

#include <array>

#include "src/ops/devices.hpp"
#include "src/ops/modulated_delay.hpp"

namespace kalvo::ops {

class TremoloState final : public tindra::OperatorStateOf<TremoloState> {
public:
    void reset() override;

    std::array<LfoPhase, 2> phases;  // left, right
};

// Both phases unsynced at 0.
void reset_tremolo_state(TremoloState& state);

// The gain at LFO phase `phase` for `depth`: g · depth + (1 − depth), where g = (cos(2π · phase)
// + 1) × 0.5 in f64, narrowed.
float tremolo_gain(double phase, float depth);

// One block at `rate` (the frame of device_frame.hpp), channel by channel.
RunResult tremolo_process(float rate, const IoView& io, OperatorState* state);

}  // namespace kalvo::ops
