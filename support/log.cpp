/*
 * Keeps the installed sink in an atomic pointer that every check and event loads with acquire
 * order. Each event is handed to the sink only after its `enabled` filter agrees, so with no sink
 * installed every logging call does nothing. It also formats a C library's printf-style log line
 * into a buffer the caller supplies.
 */
#include "support/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace support {
namespace {
std::atomic<LogSink*> g_log_sink{nullptr};
}

std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "ERROR";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Info: return "INFO";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Trace: return "TRACE";
    }
    // Reached only for a value outside the five named levels, such as one cast from another
    // integer.
    return "?";
}

// The exchange uses sequentially consistent order, which pairs with the acquire loads below.
LogSink* set_log_sink(LogSink* sink) { return g_log_sink.exchange(sink); }

bool log_enabled(LogLevel level, std::string_view target) {
    const LogSink* sink = g_log_sink.load(std::memory_order_acquire);
    return sink != nullptr && sink->enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::span<const LogField> fields) {
    LogSink* sink = g_log_sink.load(std::memory_order_acquire);
    // The filter is asked again here, so a caller that skips `log_enabled` still has its unwanted
    // events dropped.
    if (sink == nullptr || !sink->enabled(level, target)) return;
    sink->record(LogEvent{level, target, fields});
}

std::string_view format_c_log_line(std::span<char> buffer, const char* format, va_list args) {
    if (buffer.empty()) return {};
    va_list copy;
    // The copy is consumed by the format call, which leaves the caller's `args` untouched.
    va_copy(copy, args);
    const int written = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (written < 0) return {};
    // The written count is the untruncated length: with 8 bytes, "a longer line" reports 13 and
    // keeps min(13, 7) = 7.
    std::string_view text(buffer.data(),
                          std::min(static_cast<std::size_t>(written), buffer.size() - 1));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace support
