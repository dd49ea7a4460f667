// Dead code and dead block parameters: what is removable, the one snapshot per run, positions
// against the lists at the start of the run, and every edge into a block.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/testing/pass_check.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"

namespace tindra {
namespace {

using namespace testing;
using P = PrimitiveType;

// a (v0) copies 1.0 and the Add reads it into b (v1). The block returns a literal, so b is unused.
TEST(DeadCode, AnApplicationGoesFirstAndTheCopyItReadNextRun) {
    MirFixture m;
    m.results({uf32()});
    const ValueId a = m.value(uf32()), b = m.value(uf32());
    m.define(m.block(), {},
             insts(copy(lit_f32(1.0f), a), apply(add_f32(), ops(val(a), val(a)), {b})),
             ret_of(lit_f32(0.0f)));
    // The used set is taken once, before any removal. a still counts as used by the Add, so only
    // the Add goes.
    EXPECT_EQ(checked_run(dead_code_run, m.function), 1u);
    EXPECT_EQ(blocks_text(m.function),
              "b0:\n  v0: uniform f32 = copy uniform f32[1.0]\n  return uniform f32[0.0]\n");
    // Now nothing names a, so the copy goes in the second run.
    EXPECT_EQ(checked_run(dead_code_run, m.function), 1u);
    EXPECT_EQ(blocks_text(m.function), "b0:\n  return uniform f32[0.0]\n");
    EXPECT_EQ(checked_run(dead_code_run, m.function), 0u);
}

TEST(DeadCode, WhatGoesAndWhatStaysWhenNothingIsUsed) {
    const PortType f32 = PortType::atom(AtomType::primitive(P::F32), Timing::Uniform);
    // This builds an operator of the given index with one Uniform f32 input and one Uniform f32
    // output.
    const auto engine = [&](OperatorIndex index) {
        return stand_in({index, {InputPortType{f32, std::nullopt, std::nullopt}}, {f32}});
    };
    MirFixture m;
    const ValueId x = m.param(uf32(), "x");
    const ValueId s = m.param(sf32(), "s");
    m.results({uunit()});
    // m0 is the index of the memory pushed next. The Load from it can go, but the Store into it
    // stays.
    const auto m0 = static_cast<MirMemoryId>(m.function.memories.size());
    m.function.memories.push_back(MirMemory{ElementVec::from_values<float>({0.0f}), std::nullopt});
    // x and s are v0 and v1, so v[0] prints as v2 and v[13] to v[15] print as v15 to v17.
    ValueId v[16];
    for (ValueId& id : v) id = m.value(uf32());
    m.define(
        m.block(), {},
        insts(copy(val(x), v[0]), MirInstruction(mir_inst::ToStream{val(x), v[1]}),
              MirInstruction(mir_inst::Splat{val(x), v[2], 1}),
              MirInstruction(mir_inst::ReduceFirst{val(s), lit_f32(0), v[3]}),
              MirInstruction(mir_inst::ReduceLast{val(s), lit_f32(0), v[4]}),
              MirInstruction(mir_inst::ReduceAt{val(s), lit_i32(0), lit_f32(0), v[5]}),
              MirInstruction(mir_inst::FindFirst{val(s), lit_f32(0), v[6]}),
              MirInstruction(mir_inst::Cast{val(x), AtomType::primitive(P::F32), v[7]}),
              MirInstruction(mir_inst::Load{m0, v[8]}),
              apply(add_f32(), ops(val(x), val(x)), {v[9]}),
              apply(engine(OperatorIndex::Position), ops(val(x)), {v[10]}),
              apply(engine(OperatorIndex::TimelineClock), ops(val(x)), {v[11]}),
              apply(op::Latch{LatchFields{std::nullopt, false, P::F32}}, ops(val(x)), {v[12]}),
              apply(add_f32(), ops(val(x), val(x)), {}),
              // These stay:
              apply(engine(OperatorIndex::Delay), ops(val(x)), {v[13]}),
              apply(op::RandomBool{}, {}, {v[14]}),
              mir_call(FunctionId{3}, ops(val(x)), {v[15]}, std::nullopt, {}, 1),
              MirInstruction(mir_inst::EmitEvent{lit_i32(1), std::nullopt, {}}),
              MirInstruction(mir_inst::Store{val(x), m0}), MirInstruction(mir_inst::ResetState{2})),
        ret_of(lit_unit()));
    // Fourteen go: the thirteen instructions defining v[0] to v[12], and the Add with no results,
    // since none_of over no results holds and Add is foldable.
    EXPECT_EQ(checked_run(dead_code_run, m.function), 14u);
    // Delay and RandomBool stay although their results are unused, so they are not foldable. The
    // call, event, store and reset are never removable.
    EXPECT_EQ(blocks_text(m.function), R"(b0:
  v15: uniform f32 = apply Delay(v0) key 0
  v16: uniform f32 = apply RandomBool() key 0
  v17: uniform f32 = call 3(v0) key 1 site []
  emit_event uniform i32[1] labels []
  store v0 -> m0
  reset_state 2
  return uniform unit*1
)");
}

// b3 takes three parameters, p (v1), q (v2) and r (v3), and returns only q. It has three edges in:
// one Jump and both edges of one Branch.
TEST(DeadParamElim, OnlyTheUsedParameterStaysOnTheBlockAndOnEveryEdge) {
    MirFixture m;
    const ValueId c = m.param(ubool(), "c");
    m.results({uf32()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block(), b3 = m.block();
    const ValueId p = m.value(uf32()), q = m.value(uf32()), r = m.value(uf32());
    // Each edge passes base, base+1 and base+2, so the kept middle argument shows which position
    // survived.
    const auto args = [](float base) {
        return ops(lit_f32(base), lit_f32(base + 1), lit_f32(base + 2));
    };
    m.define(b0, {}, {}, branch(val(c), b1, {}, b2, {}));
    m.define(b1, {}, {}, jump(b3, args(10)));
    m.define(b2, {}, {}, branch(val(c), b3, args(20), b3, args(30)));
    m.define(b3, {p, q, r}, {}, ret_of(val(q)));
    // The count is per parameter: 2, for p and r, not one per edge argument removed.
    EXPECT_EQ(checked_run(dead_param_elim_run, m.function), 2u);
    // Every edge keeps only its middle argument: 11, 21 and 31.
    EXPECT_EQ(blocks_text(m.function), R"(b0:
  branch v0, b1(), b2()
b1:
  jump b3(uniform f32[11.0])
b2:
  branch v0, b3(uniform f32[21.0]), b3(uniform f32[31.0])
b3:
  param v2: uniform f32
  return v2
)");
    EXPECT_EQ(checked_run(dead_param_elim_run, m.function), 0u);
}

// Each block shows one case: the entry's parameter, a loop header's parameter, and a parameter on
// a block nothing reaches.
TEST(DeadParamElim, EntryParametersAndBackEdgeUsesStayUnreachedBlocksLoseTheirs) {
    MirFixture m;
    m.results({uf32()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block(), b3 = m.block();
    const ValueId e = m.value(uf32()), h = m.value(uf32()), c = m.value(ubool()),
                  g = m.value(uf32());
    m.function.blocks[b0.value].reset();
    // The entry's parameter e is never named, but the entry is skipped, so it stays.
    m.define(b0, {e}, {}, jump(b1, ops(lit_f32(0))));
    // The loop header's parameter is only passed back to itself: an edge argument is a use.
    m.define(b1, {h}, insts(copy(lit_bool(false), c)), branch(val(c), b1, ops(val(h)), b2, {}));
    m.define(b2, {}, {}, ret_of(lit_f32(1)));
    m.define(b3, {g}, {}, ret_of(lit_f32(2)));  // nothing reaches it
    // Only g goes. h is named by b1's own back-edge argument, and b3 has no edges in, so only its
    // parameter list changes.
    EXPECT_EQ(checked_run(dead_param_elim_run, m.function), 1u);
    EXPECT_EQ(m.function.blocks[b0.value]->params.size(), 1u);
    EXPECT_EQ(m.function.blocks[b1.value]->params.size(), 1u);
    EXPECT_TRUE(m.function.blocks[b3.value]->params.empty());
}

}  // namespace
}  // namespace tindra
