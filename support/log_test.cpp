#include "support/log.hpp"

#include <gtest/gtest.h>

#include "support/testing/log_capture.hpp"

namespace {

using support::LogLevel;
using support::testing::CapturedEvent;
using support::testing::LogCapture;

TEST(Log, NothingIsEnabledWithoutASink) {
    EXPECT_FALSE(support::log_enabled(LogLevel::Error, "kalvo"));
    support::log_event(LogLevel::Error, "kalvo", {{"message", "dropped"}});
}

TEST(Log, CaptureKeepsLevelTargetAndFieldsInOrder) {
    LogCapture capture(LogLevel::Info);
    EXPECT_TRUE(support::log_enabled(LogLevel::Info, "kalvo::document::storage"));
    EXPECT_TRUE(support::log_enabled(LogLevel::Warn, "kalvo::document::storage"));
    EXPECT_FALSE(support::log_enabled(LogLevel::Debug, "kalvo::document::storage"));
    support::log_event(LogLevel::Info, "kalvo::document::storage",
                       {{"message", "hello"}, {"zeta", "1"}, {"alpha", "2"}});
    support::log_event(LogLevel::Debug, "kalvo::document::storage", {{"message", "not kept"}});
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
        EXPECT_FALSE(support::log_enabled(LogLevel::Info, "t"));
    }
    EXPECT_TRUE(support::log_enabled(LogLevel::Info, "t"));
    support::log_event(LogLevel::Info, "t", {{"message", "m"}});
    EXPECT_EQ(outer.events().size(), 1u);
}

}  // namespace
