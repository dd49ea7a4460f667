// A first-order filter y = b0·x + b1·x1 + a1·y1 in f64, set up as a DC blocker: zero gain at
// 0 Hz and unity gain at half the sample rate.
#pragma once

namespace dravel {

struct OnePoleOneZero {
    double x1 = 0.0;  // previous input
    double y1 = 0.0;  // previous output
    double b0 = 0.0;
    double b1 = 0.0;
    double a1 = 0.0;  // the pole

    // A high-pass with its corner at `cutoff` cycles per sample: pole p = exp(−2π·cutoff),
    // b0 = (1 + p) / 2, b1 = −b0. Stops unless the cutoff lies strictly inside (0, 0.5) and the
    // pole in [0, 1) (NaN fails both).
    static OnePoleOneZero dc_blocker(double cutoff);

    double step(double x) {
        const double y = (b0 * x + b1 * x1) + a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }
};

}  // namespace dravel
