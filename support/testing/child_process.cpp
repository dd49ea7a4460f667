/*
 * Reruns the current test binary on one disabled test through a shell pipe and extracts the text
 * that test printed between its markers. Each way the child can go wrong, whether it cannot start,
 * exits badly or prints no markers, becomes a recorded test failure and an empty result.
 */
#include "support/testing/child_process.hpp"

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace support::testing {

std::optional<std::string> rerun_printing_test(const std::string& test) {
    // The binary is found through /proc/self/exe and quoted for the shell; disabled tests must be
    // allowed, since the target is one.
    const std::string command =
        fmt::format("'{}' --gtest_also_run_disabled_tests --gtest_filter={}",
                    std::filesystem::read_symlink("/proc/self/exe").string(), test);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "could not start " << command;
        return std::nullopt;
    }
    std::string output;
    char buffer[4096];
    // Reads until fread returns 0, at end of output or on a read error.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    if (pclose(pipe) != 0) {
        ADD_FAILURE() << command << " failed:\n" << output;
        return std::nullopt;
    }
    // Takes the first "<<<" and the last ">>>": for "x<<<ab>>>y", begin is 1 and end is 6, so the
    // result is the 2 bytes from 4, "ab".
    const std::size_t begin = output.find("<<<"), end = output.rfind(">>>");
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        ADD_FAILURE() << command << " printed no result:\n" << output;
        return std::nullopt;
    }
    return output.substr(begin + 3, end - begin - 3);
}

}  // namespace support::testing
