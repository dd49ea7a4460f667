// A scripted processor for the machine's tests, run through an external kernel as the engine's
// processors are (it answers the index of the first engine member, `Filter`): its kind selects
// what a run does, and a shared record tells the test what happened. Runs and resets only count
// (they must not allocate, as the machine's own tests count heap allocations around them); creating
// and dropping states log a line each ("create a", "drop a"), so tests see the orders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tindra/data_type/element_vec.hpp"
#include "tindra/operator/processor.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/processor.hpp"

namespace tindra::testing {

enum class ScriptedKind : std::uint8_t {
    Passive,         // writes nothing and succeeds
    WriteOutputs,    // copies `outputs[i]` into the elements of dense output i
    WriteEvents,     // appends `events` events to every atom event output: event i at frame i,
                     // every lane holding i
    EmitFrameEvent,  // calls `emit_frame_event` with `code`
    Fail,            // returns `error()`, after `passes` calls that succeed
};

struct ScriptedBehaviour {
    std::string name{};  // names the states in the log
    ScriptedKind kind = ScriptedKind::Passive;
    bool stateful = false;  // whether `new_state` makes a `ScriptedState`
    std::vector<ElementVec> outputs{};
    std::uint64_t events = 0;
    std::uint32_t code = 0;
    std::function<RunError()> error{};
    std::uint64_t passes = 0;  // Fail: the calls that succeed before the failures begin
};

// What the runs and states of the double did.
struct ScriptLog {
    std::vector<std::string> lines;  // "create a", "drop a", in order
    std::uint64_t process_calls = 0;
    std::uint64_t resets = 0;
    // The last run:
    std::uint64_t last_frames = 0;
    std::uint64_t last_inputs = 0;
    std::uint64_t last_outputs = 0;
    OperatorState* last_state = nullptr;
    std::uint64_t last_stage = 0;  // the context's current stage
};

// The state the double creates: counts its resets, logs its creation and destruction.
class ScriptedState final : public OperatorStateOf<ScriptedState> {
public:
    ScriptedState(std::string name, std::shared_ptr<ScriptLog> log);
    ~ScriptedState() override;
    void reset() override;

    const std::string& name() const { return name_; }
    std::uint64_t resets() const { return resets_; }
    // Changed by the test to see that a reset happened (or not).
    std::int64_t value = 0;

private:
    std::string name_;
    std::shared_ptr<ScriptLog> log_;
    std::uint64_t resets_ = 0;
};

Processor scripted_processor(ScriptedBehaviour behaviour, std::shared_ptr<ScriptLog> log);

}  // namespace tindra::testing
