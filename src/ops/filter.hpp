// The run of `Filter` (operator and processor 45): a resonant second-order filter (one
// state-variable filter per channel) over mono or stereo audio, with cutoff (Hz), Q and response
// (0 low-pass, 1 high-pass, 2 band-pass, 3 notch, rounded) as parameter inputs.
//
// The processor keeps nothing: it takes the sample period from the voice's values and uses
// 1 / period, in f32, as the rate.
#pragma once

#include <array>

#include "dravel/core/filter/second_order/state_variable.hpp"
#include "src/ops/devices.hpp"

namespace kalvo::ops {

class FilterState final : public tindra::OperatorStateOf<FilterState> {
public:
    void reset() override;

    dravel::SvfCache cache;                 // type 255: nothing cached
    std::array<dravel::SvfState, 2> lines;  // left, right; mono uses the left one
    // Pass-through until the first update, which comes before the first sample of every block.
    dravel::SvfCoefficients coefficients{.a1 = 1.0f, .m0 = 1.0f};
};

// Both channels at 0, pass-through coefficients, the cache emptied (its cutoff and Q stay).
void reset_filter_state(FilterState& state);

// The normalised cutoff, Q and response that one set of parameter values (cutoff `c` in Hz, `q`,
// response number `m`) gives at `rate`.
struct FilterSetting {
    float cutoff = 0;  // cycles per sample, in [0.00001, 0.49]
    float q = 0;       // in [0.1, 10]; NaN stays
    dravel::StateVariableFilter response = dravel::StateVariableFilter::low_pass;
};
FilterSetting filter_setting(float c, float q, float m, float rate);

// One block at the rate 1 / `period` (the frame of device_frame.hpp; inputs cutoff, Q, mode).
// Channel-major when all three parameters are block constants, else frame by frame through the
// coefficient cache.
RunResult filter_process(const IoView& io, OperatorState* state, float period);

}  // namespace kalvo::ops
