// `Pan` (operator and processor 52): places a mono or stereo signal in the stereo field with
// equal-power gains, left cos(angle) and right sin(angle), angle = (p + 1) × π/4 in f32 for the
// pan position p clamped to [−1, 1] (NaN stays NaN). A stereo input scales each side by its gain;
// the sides are never mixed.
//
// Ports: input 0 the audio (F32 stream, two lanes when stereo), input 1 the pan position (F32
// stream, a constant accepted); output 0 always a two-lane F32 stream. The stereo flag shapes the
// input port only: the processor keeps nothing and has no state.
#pragma once

#include "src/ops/engine.hpp"

namespace kalvo::ops {

tindra::Operator pan_operator(bool stereo);

// One block over the output's frames; a pan that holds the same bits in every frame (a constant,
// or a stream of one repeated value) computes its gains once.
RunResult pan_process(const IoView& io);

}  // namespace kalvo::ops
