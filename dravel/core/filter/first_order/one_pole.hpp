// A first-order smoother y ← b0·x + p·y, in f32.
//
// The coefficients may be replaced at any time (assign b0 and p); the state y carries over.
#pragma once

namespace dravel {

struct OnePole {
    float y = 0.0f;   // the state
    float b0 = 1.0f;  // input coefficient
    float p = 0.0f;   // the pole

    // The pole that covers nine tenths of a step towards a new target in `t_ms` milliseconds
    // at `rate` frames per second, with b0 = 1 − p and y = 0. Stops unless the settling time
    // is more than 0 frames and the pole lies strictly inside the unit circle (NaN fails both).
    static OnePole from_settling_time(float t_ms, float rate);

    // b0 = 1, p = 0: y follows the latest input.
    static OnePole pass_through() { return OnePole{}; }

    float step(float x) {
        y = b0 * x + p * y;
        return y;
    }
};

}  // namespace dravel
