// The seam between the machine and the operators.
//
// A `Process` stage holds a `Processor`, the run-time form of one operator: a member of the closed
// set of tindra/std/processor.hpp (the 45 standard operators, and the engine's 17 behind an
// external kernel). The machine makes exactly two calls into operator code, both declared here
// and dispatched by tindra/std/dispatch.cpp: `operator_new_state` while a pipeline state is
// created, and `operator_process` at every `Process` stage.
//
// A processor whose code lives outside tindra/std runs through a `ProcessorKernel`, an object of
// a class that the operator library derives (the engine's clip, device and synthesiser operators
// in src/ops; the scripted double of the tests in tindra/std/testing), keeping that
// operator's construction parameters and overriding:
//
//   index()                      the member of the set it implements (45–61 for the engine's).
//   process(io, state, context)  runs the operator once over the whole I/O view (frames 0 up to
//                                the running frame's frame count), writing its outputs in place;
//                                it returns success or a `RunError`, and may report events
//                                through `emit_frame_event`. Render thread: no heap, no locks.
//   state_signature()            for a stateful operator only: the identity and layout hash of
//                                its state. None by default.
//   new_state()                  for a stateful operator only: a new `OperatorState` in its
//                                initial condition. The base stops with the fatal "ProcessorState::
//                                new_state called without an override on a stage that owns a
//                                state slot; override new_state on this processor". Control side.
//
// Every type of the seam has this one definition for tests and production alike, and
// libkalvo.so links without any external kernel at all.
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
#include <optional>
#include <source_location>

#include "tindra/operator/operator_index.hpp"
#include "tindra/operator/run_error.hpp"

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

// What a stateful processor declares about its state: two processors with equal signatures can
// share one voice's state (same state type, same layout).
struct StateSignature {
    StateTypeId type_id;
    std::uint64_t shape_hash = 0;  // of the parameters that fix the state's layout
    friend constexpr bool operator==(const StateSignature&, const StateSignature&) = default;
};

// Stops with "ProcessorState::new_state called without an override on a stage that owns a state
// slot; override new_state on this processor".
[[noreturn, gnu::cold]] void fail_new_state_without_override();

class ProcessorKernel {
public:
    virtual ~ProcessorKernel() = default;

    // The member of the processor set this kernel implements.
    virtual ProcessorIndex index() const = 0;

    // The signature of a stateful processor's state; none by default.
    virtual std::optional<StateSignature> state_signature() const { return std::nullopt; }

    // The state of a stateful processor; the base stops (see above).
    virtual std::unique_ptr<OperatorState> new_state() const;

    // One block: inputs and outputs over the view's frames, the slot's state or null, the run.
    virtual std::expected<void, RunError> process(const IoView& io, OperatorState* state,
                                                  RunContext& context) const = 0;
};

// The closed processor set (tindra/std/processor.hpp).
class Processor;

// A new state for the processor of a stage that owns a processor-state slot.
std::unique_ptr<OperatorState> operator_new_state(const Processor& processor);

// Runs the processor over one view, with the stage's state (null when it owns no slot).
std::expected<void, RunError> operator_process(const Processor& processor, const IoView& io,
                                               OperatorState* state, RunContext& context);

// Reports an event without payload from inside a processor: one `EmittedEvent` stamped with the
// context's current stage and the running frame's pipeline and segment, or one more emitted
// event dropped when the list has no room for it (`room_for_emitted_event`) or the arena cannot
// hold the event's call-site path.
// A failed assertion inside names the caller's location in the log before the stop.
void emit_frame_event(RunContext& context, std::uint32_t code,
                      std::source_location caller = std::source_location::current());

}  // namespace tindra
