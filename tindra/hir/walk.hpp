// The nodes directly below an expression or a block of a high-level function, in evaluation
// order. Blocks belong to the expression or statement that holds them, so they form a tree;
// expressions are addressed by id and may be shared (or, in a malformed function, contain
// themselves). The walks over a function (type checking's shape check, the binding check, the
// variables a region assigns) go over these with explicit stacks, so that no module decides the
// depth of a recursion.
#pragma once

#include <vector>

#include "tindra/hir/hir.hpp"

namespace tindra {

struct HirChild {
    const Block* block = nullptr;  // a nested block, or null for an expression
    ExprId expr;

    static HirChild of(ExprId id) { return {nullptr, id}; }
    static HirChild of(const Block& block) { return {&block, ExprId{}}; }
};

// What an expression reads and holds: `Apply` and `Tuple` their operands; `Call` its arguments,
// then with a segment `offset`, `length` and each present output initial value; `Project` its
// base; `ToStream`, `Splat` and `Cast` their value; the reductions and `FindFirst` their operands
// in field order; `If` its condition and both blocks; `Switch` its scrutinee, every arm's body
// and the default block; the other kinds nothing. Appended to `out`.
void expr_children(const Expr& e, std::vector<HirChild>& out);

// What a statement evaluates: `Let`, `Eval`, `Store` and `Assign` their value, `EmitEvent` its
// code and payload, `While` its condition and body, `Reset` nothing. Appended to `out`.
void stmt_children(const Stmt& statement, std::vector<HirChild>& out);

// What a block evaluates: its statements' children in order, then its results. Appended to
// `out`.
void block_children(const Block& block, std::vector<HirChild>& out);

}  // namespace tindra
