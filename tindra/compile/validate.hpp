// Pipeline validation: the last step of compiling a function, guarding the machine, which
// trusts every pipeline it runs.
//
// `validate_pipeline` runs, in this order:
//   1. the call-state slot invariants: every slot is claimed by a `Call` stage and all `Call`
//      stages of one slot name the same callee. They fill the pipeline's `call_state_callees`;
//      a violation is a compiler defect and stops ("calls sharing call state slot {} target
//      different pipelines", "call state slot {} is claimed by no Call stage").
//   2. per stage, in order: no `Process` or `Call` lists one output register twice, and every
//      `ResetState` names an existing call-state slot;
//   3. register definedness: on every path from stage 0, each register a stage reads was written
//      before it (a forward "must" analysis over bit sets of whole 64-bit words).
// The first violation of 2 or 3 is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "support/debug.hpp"
#include "tindra/program/program.hpp"

namespace tindra {

// The stage reads a register that is not written on every path from stage 0 to it.
struct RegisterReadBeforeWrite {
    std::uint64_t stage = 0;
    std::uint64_t reg = 0;
    friend bool operator==(const RegisterReadBeforeWrite&, const RegisterReadBeforeWrite&) = default;
};
// The stage lists the same result register twice.
struct RegisterWrittenTwice {
    std::uint64_t stage = 0;
    std::uint64_t reg = 0;
    friend bool operator==(const RegisterWrittenTwice&, const RegisterWrittenTwice&) = default;
};
// A `ResetState` stage names a call-state slot the pipeline does not have.
struct ResetSlotOutOfRange {
    std::uint64_t stage = 0;
    std::uint64_t slot = 0;
    friend bool operator==(const ResetSlotOutOfRange&, const ResetSlotOutOfRange&) = default;
};

using ValidationError =
    std::variant<RegisterReadBeforeWrite, RegisterWrittenTwice, ResetSlotOutOfRange>;

// RegisterReadBeforeWrite { stage: 3, register: 1 }, and so on.
void debug_fmt(support::DebugFormatter& f, const RegisterReadBeforeWrite& error);
void debug_fmt(support::DebugFormatter& f, const RegisterWrittenTwice& error);
void debug_fmt(support::DebugFormatter& f, const ResetSlotOutOfRange& error);
void debug_fmt(support::DebugFormatter& f, const ValidationError& error);

// Validates `pipeline` (see above), filling its `call_state_callees` from its `Call` stages and
// its `call_state_slots` count.
std::optional<ValidationError> validate_pipeline(Pipeline& pipeline);

}  // namespace tindra
