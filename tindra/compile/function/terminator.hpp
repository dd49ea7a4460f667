// Terminators and block-parameter moves.
//
// The arguments an edge passes to its target's parameters become `Copy` stages that behave like
// one simultaneous assignment: a move runs once no other pending move still reads its
// destination, and a cycle is broken through one new register. A `Jump`'s moves stand before the
// `Jump`; a conditional edge with moves, or into a loop's header, gets a thunk (its moves, then a
// `Jump`) placed right after the terminator, in edge order. Every jump target is 0 until all
// blocks are laid out and `patch_targets` sets it.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "tindra/compile/function/context.hpp"

namespace tindra {

// The `Copy` stages that assign `args` to the parameters of `target`, position by position up
// to the shorter list; a parameter without a register yet gets a new one, which every later edge
// into the block writes too.
std::expected<std::vector<Stage>, OperandError> compile_edge_moves(FunctionCompiler& context,
                                                                   BlockId target,
                                                                   std::span<const MirOperand> args);

// Appends the terminator of `block` and the thunks of its conditional edges.
std::expected<void, OperandError> compile_terminator(FunctionCompiler& context, BlockId block,
                                                     const Terminator& terminator);

// Once every block is laid out: sets the targets of the terminators' direct edges, then those of
// the thunks' tail jumps.
void patch_targets(FunctionCompiler& context);

}  // namespace tindra
