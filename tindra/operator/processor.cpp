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
    if (context.emitted_events.full()) {
        ++context.emitted_events_dropped;
        return;
    }
    auto path = emitted_event_path(context, caller);
    if (!path) {
        ++context.emitted_events_dropped;
        return;
    }
    const CallFrame& frame = context.call_path.back();
    context.emitted_events.push_within_capacity(
        {std::nullopt, *path, frame.pipeline, context.current_stage, frame.segment, code});
}

}  // namespace tindra
