#include "tindra/operator/processor.hpp"

#include "support/fatal.hpp"
#include "tindra/operator/run_context.hpp"

namespace tindra {

void fail_new_state_without_override() {
    support::fatal(
        "ProcessorState::new_state called without an override on a stage that owns a state "
        "slot; override new_state on this processor");
}

std::unique_ptr<OperatorState> ProcessorKernel::new_state() const {
    fail_new_state_without_override();
}

void emit_frame_event(RunContext& context, std::uint32_t code, std::source_location caller) {
    // A list that cannot grow drops the record, as one whose room is used up.
    if (const auto room = room_for_emitted_event(context); !room || !*room) {
        ++context.emitted_events_dropped;
        return;
    }
    auto path = emitted_event_path(context, caller);
    if (!path) {
        ++context.emitted_events_dropped;
        return;
    }
    const CallFrame& frame = context.call_path.back();
    // Appended as a copy of a blank record, then filled in place: a record made here would have
    // its whole payload storage cleared first (the empty optional does that), then be copied.
    static constexpr EmittedEvent blank{};
    if (!context.emitted_events.push_within_capacity(blank)) return;
    EmittedEvent& event = context.emitted_events.back();
    event.path = *path;
    event.pipeline = frame.pipeline;
    event.stage = context.current_stage;
    event.segment = frame.segment;
    event.code = code;
}

}  // namespace tindra
