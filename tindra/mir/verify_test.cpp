// The verifier: a sound diamond passes in both modes, and each hand-broken variant, one fault
// each, gives exactly its violation.
#include "tindra/mir/verify.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tindra/mir/testing/mir_fixture.hpp"

namespace tindra {
namespace {

using namespace testing;
using Strings = std::vector<std::string>;

// c: v0 (bool), x: v1 (f32); b0 branches to b1 and b2, which both jump to b3(v4), which returns.
struct Diamond {
    // The fixture numbers values and blocks in creation order, which is what lets the expected
    // texts below name v2, v4 or b3.
    MirFixture m;
    ValueId c, x, one, copy_x, joined;
    BlockId b0, b1, b2, b3;

    // The call order fixes the ids: c is v0, x is v1, one is v2, copy_x is v3, joined is v4, and
    // the blocks are b0 to b3. No memories are made, so the function has 5 values, 4 blocks and 0
    // memories, the counts the range messages quote.
    Diamond() {
        c = m.param(ubool(), "c");
        x = m.param(uf32(), "x");
        m.results({uf32()});
        one = m.value(uf32());
        copy_x = m.value(uf32());
        joined = m.value(uf32());
        b0 = m.block("entry");
        b1 = m.block("then");
        b2 = m.block("else");
        b3 = m.block("join");
        // The entry has no parameters and its branch passes no arguments, as strict mode asks of
        // an entry.
        m.define(b0, {}, {}, branch(val(c), b1, {}, b2, {}));
        // Each arm defines its own value and hands it over as the edge argument, so the join reads
        // only its parameter v4 and never a value defined in just one arm.
        m.define(b1, {}, insts(copy(lit_f32(1.0f), one)), jump(b3, ops(val(one))));
        m.define(b2, {}, insts(copy(val(x), copy_x)), jump(b3, ops(val(copy_x))));
        m.define(b3, {joined}, {}, ret_of(val(joined)));
    }
    // Hands out the block in slot id by reference so a case can rewrite its parts in place.
    MirBlock& block(BlockId id) { return *m.function.blocks[id.value]; }
};

TEST(MirVerify, TheSoundDiamondPasses) {
    Diamond d;
    // Strict asks every value to be defined exactly once, so an empty list here also shows that no
    // id is left undefined.
    EXPECT_EQ(verify_mir_function(d.m.function, MirVerifyMode::Strict), Strings{});
}

// One hand-broken variant: brake edits a fresh Diamond, and expected is the exact list in the
// verifier's order, checked in Relaxed mode unless mode says otherwise.
struct BrokenCase {
    const char* name;
    std::function<void(Diamond&)> brake;
    Strings expected;
    MirVerifyMode mode = MirVerifyMode::Relaxed;
};

const std::vector<BrokenCase>& broken_cases() {
    // Built once and shared; every case edits its own Diamond, so no case affects another.
    static const std::vector<BrokenCase> cases = {
        {"a use before its definition",
         [](Diamond& d) {
             // early becomes v5 and only gives the first copy a destination, so the one fault is
             // that instruction 0 reads v2 while instruction 1 of the same block defines it.
             const ValueId early = d.m.value(uf32());
             d.block(d.b1).instructions =
                 insts(copy(val(d.one), early), copy(lit_f32(1.0f), d.one));
         },
         {"b1 instruction 0: v2 is used before its definition"}},
        {"a definition in one arm of the diamond used at the join",
         [](Diamond& d) { d.block(d.b3).terminator = ret_of(val(d.one)); },
         {"b3 terminator: v2 is defined in b1, which does not dominate this use"}},
        {"an edge argument too many",
         [](Diamond& d) { d.block(d.b1).terminator = jump(d.b3, ops(val(d.one), val(d.x))); },
         {"b1 Jump to b3: 2 arguments for 1 parameters"}},
        {"an edge argument of another wire",
         [](Diamond& d) { d.block(d.b2).terminator = jump(d.b3, ops(lit_i32(1))); },
         {"b2 Jump to b3: argument 0 is uniform i32, parameter v4 is uniform f32"}},
        {"a Stream literal for a Uniform parameter",
         [](Diamond& d) {
             // Same element type as v4 and only the timing differs, so the wire check must compare
             // timing on its own.
             d.block(d.b2).terminator = jump(d.b3, ops(lit_f32(1.0f, Timing::Stream)));
         },
         {"b2 Jump to b3: argument 0 is stream f32, parameter v4 is uniform f32"}},
        {"an edge into an empty slot",
         [](Diamond& d) { d.m.function.blocks[d.b2.value].reset(); },
         {"b0 BranchFalse: leads to the empty slot b2"}},
        {"a value defined twice",
         [](Diamond& d) { d.block(d.b2).instructions.push_back(copy(val(d.x), d.one)); },
         {"v2 is defined 2 times"}},
        {"a use of a value nothing defines",
         [](Diamond& d) { d.block(d.b1).instructions.clear(); },
         {"v2 is used but never defined"}},
        {"a value never defined, strict",
         [](Diamond& d) { d.m.value(uf32()); },
         {"v5 is never defined"},
         MirVerifyMode::Strict},
        {"ids past the ranges",
         [](Diamond& d) {
             // Memory m0 against 0 memories and destination v9 against 5 values: one instruction
             // gives two violations, the defined value reported before the memory.
             d.block(d.b1).instructions.push_back(mir_inst::Load{MirMemoryId{0}, ValueId{9}});
             // Both the argument v8 and the target b7 are out of range; the operand text comes
             // before the edge text of the same terminator.
             d.block(d.b2).terminator = jump(BlockId{7}, ops(val(ValueId{8})));
         },
         {"b1 instruction 1: defines v9 past the 5 values",
          "b1 instruction 1: memory m0 is past the 0 memories",
          "b2 terminator: reads v8 past the 5 values", "b2 Jump: target b7 is past the 4 blocks"}},
        {"a Return of the wrong count and wire",
         [](Diamond& d) {
             // v0 is uniform bool where result 0 is uniform f32.
             d.block(d.b3).terminator = ret_of(val(d.c));
             // b1 now returns with no values; its message comes first because blocks are reported
             // in increasing id.
             d.block(d.b1).terminator = ret_of();
             d.block(d.b1).instructions.clear();
         },
         {"b1 Return: 0 values for 1 results",
          "b3 Return: value 0 is uniform bool, result 0 is uniform f32"}},
        {"a non-bool condition",
         [](Diamond& d) { d.block(d.b0).terminator = branch(val(d.x), d.b1, {}, d.b2, {}); },
         {"b0 Branch: the condition is uniform f32, not uniform bool"}},
        {"an entry with parameters and an incoming edge, strict",
         [](Diamond& d) {
             // p becomes v5 and is defined as the entry's parameter, so only the strict entry
             // rules break: the branch reads p, and b3 passes a bool literal that matches p's
             // wire.
             const ValueId p = d.m.value(ubool());
             d.block(d.b0).params = {p};
             d.block(d.b0).terminator = branch(val(p), d.b1, {}, d.b2, {});
             d.block(d.b3).terminator = jump(d.b0, ops(lit_bool(true)));
         },
         {"entry b0 has 1 parameters", "b3 Jump: an edge into the entry b0"},
         MirVerifyMode::Strict},
        {"an empty entry slot",
         [](Diamond& d) { d.m.function.blocks[d.b0.value].reset(); },
         {"entry b0 is an empty slot"}},
    };
    return cases;
}

TEST(MirVerify, CatchesEachFault) {
    for (const BrokenCase& c : broken_cases()) {
        SCOPED_TRACE(c.name);
        Diamond d;
        // Every case starts from a new Diamond; SCOPED_TRACE above attaches the case name to any
        // failed expectation.
        c.brake(d);
        EXPECT_EQ(verify_mir_function(d.m.function, c.mode), c.expected);
    }
}

TEST(MirVerify, SwitchScrutineeAndPatterns) {
    MirFixture m;
    // s is v0, a uniform f32, so the scrutinee check fails on its wire.
    const ValueId s = m.param(uf32());
    m.results({uunit()});
    // b0 is made first and is therefore the entry.
    const BlockId b0 = m.block(), b1 = m.block();
    mir_term::Switch t{val(s), {}, b1, {}};
    t.arms.push_back(MirSwitchArm{ScalarValue::of<std::int32_t>(0), b1, {}});
    // Repeats the pattern of arm 0; only the later arm is reported.
    t.arms.push_back(MirSwitchArm{ScalarValue::of<std::int32_t>(0), b1, {}});
    // An I64 pattern is reported as the wrong type rather than compared with the I32 patterns.
    t.arms.push_back(MirSwitchArm{ScalarValue::of<std::int64_t>(3), b1, {}});
    m.define(b0, {}, {}, std::move(t));
    m.define(b1, {}, {}, ret_of(lit_unit()));
    EXPECT_EQ(verify_mir_function(m.function),
              (Strings{"b0 Switch: the scrutinee is uniform f32, not uniform i32",
                       "b0 Switch: arm 1 repeats the pattern 0",
                       "b0 Switch: arm 2 has the pattern I64(3), not an i32"}));
}

TEST(MirVerify, WireRules) {
    const Wire vector1 = wire(AtomType::vector(PrimitiveType::F32, 1), Timing::Uniform);
    // Atoms match across a Primitive and a one-lane Vector; timing and lane count must still
    // agree.
    EXPECT_TRUE(wires_match(uf32(), vector1));
    EXPECT_FALSE(wires_match(uf32(), sf32()));
    EXPECT_FALSE(
        wires_match(uf32(), wire(AtomType::vector(PrimitiveType::F32, 2), Timing::Uniform)));
    const Wire fields = Wire::structured({AtomType::primitive(PrimitiveType::F32)});
    EXPECT_TRUE(wires_match(fields, Wire::structured({AtomType::primitive(PrimitiveType::F32)})));
    EXPECT_FALSE(wires_match(fields, wire(PrimitiveType::F32, Timing::Event)));
    // Inside a structured wire the field lists must be equal, so a Primitive field does not match
    // a one-lane Vector field.
    EXPECT_FALSE(wires_match(fields, Wire::structured({AtomType::vector(PrimitiveType::F32, 1)})));

    // A one-channel memory loads as a Primitive into a one-lane Vector parameter, and a
    // parameter operand fits any Uniform scalar.
    MirFixture m;
    m.results({vector1, uf32()});
    const BlockId b0 = m.block();
    // The first value is a uniform f32 parameter checked against the one-lane Vector result.
    m.define(b0, {}, {}, ret_of(val(m.param(uf32())), MirOperand(mir_operand::Parameter{4})));
    EXPECT_EQ(verify_mir_function(m.function, MirVerifyMode::Strict), Strings{});
}

TEST(MirVerify, UnreachableBlocksMayDangle) {
    Diamond d;
    // b4 is reached from nowhere: it uses a value it does not dominate and jumps into an empty
    // slot, which the passes leave until the unreachable block is removed.
    const BlockId b4 = d.m.block();
    // b5 is created but never defined, so its slot stays empty.
    const BlockId b5 = d.m.block();
    d.m.define(b4, {}, {}, jump(b5, ops(val(d.one))));
    // Default Relaxed mode: dominance and edge targets are checked only in blocks reachable from
    // the entry.
    EXPECT_EQ(verify_mir_function(d.m.function), Strings{});
}

}  // namespace
}  // namespace tindra
