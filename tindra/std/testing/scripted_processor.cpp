/*
 * Builds a processor whose kernel follows a ScriptedBehaviour and reports each call into a shared
 * ScriptLog, so tests can see how a stage drives its processors. Each process call records the
 * frame and port counts, the state pointer and the current stage. It then acts by the behaviour's
 * kind: doing nothing, copying fixed vectors into dense outputs, appending numbered events,
 * emitting a frame event, or failing after a set number of passes. A stateful behaviour makes
 * ScriptedState objects that log their creation and destruction by name to the same log.
 */
#include "tindra/std/testing/scripted_processor.hpp"

#include <algorithm>
#include <cstring>

#include "support/fatal.hpp"

namespace tindra::testing {

// Each state logs "create <name>" on construction and "drop <name>" on destruction, so the log's
// lines show the order of state lifetimes.
ScriptedState::ScriptedState(std::string name, std::shared_ptr<ScriptLog> log)
    : name_(std::move(name)), log_(std::move(log)) {
    log_->lines.push_back("create " + name_);
}

ScriptedState::~ScriptedState() { log_->lines.push_back("drop " + name_); }

// Counts resets both for this state and across the whole log, and returns value to 0.
void ScriptedState::reset() {
    ++resets_;
    ++log_->resets;
    value = 0;
}

namespace {

// Copies the elements of `values` into the start of the dense output `output`.
void write_dense(const DataMut& output, const ElementVec& values) {
    // A Uniform output is used as a slice directly; a Stream output's backing slice is written
    // from its start, regardless of its shape.
    const ElementSliceMut* slice = output.uniform();
    if (slice == nullptr && output.stream() != nullptr) slice = &output.stream()->backing;
    if (slice == nullptr) support::fatal("scripted WriteOutputs needs dense outputs");
    check_element_type(slice->element_type, values.element_type());
    // Copies the shorter of the two lengths: 4 values into a 3-element output write 3, and 2
    // values leave the rest as they were.
    const std::uint64_t count = std::min(slice->count, values.length());
    const std::uint64_t bytes = count * element_width(values.element_type());
    // Zero bytes skips memcpy, so an empty vector's data pointer is never passed to it.
    if (bytes != 0) std::memcpy(slice->data, values.data(), bytes);
}

class ScriptedKernel final : public ProcessorKernel {
public:
    ScriptedKernel(ScriptedBehaviour behaviour, std::shared_ptr<ScriptLog> log)
        : behaviour_(std::move(behaviour)), log_(std::move(log)) {}

    ProcessorIndex index() const override { return ProcessorIndex::Filter; }

    std::unique_ptr<OperatorState> new_state() const override {
        // A stateless behaviour defers to the base kernel's new_state.
        if (!behaviour_.stateful) return ProcessorKernel::new_state();
        return std::make_unique<ScriptedState>(behaviour_.name, log_);
    }

    std::expected<void, RunError> process(const IoView& io, OperatorState* state,
                                          RunContext& context) const override {
        // The last_ fields keep only the latest call, while process_calls accumulates and also
        // drives the Fail kind.
        ++log_->process_calls;
        log_->last_frames = io.frame_count();
        log_->last_inputs = io.inputs.ports.size();
        log_->last_outputs = io.outputs.ports.size();
        log_->last_state = state;
        log_->last_stage = context.current_stage;
        switch (behaviour_.kind) {
            case ScriptedKind::Passive: break;
            case ScriptedKind::WriteOutputs:
                for (std::uint64_t i = 0; i < behaviour_.outputs.size(); ++i) {
                    // More scripted outputs than ports is caught by check_index.
                    support::check_index(i, io.outputs.ports.size());
                    write_dense(io.outputs.ports[i], behaviour_.outputs[i]);
                }
                break;
            case ScriptedKind::WriteEvents: write_events(io); break;
            case ScriptedKind::EmitFrameEvent: emit_frame_event(context, behaviour_.code); break;
            case ScriptedKind::Fail:
                // With passes = 2, the first two calls succeed and each later call returns
                // behaviour_.error(), because process_calls already counts this call.
                if (log_->process_calls <= behaviour_.passes) break;
                return std::unexpected(behaviour_.error());
        }
        return {};
    }

private:
    void write_events(const IoView& io) const;

    ScriptedBehaviour behaviour_;
    std::shared_ptr<ScriptLog> log_;
};

void ScriptedKernel::write_events(const IoView& io) const {
    for (const DataMut& output : io.outputs.ports) {
        const EventDataMut* events = output.atom_events();
        // Outputs that are not atom events are skipped.
        if (events == nullptr) continue;
        visit_element_type(events->element_type(), [&](auto type) {
            using T = typename decltype(type)::type;
            for (std::uint64_t i = 0; i < behaviour_.events; ++i) {
                const std::optional<std::uint64_t> row =
                    events->envelope.append(static_cast<std::uint32_t>(i));
                if constexpr (!std::is_void_v<T>) {
                    if (!row) continue;
                    T* values = static_cast<T*>(events->payload.data) + *row * events->lanes;
                    std::fill(values, values + events->lanes, static_cast<T>(i));
                }
            }
        });
    }
}

}  // namespace

// The log is shared, so a test that keeps it can still read it after the processor and its states
// are gone.
Processor scripted_processor(ScriptedBehaviour behaviour, std::shared_ptr<ScriptLog> log) {
    return Processor(std::make_unique<ScriptedKernel>(std::move(behaviour), std::move(log)));
}

}  // namespace tindra::testing
