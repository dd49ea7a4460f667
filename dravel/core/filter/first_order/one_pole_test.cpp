/*
 * Tests OnePole: the settling-time pole against pow over the f32 frame count, and the stops for
 * settling times or rates that give no frames or no pole inside the circle. It also checks the
 * arithmetic of step, pass-through, and that stepping makes no allocation.
 */
#include "dravel/core/filter/first_order/one_pole.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "dravel/testing/at_run_time.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"

namespace dravel {
namespace {

using testing::at_run_time;

TEST(OnePole, SettlingTimePoleFollowsPowfOfTheSinglePrecisionFrameCount) {
    // Three units in the last place above 0.1f.
    const float b = std::bit_cast<float>(std::uint32_t{0x3DCCCCD0});
    for (const float t_ms : {10.0f, 120.0f}) {
        // The frame count is formed in the same order as in from_settling_time, t_ms × rate ×
        // 0.001, so both round alike.
        const float n = at_run_time(t_ms) * at_run_time(48000.0f) * 0.001f;
        const float p = std::pow(at_run_time(b), 1.0f / n);
        const OnePole pole = OnePole::from_settling_time(t_ms, 48000.0f);
        EXPECT_EQ(pole.p, p) << t_ms;
        EXPECT_EQ(pole.b0, 1.0f - p) << t_ms;
        EXPECT_EQ(pole.y, 0.0f);
    }
    // In f32, 10 ms at 48,000 Hz is not exactly 480 frames.
    EXPECT_NE(at_run_time(10.0f) * at_run_time(48000.0f) * 0.001f, 480.0f);
    // p = b^(1/n) leaves about a tenth of a step after n frames; for n near 480 that is
    // exp(−2.3026/480) ≈ 0.995214.
    EXPECT_NEAR(OnePole::from_settling_time(10.0f, 48000.0f).p, 0.995214f, 1e-6f);
    EXPECT_NEAR(OnePole::from_settling_time(120.0f, 48000.0f).p, 0.999600f, 1e-6f);
}

TEST(OnePole, SettlingTimesOfNoFramesOrNoPoleInsideTheCircleStop) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float t_ms, rate;
        const char* message;
    };
    // Zero, negative or NaN inputs give n ≤ 0 or NaN and fail the first check; an infinite time
    // gives 1/n = 0, so p = b⁰ = 1 and fails the second.
    const Case cases[] = {
        {0.0f, 48000.0f, "Settling time must be > 0"},
        {10.0f, 0.0f, "Settling time must be > 0"},
        {-5.0f, 48000.0f, "Settling time must be > 0"},
        {nan, 48000.0f, "Settling time must be > 0"},
        {10.0f, nan, "Settling time must be > 0"},
        {inf, 48000.0f, "Pole must be strictly inside the unit circle"},
    };
    for (const Case& c : cases)
        EXPECT_FATAL(OnePole::from_settling_time(c.t_ms, c.rate), c.message)
            << c.t_ms << " ms at " << c.rate;
}

TEST(OnePole, StepsTowardsItsInput) {
    OnePole pole{.y = 0.0f, .b0 = 0.5f, .p = 0.5f};
    // With b0 = p = 0.5, each step halves the distance left to 1: 0.5, 0.75, 0.875.
    EXPECT_EQ(pole.step(1.0f), 0.5f);
    EXPECT_EQ(pole.step(1.0f), 0.75f);
    EXPECT_EQ(pole.step(1.0f), 0.875f);

    OnePole pass = OnePole::pass_through();
    for (const float x : {0.5f, -3.0f, 1e-30f, 0.0f}) EXPECT_EQ(pass.step(x), x);
}

TEST(OnePole, StepsAllocateNothing) {
    OnePole pole = OnePole::from_settling_time(10.0f, 48000.0f);
    support::testing::AllocationScope scope;
    for (int n = 0; n < 100; ++n) pole.step(1.0f);
    EXPECT_TRUE(scope.none());
}

}  // namespace
}  // namespace dravel
