// A log sink for tests: installs itself for its lifetime and keeps every event it is handed.
#pragma once

#include <iosfwd>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/log.hpp"

namespace support::testing {

struct CapturedEvent {
    LogLevel level;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;  // name and text, in event order
    bool operator==(const CapturedEvent&) const = default;
};

void PrintTo(const CapturedEvent& event, std::ostream* out);

class LogCapture final : public LogSink {
public:
    // Events up to `max_level` (Trace takes all) are enabled, for every target.
    explicit LogCapture(LogLevel max_level = LogLevel::Trace);
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool enabled(LogLevel level, std::string_view target) const override;
    void record(const LogEvent& event) override;

    std::vector<CapturedEvent> events() const;
    // How often `enabled` answered, for tests that check an event is never built when disabled.
    std::size_t enabled_checks() const;

private:
    LogLevel max_level_;
    LogSink* previous_;
    mutable std::mutex mutex_;
    mutable std::size_t enabled_checks_ = 0;
    std::vector<CapturedEvent> events_;
};

}  // namespace support::testing
