/*
 * Tests the delay line: the cursor's wrap, the tap order and the 0 that taps give outside
 * 1..length, and cubic reads at integer, half and constant positions. It also covers reads at
 * extreme positions, clear, the stop on a length of zero, and that writes, reads and clears make
 * no allocation.
 */
#include "dravel/core/delay.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"

namespace dravel {
namespace {

using I64 = std::numeric_limits<std::int64_t>;

TEST(DelayLine, LengthThreeCyclesItsCursorAndTapsTheNewestFirst) {
    DelayLine line(3);
    EXPECT_EQ(line.write_index(), 0u);
    // Writing 1 to 4 into a line of 3 moves the cursor 1, 2, 0, 1; the fourth write overwrites the
    // slot that held 1, so the taps are 4, 3, 2.
    const std::uint64_t cursors[] = {1, 2, 0, 1};
    for (int n = 0; n < 4; ++n) {
        line.write(float(n + 1));
        EXPECT_EQ(line.write_index(), cursors[n]) << "after writing " << n + 1;
    }
    EXPECT_EQ(line.tap(1), 4.0f);
    EXPECT_EQ(line.tap(2), 3.0f);
    EXPECT_EQ(line.tap(3), 2.0f);
    // Beyond 4, which passes the length, the signed extremes test both ends of the range check
    // before k is cast to unsigned.
    for (const std::int64_t k :
         {std::int64_t{4}, std::int64_t{0}, std::int64_t{-1}, I64::max(), I64::min()})
        EXPECT_EQ(line.tap(k), 0.0f) << k;
}

// A line of 16 whose taps are 1, 4, 9, ... from the newest: no two neighbours alike.
DelayLine squares() {
    DelayLine line(16);
    // Writing 400 down to 1 into 16 slots overwrites the first four values, so 1 is newest and
    // tap(k) = k² for k = 1..16.
    for (int k = 20; k >= 1; --k) line.write(float(k * k));
    return line;
}

TEST(DelayLine, CubicReadAtAnIntegerPositionIsTheNextTap) {
    const DelayLine line = squares();
    // d runs up to 13 = length − 3, the top of the range callers keep to; at each integer d the
    // fraction is 0, so the result is c0 = y0.
    for (int d = 0; d <= 13; ++d) EXPECT_EQ(line.read_cubic(float(d)), line.tap(d + 1)) << d;
}

TEST(DelayLine, CubicReadOnARampAtHalfPositionsIsTheMidpoint) {
    DelayLine line(16);
    for (int n = 1; n <= 16; ++n) line.write(float(n));  // tap(k) = 17 − k
    for (const float d : {1.5f, 2.5f, 6.5f, 12.5f}) {
        const auto i = std::int64_t(d);
        // The cubic reproduces a straight line, so at d = 2.5 (i = 2) the read is the mean of
        // tap(3) = 14 and tap(4) = 13, that is 13.5.
        EXPECT_EQ(line.read_cubic(d), (line.tap(i + 1) + line.tap(i + 2)) / 2.0f) << d;
    }
}

TEST(DelayLine, CubicReadOfAConstantIsTheConstant) {
    DelayLine line(8);
    for (int n = 0; n < 8; ++n) line.write(-0.75f);
    // With four equal samples c3, c2 and c1 cancel to 0, which leaves c0 = y0 at every fraction.
    for (const float d : {1.0f, 1.25f, 2.6f, 3.999f, 4.5f}) EXPECT_EQ(line.read_cubic(d), -0.75f);
}

TEST(DelayLine, CubicReadAtExtremePositionsHasNoFault) {
    const DelayLine line = squares();
    const float inf = std::numeric_limits<float>::infinity();
    // Each of these positions saturates far outside the line, so all four taps read 0 and the
    // fraction is 0, which gives 0.
    for (const float d : {1e30f, -1e30f, 0x1p63f, -0x1p63f, 0x1p62f})
        EXPECT_EQ(line.read_cubic(d), 0.0f) << d;
    // A NaN position, and infinity minus its own floor, both make f NaN, and the polynomial
    // carries the NaN through even though every tap is 0.
    EXPECT_TRUE(std::isnan(line.read_cubic(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(line.read_cubic(inf)));
    EXPECT_TRUE(std::isnan(line.read_cubic(-inf)));
    // Outside 1..n the taps read 0: at D = n the read is y₀ = tap(n + 1), at D = −1 tap(0).
    EXPECT_EQ(line.read_cubic(16.0f), 0.0f);
    EXPECT_EQ(line.read_cubic(-1.0f), 0.0f);
}

TEST(DelayLine, ClearReturnsToTheConstructedState) {
    DelayLine line = squares();
    line.clear();
    EXPECT_EQ(line.write_index(), 0u);
    for (std::int64_t k = 1; k <= 16; ++k) EXPECT_EQ(line.tap(k), 0.0f);
    line.write(5.0f);
    EXPECT_EQ(line.tap(1), 5.0f);
    EXPECT_EQ(line.write_index(), 1u);
}

TEST(DelayLine, LengthZeroStops) { EXPECT_FATAL(DelayLine(0), "assertion failed: len > 0"); }

TEST(DelayLine, WritesReadsAndClearsAllocateNothing) {
    DelayLine line(64);
    // Taps up to 69 pass the length of 64 and read 0, while positions run from 1 to 19.13; none of
    // the 200 rounds or the clear may allocate.
    support::testing::AllocationScope scope;
    float sum = 0.0f;
    for (int n = 0; n < 200; ++n) {
        sum += line.read_cubic(1.0f + float(n % 50) * 0.37f) + line.tap(n % 70);
        line.write(float(n));
    }
    line.clear();
    EXPECT_TRUE(scope.none());
    EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
}  // namespace dravel
