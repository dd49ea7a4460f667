// Copy propagation: chains resolved to their end, what is and is not recorded, cycles, every
// operand position replaced, and the counts.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "tindra/mir/opt/testing/pass_check.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"

namespace tindra {
namespace {

using namespace testing;

// a (v0) copies 1.0, b (v1) copies a, and c (v2) adds b to itself, so b's chain resolves through a
// to the literal.
TEST(CopyProp, AChainEndsAtItsLiteralAndTheNextRunFindsNothing) {
    MirFixture m;
    m.results({uf32()});
    const ValueId a = m.value(uf32()), b = m.value(uf32()), c = m.value(uf32());
    m.define(
        m.block(), {},
        insts(copy(lit_f32(1.0f), a), copy(val(a), b), apply(add_f32(), ops(val(b), val(b)), {c})),
        ret_of(val(c)));
    // There are three operand replacements: a in the copy into b, and both b arguments of the Add.
    // c is not a copy, so its return is unchanged.
    EXPECT_EQ(checked_run(copy_prop_run, m.function), 3u);
    EXPECT_EQ(blocks_text(m.function), R"(b0:
  v0: uniform f32 = copy uniform f32[1.0]
  v1: uniform f32 = copy uniform f32[1.0]
  v2: uniform f32 = apply Add(uniform f32[1.0], uniform f32[1.0]) key 0
  return v2
)");
    // The copies stay, but no operand names a copy's dst any more, so nothing is replaced.
    EXPECT_EQ(checked_run(copy_prop_run, m.function), 0u);
}

// resolve_copy_chains is checked on its own, over a hand-built map.
TEST(CopyProp, ResolvedChainsEndAtALiteralOrAValueThatIsNoKey) {
    const std::vector<ValueId> v = value_ids({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    CopyMap copies;
    copies.emplace(v[1], val(v[2]));
    copies.emplace(v[2], val(v[3]));
    copies.emplace(v[3], val(v[9]));  // 9 is not copied
    copies.emplace(v[4], lit_f32(2.0f));
    copies.emplace(v[5], val(v[4]));
    copies.emplace(v[6], val(v[7]));  // 6 → 7 → 8 → 7: never ends
    copies.emplace(v[7], val(v[8]));
    copies.emplace(v[8], val(v[7]));
    const CopyMap resolved = resolve_copy_chains(copies);
    // Keys 1 to 5 resolve. The cycle 7 → 8 → 7 marks every key on the path from 6 as endless, so
    // 6, 7 and 8 are dropped.
    EXPECT_EQ(resolved.size(), 5u);
    // v9 is not a key, so each chain through 3 stops there.
    for (const int n : {1, 2, 3}) EXPECT_TRUE(operand_eq(resolved.at(v[n]), val(v[9])));
    // 5 goes through 4 to 4's literal.
    for (const int n : {4, 5}) EXPECT_TRUE(operand_eq(resolved.at(v[n]), lit_f32(2.0f)));
    for (const int n : {6, 7, 8}) EXPECT_FALSE(resolved.contains(v[n]));
}

TEST(CopyProp, OnlyCopiesOfLiteralsAndOfValuesOfTheSameWireAreRecorded) {
    MirFixture m;
    const ValueId u = m.param(uf32(), "u");
    m.results({sf32(), uf32(), ui32(), uf32(), sf32()});
    const ValueId s = m.value(sf32()), r = m.value(uf32()), len = m.value(ui32()),
                  p = m.value(uf32()), t = m.value(sf32());
    // The Uniform-to-Stream copy is skipped because the two value types differ. SampleRate,
    // SegmentLength and Parameter operands are neither literals nor values, and ToStream is not a
    // Copy, so nothing is recorded.
    m.define(m.block(), {},
             insts(copy(val(u), s),  // Uniform into Stream: a conversion, not a rename
                   copy(MirOperand(mir_operand::SampleRate{Timing::Uniform}), r),
                   copy(MirOperand(mir_operand::SegmentLength{}), len),
                   copy(MirOperand(mir_operand::Parameter{4}), p),
                   MirInstruction(mir_inst::ToStream{lit_f32(1.0f), t})),
             ret_of(val(s), val(r), val(len), val(p), val(t)));
    const std::string before = blocks_text(m.function);
    // With nothing recorded, the run returns 0 before visiting any block.
    EXPECT_EQ(checked_run(copy_prop_run, m.function), 0u);
    EXPECT_EQ(blocks_text(m.function), before);
}

TEST(CopyProp, CopiesInACycleAreNotPropagated) {
    MirFixture m;
    m.results({uf32()});
    const BlockId b0 = m.block(), b1 = m.block();
    const ValueId a = m.value(uf32()), b = m.value(uf32());
    m.define(b0, {}, {}, ret_of(lit_f32(0.0f)));
    // b1 is not reached from b0, but every present block is scanned. a and b copy each other, so
    // the chain is endless and the return of a stays.
    m.define(b1, {}, insts(copy(val(b), a), copy(val(a), b)), ret_of(val(a)));
    EXPECT_EQ(copy_prop_run(m.function), 0u);
}

TEST(CopyProp, EveryOperandIsReplacedConditionsScrutineesAndEdgeArgumentsToo) {
    MirFixture m;
    m.results({uf32()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block(), b3 = m.block();
    const ValueId c = m.value(ubool()), k = m.value(ui32()), f = m.value(uf32()),
                  p1 = m.value(uf32()), p2 = m.value(uf32());
    m.define(b0, {}, insts(copy(lit_bool(true), c), copy(lit_i32(1), k), copy(lit_f32(2.0f), f)),
             branch(val(c), b1, ops(val(f)), b3, {}));
    m.define(b1, {p1}, {}, mir_term::Switch{val(k), {}, b2, {}});
    // The arm and the default arguments are set after define, by editing the Switch terminator in
    // place.
    m.function.blocks[b1.value]->terminator.get_if<mir_term::Switch>()->arms.push_back(
        MirSwitchArm{ScalarValue::of<std::int32_t>(1), b2, ops(val(f))});
    // p1 (v3) is a block parameter, not a copy's dst, so the default argument stays v3.
    m.function.blocks[b1.value]->terminator.get_if<mir_term::Switch>()->default_args = ops(val(p1));
    m.define(b2, {p2}, {}, ret_of(val(p2)));
    m.define(b3, {}, {}, ret_of(val(f)));
    // There are five replacements: the branch condition, f on the edge to b1, the switch
    // scrutinee, f on the arm, and f in b3's return.
    EXPECT_EQ(checked_run(copy_prop_run, m.function), 5u);
    const std::string text = blocks_text(m.function);
    EXPECT_NE(text.find("branch uniform bool[true], b1(uniform f32[2.0]), b3()"), std::string::npos)
        << text;
    EXPECT_NE(text.find("switch uniform i32[1], i32 1 => b2(uniform f32[2.0]), default => b2(v3)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("return uniform f32[2.0]"), std::string::npos) << text;
}

}  // namespace
}  // namespace tindra
