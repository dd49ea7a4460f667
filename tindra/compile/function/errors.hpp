// What compiling one function can fail with because of the module it is given. Broken
// assumptions of the compiler itself stop instead (support::fatal).
//
// `FunctionCompileError` is a closed set whose position is its code:
//   0 `EntryBlockHasParams`   the entry block has block parameters;
//   1 `BlockFailed`           a block failed: an instruction (its `InstructionError`) or the
//                             terminator (its `OperandError`);
//   2 `RegisterReadBeforeWrite`, 3 `RegisterWrittenTwice`, 5 `ResetSlotOutOfRange`: validation;
//   4 `UnresolvedReset`       a `ResetState` names a state key that no `Call` carries.
#pragma once

#include <cstdint>
#include <variant>

#include "support/debug.hpp"
#include "tindra/compile/validate.hpp"
#include "tindra/hir/hir.hpp"
#include "tindra/hir/ty/wire_layout.hpp"
#include "tindra/mir/function.hpp"

namespace tindra {

// A value read before anything defined it: `in_range` when the id names a value of the function
// (read before a definition reached it), not when there is no such value.
struct OperandError {
    ValueId value;
    bool in_range = false;
    friend bool operator==(const OperandError&, const OperandError&) = default;
};

// The instruction kind whose operand failed; `Apply` and `Call` share one.
enum class InstructionName : std::uint8_t {
    Copy,
    ApplyOrCall,
    ToStream,
    Splat,
    ReduceFirst,
    ReduceLast,
    ReduceAt,
    FindFirst,
    Cast,
    EmitEvent,
    Load,
    Store,
    ResetState,
};

struct InstructionOperandError {
    InstructionName instruction = InstructionName::Copy;
    OperandError operand;
    friend bool operator==(const InstructionOperandError&,
                           const InstructionOperandError&) = default;
};
// A `Splat` of a literal that does not hold exactly one element.
struct SplatElementCount {
    std::uint64_t elements = 0;
    friend bool operator==(const SplatElementCount&, const SplatElementCount&) = default;
};
// A `Call` whose non-zero state key is already held by a call of another callee.
struct StateKeyConflict {
    FunctionId recorded_callee;
    FunctionId callee;
    friend bool operator==(const StateKeyConflict&, const StateKeyConflict&) = default;
};

using InstructionError = std::variant<InstructionOperandError, SplatElementCount, StateKeyConflict>;

struct EntryBlockHasParams {
    friend bool operator==(const EntryBlockHasParams&, const EntryBlockHasParams&) = default;
};
// Block `block` failed: at instruction `instruction` (its position in the block) with `error`, or
// at the terminator with an operand error.
struct BlockFailed {
    struct AtInstruction {
        std::uint64_t position = 0;
        InstructionError error;
        friend bool operator==(const AtInstruction&, const AtInstruction&) = default;
    };
    BlockId block;
    std::variant<AtInstruction, OperandError> failure;
    friend bool operator==(const BlockFailed&, const BlockFailed&) = default;
};
struct UnresolvedReset {
    std::uint64_t state_key = 0;
    friend bool operator==(const UnresolvedReset&, const UnresolvedReset&) = default;
};

using FunctionCompileError =
    std::variant<EntryBlockHasParams, BlockFailed, RegisterReadBeforeWrite, RegisterWrittenTwice,
                 UnresolvedReset, ResetSlotOutOfRange>;

// The error's code, 0 to 5.
inline std::uint8_t error_code(const FunctionCompileError& error) {
    return static_cast<std::uint8_t>(error.index());
}

// The error as validation reported it.
FunctionCompileError function_compile_error(ValidationError error);

// Debug texts: OperandError { value: 4, in_range: true }; ApplyOrCall(OperandError { … });
// SplatElementCount(2); StateKeyConflict { recorded_callee: 1, callee: 2 }; EntryBlockHasParams;
// BlockFailed { block: 1, failure: Instruction { position: 0, error: … } } or
// BlockFailed { block: 1, failure: Terminator(OperandError { … }) }; UnresolvedReset(7); and the
// validation errors as validation prints them.
void debug_fmt(support::DebugFormatter& f, const OperandError& error);
void debug_fmt(support::DebugFormatter& f, InstructionName name);
void debug_fmt(support::DebugFormatter& f, const InstructionError& error);
void debug_fmt(support::DebugFormatter& f, const FunctionCompileError& error);

}  // namespace tindra
