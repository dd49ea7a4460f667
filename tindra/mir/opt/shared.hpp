// What the optimisation passes share: the set of used values, the map of every block's incoming
// edges, access to one edge's arguments, redirecting an edge, removing arguments or parameters
// by position, the foldable operators, and the equality and deep copies of operands.
//
// Every pass visits the live blocks (the non-empty slots) in increasing `BlockId`, a block's
// instructions in order and its terminator last, and reads operands through the one visitor of
// tindra/mir/visit.hpp. The maps and sets built here live for one pass run; nothing is kept.
//
// A mismatch between an edge kind and a terminator arises only from a corrupt function (an edge
// list built from other terminators than the one being edited) and stops with the texts below.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "support/fatal.hpp"
#include "support/hash.hpp"
#include "tindra/mir/function.hpp"

namespace tindra {

// Every `ValueId` a `Value` operand names in the live blocks, in instructions and terminators.
// A value that is only defined is not in the set.
support::HashSet<ValueId> collect_used_values(const MirFunction& function);

// One incoming edge of a block: its kind and the block whose terminator owns it.
struct BlockUse {
    EdgeKind edge;
    BlockId from;
    friend bool operator==(const BlockUse&, const BlockUse&) = default;
};

// The incoming edges of each block, from live blocks only. A block without predecessors has no
// entry; duplicates stay (a `Branch` with one target for both edges gives `BranchTrue` first).
using BlockUseMap = support::HashMap<BlockId, std::vector<BlockUse>>;

// Predecessors in increasing id, each one's edges in successor order.
BlockUseMap build_block_use_map(const MirFunction& function);

// The arguments `terminator` passes along `edge`: a `Jump` takes only the `Jump` edge, a `Branch`
// its two, a `Switch` its arms and default; any other pair stops with "internal error: entered
// unreachable code: EdgeKind {} doesn't match terminator variant {}". An arm past the last is a
// bounds stop.
const std::vector<MirOperand>& edge_args(const Terminator& terminator, EdgeKind edge);

// Makes `edge` lead to `target` with `args` in place of its arguments. A `Jump` takes any edge
// kind; a `Return` stops with "internal error: entered unreachable code: Return has no successor
// edges", a `Branch` given another kind than its two with "… EdgeKind {} doesn't match Branch", a
// `Switch` given another with "… EdgeKind {} doesn't match Switch".
void redirect_edge(Terminator& terminator, EdgeKind edge, BlockId target,
                   std::vector<MirOperand> args);

// The edge and the argument positions to remove from it.
using EdgePositions = std::pair<EdgeKind, std::vector<std::uint64_t>>;

// For each pair in order, `remove_at_positions` on that edge's arguments (found as by
// `redirect_edge`, with its stops).
void remove_edge_args(Terminator& terminator, std::span<const EdgePositions> pairs);

// Removes the elements at `positions` (distinct, in any order), each position counting in the
// list as it was before the call. A position past the list is a bounds stop.
template <typename T>
void remove_at_positions(std::vector<T>& list, std::span<const std::uint64_t> positions) {
    std::vector<std::uint64_t> descending(positions.begin(), positions.end());
    std::ranges::sort(descending, std::greater<>());
    for (const std::uint64_t position : descending) {
        support::check_index(position, list.size());
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
    }
}

// Whether the passes may evaluate, drop or simplify applications of the operator's variant (its
// stored data is not looked at): `is_foldable` of its index (tindra/operator/operator_index.hpp).
bool is_foldable(const Operator& op);

// The one-element vector of `scalar`; a Unit scalar gives the count 1.
ElementVec element_vec_from_scalar(const ScalarValue& scalar);

// Same kind and: literals of the same timing and bits (NaNs by payload, 0.0 ≠ −0.0, Unit by
// count); the same value id; `SegmentLength` always; `SampleRate` of the same timing; the same
// parameter key; empty events of the same wire.
bool operand_eq(const MirOperand& a, const MirOperand& b);
// Same length and equal position by position.
bool operands_eq(std::span<const MirOperand> a, std::span<const MirOperand> b);

// Deep copies: literals copy their values, empty events their field lists, operators through
// `operator_clone`.
MirOperand clone_operand(const MirOperand& operand);
std::vector<MirOperand> clone_operands(std::span<const MirOperand> operands);
MirInstruction clone_instruction(const MirInstruction& instruction);
Terminator clone_terminator(const Terminator& terminator);
MirBlock clone_block(const MirBlock& block);
MirFunction clone_function(const MirFunction& function);
MirModule clone_module(const MirModule& module);

}  // namespace tindra
