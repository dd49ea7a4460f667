/*
 * Builds, resets and tears down trees of `PipelineState`. Each state holds processor states for
 * the stateful `Process` stages, one slot per call-state callee holding a child state, and copies
 * of the pipeline's memories. All three walks run as loops: the scratch fields `walk_parent_`,
 * `walk_pipeline_` and `walk_next_` of the states on the path form the way back up, so nesting
 * depth uses no native stack. A nested state can be lent out with `take_nested_state` and handed
 * back with `return_nested_state`; reset and drop skip an empty slot, while `reset_state_stage`
 * stops on one.
 */
#include "tindra/machine/pipeline_state.hpp"

#include <algorithm>

#include "support/fatal.hpp"

namespace tindra {

// A state's record size is counted by the program, so changing `PipelineState`'s members must
// change `pipeline_state_record_bytes` with it.
static_assert(sizeof(PipelineState) == pipeline_state_record_bytes,
              "the program's state sizes count a state's record as it is");

// The three walks over a tree of states. Each starts at one state and descends by linking the
// child to the state it came from (`walk_parent_`), so the path back up is a stack threaded
// through the states; a walk ends when it climbs back above its start.
class PipelineStateWalks {
public:
    // Goes depth first, pre-order for processor states and post-order for memories. Take a root
    // with two callees: root starts, child 0 is built with its memories, the walk climbs back,
    // child 1 is built, and the root's memories are cloned last.
    static void create(PipelineState& root, const Pipeline& pipeline,
                       const CallStateFactory& make_call_state) {
        start_state(root, pipeline, nullptr);
        PipelineState* node = &root;
        while (node != nullptr) {
            const Pipeline& current = *node->walk_pipeline_;
            if (node->walk_next_ < current.call_state_callees.size()) {
                // The post-increment records progress, so climbing back to this node resumes at
                // the next slot.
                const std::uint64_t slot = node->walk_next_++;
                const Pipeline& callee =
                    make_call_state.callee_pipeline(current.call_state_callees[slot]);
                auto child = std::make_unique<PipelineState>();
                start_state(*child, callee, node);
                PipelineState* next = child.get();
                // The child is owned by its slot before the walk enters it, so `next` stays valid
                // while it is being built.
                node->nested_states[slot] = std::move(child);
                node = next;
                continue;
            }
            node->memories.reserve(current.memories.size());
            for (const ElementVec& initial : current.memories) {
                node->memories.push_back(element_vec_clone(initial));
            }
            node = leave(*node);
        }
    }

    // Callees are looked up in `program` here, not through a factory. Processor states are reset
    // as each state is entered.
    static void reset(PipelineState& start, const Program& program, const Pipeline& pipeline) {
        reset_processor_states(start);
        link(start, &pipeline, nullptr);
        PipelineState* node = &start;
        while (node != nullptr) {
            const Pipeline& current = *node->walk_pipeline_;
            // Only slots present both in the state and in the pipeline are walked, so a state and
            // pipeline of different sizes do not index out of range.
            const std::uint64_t nested = std::min<std::uint64_t>(node->nested_states.size(),
                                                                 current.call_state_callees.size());
            // Empty slots, such as a state currently lent out, are passed over.
            while (node->walk_next_ < nested && node->nested_states[node->walk_next_] == nullptr) {
                ++node->walk_next_;
            }
            if (node->walk_next_ < nested) {
                const std::uint64_t slot = node->walk_next_++;
                PipelineState& child = *node->nested_states[slot];
                const Pipeline& callee = program.pipeline(current.call_state_callees[slot]);
                reset_processor_states(child);
                link(child, &callee, node);
                node = &child;
                continue;
            }
            // Memories are overwritten in place from the initial values, up to the shorter of the
            // two lists.
            const std::uint64_t memories =
                std::min<std::uint64_t>(node->memories.size(), current.memories.size());
            for (std::uint64_t i = 0; i < memories; ++i) {
                element_vec_copy_from(node->memories[i], current.memories[i]);
            }
            node = leave(*node);
        }
    }

    // Tears `start` down to three empty lists. Each nested state is freed once everything below
    // it has been, so its own destructor finds nothing left to walk.
    static void drop(PipelineState& start) noexcept {
        // The start state is emptied but never deleted, because its owner holds it.
        drop_processor_states(start);
        link(start, nullptr, nullptr);
        PipelineState* node = &start;
        while (node != nullptr) {
            if (node->walk_next_ < node->nested_states.size()) {
                std::unique_ptr<PipelineState>& entry = node->nested_states[node->walk_next_++];
                if (entry == nullptr) continue;
                // Releasing leaves the slot null, so the walk never reaches this child again
                // through its parent.
                PipelineState* child = entry.release();
                drop_processor_states(*child);
                link(*child, nullptr, node);
                node = child;
                continue;
            }
            node->nested_states.clear();
            node->memories.clear();
            PipelineState* parent = leave(*node);
            // Freed only after its own lists are cleared, so its destructor's drop finds nothing
            // left to walk.
            if (node != &start) delete node;
            node = parent;
        }
    }

private:
    // Also restarts the slot counter, which every walk needs when entering a state.
    static void link(PipelineState& state, const Pipeline* pipeline, PipelineState* parent) {
        state.walk_parent_ = parent;
        state.walk_pipeline_ = pipeline;
        state.walk_next_ = 0;
    }

