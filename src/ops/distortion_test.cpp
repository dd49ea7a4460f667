// `Distortion`: each curve's antiderivative against the curve, the folds and the asymmetric
// curve's pieces, the ADAA step's two paths, the records' set-up and change of curve, the DC
// blocker, the mix, and runs with curves that change within a block.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "dravel/testing/at_run_time.hpp"
#include "src/ops/distortion.hpp"
#include "src/ops/testing/device_harness.hpp"

namespace kalvo::ops {
namespace {

using testing::audio;
using testing::audio_of;
using testing::constant;
using testing::inf;
using testing::Input;
using testing::nan;
using testing::per_frame;
using testing::StageRun;
using tindra::testing::same_bits;

constexpr DistortionCurve all_curves[] = {
    DistortionCurve::soft,       DistortionCurve::gentle,    DistortionCurve::hard,
    DistortionCurve::asymmetric, DistortionCurve::sine_fold, DistortionCurve::triangle_fold,
};

// Audio, drive, bias, output gain, mix and type.
std::vector<Input> inputs_of(Input signal, float drive, float bias, float output, float mix,
                             Input type) {
    return {std::move(signal), constant(drive), constant(bias), constant(output), constant(mix),
            std::move(type)};
}

TEST(Distortion, EachAntiderivativeHasItsCurveAsSlope) {
    constexpr double h = 1e-4;
    for (DistortionCurve curve : all_curves) {
        SCOPED_TRACE(static_cast<int>(curve));
        EXPECT_EQ(distortion_antiderivative(curve, 0.0), 0.0);
        for (double x = -6.0; x <= 6.0; x += 0.0625) {
            const double slope = (distortion_antiderivative(curve, x + h) -
                                  distortion_antiderivative(curve, x - h)) /
                                 (2.0 * h);
            EXPECT_NEAR(slope, distortion_curve(curve, x), 1e-4) << "x = " << x;
        }
    }
}

TEST(Distortion, TheCurvesPieces) {
    using C = DistortionCurve;
    // The folds.
    EXPECT_EQ(distortion_curve(C::triangle_fold, 3.0), -1.0);
    EXPECT_EQ(distortion_curve(C::triangle_fold, 2.0), 0.0);
    EXPECT_EQ(distortion_curve(C::triangle_fold, 1.5), 0.5);
    EXPECT_EQ(distortion_antiderivative(C::triangle_fold, 4.0), 0.0);
    EXPECT_EQ(distortion_curve(C::hard, 7.0), 1.0);
    EXPECT_EQ(distortion_curve(C::hard, -7.0), -1.0);
    // The asymmetric curve saturates faster above 0 and is continuous at 0 and at −0.25.
    EXPECT_LT(distortion_curve(C::asymmetric, 2.0), 1.0);
    EXPECT_GT(distortion_curve(C::asymmetric, 2.0), -distortion_curve(C::asymmetric, -2.0));
    EXPECT_EQ(asymmetric_antiderivative(0.0), 0.0);
    EXPECT_NEAR(asymmetric_antiderivative(-1e-9), 0.5e-18, 1e-24);
    EXPECT_NEAR(asymmetric_antiderivative(1e-9), 0.5e-18, 1e-24);
    const double below = asymmetric_antiderivative(std::nextafter(-0.25, -1.0));
    const double above = asymmetric_antiderivative(std::nextafter(-0.25, 0.0));
    EXPECT_NEAR(below, above, 1e-15);
    EXPECT_NEAR(asymmetric_antiderivative(-0.25), 0.25 - std::log1p(0.25), 1e-16);
    EXPECT_NEAR(asymmetric_antiderivative(-0.1), 0.1 - std::log1p(0.1), 1e-16);
    EXPECT_TRUE(std::isnan(asymmetric_antiderivative(std::nan(""))));
    // log cosh on both sides of its split at 1, and far out.
    EXPECT_NEAR(distortion_antiderivative(C::soft, 1.0), std::log(std::cosh(1.0)), 1e-15);
    EXPECT_NEAR(distortion_antiderivative(C::soft, -800.0), 800.0 - std::log(2.0), 1e-12);
    EXPECT_EQ(distortion_antiderivative(C::gentle, 1e9), 1e9 - 1.0);
}

TEST(Distortion, TheAdaaStepsTwoPaths) {
    // Within 0.000001 of the last value: the curve at the midpoint.
    AdaaHistory near{0.5, distortion_antiderivative(DistortionCurve::sine_fold, 0.5)};
    EXPECT_EQ(adaa_shape(DistortionCurve::sine_fold, 0.5000001, near),
              ::sin(dravel::testing::at_run_time(0.5 * 0.5000001 + 0.5 * 0.5)));
    EXPECT_EQ(near.value, 0.5000001);
    // Otherwise the mean slope of F.
    AdaaHistory far{0.0, 0.0};
    EXPECT_EQ(adaa_shape(DistortionCurve::hard, 0.5, far), (0.125 - 0.0) / 0.5);
    EXPECT_EQ(far.antiderivative, 0.125);
    // "gentle" clamps its midpoint, so that a huge repeated value still gives about 1.
    AdaaHistory huge{1e200, distortion_antiderivative(DistortionCurve::gentle, 1e200)};
    EXPECT_NEAR(adaa_shape(DistortionCurve::gentle, 1e200, huge), 1.0, 1e-15);
    AdaaHistory asym{0.0, 0.0};
    EXPECT_EQ(adaa_asymmetric_shape(-0.5, asym),
              asymmetric_antiderivative(-0.5) / -0.5);
}

TEST(Distortion, SettingUpAndChangingTheCurve) {
    DistortionChannel channel;
    setup_distortion_channel(channel, DistortionCurve::soft, 10.0 / 48000.0);
    EXPECT_EQ(channel.curve, 0);
    EXPECT_EQ(channel.dc.a1, dravel::OnePoleOneZero::dc_blocker(10.0 / 48000.0).a1);
    channel.shaper = {0.7, distortion_antiderivative(DistortionCurve::soft, 0.7)};
    channel.bias = {0.2, distortion_antiderivative(DistortionCurve::soft, 0.2)};
    channel.dc.x1 = 0.3;
    channel.dc.y1 = -0.1;
    // A change keeps the values and the DC blocker and re-expresses F under the new curve.
    setup_distortion_channel(channel, DistortionCurve::sine_fold, 0.25);
    EXPECT_EQ(channel.curve, 4);
    EXPECT_EQ(channel.shaper.value, 0.7);
    EXPECT_EQ(channel.shaper.antiderivative,
              distortion_antiderivative(DistortionCurve::sine_fold, 0.7));
    EXPECT_EQ(channel.bias.antiderivative,
              distortion_antiderivative(DistortionCurve::sine_fold, 0.2));
    EXPECT_EQ(channel.dc.x1, 0.3);
    EXPECT_EQ(channel.dc.a1, dravel::OnePoleOneZero::dc_blocker(10.0 / 48000.0).a1);
    // The same curve again leaves the record alone.
    const DistortionChannel before = channel;
    setup_distortion_channel(channel, DistortionCurve::sine_fold, 0.25);
    EXPECT_EQ(channel.shaper.antiderivative, before.shaper.antiderivative);
}

TEST(Distortion, TheTypeInputRoundsAndClamps) {
    struct TypeRow {
        float type;
        std::int64_t curve;
    };
    for (const TypeRow& row : {TypeRow{2.5f, 3}, TypeRow{-1.0f, 0}, TypeRow{nan, 0},
                               TypeRow{9.0f, 5}, TypeRow{1.49f, 1}, TypeRow{-inf, 0},
                               TypeRow{inf, 5}}) {
        SCOPED_TRACE(row.type);
        StageRun distortion(distortion_operator(true));
        distortion.run(inputs_of(audio_of(0.25f, 4, 2), 1.0f, 0.0f, 1.0f, 1.0f, constant(row.type)),
                       4);
        const DistortionState& s = distortion.state_as<DistortionState>();
        EXPECT_EQ(s.channels[0].curve, row.curve);
        EXPECT_EQ(s.channels[1].curve, row.curve);
    }
}

TEST(Distortion, SilenceBiasAndTheDcBlocker) {
    // Silence with bias 0 takes the midpoint every frame: f(0) − f(0) = 0 exactly.
    for (float type = 0; type <= 5; ++type) {
        StageRun silent(distortion_operator(false));
        EXPECT_TRUE(same_bits(
            silent.run(inputs_of(audio_of(0.0f, 64), 4.0f, 0.0f, 1.0f, 1.0f, constant(type)), 64),
            std::vector<float>(64, 0.0f)))
            << "type " << type;
    }
    // A biased constant settles to 0 through the blocker, whose corner is 10 Hz at any rate.
    for (float rate : {22050.0f, 96000.0f}) {
        StageRun biased(distortion_operator(false), rate);
        const std::vector<float> out = biased.run(
            inputs_of(audio_of(0.5f, 48000), 2.0f, 0.3f, 1.0f, 1.0f, constant(0.0f)), 48000);
        EXPECT_GT(std::fabs(out[1]), 0.1f);
        EXPECT_LT(std::fabs(out.back()), 1e-3f) << rate;
    }
    // One +∞ sample goes out unfiltered and leaves the blocker as it was.
    StageRun spike(distortion_operator(false));
    spike.run(inputs_of(audio({0.1f, 0.4f, -0.2f}), 1.0f, 0.0f, 1.0f, 1.0f, constant(2.0f)), 3);
    const DistortionState& s = spike.state_as<DistortionState>();
    const dravel::OnePoleOneZero dc = s.channels[0].dc;
    const std::vector<float> out =
        spike.run(inputs_of(audio({inf}), 1.0f, 0.0f, 1.0f, 1.0f, constant(2.0f)), 1);
    EXPECT_FALSE(std::isfinite(out[0]));
    EXPECT_EQ(s.channels[0].dc.x1, dc.x1);
    EXPECT_EQ(s.channels[0].dc.y1, dc.y1);
}

TEST(Distortion, MixZeroIsDryWhileTheShaperRuns) {
    const std::vector<float> signal{0.3f, -0.8f, 0.05f, 0.9f, -0.33f, 0.0f};
    StageRun dry(distortion_operator(false));
    EXPECT_TRUE(same_bits(
        dry.run(inputs_of(audio(signal), 10.0f, 0.2f, 2.0f, 0.0f, constant(1.0f)), 6), signal));
    EXPECT_EQ(dry.state_as<DistortionState>().channels[0].shaper.value,
              static_cast<double>(0.0f * 10.0f) + static_cast<double>(0.2f));
    // "hard" with a large drive comes close to a square of amplitude 1 (before the blocker).
    StageRun hard(distortion_operator(false));
    const std::vector<float> loud =
        hard.run(inputs_of(audio({0.5f, 0.5f, -0.5f, -0.5f}), 1000.0f, 0.0f, 1.0f, 1.0f,
                           constant(2.0f)),
                 4);
    EXPECT_NEAR(loud[1], 1.0f, 5e-3f);
    EXPECT_NEAR(loud[3], -1.0f, 5e-3f);
}

// A curve that changes at frame 100 of a block: each stretch runs under its own curve, the
// history re-expressed at the change, exactly as two blocks would.
TEST(Distortion, ACurveChangeWithinABlock) {
    std::vector<float> signal;
    std::vector<float> types;
    for (int i = 0; i < 160; ++i) {
        signal.push_back(0.9f * std::sin(0.07f * static_cast<float>(i)));
        types.push_back(i < 100 ? 0.0f : 4.0f);
    }
    StageRun one(distortion_operator(false));
    const std::vector<float> out =
        one.run(inputs_of(audio(signal), 3.0f, 0.1f, 1.0f, 1.0f, per_frame(types)), 160);
    StageRun two(distortion_operator(false));
    std::vector<float> split = two.run(
        inputs_of(audio({signal.begin(), signal.begin() + 100}), 3.0f, 0.1f, 1.0f, 1.0f,
                  constant(0.0f)),
        100);
    const std::vector<float> rest = two.run(
        inputs_of(audio({signal.begin() + 100, signal.end()}), 3.0f, 0.1f, 1.0f, 1.0f,
                  constant(4.0f)),
        60);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_TRUE(same_bits(out, split));

    // Frame 100 steps from F₄(u_prev): the mean slope of "sine_fold" between frames 99 and 100,
    // not a difference against the stale F₀ value.
    const DistortionChannel& ch = one.state_as<DistortionState>().channels[0];
    EXPECT_EQ(ch.curve, 4);
    const double u99 = static_cast<double>(signal[99] * 3.0f) + static_cast<double>(0.1f);
    const double u100 = static_cast<double>(signal[100] * 3.0f) + static_cast<double>(0.1f);
    const double stale =
        (distortion_antiderivative(DistortionCurve::sine_fold, u100) -
         distortion_antiderivative(DistortionCurve::soft, u99)) /
        (u100 - u99);
    const double fresh = (distortion_antiderivative(DistortionCurve::sine_fold, u100) -
                          distortion_antiderivative(DistortionCurve::sine_fold, u99)) /
                         (u100 - u99);
    EXPECT_GT(std::fabs(stale - fresh), 0.1);
    EXPECT_LT(std::fabs(out[100] - out[99]), 0.2f);
}

}  // namespace
}  // namespace kalvo::ops
