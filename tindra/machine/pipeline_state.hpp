// Pipeline state: everything that persists between blocks for one running instance of a pipeline.
//
// A `PipelineState` holds three lists: the processor states of its stateful operator stages (one
// entry per processor-state slot, empty where no stage claims the slot), the nested states of the
// pipelines it calls (one per call-state slot, each slot its own, vacant only while lent to a
// running callee frame) and its memories. The runner creates one per voice on the control side;
// the machine lends nested states to callee frames, hands processor states to operator stages,
// reads and writes memories, and resets nested states at `ResetState` stages.
//
// The nesting follows the document's clip nesting, so creation, reset and teardown walk the tree
// with an explicit stack instead of recursing: the states on the path from where a walk started
// are linked through scratch fields of the states themselves, which is also why a reset (a
// render-path operation) needs no storage of its own. The pinned orders hold: creation depth
// first in slot order (a state's processor states, then its nested states, then its memories),
// and teardown processor states first, then nested states (each torn down whole, in slot order),
// then memories.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tindra/data_type/element_vec.hpp"
#include "tindra/operator/processor.hpp"
#include "tindra/program/program.hpp"

namespace tindra {

class PipelineState {
public:
    std::vector<std::unique_ptr<OperatorState>> processor_states;  // null: empty
    std::vector<std::unique_ptr<PipelineState>> nested_states;     // null: vacant
    std::vector<ElementVec> memories;

    PipelineState() = default;
    PipelineState(PipelineState&& other) noexcept;
    PipelineState& operator=(PipelineState&& other) noexcept;
    PipelineState(const PipelineState&) = delete;
    PipelineState& operator=(const PipelineState&) = delete;
    ~PipelineState();

    // The state of processor-state slot `slot` (null when empty); a slot past the list is an
    // index assertion.
    OperatorState* processor_state(std::uint64_t slot);
    // Memory `index`; past the list is an index assertion.
    ElementVec& memory(std::uint64_t index);

    // Takes the nested state out of call-state slot `slot`, leaving it vacant (null when it was
    // vacant already). Moves a pointer: nothing is allocated or freed.
    std::unique_ptr<PipelineState> take_nested_state(std::uint64_t slot);
    // Puts `state` back into `slot`, dropping whatever the slot holds first.
    void return_nested_state(std::uint64_t slot, std::unique_ptr<PipelineState> state);

private:
    // Drops the contents in the pinned order, leaving three empty lists.
    void drop_contents() noexcept;

    // Scratch of the walks: the state the walk came from, the pipeline the state is walked with
    // and the next call-state slot to visit. Meaningful only during a walk.
    PipelineState* walk_parent_ = nullptr;
    const Pipeline* walk_pipeline_ = nullptr;
    std::uint64_t walk_next_ = 0;

    friend class PipelineStateWalks;
};

// Where the nested states of call-state slots come from: the pipeline a callee index names.
class CallStateFactory {
public:
    virtual const Pipeline& callee_pipeline(PipelineIndex callee) const = 0;

protected:
    ~CallStateFactory() = default;
};

// The standard factory: callees looked up in one program, with its index assertion and
// tombstone stop.
class ProgramCallStates final : public CallStateFactory {
public:
    explicit ProgramCallStates(const Program& program) : program_(program) {}
    const Pipeline& callee_pipeline(PipelineIndex callee) const override {
        return program_.pipeline(callee);
    }

private:
    const Program& program_;
};

// The state of `pipeline`, with every nested state built eagerly, depth first, in slot order.
// Processor states: for each stateful operator stage in stage order, the first claimant of a slot
// creates its state with `operator_new_state` and later claimants share it (a slot past the count
// is an index assertion); unclaimed slots stay empty. Memories: copies of the initial values.
PipelineState new_pipeline_state(const Pipeline& pipeline, const CallStateFactory& make_call_state);

// The state of a voice whose entry pipeline is `entry` (the index assertion and the tombstone
// stop for the entry and for every callee).
PipelineState new_voice_state(const Program& program, PipelineIndex entry);

// Returns `state`, the state of `pipeline` in `program`, to its initial condition in place: every
// present processor state is reset, every present nested state below both the state's list and
// the pipeline's call-state slots is reset with the slot's callee, and every memory below both
// lists gets its initial value copied into its existing storage. Creates, allocates and frees
// nothing; a memory whose type or length differs from its initial value is a broken invariant.
void reset_pipeline_state(PipelineState& state, const Program& program, PipelineIndex pipeline);

// The body of a `ResetState` stage run by a frame of `running_pipeline` whose state is
// `running`: resets the nested state of the stage's call-state slot. The slot must be below the
// state's nested list (index assertion), hold a state ("ResetState target slot must have
// allocated state") and be below the pipeline's call-state slots (index assertion).
void reset_state_stage(const stage::ResetState& stage, PipelineState& running,
                       const Pipeline& running_pipeline, const Program& program);

}  // namespace tindra
