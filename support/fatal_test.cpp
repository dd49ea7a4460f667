/*
 * Checks both ways a fatal stop can end. A death test runs the default path with no hook and
 * matches the whole text on standard error. EXPECT_FATAL and fatal_message_of capture the message
 * through the test hook without ending the process, and checks that pass must produce no message
 * at all. A last test checks that float arithmetic keeps subnormal results.
 */
#include "support/fatal.hpp"

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"

namespace {

TEST(FatalDeathTest, DefaultHandlerPrintsTheMessageAndAborts) {
    EXPECT_DEATH(
        {
            support::set_fatal_hook(nullptr);
            support::fatal("broken invariant {} of {}", 3, "seven");
        },
        "^broken invariant 3 of seven\n$");
}

TEST(Fatal, HookSeesTheExactMessage) {
    EXPECT_FATAL(support::fatal("ElementVec::broadcast requires a length-1 vec"),
                 "ElementVec::broadcast requires a length-1 vec");
    EXPECT_FATAL(support::check_index(4, 4), "index 4 out of range for length 4");
    EXPECT_FATAL(support::check_range(5, 2, 8), "range 5..2 out of range for length 8");
    EXPECT_FATAL(support::check_range(1, 9, 8), "range 1..9 out of range for length 8");
    // check_span reports through fatal_range, so start 6 with length 3 shows as range 6..9.
    EXPECT_FATAL(support::check_span(6, 3, 8), "range 6..9 out of range for length 8");
    // A zero-length span is still rejected when its start lies past the total.
    EXPECT_FATAL(support::check_span(9, 0, 8), "range 9..9 out of range for length 8");
    // 2 + UINT64_MAX wraps, so the message names the length and the start instead of a range.
    EXPECT_FATAL(support::check_span(2, UINT64_MAX, 8),
                 "range of 18446744073709551615 from 2 overflows for length 8");
    EXPECT_FATAL(support::check_eq(2, 1, "ElementVec::broadcast requires a length-1 vec"),
                 "equality assertion failed: ElementVec::broadcast requires a length-1 vec: "
                 "left 2, right 1");
    EXPECT_FATAL(support::check_eq(3, 4), "equality assertion failed: left 3, right 4");
}

TEST(Fatal, PassingChecksReturn) {
    EXPECT_EQ(support::testing::fatal_message_of([] {
                  support::check_index(3, 4);
                  support::check_range(0, 0, 0);
                  support::check_range(2, 8, 8);
                  // An empty span at the very end passes: start 8 with length 0 inside a total of
                  // 8.
                  support::check_span(8, 0, 8);
                  support::check_span(3, 5, 8);
                  support::check_eq(1, 1, "equal");
              }),
              std::nullopt);
}

// The build keeps the default floating-point environment: subnormals are neither flushed nor
// treated as zero.
TEST(FloatEnvironment, SubnormalsSurviveArithmetic) {
    // volatile keeps the operands from being folded at compile time, so the product is computed
    // under the runtime floating-point mode.
    volatile float tiny = 1e-38f;
    volatile float half = 0.5f;
    // 1e-38 already lies below the smallest normal float, so the product is subnormal; a
    // flush-to-zero mode would give 0 instead.
    const float product = tiny * half;
    EXPECT_NE(product, 0.0f);
    EXPECT_EQ(std::fpclassify(product), FP_SUBNORMAL);
    volatile double tiny_d = 1e-308;
    // 1e-308 is a normal double (the smallest normal is about 2.2e-308); dividing it by 16 drops
    // the result into the subnormal range.
    const double quotient = tiny_d / 16.0;
    EXPECT_EQ(std::fpclassify(quotient), FP_SUBNORMAL);
}

}  // namespace
