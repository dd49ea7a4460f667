// The seam between the machine and the operator libraries.
//
// The machine runs operators without knowing any of them. A `Processor` is the run-time form of
// one operator, held by a `Process` stage of a compiled pipeline; it owns a `ProcessorKernel`,
// an object of a class that an operator library derives, which keeps that operator's
// construction parameters (element type, lanes, rates and the like) and overrides:
//
//   process(io, state, context)  runs the operator once over the whole I/O view (frames 0 up to
//                                the running frame's frame count), writing its outputs in place;
//                                it returns success or a `RunError`, and may report events
//                                through `emit_frame_event`. Render thread: no heap, no locks.
//   new_state()                  for a stateful operator only: a new `OperatorState` in its
//                                initial condition. The base stops with the fatal "ProcessorState::
//                                new_state called without an override on a stage that owns a
//                                state slot; override new_state on this processor". Control side.
//
// Each operator library derives its kernels once, in its own folder: the standard operators in
// tindra/std, the engine's clip, device and synthesiser operators in src/ops, and the tests'
// scripted double in tindra/run/testing. Every type of the seam has this one definition for tests
// and production alike, and libkalvo.so links without any kernel at all. The machine makes
// exactly two calls into operator code: `operator_new_state` while a pipeline state is created,
// and `operator_process` at every `Process` stage.
//
// `OperatorState` is the state object of a stateful processor, owned by one processor-state slot
// of a `PipelineState`: `type_id` names its type (a processor checks it before it downcasts, and
// fails with its own fatal message when the state is missing or of another type), `reset` brings
// it back to its initial condition in place. It is released through its virtual destructor with
// the state that owns it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <source_location>

#include "tindra/run/run_error.hpp"

namespace tindra {

struct IoView;
struct RunContext;

// The 128-bit identity of an operator state's type, unique per type in the process.
struct StateTypeId {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    friend constexpr bool operator==(const StateTypeId&, const StateTypeId&) = default;
};

namespace detail {
// One object per type; its address tells the types apart. Writable, so that no linker folds two.
template <typename T>
inline char state_type_tag = 0;
}  // namespace detail

// The identity of the state type T: the address of T's tag, widened to 128 bits.
template <typename T>
StateTypeId state_type_id() {
    return {0, static_cast<std::uint64_t>(
                   reinterpret_cast<std::uintptr_t>(&detail::state_type_tag<T>))};
}

class OperatorState {
public:
    virtual ~OperatorState() = default;
    virtual StateTypeId type_id() const = 0;
    // Back to the initial condition, keeping the object; never fails.
    virtual void reset() = 0;
};

// The base of a state type `Derived`, answering its identity.
template <typename Derived>
class OperatorStateOf : public OperatorState {
public:
    StateTypeId type_id() const final { return state_type_id<Derived>(); }
};

// `state` as a T when it is one, else null (also for no state).
template <typename T>
T* state_as(OperatorState* state) {
    if (state == nullptr || state->type_id() != state_type_id<T>()) return nullptr;
    return static_cast<T*>(state);
}

class ProcessorKernel {
public:
    virtual ~ProcessorKernel() = default;

    // The state of a stateful processor; the base stops (see above).
    virtual std::unique_ptr<OperatorState> new_state() const;

    // One block: inputs and outputs over the view's frames, the slot's state or null, the run.
    virtual std::expected<void, RunError> process(const IoView& io, OperatorState* state,
                                                  RunContext& context) const = 0;
};

class Processor {
public:
    // Takes the kernel of one operator; a null kernel is a broken invariant.
    explicit Processor(std::unique_ptr<const ProcessorKernel> kernel);

    const ProcessorKernel& kernel() const { return *kernel_; }

private:
    std::unique_ptr<const ProcessorKernel> kernel_;
};

// A new state for the processor of a stage that owns a processor-state slot.
inline std::unique_ptr<OperatorState> operator_new_state(const Processor& processor) {
    return processor.kernel().new_state();
}

// Runs the processor over one view.
inline std::expected<void, RunError> operator_process(const Processor& processor, const IoView& io,
                                                      OperatorState* state, RunContext& context) {
    return processor.kernel().process(io, state, context);
}

// Reports an event without payload from inside a processor: one `EmittedEvent` stamped with the
// context's current stage and the running frame's pipeline and segment, or one more emitted
// event dropped when the list is full or the arena cannot hold the event's call-site path.
// A failed assertion inside names the caller's location in the log before the stop.
void emit_frame_event(RunContext& context, std::uint32_t code,
                      std::source_location caller = std::source_location::current());

}  // namespace tindra
