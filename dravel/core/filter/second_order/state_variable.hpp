// Trapezoidal (zero-delay-feedback) state-variable filter.
//
// The four responses share one pair of integrator states and differ only in how the input, the
// band signal and the low signal are mixed. Coefficients are recomputed only when the response
// type, the cutoff or the Q changes, which a small cache detects by bit-exact comparison, so the
// per-sample step is a handful of multiply-adds with no division and no transcendental call.
#pragma once

#include <bit>
#include <cstdint>

namespace dravel {

// The response types.
enum class StateVariableFilter : std::uint8_t {
    low_pass = 0,
    high_pass = 1,
    band_pass = 2,
    notch = 3,
};

struct SvfCoefficients {
    float a1 = 0.0f;  // 1 / (1 + g × (g + k))
    float a2 = 0.0f;  // g × a1
    float a3 = 0.0f;  // g × a2
    float k = 0.0f;   // 1 / Q, the damping
    float m0 = 0.0f;  // the mix of the input,
    float m1 = 0.0f;  // of the band signal
    float m2 = 0.0f;  // and of the low signal
};

// What the coefficients were last computed for.
struct SvfCache {
    static constexpr std::uint8_t empty_slot = 255;

    float cutoff = 0.0f;
    std::uint8_t type = empty_slot;  // a StateVariableFilter, or empty_slot before the first update
    float q = 0.0f;
};

// The integrator states of one filtered signal.
struct SvfState {
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;

    // Zeroes the states; coefficients and cache stay as they are.
    void reset() {
        ic1eq = 0.0f;
        ic2eq = 0.0f;
    }
};

namespace detail {
// Computes the coefficients for (type, cutoff, q) and stores the three values in the cache.
void svf_compute_coefficients(SvfCoefficients& coefficients, SvfCache& cache,
                              StateVariableFilter type, float cutoff, float q);
}  // namespace detail

// Recomputes `coefficients` for (type, cutoff, q) unless `cache` already holds exactly these
// values (compared bit for bit). The cutoff is normalised to the sample rate and must lie
// strictly inside (0, 0.5) (callers clamp it; anything else, NaN included, stops). Q is not
// clamped here.
inline void svf_update_coefficients(SvfCoefficients& coefficients, SvfCache& cache,
                                    StateVariableFilter type, float cutoff, float q) {
    if (cache.type == static_cast<std::uint8_t>(type) &&
        std::bit_cast<std::uint32_t>(cache.cutoff) == std::bit_cast<std::uint32_t>(cutoff) &&
        std::bit_cast<std::uint32_t>(cache.q) == std::bit_cast<std::uint32_t>(q))
        return;
    detail::svf_compute_coefficients(coefficients, cache, type, cutoff, q);
}

// Filters one sample.
inline float svf_step(const SvfCoefficients& c, SvfState& s, float x) {
    const float d = x - s.ic2eq;
    const float band = c.a1 * s.ic1eq + c.a2 * d;
    const float low = s.ic2eq + c.a2 * s.ic1eq + c.a3 * d;
    s.ic1eq = 2.0f * band - s.ic1eq;
    s.ic2eq = 2.0f * low - s.ic2eq;
    return c.m0 * x + c.m1 * band + c.m2 * low;
}

}  // namespace dravel
