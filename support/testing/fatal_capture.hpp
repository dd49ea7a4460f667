// Tests see fatal stops as exceptions: the test main installs a hook that throws FatalStop with
// the exact message, so one test can check many fatal paths without a child process.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace support::testing {

struct FatalStop {
    std::string message;
};

// Installs the throwing hook (the test main does this once).
void install_throwing_fatal_hook();

// The fatal message `action` stops with, or nothing when it returns normally.
template <typename F>
std::optional<std::string> fatal_message_of(F&& action) {
    try {
        action();
    } catch (const FatalStop& stop) {
        return stop.message;
    }
    return std::nullopt;
}

}  // namespace support::testing

// Expects `statement` to stop with exactly `expected`.
#define EXPECT_FATAL(statement, expected)                                                        \
    EXPECT_EQ(::support::testing::fatal_message_of([&] { (void)(statement); }),                  \
              std::optional<std::string>(expected))
