/*
 * Gives readable debug text for function compile errors and turns validation errors into function
 * compile errors. One switch supplies the instruction names. For BlockFailed, the failure is first
 * formatted into its own string and then placed in the outer record.
 */
#include "tindra/compile/function/errors.hpp"

#include <string_view>

namespace tindra {
namespace {

std::string_view instruction_name(InstructionName name) {
    switch (name) {
        case InstructionName::Copy: return "Copy";
        case InstructionName::ApplyOrCall: return "ApplyOrCall";
        case InstructionName::ToStream: return "ToStream";
        case InstructionName::Splat: return "Splat";
        case InstructionName::ReduceFirst: return "ReduceFirst";
        case InstructionName::ReduceLast: return "ReduceLast";
        case InstructionName::ReduceAt: return "ReduceAt";
        case InstructionName::FindFirst: return "FindFirst";
        case InstructionName::Cast: return "Cast";
        case InstructionName::EmitEvent: return "EmitEvent";
        case InstructionName::Load: return "Load";
        case InstructionName::Store: return "Store";
        case InstructionName::ResetState: return "ResetState";
    }
    // Every enumerator returns inside the switch, so this answer is only reached by a value
    // outside the enum.
    return "?";
}

}  // namespace

FunctionCompileError function_compile_error(ValidationError error) {
    // The visitor returns each ValidationError alternative as itself, converted into the
    // FunctionCompileError alternative of the same type.
    return std::visit([](auto e) -> FunctionCompileError { return e; }, error);
}

void debug_fmt(support::DebugFormatter& f, const OperandError& error) {
    f.record("OperandError").field("value", error.value).field("in_range", error.in_range).finish();
}

void debug_fmt(support::DebugFormatter& f, InstructionName name) {
    f.write(instruction_name(name));
}

void debug_fmt(support::DebugFormatter& f, const InstructionError& error) {
    if (const auto* operand = std::get_if<InstructionOperandError>(&error)) {
        // The tuple is named after the failing instruction kind, for example
        // ApplyOrCall(OperandError { value: 4, in_range: true }).
        f.tuple(instruction_name(operand->instruction)).field(operand->operand).finish();
    } else if (const auto* splat = std::get_if<SplatElementCount>(&error)) {
        f.tuple("SplatElementCount").field(splat->elements).finish();
    } else {
        // Neither earlier test matched, so the error holds the remaining alternative.
        const auto& conflict = std::get<StateKeyConflict>(error);
        f.record("StateKeyConflict")
            .field("recorded_callee", conflict.recorded_callee)
            .field("callee", conflict.callee)
            .finish();
    }
}

void debug_fmt(support::DebugFormatter& f, const FunctionCompileError& error) {
    std::visit(
        [&](const auto& e) {
            using E = std::remove_cvref_t<decltype(e)>;
            if constexpr (std::is_same_v<E, EntryBlockHasParams>) {
                f.write("EntryBlockHasParams");
            } else if constexpr (std::is_same_v<E, BlockFailed>) {
                std::string failure;
                // The inner formatter writes into `failure` with the outer formatter's alternate
                // flag, so the nested text follows the same layout mode.
                support::DebugFormatter inner(failure, f.alternate());
                if (const auto* at = std::get_if<BlockFailed::AtInstruction>(&e.failure)) {
                    inner.record("Instruction")
                        .field("position", at->position)
                        .field("error", at->error)
                        .finish();
                } else {
                    // The failure is not an instruction failure here, so it holds the terminator's
                    // OperandError.
                    inner.tuple("Terminator").field(std::get<OperandError>(e.failure)).finish();
                }
                f.record("BlockFailed")
                    .field("block", e.block)
                    .field("failure", support::DebugRaw{failure})
                    .finish();
            } else if constexpr (std::is_same_v<E, UnresolvedReset>) {
                f.tuple("UnresolvedReset").field(e.state_key).finish();
            } else {
                // The remaining alternatives are the validation errors, which are printed by their
                // own debug_fmt overloads.
                debug_fmt(f, e);
            }
        },
        error);
}

}  // namespace tindra
