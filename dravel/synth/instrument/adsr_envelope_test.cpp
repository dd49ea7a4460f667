/*
 * Checks that the envelope's coefficients match the same single-precision expression computed
 * through libm, and that degenerate segments get coefficient 0. It also checks that ticking lands
 * exactly on each segment's end, that `apply` keeps level and stage, and that ticks allocate
 * nothing.
 */
#include "dravel/synth/instrument/adsr_envelope.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "dravel/synth/instrument/stand_in_voice.hpp"
#include "dravel/testing/at_run_time.hpp"
#include "support/testing/allocation_counter.hpp"

namespace dravel {
namespace {

using testing::at_run_time;

// The f32 coefficient through libm at run time.
float libm_coefficient(float time, float ratio, float rate) {
    return std::exp(-std::log((1.0f + at_run_time(ratio)) / at_run_time(ratio)) /
                    (at_run_time(time) * at_run_time(rate)));
}

TEST(AdsrEnvelope, StandInCoefficientsFollowTheSinglePrecisionExpression) {
    // The expected values below assume the shared settings are attack 0.01 s with ratio 1, decay
    // 0.25 s with ratio 0.001, sustain 0.6, and release 0.3 s with ratio 0.001.
    const AdsrEnvelope e(48000.0f, stand_in_envelope);
    const float attack = libm_coefficient(0.01f, 1.0f, 48000.0f);
    const float decay = libm_coefficient(0.25f, 0.001f, 48000.0f);
    const float release = libm_coefficient(0.3f, 0.001f, 48000.0f);
    EXPECT_EQ(e.attack_coef, attack);
    EXPECT_EQ(e.attack_base, (1.0f + 1.0f) * (1.0f - attack));
    EXPECT_EQ(e.decay_coef, decay);
    EXPECT_EQ(e.decay_base, (0.6f - 0.001f) * (1.0f - decay));
    EXPECT_EQ(e.sustain, 0.6f);
    EXPECT_EQ(e.release_coef, release);
    EXPECT_EQ(e.release_base, -0.001f * (1.0f - release));
    // 0.01 s at 48,000 Hz is 480 samples, and ratio 1 gives ln(2 / 1), so the coefficient is about
    // 0.998557.
    EXPECT_NEAR(e.attack_coef, std::exp(-std::log(2.0) / 480.0), 1e-6);
}

TEST(AdsrEnvelope, CoefficientIsZeroUnlessTheSegmentHasSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [time, rate] :
         {std::pair{0.0f, 48000.0f}, std::pair{-1.0f, 48000.0f}, std::pair{nan, 48000.0f},
          std::pair{0.1f, 0.0f}, std::pair{0.1f, nan}})
        EXPECT_EQ(adsr_coefficient(time, 0.001f, rate), 0.0f) << time << " s at " << rate;
    // A ratio of 0 is raised to 2^−126 first.
    EXPECT_EQ(adsr_coefficient(0.1f, 0.0f, 1000.0f), libm_coefficient(0.1f, 0x1p-126f, 1000.0f));
    // Without the raise, ln(1 / 0) would be infinite and the coefficient would collapse to 0.
    EXPECT_GT(adsr_coefficient(0.1f, 0.0f, 1000.0f), 0.0f);
}

// Ticks until the stage changes (at most `limit` ticks) and returns the ticks taken.
int ticks_until_stage_changes(AdsrEnvelope& e, int limit) {
    const AdsrStage stage = e.stage;
    for (int n = 1; n <= limit; ++n) {
        e.tick();
        if (e.stage != stage) return n;
    }
    // -1 means the stage held for all `limit` ticks, which the EXPECT_GT checks reject.
    return -1;
}

TEST(AdsrEnvelope, StandInSegmentsLandExactlyOnTheirEnds) {
    AdsrEnvelope e(48000.0f, stand_in_envelope);
    e.stage = AdsrStage::attack;
    EXPECT_GT(ticks_until_stage_changes(e, 48000), 0);
    EXPECT_EQ(e.stage, AdsrStage::decay);
    // The clamp in tick makes the level exactly 1 rather than the overshoot.
    EXPECT_EQ(e.level, 1.0f);

    EXPECT_GT(ticks_until_stage_changes(e, 48000), 0);
    EXPECT_EQ(e.stage, AdsrStage::sustain);
    EXPECT_EQ(e.level, 0.6f);
    // Sustain has no update step, so the level stays put.
    for (int n = 0; n < 10; ++n) EXPECT_EQ(e.tick(), 0.6f);

    e.stage = AdsrStage::release;
    EXPECT_GT(ticks_until_stage_changes(e, 48000), 0);
    EXPECT_EQ(e.stage, AdsrStage::idle);
    EXPECT_EQ(e.level, 0.0f);
    EXPECT_EQ(e.tick(), 0.0f);
}

TEST(AdsrEnvelope, ZeroTimesEndEachSegmentInOneTick) {
    // Every time is 0, so each coefficient is 0 and one tick sets the level to the segment's base:
    // attack 1.001 clamps to 1, decay 0.499 clamps to 0.5, and release −0.001 clamps to 0.
    AdsrEnvelope e(48000.0f, EnvelopeSettings{0.0f, 0.001f, 0.0f, 0.001f, 0.0f, 0.001f, 0.5f});
    e.stage = AdsrStage::attack;
    EXPECT_EQ(ticks_until_stage_changes(e, 1), 1);
    EXPECT_EQ(e.level, 1.0f);
    EXPECT_EQ(ticks_until_stage_changes(e, 1), 1);
    EXPECT_EQ(e.stage, AdsrStage::sustain);
    EXPECT_EQ(e.level, 0.5f);
    e.stage = AdsrStage::release;
    EXPECT_EQ(ticks_until_stage_changes(e, 1), 1);
    EXPECT_EQ(e.stage, AdsrStage::idle);
    EXPECT_EQ(e.level, 0.0f);
}

TEST(AdsrEnvelope, ApplyingSettingsKeepsLevelAndStage) {
    AdsrEnvelope e(1000.0f, stand_in_envelope);
    e.stage = AdsrStage::release;
    e.level = 0.3f;
    // apply takes no rate, so the envelope's rate of 1000 stays.
    e.apply(EnvelopeSettings{0.5f, 0.001f, 0.5f, 0.001f, 0.5f, 0.001f, 0.2f});
    EXPECT_EQ(e.stage, AdsrStage::release);
    EXPECT_EQ(e.level, 0.3f);
    EXPECT_EQ(e.sustain, 0.2f);
    EXPECT_EQ(e.rate, 1000.0f);
}

TEST(AdsrEnvelope, TicksAllocateNothing) {
    AdsrEnvelope e(48000.0f, stand_in_envelope);
    e.stage = AdsrStage::attack;
    support::testing::AllocationScope scope;
    for (int n = 0; n < 2000; ++n) e.tick();
    EXPECT_TRUE(scope.none());
}

}  // namespace
}  // namespace dravel
