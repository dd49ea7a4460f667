/*
 * Tests the two fmt hooks from display.hpp. A plain type formats through display_text and keeps
 * the string_view spec, so width and alignment work. A type that takes a precision accepts only
 * ".N" and passes that number, or -1 when there is none, to its display_text.
 */
#include "support/display.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/float_text.hpp"

namespace {

struct Plain {
    int value;
};
std::string display_text(const Plain& plain) { return "plain " + std::to_string(plain.value); }

// A float whose text takes the format's precision.
struct Measure {
    double value;
};
// Without a precision the standard float layout applies; with one, exactly that many fractional
// digits are written, so {:.0} of 2.5 gives "2 m".
std::string display_text(const Measure& m, int precision) {
    std::string out;
    if (precision < 0) {
        support::append_float(out, m.value);
    } else {
        support::append_float_fixed(out, m.value, precision);
    }
    return out + " m";
}

}  // namespace

SUPPORT_FORMAT_AS_DISPLAY(Plain);
SUPPORT_FORMAT_AS_DISPLAY_WITH_PRECISION(Measure);

namespace {

TEST(Display, FormatsThroughDisplayText) {
    EXPECT_EQ(fmt::format("{}", Plain{3}), "plain 3");
    EXPECT_EQ(fmt::format("[{:>9}]", Plain{3}), "[  plain 3]");
}

TEST(Display, PrecisionReachesTheText) {
    EXPECT_EQ(fmt::format("{}", Measure{0.1}), "0.1 m");
    EXPECT_EQ(fmt::format("{:.3}", Measure{2.0 / 3.0}), "0.667 m");
    EXPECT_EQ(fmt::format("{:.0}", Measure{2.5}), "2 m");
    EXPECT_EQ(fmt::format("{:.12}", Measure{0.5}), "0.500000000000 m");
    // The precision formatter rejects every spec other than ".N": an alignment fails, and so does
    // a "." with no digits after it.
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:>3}"), Measure{1.0}), fmt::format_error);
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:.}"), Measure{1.0}), fmt::format_error);
}

}  // namespace