    // Clears the scratch of a state the walk is done with and answers the state above it.
    static PipelineState* leave(PipelineState& state) {
        PipelineState* parent = state.walk_parent_;
        link(state, nullptr, nullptr);
        return parent;
    }

    // A state's processor states and vacant call-state slots, as the walk enters it.
    static void start_state(PipelineState& state, const Pipeline& pipeline, PipelineState* parent) {
        // Only stateful `Process` stages get a state, and a slot that already holds one keeps it.
        // A slot index beyond the pipeline's slot count stops.
        state.processor_states.resize(pipeline.processor_state_slot_count());
        for (const Stage& stage : pipeline.stages) {
            const auto* process = stage.get_if<stage::Process>();
            if (process == nullptr || !process->stateful) continue;
            support::check_index(process->state_slot, state.processor_states.size());
            std::unique_ptr<OperatorState>& entry = state.processor_states[process->state_slot];
            if (entry == nullptr) entry = operator_new_state(process->processor);
        }
        // All callee slots start null; `create` fills them in order.
        state.nested_states.resize(pipeline.call_state_callees.size());
        link(state, &pipeline, parent);
    }

    static void reset_processor_states(PipelineState& state) {
        for (const std::unique_ptr<OperatorState>& entry : state.processor_states) {
            if (entry != nullptr) entry->reset();
        }
    }

    static void drop_processor_states(PipelineState& state) noexcept {
        for (std::unique_ptr<OperatorState>& entry : state.processor_states) entry.reset();
        state.processor_states.clear();
    }
};

// Only the three lists are taken from `other`; its walk fields are not.
PipelineState::PipelineState(PipelineState&& other) noexcept
    : processor_states(std::move(other.processor_states)),
      nested_states(std::move(other.nested_states)),
      memories(std::move(other.memories)) {}

PipelineState& PipelineState::operator=(PipelineState&& other) noexcept {
    if (this != &other) {
        // The current tree is freed before the new one is taken, so nothing it owned leaks.
        drop_contents();
        processor_states = std::move(other.processor_states);
        nested_states = std::move(other.nested_states);
        memories = std::move(other.memories);
    }
    return *this;
}

PipelineState::~PipelineState() { drop_contents(); }

void PipelineState::drop_contents() noexcept { PipelineStateWalks::drop(*this); }

// Null for a slot no stateful stage filled.
OperatorState* PipelineState::processor_state(std::uint64_t slot) {
    support::check_index(slot, processor_states.size());
    return processor_states[slot].get();
}

ElementVec& PipelineState::memory(std::uint64_t index) {
    support::check_index(index, memories.size());
    return memories[index];
}

// Leaves the slot null until the state is returned.
std::unique_ptr<PipelineState> PipelineState::take_nested_state(std::uint64_t slot) {
    support::check_index(slot, nested_states.size());
    return std::move(nested_states[slot]);
}

void PipelineState::return_nested_state(std::uint64_t slot, std::unique_ptr<PipelineState> state) {
    support::check_index(slot, nested_states.size());
    // Frees any state already in the slot before placing the returned one.
    nested_states[slot].reset();
    nested_states[slot] = std::move(state);
}

PipelineState new_pipeline_state(const Pipeline& pipeline,
                                 const CallStateFactory& make_call_state) {
    PipelineState state;
    PipelineStateWalks::create(state, pipeline, make_call_state);
    return state;
}

PipelineState new_voice_state(const Program& program, PipelineIndex entry) {
    return new_pipeline_state(program.pipeline(entry), ProgramCallStates(program));
}

void reset_pipeline_state(PipelineState& state, const Program& program, PipelineIndex pipeline) {
    PipelineStateWalks::reset(state, program, program.pipeline(pipeline));
}

// Resets one child tree in place, with the callee pipeline taken from the running pipeline's slot.
// A slot whose state is out on loan stops instead of being skipped, as it would be in a whole
// reset.
void reset_state_stage(const stage::ResetState& stage, PipelineState& running,
                       const Pipeline& running_pipeline, const Program& program) {
    const std::uint64_t slot = stage.call_state_slot;
    support::check_index(slot, running.nested_states.size());
    PipelineState* target = running.nested_states[slot].get();
    if (target == nullptr) support::fatal("ResetState target slot must have allocated state");
    support::check_index(slot, running_pipeline.call_state_callees.size());
    reset_pipeline_state(*target, program, running_pipeline.call_state_callees[slot]);
}

}  // namespace tindra
