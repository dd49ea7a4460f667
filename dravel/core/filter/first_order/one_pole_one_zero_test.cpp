/*
 * Tests the DC blocker: its coefficients against exp computed at run time, removal of a constant,
 * passing of an alternating signal, the stops for bad cutoffs, and that stepping makes no
 * allocation.
 */
#include "dravel/core/filter/first_order/one_pole_one_zero.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "dravel/testing/at_run_time.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"

namespace dravel {
namespace {

using testing::at_run_time;

TEST(DcBlocker, PoleFollowsExpOfTheCutoff) {
    const double fc = 10.0 / 48000.0;
    // 10 Hz at 48 kHz gives fc ≈ 0.000208, so 2π·fc ≈ 0.001309 and p ≈ 0.998692.
    const double p = std::exp(-6.283185307179586 * at_run_time(fc));
    const OnePoleOneZero f = OnePoleOneZero::dc_blocker(fc);
    EXPECT_EQ(f.a1, p);
    EXPECT_EQ(f.b0, (1.0 + p) * 0.5);
    EXPECT_EQ(f.b1, -f.b0);
    EXPECT_EQ(f.x1, 0.0);
    EXPECT_EQ(f.y1, 0.0);
    EXPECT_NEAR(p, 0.998692, 1e-6);
}

TEST(DcBlocker, RemovesAConstantAndPassesHalfTheSampleRate) {
    OnePoleOneZero constant = OnePoleOneZero::dc_blocker(10.0 / 48000.0);
    // x1 and y1 start at 0, so the first output is b0·1 + b1·0 + a1·0 = b0.
    EXPECT_EQ(constant.step(1.0), constant.b0);
    double y = 0.0;
    for (int n = 1; n < 48000; ++n) y = constant.step(1.0);
    // The step response is b0·pⁿ; after 47,999 more steps pⁿ ≈ exp(−62.8), near 5e-28.
    EXPECT_LT(std::fabs(y), 1e-12);

    // After one second the transient is below 1e-27; what is left is rounding.
    OnePoleOneZero alternating = OnePoleOneZero::dc_blocker(10.0 / 48000.0);
    for (int n = 0; n < 48000; ++n) {
        const double x = n % 2 == 0 ? 1.0 : -1.0;
        y = alternating.step(x);
        if (n >= 47900) {
            EXPECT_NEAR(y, x, 1e-9) << n;
        }
    }
}

TEST(DcBlocker, CutoffsOutsideTheOpenHalfOrWithoutAPoleBelowOneStop) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double fc : {0.0, 0.5, -0.1, nan}) {
        EXPECT_FATAL(OnePoleOneZero::dc_blocker(fc), "Normalized cutoff must be in (0, 0.5)") << fc;
    }
    // exp(−2π·fc) rounds to 1.
    for (const double fc : {1e-300, 1e-18, std::numeric_limits<double>::denorm_min()}) {
        EXPECT_FATAL(OnePoleOneZero::dc_blocker(fc), "DC blocker pole must be in [0, 1)") << fc;
    }
}

TEST(DcBlocker, StepsAllocateNothing) {
    OnePoleOneZero f = OnePoleOneZero::dc_blocker(0.01);
    support::testing::AllocationScope scope;
    for (int n = 0; n < 100; ++n) f.step(1.0);
    EXPECT_TRUE(scope.none());
}

}  // namespace
}  // namespace dravel
