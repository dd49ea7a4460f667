/*
 * Tests the state-variable filter: low-pass coefficients against a run-time tangent, each type's
 * mix, and the cache that skips recomputation. It also checks settled gains for constant,
 * alternating and sine inputs, reset, the stop on bad cutoffs, and that updates and steps make no
 * allocation.
 */
#include "dravel/core/filter/second_order/state_variable.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "dravel/testing/at_run_time.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"

namespace dravel {
namespace {

using testing::at_run_time;
using Type = StateVariableFilter;

// A fresh cache holds empty_slot, which no response type equals, so this update always computes.
SvfCoefficients coefficients_for(Type type, float cutoff, float q) {
    SvfCoefficients c;
    SvfCache cache;
    svf_update_coefficients(c, cache, type, cutoff, q);
    return c;
}

TEST(StateVariableFilter, LowPassCoefficientsFollowTheSinglePrecisionTangent) {
    const SvfCoefficients c = coefficients_for(Type::low_pass, 0.25f, 0.7071f);
    // 3.1415927f is π rounded to f32, the value pi_v<float> holds.
    const float g = std::tan(at_run_time(3.1415927f) * at_run_time(0.25f));
    const float k = 1.0f / 0.7071f;
    const float a1 = 1.0f / (1.0f + g * (g + k));
    EXPECT_EQ(c.a1, a1);
    EXPECT_EQ(c.a2, g * a1);
    EXPECT_EQ(c.a3, g * (g * a1));
    EXPECT_EQ(c.k, k);
    EXPECT_EQ(c.m0, 0.0f);
    EXPECT_EQ(c.m1, 0.0f);
    EXPECT_EQ(c.m2, 1.0f);
    // At cutoff 0.25, g ≈ 1 and k ≈ 1.4142, so a1 = 1 / (1 + 1 + 1.4142) ≈ 0.29289.
    EXPECT_NEAR(c.a1, 0.29289f, 1e-5f);
}

TEST(StateVariableFilter, MixesByType) {
    struct Case {
        Type type;
        float m0, m1_over_k, m2;
    };
    const Case cases[] = {
        {Type::low_pass, 0, 0, 1},
        {Type::high_pass, 1, -1, -1},
        {Type::band_pass, 0, 1, 0},
        {Type::notch, 1, -1, 0},
    };
    for (const Case& e : cases) {
        const SvfCoefficients c = coefficients_for(e.type, 0.1f, 2.0f);
        EXPECT_EQ(c.m0, e.m0) << int(e.type);
        // The expected m1 is given as a multiple of k; with Q = 2, k = 0.5.
        EXPECT_EQ(c.m1, e.m1_over_k * 0.5f) << int(e.type);
        EXPECT_EQ(c.m2, e.m2) << int(e.type);
    }
}

TEST(StateVariableFilter, RecomputesOnlyWhenTypeCutoffOrQChange) {
    const float cutoff = 0.1f;
    const float q = 0.7071f;
    SvfCoefficients c;
    SvfCache cache;
    EXPECT_EQ(cache.type, SvfCache::empty_slot);
    svf_update_coefficients(c, cache, Type::low_pass, cutoff, q);

    // A marker in the coefficients survives an update with the cached values.
    c.a1 = 42.0f;
    svf_update_coefficients(c, cache, Type::low_pass, cutoff, q);
    EXPECT_EQ(c.a1, 42.0f);

    struct Change {
        const char* what;
        Type type;
        float cutoff, q;
    };
    // Each change moves a single input by the smallest step, so the bit-exact comparison alone
    // must detect it.
    const Change changes[] = {
        {"cutoff one ulp up", Type::low_pass, std::nextafter(cutoff, 1.0f), q},
        {"q one ulp down", Type::low_pass, cutoff, std::nextafter(q, 0.0f)},
        {"type", Type::notch, cutoff, q},
    };
    for (const Change& change : changes) {
        // Every change starts from the marked copy, so an a1 other than 42 shows that the
        // coefficients were recomputed.
        SvfCoefficients changed = c;
        SvfCache changed_cache = cache;
        svf_update_coefficients(changed, changed_cache, change.type, change.cutoff, change.q);
        EXPECT_NE(changed.a1, 42.0f) << change.what;
        EXPECT_EQ(changed_cache.cutoff, change.cutoff) << change.what;
        EXPECT_EQ(changed_cache.type, static_cast<std::uint8_t>(change.type)) << change.what;
        EXPECT_EQ(changed_cache.q, change.q) << change.what;
    }
}

// The output amplitude (RMS ratio to the input's) once the filter has settled.
float settled_gain(Type type, float cutoff, float (*input)(int)) {
    const SvfCoefficients c = coefficients_for(type, cutoff, 0.7071f);
    SvfState s;
    double in_energy = 0.0;
    double out_energy = 0.0;
    for (int n = 0; n < 8000; ++n) {
        const float x = input(n);
        const float y = svf_step(c, s, x);
        // The first 4000 samples let the transient die away; only the second half is measured.
        if (n >= 4000) {
            in_energy += double(x) * x;
            out_energy += double(y) * y;
        }
    }
    // Both sums cover the same samples, so the square root of their ratio is the RMS gain.
    return float(std::sqrt(out_energy / in_energy));
}

TEST(StateVariableFilter, ResponsesByType) {
    auto constant = [](int) { return 1.0f; };
    auto alternating = [](int n) { return n % 2 == 0 ? 1.0f : -1.0f; };
    // Eight samples per cycle: a sine at cutoff 0.125.
    auto sine = [](int n) { return float(std::sin(2.0 * 3.141592653589793 * n / 8.0)); };
    struct Case {
        const char* what;
        Type type;
        float cutoff;
        float (*input)(int);
        float gain;
        float tolerance;
    };
    // At 0 Hz low-pass and notch pass the input while high-pass and band-pass cancel it; at half
    // the sample rate low and high swap roles; at the cutoff band-pass, scaled by k, has gain 1
    // and the notch removes the sine.
    const Case cases[] = {
        {"constant, low-pass", Type::low_pass, 0.1f, constant, 1.0f, 1e-5f},
        {"constant, high-pass", Type::high_pass, 0.1f, constant, 0.0f, 1e-5f},
        {"constant, band-pass", Type::band_pass, 0.1f, constant, 0.0f, 1e-5f},
        {"constant, notch", Type::notch, 0.1f, constant, 1.0f, 1e-5f},
        {"alternating, high-pass", Type::high_pass, 0.1f, alternating, 1.0f, 1e-4f},
        {"alternating, low-pass", Type::low_pass, 0.1f, alternating, 0.0f, 1e-4f},
        {"sine at cutoff, band-pass", Type::band_pass, 0.125f, sine, 1.0f, 1e-3f},
        {"sine at cutoff, notch", Type::notch, 0.125f, sine, 0.0f, 1e-3f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(settled_gain(c.type, c.cutoff, c.input), c.gain, c.tolerance) << c.what;
}

TEST(StateVariableFilter, ResetZeroesTheIntegrators) {
    const SvfCoefficients c = coefficients_for(Type::band_pass, 0.2f, 1.0f);
    SvfState fresh;
    SvfState used;
    for (int n = 0; n < 10; ++n) svf_step(c, used, 1.0f);
    used.reset();
    // After reset the used state must match a fresh one sample for sample, so nothing of the ten
    // steps of 1 remains.
    for (int n = 0; n < 10; ++n) EXPECT_EQ(svf_step(c, used, 0.5f), svf_step(c, fresh, 0.5f));
}

TEST(StateVariableFilter, CutoffOutsideTheOpenHalfStops) {
    for (const float cutoff : {0.0f, 0.5f, -0.1f, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity()}) {
        EXPECT_FATAL(coefficients_for(Type::low_pass, cutoff, 1.0f),
                     "Normalized cutoff must be in (0, 0.5)")
            << cutoff;
    }
}

TEST(StateVariableFilter, UpdatesAndStepsAllocateNothing) {
    SvfCoefficients c;
    SvfCache cache;
    SvfState s;
    support::testing::AllocationScope scope;
    float sum = 0.0f;
    for (int n = 0; n < 64; ++n) {
        // Consecutive cutoffs differ, so each of the 64 updates recomputes into the existing
        // coefficients and cache.
        svf_update_coefficients(c, cache, Type::notch, 0.01f + 0.001f * float(n % 4), 1.0f);
        sum += svf_step(c, s, 1.0f);
    }
    EXPECT_TRUE(scope.none());
    EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
}  // namespace dravel
