/*
 * Checks a compiled pipeline in three passes, in a fixed order. First the call-state slots are
 * checked and the pipeline's callee table is rebuilt; a broken slot stops the program. Then each
 * stage is checked on its own for repeated output registers and reset slots past that table. Last,
 * a worklist dataflow pass proves every register read is written on every path from stage 0. The
 * second pass needs the table the first one fills, and the third only runs when the second found
 * nothing.
 */
#include "tindra/compile/validate.hpp"

#include <vector>

#include "support/fatal.hpp"
#include "support/hash.hpp"
#include "tindra/program/stage_operands.hpp"

namespace tindra {
namespace {

// A set of registers: one bit per register, 64 to a word.
class RegisterSet {
public:
    // Rounds up to whole words: 65 registers take 2 words, and 0 registers take none.
    explicit RegisterSet(std::uint64_t register_count) : words_((register_count + 63) / 64, 0) {}

    bool contains(std::uint64_t reg) const {
        // Only the word index is checked against the word count.
        support::check_index(reg / 64, words_.size());
        return (words_[reg / 64] >> (reg % 64) & 1) != 0;
    }
    void insert(std::uint64_t reg) {
        support::check_index(reg / 64, words_.size());
        words_[reg / 64] |= std::uint64_t{1} << (reg % 64);
    }
    // Keeps only the registers also in `other`; whether any was dropped.
    bool intersect(const RegisterSet& other) {
        // Collects the bits that were set before and are clear after; `words_[i] ^ kept` is
        // exactly those. `other` is expected to have at least as many words.
        std::uint64_t cleared = 0;
        for (std::uint64_t i = 0; i < words_.size(); ++i) {
            const std::uint64_t kept = words_[i] & other.words_[i];
            cleared |= words_[i] ^ kept;
            words_[i] = kept;
        }
        return cleared != 0;
    }

private:
    std::vector<std::uint64_t> words_;
};

// Every call-state slot is claimed, and by calls of one callee: the per-slot callees.
void check_call_state_slots(Pipeline& pipeline) {
    const std::uint64_t slot_count = pipeline.call_state_slots.size();
    // Holds the first callee seen for each slot; a slot stays empty until some Call claims it.
    std::vector<std::optional<PipelineIndex>> callees(slot_count);
    for (const Stage& stage : pipeline.stages) {
        const auto* call = stage.get_if<stage::Call>();
        if (call == nullptr) continue;
        const std::uint64_t slot = call->call_state_slot;
        support::check_index(slot, slot_count);
        std::optional<PipelineIndex>& recorded = callees[slot];
        if (!recorded) {
            recorded = call->callee;
        } else if (*recorded != call->callee) {
            support::fatal_not_equal(
                support::debug_text(*recorded), support::debug_text(call->callee),
                fmt::format("calls sharing call state slot {} target different pipelines", slot));
        }
    }
    // Cleared before refilling, so validating the same pipeline again rebuilds the table rather
    // than appending to it.
    pipeline.call_state_callees.clear();
    pipeline.call_state_callees.reserve(slot_count);
    for (std::uint64_t slot = 0; slot < slot_count; ++slot) {
        // Every slot must have been claimed. With two slots and Calls only on slot 0, this stops
        // naming slot 1.
        if (!callees[slot]) support::fatal("call state slot {} is claimed by no Call stage", slot);
        pipeline.call_state_callees.push_back(*callees[slot]);
    }
}

std::optional<ValidationError> check_stages(const Pipeline& pipeline) {
    // One set reused for every stage and cleared per stage, so the same register in two different
    // stages is allowed.
    support::HashSet<std::uint64_t> seen;
    for (std::uint64_t index = 0; index < pipeline.stages.size(); ++index) {
        const Stage& stage = pipeline.stages[index];
        const std::vector<std::uint64_t>* outputs = nullptr;
        if (const auto* process = stage.get_if<stage::Process>()) outputs = &process->outputs;
        if (const auto* call = stage.get_if<stage::Call>()) outputs = &call->outputs;
        if (outputs != nullptr) {
            seen.clear();
            for (std::uint64_t reg : *outputs) {
                // The first repeat in list order is reported: outputs {1, 2, 1} give register 1.
                if (!seen.insert(reg).second) return RegisterWrittenTwice{index, reg};
            }
        }
        if (const auto* reset = stage.get_if<stage::ResetState>()) {
            // The table size equals the slot count, because `check_call_state_slots` has already
            // run.
            if (reset->call_state_slot >= pipeline.call_state_callees.size()) {
                return ResetSlotOutOfRange{index, reset->call_state_slot};
            }
        }
    }
    return std::nullopt;
}

// The forward "must" analysis of written registers over the stages.
class Definedness {
public:
    // Leaders are stage 0 and every in-range jump target. Targets past the last stage are skipped,
    // such as a Switch default of 3 in a 3-stage pipeline.
    explicit Definedness(const Pipeline& pipeline)
        : stages_(pipeline.stages),
          register_count_(pipeline.register_count),
          leaders_(stages_.size(), false),
          states_(stages_.size()),
          queued_(stages_.size(), false) {
        if (!stages_.empty()) leaders_[0] = true;
        for (const Stage& stage : stages_) {
            for_each_jump_target(stage, [&](std::uint64_t target) {
                if (target < stages_.size()) leaders_[target] = true;
            });
        }
    }

