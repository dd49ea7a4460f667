/*
 * Captures log events for tests by installing itself as the sink when built and putting the
 * previous sink back when destroyed; a mutex guards both the event list and the count of enabled
 * checks.
 */
#include "support/testing/log_capture.hpp"

#include <ostream>

namespace support::testing {

void PrintTo(const CapturedEvent& event, std::ostream* out) {
    *out << log_level_name(event.level) << ' ' << event.target;
    for (const auto& [name, value] : event.fields) *out << ' ' << name << '=' << value;
}

// previous_ is declared after max_level_, so it is initialised second, and it keeps what the
// destructor restores.
LogCapture::LogCapture(LogLevel max_level) : max_level_(max_level), previous_(set_log_sink(this)) {}

LogCapture::~LogCapture() { set_log_sink(previous_); }

bool LogCapture::enabled(LogLevel level, std::string_view) const {
    std::lock_guard lock(mutex_);
    ++enabled_checks_;
    return level <= max_level_;
}

void LogCapture::record(const LogEvent& event) {
    // The event's names and values are copied into owned strings before locking, so the lock is
    // held only for the push.
    CapturedEvent captured{event.level, std::string(event.target), {}};
    for (const LogField& field : event.fields)
        captured.fields.emplace_back(std::string(field.name), std::string(field.value));
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(captured));
}

std::vector<CapturedEvent> LogCapture::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::size_t LogCapture::enabled_checks() const {
    std::lock_guard lock(mutex_);
    return enabled_checks_;
}

}  // namespace support::testing
