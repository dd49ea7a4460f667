// Checks of timing spans: the same clock, and bounds equal bit for bit (NaN and the sign of zero
// included).
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "src/build/timing.hpp"

namespace kalvo::build::testing {

inline constexpr double inf = std::numeric_limits<double>::infinity();
inline const double nan = std::numeric_limits<double>::quiet_NaN();

inline bool bit_equal(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline void expect_span(const Span& got, const Span& want, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(got.clock.has_value(), want.clock.has_value());
    if (want.clock) {
        EXPECT_TRUE(same_clock(*got.clock, *want.clock));
    }
    EXPECT_TRUE(bit_equal(got.lo, want.lo)) << got.lo << " vs " << want.lo;
    EXPECT_TRUE(bit_equal(got.hi, want.hi)) << got.hi << " vs " << want.hi;
}

}  // namespace kalvo::build::testing
