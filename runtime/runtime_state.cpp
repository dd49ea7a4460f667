/*
 * Defines the runtime's single-field log helper, the CLOCK_MONOTONIC reader behind
 * `ProcessInstant`, and the registration of event sinks under the registry's mutex.
 */
#include "runtime/runtime_state.hpp"

#include <ctime>
#include <utility>

namespace kalvo::runtime {

void log_message(support::LogLevel level, std::string_view message) {
    if (!support::log_enabled(level, log_target)) return;
    support::log_event(level, log_target, {{"message", message}});
}

ProcessInstant process_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return {static_cast<std::uint64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

EventSinkId register_event_sink(EventSinks& registry, EventSink sink) {
    std::lock_guard lock(registry.mutex);
    const EventSinkId id = registry.next_id;
    // Ids are handed out from `next_id` upward one at a time, so within a registry each id is used
    // for one sink.
    registry.next_id = EventSinkId(id.value + 1);
    registry.sinks.emplace(id, std::move(sink));
    return id;
}

}  // namespace kalvo::runtime
