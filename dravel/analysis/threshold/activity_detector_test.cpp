/*
 * Checks the detector's decibel-to-linear threshold, the hold counting down by block during
 * silence, the hold restored by a level at the threshold or by NaN, reset keeping the level, the
 * stop on a zero hold, and block_rms summing in frame order without allocating.
 */
#include "dravel/analysis/threshold/activity_detector.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "dravel/testing/at_run_time.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"

namespace dravel {
namespace {

using testing::at_run_time;

TEST(ActivityDetector, ThresholdIsPowfOfTheDecibels) {
    const ActivityDetectorChannel d(-60.0f, 480);
    EXPECT_EQ(d.threshold(), std::pow(at_run_time(10.0f), at_run_time(-60.0f) / 20.0f));
    EXPECT_NEAR(d.threshold(), 0.001f, 1e-9f);
    EXPECT_EQ(d.level(), 0.0f);
    EXPECT_EQ(d.hold(), 480u);
}

TEST(ActivityDetector, SilenceCountsTheHoldDownByBlock) {
    ActivityDetectorChannel d(-60.0f, 480);
    EXPECT_TRUE(d.is_active());
    EXPECT_EQ(d.remaining(), 480u);
    // 480 − 128 = 352, then 224 and 96; the fourth block of 128 exceeds the remaining 96, so the
    // count stops at 0 instead of wrapping.
    const std::uint64_t remaining[] = {352, 224, 96, 0, 0};
    for (const std::uint64_t expected : remaining) {
        d.update(0.0f, 128);
        EXPECT_EQ(d.remaining(), expected);
        EXPECT_EQ(d.is_active(), expected != 0);
    }
}

TEST(ActivityDetector, ALevelAtTheThresholdOrNaNRestoresTheHold) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ActivityDetectorChannel d(-20.0f, 300);
    struct Step {
        float rms;
        std::uint64_t remaining;
    };
    // With hold 300 and blocks of 128, quiet blocks take 300 to 172 to 44 to 0; the value just
    // below the threshold still counts down, while the threshold itself, NaN and 1.0 each restore
    // 300.
    const Step steps[] = {
        {0.0f, 172},          {std::nextafter(d.threshold(), 0.0f), 44},
        {d.threshold(), 300}, {0.0f, 172},
        {0.0f, 44},           {0.0f, 0},
        {nan, 300},           {0.0f, 172},
        {1.0f, 300},
    };
    for (const Step& s : steps) {
        d.update(s.rms, 128);
        EXPECT_EQ(d.remaining(), s.remaining) << s.rms;
        // Bit patterns are compared so that the NaN step can match, since NaN never equals itself.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(d.level()), std::bit_cast<std::uint32_t>(s.rms));
    }
}

TEST(ActivityDetector, ResetRestoresTheHoldAndKeepsTheLevel) {
    ActivityDetectorChannel d(-60.0f, 100);
    // One 200-frame block exceeds the 100-frame hold, so a single quiet update ends the activity.
    d.update(1e-6f, 200);
    EXPECT_FALSE(d.is_active());
    d.reset();
    EXPECT_TRUE(d.is_active());
    EXPECT_EQ(d.remaining(), 100u);
    EXPECT_EQ(d.level(), 1e-6f);
}

TEST(ActivityDetector, HoldZeroStops) {
    EXPECT_FATAL(ActivityDetectorChannel(-60.0f, 0), "hold must be > 0 samples");
}

TEST(ActivityDetector, BlockRmsSumsSquaresInFrameOrder) {
    const std::array<float, 4> exact{3.0f, 4.0f, 0.0f, 0.0f};
    EXPECT_EQ(block_rms(exact), 2.5f);
    // 4096² + 1 rounds back to 4096² in f32, so the ones after it vanish; summed from the end
    // they would count.
    const std::array<float, 5> ordered{4096.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(block_rms(ordered), std::sqrt(16777216.0f / 5.0f));
}

TEST(ActivityDetector, UpdatesAllocateNothing) {
    ActivityDetectorChannel d(-60.0f, 480);
    // The samples 0.5 and -0.5 followed by six zeros give sqrt(0.5 / 8) = 0.25, about -12 dB,
    // which is above -60 dB, so the detector stays active.
    const std::array<float, 8> block{0.5f, -0.5f};
    support::testing::AllocationScope scope;
    for (int n = 0; n < 100; ++n) d.update(block_rms(block), block.size());
    EXPECT_TRUE(d.is_active());
    EXPECT_TRUE(scope.none());
}

}  // namespace
}  // namespace dravel
