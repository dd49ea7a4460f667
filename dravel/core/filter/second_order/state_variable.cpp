/*
 * Computes the trapezoidal state-variable coefficients for one response type, cutoff and Q,
 * stopping on a cutoff outside (0, 0.5) or an unknown type. Both outputs are assigned only after
 * every check passes.
 */
#include "dravel/core/filter/second_order/state_variable.hpp"

#include <cmath>
#include <numbers>

#include "support/fatal.hpp"

namespace dravel {

namespace detail {

void svf_compute_coefficients(SvfCoefficients& coefficients, SvfCache& cache,
                              StateVariableFilter type, float cutoff, float q) {
    const auto type_byte = static_cast<std::uint8_t>(type);
    if (!(cutoff > 0.0f && cutoff < 0.5f)) support::fatal("Normalized cutoff must be in (0, 0.5)");

    // g = tan(π·cutoff) maps the cutoff onto the trapezoidal integrator; at cutoff 0.25, g =
    // tan(π/4) = 1.
    const float g = std::tan(std::numbers::pi_v<float> * cutoff);
    const float k = 1.0f / q;
    SvfCoefficients c;
    c.a1 = 1.0f / (1.0f + g * (g + k));
    c.a2 = g * c.a1;
    c.a3 = g * c.a2;
    c.k = k;
    switch (type) {
        case StateVariableFilter::low_pass: c.m0 = 0.0f, c.m1 = 0.0f, c.m2 = 1.0f; break;
        case StateVariableFilter::high_pass: c.m0 = 1.0f, c.m1 = -k, c.m2 = -1.0f; break;
        case StateVariableFilter::band_pass: c.m0 = 0.0f, c.m1 = k, c.m2 = 0.0f; break;
        case StateVariableFilter::notch: c.m0 = 1.0f, c.m1 = -k, c.m2 = 0.0f; break;
        default: support::fatal("unknown state-variable filter type {}", type_byte);
    }
    // Nothing is written before the switch completes, so an unknown type stops with the
    // coefficients and cache unchanged.
    coefficients = c;
    cache = SvfCache{.cutoff = cutoff, .type = type_byte, .q = q};
}

}  // namespace detail

}  // namespace dravel