    std::optional<ValidationError> run() {
        // Stage 0 starts with no registers written. With no stages, `join` returns at once, the
        // worklist stays empty and the result is valid.
        join(0, RegisterSet(register_count_));
        while (!worklist_.empty()) {
            const std::uint64_t start = worklist_.back();
            worklist_.pop_back();
            queued_[start] = false;
            if (!states_[start]) support::fatal("a queued entry has a state");
            // Copied because `walk` adds to it, while the stored entry state must stay as joined.
            RegisterSet current = *states_[start];
            if (auto error = walk(start, current)) return error;
        }
        return std::nullopt;
    }

private:
    // Merges `set` into the entry state of `node` and queues the node when that state is new or
    // lost a register.
    void join(std::uint64_t node, const RegisterSet& set) {
        if (node >= stages_.size()) return;
        std::optional<RegisterSet>& state = states_[node];
        // A first arrival counts as a change, so each reached leader is walked at least once.
        bool changed = true;
        if (!state) {
            state = set;
        } else {
            // This is the "must" meet: a leader keeps only registers written on all incoming
            // paths. A state can only shrink, so each node is requeued at most once per register
            // it loses, and the loop ends.
            changed = state->intersect(set);
        }
        // `queued_` keeps a node from sitting on the worklist twice.
        if (changed && !queued_[node]) {
            queued_[node] = true;
            worklist_.push_back(node);
        }
    }

    // Walks forward from `index` with the registers written so far, up to the end of its run of
    // stages.
    std::optional<ValidationError> walk(std::uint64_t index, RegisterSet& current) {
        while (true) {
            const Stage& stage = stages_[index];
            std::optional<std::uint64_t> unwritten;
            for_each_stage_operand(stage, [&](const Operand& operand) {
                const std::optional<std::uint64_t> reg = register_read_by(operand);
                // Keeps the first unwritten register in operand order, so that one is reported.
                if (!unwritten && reg && !current.contains(*reg)) unwritten = reg;
            });
            if (unwritten) return RegisterReadBeforeWrite{index, *unwritten};
            // Writes are added only after the reads are checked, so a stage cannot satisfy its own
            // read.
            for_each_written_register(stage, [&](std::uint64_t reg) { current.insert(reg); });

            switch (stage.kind()) {
                case StageKind::Jump:
                case StageKind::Branch:
                case StageKind::Switch:
                    // Each target receives the set as it stands after this stage's writes.
                    for_each_jump_target(stage,
                                         [&](std::uint64_t target) { join(target, current); });
                    return std::nullopt;
                // The path ends here. A following stage that is no leader is never walked, so its
                // reads are never checked.
                case StageKind::Return: return std::nullopt;
                default: break;
            }
            const std::uint64_t next = index + 1;
            if (next >= stages_.size()) return std::nullopt;
            // Falling through into a leader joins rather than walking on, so the leader sees every
            // predecessor. Example: a branch to 1 or 2, a write of r0 at 1, and a read at 2 leave
            // r0 out of stage 2's state.
            if (leaders_[next]) {
                join(next, current);
                return std::nullopt;
            }
            index = next;
        }
    }

    // A reference to the pipeline's stages, so a Definedness must not outlive its pipeline.
    const std::vector<Stage>& stages_;
    std::uint64_t register_count_;
    std::vector<bool> leaders_;
    // Empty until a leader is first reached; only leaders ever get a state.
    std::vector<std::optional<RegisterSet>> states_;
    std::vector<bool> queued_;
    std::vector<std::uint64_t> worklist_;
};

}  // namespace

void debug_fmt(support::DebugFormatter& f, const RegisterReadBeforeWrite& error) {
    f.record("RegisterReadBeforeWrite").field("stage", error.stage).field("register", error.reg).finish();
}

void debug_fmt(support::DebugFormatter& f, const RegisterWrittenTwice& error) {
    f.record("RegisterWrittenTwice").field("stage", error.stage).field("register", error.reg).finish();
}

void debug_fmt(support::DebugFormatter& f, const ResetSlotOutOfRange& error) {
    f.record("ResetSlotOutOfRange").field("stage", error.stage).field("slot", error.slot).finish();
}

void debug_fmt(support::DebugFormatter& f, const ValidationError& error) {
    std::visit([&](const auto& e) { debug_fmt(f, e); }, error);
}

std::optional<ValidationError> validate_pipeline(Pipeline& pipeline) {
    // Must come first: it may stop the program, and it sets the table size that `check_stages`
    // compares against.
    check_call_state_slots(pipeline);
    if (auto error = check_stages(pipeline)) return error;
    return Definedness(pipeline).run();
}

}  // namespace tindra
