// The main of every test program: fatal stops throw FatalStop. The counting hooks beside it
// (counting_hooks.cpp) count what each thread allocates and locks, and refuse what a test asks.
#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    support::testing::install_throwing_fatal_hook();
    return RUN_ALL_TESTS();
}
