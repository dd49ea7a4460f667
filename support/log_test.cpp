/*
 * Checks that events are only delivered when a sink wants them, using `LogCapture` as the sink.
 * The tests check that the level threshold and field order are kept, that nested captures restore
 * the one installed before them, and how C log lines are cut and stripped.
 */
#include "support/log.hpp"

#include <cstdarg>
#include <string>

#include <gtest/gtest.h>

#include "support/testing/log_capture.hpp"

namespace {

using support::LogLevel;
using support::testing::CapturedEvent;
using support::testing::LogCapture;

TEST(Log, NothingIsEnabledWithoutASink) {
    EXPECT_FALSE(support::log_enabled(LogLevel::Error, "kalvo"));
    // With no sink installed, this event must be dropped without crashing; nothing can be observed
    // beyond that.
    support::log_event(LogLevel::Error, "kalvo", {{"message", "dropped"}});
}

TEST(Log, CaptureKeepsLevelTargetAndFieldsInOrder) {
    LogCapture capture(LogLevel::Info);
    EXPECT_TRUE(support::log_enabled(LogLevel::Info, "kalvo::document::storage"));
    EXPECT_TRUE(support::log_enabled(LogLevel::Warn, "kalvo::document::storage"));
    // Debug is finer than the Info threshold the capture was made with, so it is not enabled.
    EXPECT_FALSE(support::log_enabled(LogLevel::Debug, "kalvo::document::storage"));
    support::log_event(LogLevel::Info, "kalvo::document::storage",
                       {{"message", "hello"}, {"zeta", "1"}, {"alpha", "2"}});
    support::log_event(LogLevel::Debug, "kalvo::document::storage", {{"message", "not kept"}});
    // The target differs from the earlier ones but is still kept: the capture filters by level
    // alone here.
    support::log_event(LogLevel::Warn, "kalvo::run", {{"message", "kept"}});
    const std::vector<CapturedEvent> expected = {
        {LogLevel::Info,
         "kalvo::document::storage",
         {{"message", "hello"}, {"zeta", "1"}, {"alpha", "2"}}},
        {LogLevel::Warn, "kalvo::run", {{"message", "kept"}}},
    };
    EXPECT_EQ(capture.events(), expected);
}

TEST(Log, CaptureRestoresThePreviousSink) {
    LogCapture outer;
    {
        LogCapture inner(LogLevel::Error);
        // The inner capture's Error threshold hides Info, even though the outer capture would
        // accept it.
        EXPECT_FALSE(support::log_enabled(LogLevel::Info, "t"));
    }
    // Once the inner capture is destroyed, the outer one is installed again and sees Info.
    EXPECT_TRUE(support::log_enabled(LogLevel::Info, "t"));
    support::log_event(LogLevel::Info, "t", {{"message", "m"}});
    EXPECT_EQ(outer.events().size(), 1u);
}

// A C library's log line, formatted into `buffer` as its callback would.
[[gnu::format(printf, 2, 3)]] std::string c_log_line(std::span<char> buffer, const char* format,
                                                     ...) {
    va_list args;
    va_start(args, format);
    const std::string line(support::format_c_log_line(buffer, format, args));
    va_end(args);
    return line;
}

TEST(Log, CLogLinesAreCutToTheBufferWithoutTheirLineEnding) {
    char buffer[8];
    // "pcm 42\n" is seven characters, so it fits in eight bytes with its NUL, and the newline is
    // then stripped.
    EXPECT_EQ(c_log_line(buffer, "%s %d\n", "pcm", 42), "pcm 42");
    // Both the '\r' and the '\n' are removed from the end.
    EXPECT_EQ(c_log_line(buffer, "%s\r\n", "open"), "open");
    EXPECT_EQ(c_log_line(buffer, "%s", "a longer line"), "a longe");  // seven and the NUL
    // A line holding only its ending leaves an empty view.
    EXPECT_EQ(c_log_line(buffer, "\n"), "");
    // An empty buffer returns before any formatting is attempted.
    EXPECT_EQ(c_log_line(std::span<char>(), "%s", "none"), "");
}

}  // namespace
