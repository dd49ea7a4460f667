// The logging facade: structured events with a level, a target and named fields.
//
// Library code asks `log_enabled(level, target)` before it builds an event and then calls
// `log_event`; the event goes to the installed sink. No sink is installed by default, so events
// reach no output unless the host or a test installs one. The first field of an event is, by
// convention, its `message`; further fields follow in the order the call site gives them.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace support {

enum class LogLevel : std::uint8_t { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view log_level_name(LogLevel level);

struct LogField {
    std::string_view name;
    std::string_view value;  // the field's text, already rendered by the call site
};

struct LogEvent {
    LogLevel level;
    std::string_view target;  // the module, as "kalvo::document::storage"
    std::span<const LogField> fields;
};

// Where events go. A sink may be called from any thread and must make itself safe for that; it
// has to outlive its installation.
class LogSink {
public:
    virtual ~LogSink() = default;
    // Whether events of this level and target are wanted; checked before an event is built.
    virtual bool enabled(LogLevel level, std::string_view target) const = 0;
    virtual void record(const LogEvent& event) = 0;
};

// Installs `sink` (nullptr removes it) and returns the one installed before.
LogSink* set_log_sink(LogSink* sink);

// Whether a sink is installed and wants events of this level and target.
bool log_enabled(LogLevel level, std::string_view target);

// Hands the event to the sink when it is enabled for it; does nothing otherwise.
void log_event(LogLevel level, std::string_view target, std::span<const LogField> fields);
inline void log_event(LogLevel level, std::string_view target,
                      std::initializer_list<LogField> fields) {
    log_event(level, target, std::span<const LogField>(fields.begin(), fields.size()));
}

// The line that a C library hands its log callback as a printf format and arguments, formatted
// into `buffer` without allocating: cut to fit, without its line ending. Empty when the format
// fails. `args` stays usable by the caller.
std::string_view format_c_log_line(std::span<char> buffer, const char* format, va_list args);

}  // namespace support
