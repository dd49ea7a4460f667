#include "support/log.hpp"

#include <atomic>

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
    return "?";
}

LogSink* set_log_sink(LogSink* sink) { return g_log_sink.exchange(sink); }

bool log_enabled(LogLevel level, std::string_view target) {
    const LogSink* sink = g_log_sink.load(std::memory_order_acquire);
    return sink != nullptr && sink->enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::span<const LogField> fields) {
    LogSink* sink = g_log_sink.load(std::memory_order_acquire);
    if (sink == nullptr || !sink->enabled(level, target)) return;
    sink->record(LogEvent{level, target, fields});
}

}  // namespace support
