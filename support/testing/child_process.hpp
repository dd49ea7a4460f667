// Tests that hash-map order never shows run part of themselves again in a process of their own,
// which draws its own hash key, and compare what both print.
#pragma once

#include <optional>
#include <string>

namespace support::testing {

// Runs this test program again with only `test` ("Suite.DISABLED_Name", a disabled test that
// prints its result between "<<<" and ">>>") and gives back what it printed there. A child that
// cannot start, fails or prints no markers is a test failure, and gives none.
std::optional<std::string> rerun_printing_test(const std::string& test);

}  // namespace support::testing
