// Block merging and unreachable-block removal: the merged block's form, what is not merged, one
// merge per block per run, the internal stops, and the reachability walk.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/testing/pass_check.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"

namespace tindra {
namespace {

using namespace testing;

// Values number in creation order, x as v0, a as v1, p as v2 and r as v3; b0 passes two arguments
// to b1's single parameter.
TEST(BlockMerging, TheSuccessorIsAppendedWithCopiesOfItsArguments) {
    MirFixture m;
    const ValueId x = m.param(uf32(), "x");
    m.results({uf32()});
    const BlockId b0 = m.block("entry"), b1 = m.block("next");
    const ValueId a = m.value(uf32()), p = m.value(uf32()), r = m.value(uf32());
    m.define(b0, {}, insts(copy(val(x), a)), jump(b1, ops(val(a), lit_f32(9))));  // extra arg
    m.define(b1, {p}, insts(apply(add_f32(), ops(val(p), val(p)), {r})), ret_of(val(r)));
    // One merge: b0 is b1's only way in, and b0 ends in a Jump to it.
    EXPECT_EQ(checked_run(block_merging_run, m.function), 1u);
    // The merged block keeps b0's id and name. b1's parameter p (v2) is defined by a copy of the
    // first argument a (v1), the surplus literal 9 leaves no trace, and b1's instruction and
    // return follow.
    EXPECT_EQ(blocks_text(m.function), R"(b0 "entry":
  v1: uniform f32 = copy v0
  v2: uniform f32 = copy v1
  v3: uniform f32 = apply Add(v2, v2) key 0
  return v3
)");
    // The successor's slot is emptied rather than erased, so the other block ids keep their
    // positions.
    EXPECT_FALSE(m.function.blocks[b1.value]);
}

// Each candidate fails one way. b1 and b2 are reached only from a Branch, b3 has two predecessors,
// b4 is both targets of one Branch, b5 jumps to itself, and b0 is the entry, reached from b4's
// Branch.
TEST(BlockMerging, ABlockWithTwoWaysInASelfJumpAndTheEntryAreNotMerged) {
    MirFixture m;
    const ValueId c = m.param(ubool(), "c");
    m.results({uunit()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block(), b3 = m.block(), b4 = m.block(),
                  b5 = m.block();
    m.define(b0, {}, {}, branch(val(c), b1, {}, b2, {}));
    m.define(b1, {}, {}, jump(b3));
    m.define(b2, {}, {}, jump(b3));                        // b3 has two ways in
    m.define(b3, {}, {}, branch(val(c), b4, {}, b4, {}));  // b4 has both edges of a branch
    m.define(b4, {}, {}, branch(val(c), b5, {}, b0, {}));
    m.define(b5, {}, {}, jump(b5));
    EXPECT_EQ(checked_run(block_merging_run, m.function), 0u);
    // This is a two-block loop. f has only e as its way in, while e, though reached only from f,
    // is the entry.
    MirFixture n;
    n.results({uunit()});
    const BlockId e = n.block(), f = n.block();
    n.define(e, {}, {}, jump(f));
    n.define(f, {}, {}, jump(e));                  // into the entry
    EXPECT_EQ(block_merging_run(n.function), 1u);  // only f into e
    // The merged block ends with f's jump back to the entry, which is now a self-jump.
    EXPECT_EQ(blocks_text(n.function), "b0:\n  jump b0()\n");
}

// The chain is b0 → b1 → b2, with one Copy in each of b1 and b2 so the merged order can be read.
TEST(BlockMerging, AChainTakesOneMergePerRun) {
    MirFixture m;
    m.results({uunit()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block();
    m.define(b0, {}, {}, jump(b1));
    m.define(b1, {}, insts(copy(lit_unit(), m.value(uunit()))), jump(b2));
    m.define(b2, {}, insts(copy(lit_unit(), m.value(uunit()))), ret_of(lit_unit()));
    // b1 goes into b0. b2, whose only way in is b1's Jump, waits for the next run because the
    // block it would join has already merged once this run.
    EXPECT_EQ(checked_run(block_merging_run, m.function), 1u);
    EXPECT_FALSE(m.function.blocks[b1.value]);
    EXPECT_TRUE(m.function.blocks[b2.value]);
    // The second run joins b2 into b0, and the copies appear in b1-then-b2 order.
    EXPECT_EQ(checked_run(block_merging_run, m.function), 1u);
    EXPECT_EQ(blocks_text(m.function), R"(b0:
  v0: uniform () = copy uniform unit*1
  v1: uniform () = copy uniform unit*1
  return uniform unit*1
)");
    // A single block ending in a Return leaves nothing to merge.
    EXPECT_EQ(checked_run(block_merging_run, m.function), 0u);
}

TEST(BlockMerging, InternalStops) {
    MirFixture m;
    m.results({uunit()});
    const BlockId b0 = m.block(), b1 = m.block();
    m.define(b0, {}, {}, jump(b1));
    m.define(b1, {}, {}, ret_of(lit_unit()));
    // b0 still jumps to b1, whose slot is now empty, so the run stops with a fatal error that
    // mentions alive.
    m.function.blocks[b1.value].reset();  // a jump into an empty slot
    EXPECT_FATAL(block_merging_run(m.function), "alive");

    // These are two free-standing blocks whose predecessor ends in a Return, which
    // merge_into_predecessor rejects as unreachable code.
    MirBlock predecessor{{}, {}, std::nullopt, ret_of(lit_unit())};
    MirBlock successor{{}, {}, std::nullopt, ret_of(lit_unit())};
    EXPECT_FATAL(merge_into_predecessor(predecessor, std::move(successor)),
                 "internal error: entered unreachable code: filtered to Jump-tailed predecessors");

    MirFixture e;
    e.results({uunit()});
    const BlockId entry = e.block();
    e.define(entry, {}, {}, ret_of(lit_unit()));
    // The entry block cannot be removed, even when remove_block is called directly.
    EXPECT_FATAL(e.function.remove_block(entry), "cannot remove the entry block (id 0)");
}

// b0 reaches b1 through the switch arm for 0 and b2 through the default, and b1 also reaches b2.
TEST(RemoveUnreachableBlocks, OnlyWhatTheEntryReachesStays) {
    MirFixture m;
    const ValueId k = m.param(ui32(), "k");
    m.results({uunit()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block(), b3 = m.block(), b4 = m.block(),
                  b5 = m.block();
    m.define(b0, {}, {}, switch_of(val(k), {{0, b1}}, b2));
    m.define(b1, {}, {}, jump(b2));
    m.define(b2, {}, {}, ret_of(lit_unit()));
    m.define(b3, {}, {}, jump(b4));  // b3 and b4 only jump to each other
    m.define(b4, {}, {}, jump(b3));
    m.define(b5, {}, {}, jump(b2));
    // Three go. The b3/b4 cycle reaches only itself, and b5 jumps into b2 but has no way in from
    // the entry.
    EXPECT_EQ(checked_run(remove_unreachable_blocks_run, m.function), 3u);
    EXPECT_TRUE(m.function.block(b0) && m.function.block(b1) && m.function.block(b2));
    EXPECT_FALSE(m.function.block(b3) || m.function.block(b4) || m.function.block(b5));
    // Every remaining block is reached, so a second run removes nothing.
    EXPECT_EQ(checked_run(remove_unreachable_blocks_run, m.function), 0u);
}

// Each block in the chain lies one step deeper than the last, so a walk that recursed per edge
// would nest 200,000 calls.
TEST(RemoveUnreachableBlocks, ALongChainIsWalkedWithoutRecursion) {
    MirFixture m;
    m.results({uunit()});
    constexpr std::uint64_t length = 200'000;
    std::vector<BlockId> chain;
    for (std::uint64_t k = 0; k < length; ++k) chain.push_back(m.block());
    for (std::uint64_t k = 0; k + 1 < length; ++k) m.define(chain[k], {}, {}, jump(chain[k + 1]));
    m.define(chain.back(), {}, {}, ret_of(lit_unit()));
    // All 200,000 blocks are reached, so none is removed.
    EXPECT_EQ(remove_unreachable_blocks_run(m.function), 0u);
}

}  // namespace
}  // namespace tindra
