// The ten rewriting passes over one `MirFunction`, in the order every sweep of the driver
// (tindra/mir/opt/optimize.hpp) runs them:
//
//   1 "const_fold"                 instructions rewritten into a `Copy` of a literal
//   2 "copy_prop"                  operands replaced
//   3 "identity"                   applications rewritten to their one non-identity argument
//   4 "absorber"                   applications rewritten into a `Copy` of a literal
//   5 "branch_fold"                `Branch`es turned into `Jump`s
//   6 "dead_param_elim"            block parameters removed
//   7 "jump_threading"             edges redirected
//   8 "block_merging"              blocks merged into their predecessor
//   9 "remove_unreachable_blocks"  blocks removed
//  10 "dead_code"                  instructions removed
//
// Each run returns the count of the units on the right; 0 means the function was left as it
// was. A pass sees only the function it is given, keeps nothing between runs, never reports an
// error and keeps every invariant of the form (tindra/mir/verify.hpp), so the driver may stop
// between any two runs. A broken invariant found on the way is an internal stop with the texts
// given below.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "support/hash.hpp"
#include "tindra/mir/function.hpp"

namespace tindra {

// What the identity and absorber passes may assume: an element marked `nan_sensitive` is used
// only with `allow_nan_unsafe`, one marked `signed_zero_sensitive` only with
// `allow_signed_zero_unsafe`.
struct AlgebraOptions {
    bool allow_nan_unsafe = false;
    bool allow_signed_zero_unsafe = false;
    friend bool operator==(const AlgebraOptions&, const AlgebraOptions&) = default;
};

class MirPass {
public:
    virtual ~MirPass() = default;
    // The fixed name, only to tell the passes apart.
    virtual std::string_view name() const = 0;
    // The number of changes made; 0 when the function is unchanged.
    virtual std::uint64_t run(MirFunction& function) = 0;
};

// The ten passes in run order; `identity` and `absorber` each hold a copy of `options`.
std::vector<std::unique_ptr<MirPass>> make_mir_passes(const AlgebraOptions& options);

// Folds `Splat`, `ToStream` and `Cast` of literals, and applications of a foldable operator to
// literals whose output 0 is an atom that is not Event-timed and that define one value. A fold
// of another length than output 0's channel count stops with "Operator::try_fold must return the
// declared output channel count, got {} for a {}-channel output".
std::uint64_t const_fold_run(MirFunction& function);

// The `Copy` replacement map: the copied operand of each `dst`.
using CopyMap = support::HashMap<ValueId, MirOperand>;
// Follows every entry of `copies` to a literal or a value that is no key; an entry whose chain
// does not end (the copies form a cycle) gets none.
CopyMap resolve_copy_chains(const CopyMap& copies);
// Overwrites a `Value` operand that `resolved` has by a copy of its entry and counts 1.
void replace_operand(MirOperand& operand, const CopyMap& resolved, std::uint64_t& count);
// Replaces every use of a `Copy`'s `dst` (of a literal, or of a value of the same wire) by what
// it copies, followed through chains of copies.
std::uint64_t copy_prop_run(MirFunction& function);

// Rewrites an application all of whose arguments but one are the identity element of their
// input into a `Copy`, `ToStream` or `Splat` of that argument.
std::uint64_t identity_run(MirFunction& function, const AlgebraOptions& options);
// Rewrites an application that receives the absorbing element of an input into a `Copy` of
// that element at the output's channel count and timing.
std::uint64_t absorber_run(MirFunction& function, const AlgebraOptions& options);

// Turns a `Branch` on a one-element Bool literal, or with two equal edges, into a `Jump`.
std::uint64_t branch_fold_run(MirFunction& function);

// Removes the parameters that no operand names from every block but the entry, with their
// arguments on every edge into the block.
std::uint64_t dead_param_elim_run(MirFunction& function);

// Redirects every edge into a forwarding block (no instructions, a `Jump` elsewhere, parameters
// used only by that `Jump`) to the block it forwards to. An edge from an empty slot stops with
// "predecessor exists".
std::uint64_t jump_threading_run(MirFunction& function);

// Appends a block to its only predecessor when that one ends in a plain `Jump` to it. A chosen
// successor in an empty slot stops with "alive".
std::uint64_t block_merging_run(MirFunction& function);
// The merge step: `predecessor`, which must end in a `Jump` to `successor` (else "internal
// error: entered unreachable code: filtered to Jump-tailed predecessors"), gets `Copy`s of the
// jump's arguments into the successor's parameters, the successor's instructions and its
// terminator; it keeps its own parameters and name.
void merge_into_predecessor(MirBlock& predecessor, MirBlock successor);

// Removes every block the entry does not reach.
std::uint64_t remove_unreachable_blocks_run(MirFunction& function);

// Removes the instructions whose defined values no operand names and whose only effect is to
// define them: copies, conversions, reductions, loads and applications of foldable operators.
std::uint64_t dead_code_run(MirFunction& function);

}  // namespace tindra
