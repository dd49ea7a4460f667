#include "support/float_narrow.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace support {
namespace {

struct Row {
    double value;
    std::uint32_t bits;  // of the expected float
};

TEST(FloatNarrow, RoundsUpToTheSmallestFloatNotBelow) {
    const Row rows[] = {
        {0.1, 0x3dcccccd},        // the nearest float 0x3dcccccd is above 0.1 already
        {0.2, 0x3e4ccccd},        // likewise
        {1.0 / 3.0, 0x3eaaaaab},  // nearest 0x3eaaaaab lies above
        {2.0 / 3.0, 0x3f2aaaab},  // nearest 0x3f2aaaab lies above
        {0.3, 0x3e99999a},        // nearest 0x3e99999a is above 0.3
        {0.7, 0x3f333334},        // nearest 0x3f333333 is below 0.7: one step up
        {1.0, 0x3f800000},        // exact
        {-0.7, 0xbf333333},       // towards +∞: the float just above −0.7
        {1e-50, 0x00000001},      // the smallest subnormal, not FLT_MIN
        {-1e-50, 0x80000000},     // −0.0: not below the value
        {0.0, 0x00000000},
        {1e39, 0x7f800000},   // past the largest float
        {-1e39, 0xff7fffff},  // the lowest float is not below it
        {std::numeric_limits<double>::infinity(), 0x7f800000},
        {-std::numeric_limits<double>::infinity(), 0xff800000},
        {3.4028234663852886e38, 0x7f7fffff},  // the largest float itself
    };
    for (const Row& row : rows) {
        const float got = f32_rounded_up(row.value);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), row.bits) << row.value;
        if (!std::isinf(row.value)) {
            EXPECT_GE(static_cast<double>(got), row.value) << row.value;
        }
    }
    EXPECT_TRUE(std::isnan(f32_rounded_up(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace support
