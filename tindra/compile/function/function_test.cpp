/*
 * Tests `compile_function` through `CompileHarness`, which builds a `MirFixture` function and
 * renders the result as a stage listing, a full pipeline listing or an error line. The fixtures
 * pin down the block layout, the move copies and thunks on edges that pass values, the dropping of
 * unit values, the late resolution of state resets, the loop marks on jumps, the skipping of
 * unreachable blocks and the error reported for each failure. Expected registers follow allocation
 * order, so reordering any compile step changes these strings.
 */
#include "tindra/compile/function/function.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/testing/compile_harness.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"
#include "tindra/program/testing/pipeline_listing.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;

// Forwards to `testing::jump` with an empty argument list by default, so edges that pass nothing
// can omit it.
Terminator jump_to(BlockId target, std::vector<MirOperand> args = {}) {
    return testing::jump(target, std::move(args));
}

// entry branches to T and E, both jump to J with one value, J returns it.
MirFixture diamond() {
    MirFixture m;
    const ValueId c = m.param(ubool(), "c");
    m.results({uf32()});
    const BlockId entry = m.block("entry");
    const BlockId t = m.block("T");
    const BlockId e = m.block("E");
    const BlockId j = m.block("J");
    const ValueId x = m.value(uf32());
    const ValueId y = m.value(uf32());
    const ValueId z = m.value(uf32());
    // Neither branch edge passes values, so the Branch targets T and E directly; only the jumps
    // into J move a value into z's register.
    m.define(entry, {}, {}, branch(val(c), t, {}, e, {}));
    m.define(t, {}, insts(copy(lit_f32(1.0f), x)), jump_to(j, ops(val(x))));
    m.define(e, {}, insts(copy(lit_f32(2.0f), y)), jump_to(j, ops(val(y))));
    m.define(j, {z}, {}, ret_of(val(z)));
    return m;
}

TEST(CompileFunction, ADiamondLaysOutEntryElseThenJoin) {
    MirFixture m = diamond();
    CompileHarness h;
    auto compiled = h.compile(m.function);
    ASSERT_TRUE(compiled.has_value()) << support::debug_text(compiled.error());
    // The walk explores T before E, so the postorder is J, T, E, entry and the layout is entry 0,
    // E 1, T 4, J 7. E is compiled first, so y gets r0; J's parameter z gets r1 at E's jump; T's x
    // gets r2 last.
    EXPECT_EQ(pipeline_listing(compiled->pipeline),
              "0: Branch in0 ? 4 : 1\n"
              "1: Copy r0 = lit F32([2.0])\n"
              "2: Copy r1 = r0\n"
              "3: Jump 7\n"
              "4: Copy r2 = lit F32([1.0])\n"
              "5: Copy r1 = r2\n"
              "6: Jump 7\n"
              "7: Return(r1)\n"
              "inputs: bool@Uniform\n"
              "outputs: f32@Uniform\n"
              "registers: 3\n"
              "processor slots: \n"
              "call slots: \n"
              "callees: \n"
              "memories: \n"
              "constants: \n"
              "extents: 1 operands, 1 outputs\n");
    // Both vectors are indexed by BlockId: entry, T, E, J. The terminator stages are the jumps at
    // 6 and 3, which come after each block's move copy.
    const StageMap& map = compiled->stage_map;
    EXPECT_EQ(map.block_to_stage, (std::vector<std::optional<std::uint64_t>>{0, 4, 1, 7}));
    EXPECT_EQ(map.terminator_to_stage, (std::vector<std::optional<std::uint64_t>>{0, 6, 3, 7}));
    const BlockId t{1}, e{2};  // the diamond's "T" and "E"
    // Keys are (instruction position, block). Only T's and E's copies are instructions; the move
    // copies belong to the terminators and are absent.
    EXPECT_EQ(map.instruction_stages, (std::map<std::pair<std::uint64_t, BlockId>, std::uint64_t>{
                                          {{0, t}, 4}, {{0, e}, 1}}));
}

TEST(CompileFunction, ConditionalEdgesWithMovesGoThroughThunks) {
    // A Branch whose true edge passes a value and whose false edge passes none.
    MirFixture b;
    const ValueId c = b.param(ubool());
    const ValueId x = b.param(uf32());
    b.results({uf32()});
    const BlockId entry = b.block();
    const BlockId with = b.block();
    const BlockId without = b.block();
    const ValueId p = b.value(uf32());
    b.define(entry, {}, {}, branch(val(c), with, ops(val(x)), without, {}));
    b.define(with, {p}, {}, ret_of(val(p)));
    b.define(without, {}, {}, ret_of(lit_f32(0.0f)));
    CompileHarness h;
    // The true edge's move goes into a thunk placed right after the Branch (stages 1 and 2) that
    // copies in1 into p's register and jumps on. The false edge moves nothing, so it targets
    // `without` at 3 directly.
    EXPECT_EQ(h.stages(b.function),
              "0: Branch in0 ? 1 : 3\n"
              "1: Copy r0 = in1\n"
              "2: Jump 4\n"
              "3: Return(lit F32([0.0]))\n"
              "4: Return(r0)\n");

    // A Switch whose three arms pass values and whose default passes none.
    MirFixture s;
    const ValueId k = s.param(ui32());
    s.results({ui32()});
    const BlockId head = s.block();
    const BlockId arm = s.block();
    const BlockId fallback = s.block();
    const ValueId q = s.value(ui32());
    mir_term::Switch sw{val(k), {}, fallback, {}};
    for (std::int32_t i = 0; i < 3; ++i) {
        sw.arms.push_back({ScalarValue::of(i), arm, ops(lit_i32(10 + i))});
    }
    s.define(head, {}, {}, std::move(sw));
    s.define(arm, {q}, {}, ret_of(val(q)));
    s.define(fallback, {}, {}, ret_of(lit_i32(-1)));
    // Each arm passes a different literal to the same block, so each gets its own thunk (1–2, 3–4,
    // 5–6). All three write r0, the single register of q. The default passes nothing and targets 7
    // directly.
    EXPECT_EQ(h.stages(s.function),
              "0: Switch in0 [I32(0) -> 1, I32(1) -> 3, I32(2) -> 5] else 7\n"
              "1: Copy r0 = lit I32([10])\n"
              "2: Jump 8\n"
              "3: Copy r0 = lit I32([11])\n"
              "4: Jump 8\n"
              "5: Copy r0 = lit I32([12])\n"
              "6: Jump 8\n"
              "7: Return(lit I32([-1]))\n"
              "8: Return(r0)\n");
}

TEST(CompileFunction, AJumpsMovesStandBeforeIt) {
    MirFixture m;
    const ValueId x = m.param(uf32());
    const ValueId y = m.param(uf32());
    m.results({uf32(), uf32()});
    const BlockId entry = m.block();
    const BlockId next = m.block();
    const ValueId a = m.value(uf32());
    const ValueId b = m.value(uf32());
    m.define(entry, {}, {}, jump_to(next, ops(val(y), val(x))));
    m.define(next, {a, b}, {}, ret_of(val(a), val(b)));
    CompileHarness h;
    // The parameter registers follow a, b order (r0, r1), and each copies the argument in its
    // position: y (in1) into a, x (in0) into b. Both copies come before the Jump.
    EXPECT_EQ(h.stages(m.function),
              "0: Copy r0 = in1\n"
              "1: Copy r1 = in0\n"
              "2: Jump 3\n"
              "3: Return(r0, r1)\n");
}

TEST(CompileFunction, UnitValuesGetNoPortsRegistersOrStages) {
    MirFixture m;
    const ValueId a = m.param(uf32());
    const ValueId unit = m.param(uunit());
    const ValueId b = m.param(sf32());
    const ValueId events = m.param(wire(PrimitiveType::Unit, Timing::Event));
    m.results({uunit(), sf32(), wire(PrimitiveType::Unit, Timing::Event)});
    const BlockId entry = m.block();
    const ValueId copied = m.value(uunit());
    m.define(entry, {}, insts(copy(val(unit), copied)), ret_of(val(copied), val(b), val(events)));
    (void)a;
    // `a` is unused but still takes in0, which moves b and events to in1 and in2. The uniform unit
    // parameter and result get no port, and the unit copy gets no stage or register. The unit
    // event wire keeps its input and output.
    CompileHarness h;
    EXPECT_EQ(h.listing(m.function),
              "0: Return(in1, in2)\n"
              "inputs: f32@Uniform, f32@Stream, ()@Event\n"
              "outputs: f32@Stream, ()@Event\n"
              "registers: 0\n"
              "processor slots: \n"
              "call slots: \n"
              "callees: \n"
              "memories: \n"
              "constants: \n"
              "extents: 2 operands, 0 outputs\n");
}

TEST(CompileFunction, AResetBeforeItsCallIsResolvedAtTheEnd) {
    MirFixture m;
    m.results({uunit()});
    const BlockId entry = m.block();
    const FunctionId callee{5};
    m.define(entry, {},
             insts(mir_inst::ResetState{77}, mir_call(callee, {}, {}, std::nullopt, {}, 77),
                   mir_call(callee, {}, {}, std::nullopt, {}, 0), mir_inst::ResetState{77}),
             ret_of(lit_unit()));
    CompileHarness h;
    h.pipelines.insert_or_assign(callee, PipelineIndex{3});
    // The first reset comes before any call with key 77, so it holds a placeholder until
    // resolution at the end gives it slot 0. The key 0 call gets a fresh slot 1. "call slots"
    // lists each slot's key. Calls without a segment get offset literal 0 and length seglen.
    EXPECT_EQ(h.listing(m.function),
              "0: ResetState slot 0\n"
              "1: Call PipelineIndex(3)[slot 0] (lit I32([0]), seglen)() -> \n"
              "2: Call PipelineIndex(3)[slot 1] (lit I32([0]), seglen)() -> \n"
              "3: ResetState slot 0\n"
              "4: Return()\n"
              "inputs: \n"
              "outputs: \n"
              "registers: 0\n"
              "processor slots: \n"
              "call slots: 77, 0\n"
              "callees: PipelineIndex(3), PipelineIndex(3)\n"
              "memories: \n"
              "constants: \n"
              "extents: 2 operands, 0 outputs\n");
}

// Each `Jump` of a pipeline with what it tells of a loop: "j → t" for a plain jump, "j → t: enters
// depth d" for one into a loop, "j → t: back at depth d carries rX rY" for one back to its header.
std::string jumps_text(const Pipeline& pipeline) {
    std::string text;
    for (std::uint64_t index = 0; index < pipeline.stages.size(); ++index) {
        const auto* jump = pipeline.stages[index].get_if<stage::Jump>();
        if (jump == nullptr) continue;
        text += fmt::format("{} → {}", index, jump->target);
        // A loop mark whose `back` is false is an entry into the header; otherwise the jump
        // returns to the header and lists the header parameters' registers it carries.
        if (jump->loop && !jump->loop->back) {
            text += fmt::format(": enters depth {}", jump->loop->depth);
        } else if (jump->loop) {
            text += fmt::format(": back at depth {} carries", jump->loop->depth);
            for (const std::uint64_t reg : jump->loop->carried) text += fmt::format(" r{}", reg);
        }
        text += "\n";
    }
    return text;
}

// An outer loop (header H1 of the flag c and the value a) around an inner one (header H2 of the
// value b), whose body branches back to H2 without moves (b passed as it is) or leaves for J,
// which jumps back to H1; H2 is entered by B1's jump, H1 by the entry's.
TEST(CompileFunction, JumpsIntoLoopHeadersTellTheLoopsDepthAndCarriedRegisters) {
    MirFixture m;
    const ValueId x = m.param(uf32());
    m.results({uf32()});
    const BlockId entry = m.block("entry");
    const BlockId h1 = m.block("H1");
    const BlockId b1 = m.block("B1");
    const BlockId h2 = m.block("H2");
    const BlockId b2 = m.block("B2");
    const BlockId j = m.block("J");
    const BlockId exit = m.block("X");
    const ValueId c = m.value(ubool());
    const ValueId a = m.value(uf32());
    const ValueId b = m.value(uf32());
    m.define(entry, {}, {}, jump_to(h1, ops(lit_bool(true), val(x))));
    m.define(h1, {c, a}, {}, branch(val(c), b1, {}, exit, {}));
    m.define(b1, {}, {}, jump_to(h2, ops(val(a))));
    m.define(h2, {b}, {}, branch(val(c), b2, {}, j, {}));
    m.define(b2, {}, {}, branch(val(c), h2, ops(val(b)), j, {}));
    m.define(j, {}, {}, jump_to(h1, ops(lit_bool(false), val(b))));
    m.define(exit, {}, {}, ret_of(val(a)));
    CompileHarness h;
    auto compiled = h.compile(m.function);
    // Entry moves true and x into H1's c (r0) and a (r1). B1 moves a into H2's b (r2). J writes r0
    // and r1 again before jumping back to H1.
    ASSERT_TRUE(compiled.has_value()) << support::debug_text(compiled.error());
    // B2's edge back to H2 moves nothing and still ends in a jump of its own, 9.
    EXPECT_EQ(h.stages(m.function),
              "0: Copy r0 = lit Bool([true])\n"
              "1: Copy r1 = in0\n"
              "2: Jump 3\n"
              "3: Branch r0 ? 5 : 4\n"
              "4: Return(r1)\n"
              "5: Copy r2 = r1\n"
              "6: Jump 7\n"
              "7: Branch r0 ? 8 : 10\n"
              "8: Branch r0 ? 9 : 10\n"
              "9: Jump 7\n"
              "10: Copy r0 = lit Bool([false])\n"
              "11: Copy r1 = r2\n"
              "12: Jump 3\n");
    // Depth 0 is the outer loop and 1 the inner. Each back jump carries exactly its header's
    // parameter registers: r2 for H2, r0 r1 for H1.
    EXPECT_EQ(jumps_text(compiled->pipeline),
              "2 → 3: enters depth 0\n"
              "6 → 7: enters depth 1\n"
              "9 → 7: back at depth 1 carries r2\n"
              "12 → 3: back at depth 0 carries r0 r1\n");
    // Two nesting levels give a loop depth of 2.
    EXPECT_EQ(compiled->pipeline.loop_depth, 2u);

    // A cycle entered at two blocks is no loop of one header: no jump says anything.
    MirFixture t;
    const ValueId k = t.param(ubool());
    t.results({uf32()});
    const BlockId start = t.block();
    const BlockId left = t.block();
    const BlockId right = t.block();
    const BlockId out = t.block();
    t.define(start, {}, {}, branch(val(k), left, {}, right, {}));
    t.define(left, {}, {}, branch(val(k), right, {}, out, {}));
    t.define(right, {}, {}, jump_to(left));
    t.define(out, {}, {}, ret_of(lit_f32(1.0f)));
    // Layout is start 0, left 1, out 2, right 3. The left–right cycle is entered from start at
    // both blocks, so no single header dominates it and right's jump stays plain.
    auto twisted = h.compile(t.function);
    ASSERT_TRUE(twisted.has_value()) << support::debug_text(twisted.error());
    EXPECT_EQ(jumps_text(twisted->pipeline), "3 → 1\n");
    EXPECT_EQ(twisted->pipeline.loop_depth, 0u);
}

TEST(CompileFunction, UnreachableBlocksProduceNoStages) {
    MirFixture m;
    m.results({ui32()});
    const BlockId entry = m.block();
    const BlockId dead = m.block();
    m.define(entry, {}, {}, ret_of(lit_i32(1)));
    // ValueId 99 does not exist, yet compiling succeeds because the unreachable block is never
    // compiled.
    m.define(dead, {}, {}, ret_of(val(ValueId{99})));
    CompileHarness h;
    auto compiled = h.compile(m.function);
    ASSERT_TRUE(compiled.has_value());
    EXPECT_EQ(compiled->pipeline.stages.size(), 1u);
    EXPECT_EQ(compiled->stage_map.block_to_stage[dead.value], std::nullopt);
}

TEST(CompileFunction, Errors) {
    struct Case {
        const char* name;
        std::function<MirFixture()> fixture;
        std::string expected;
    };
    const Case cases[] = {
        {"a parameterised entry block",
         [] {
             MirFixture m;
             m.results({uf32()});
             const BlockId entry = m.block();
             const ValueId p = m.value(uf32());
             // The copy reads the nonexistent ValueId 99, yet the expected error is the entry
             // check. That check precedes any instruction compile.
             m.define(entry, {p}, insts(copy(val(ValueId{99}), p)), ret_of(val(p)));
             return m;
         },
         "error: EntryBlockHasParams"},
        {"an instruction reading a value defined later",
         [] {
             MirFixture m;
             m.results({uf32()});
             const BlockId entry = m.block();
             const ValueId x = m.value(uf32());
             const ValueId y = m.value(uf32());
             // y exists (value 1, so `in_range` is true) but has no definition before position 1.
             m.define(entry, {}, insts(copy(lit_f32(1.0f), x), copy(val(y), x)), ret_of(val(x)));
             return m;
         },
         "error: BlockFailed { block: 0, failure: Instruction { position: 1, error: "
         "Copy(OperandError { value: 1, in_range: true }) } }"},
        {"an instruction reading no value",
         [] {
             MirFixture m;
             m.results({uf32()});
             const BlockId entry = m.block();
             const ValueId x = m.value(uf32());
             // ValueId 7 is past the function's values, so `in_range` is false. The error names
             // the Apply kind as ApplyOrCall.
             m.define(entry, {}, insts(apply(add_f32(), ops(lit_f32(1.0f), val(ValueId{7})), {x})),
                      ret_of(val(x)));
             return m;
         },
         "error: BlockFailed { block: 0, failure: Instruction { position: 0, error: "
         "ApplyOrCall(OperandError { value: 7, in_range: false }) } }"},
        {"a terminator reading no value",
         [] {
             MirFixture m;
             m.results({uf32()});
             const BlockId entry = m.block();
             // The same operand failure, reported against the terminator with no position.
             m.define(entry, {}, {}, ret_of(val(ValueId{3})));
             return m;
         },
         "error: BlockFailed { block: 0, failure: Terminator(OperandError { value: 3, "
         "in_range: false }) }"},
        {"a reset of a key no call carries",
         [] {
             MirFixture m;
             m.results({uunit()});
             const BlockId entry = m.block();
             // No call carries key 12, so the placeholder cannot be resolved after the last block
             // and the whole compile fails.
             m.define(entry, {}, insts(mir_inst::ResetState{12}), ret_of(lit_unit()));
             return m;
         },
         "error: UnresolvedReset(12)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MirFixture m = c.fixture();
        CompileHarness h;
        // `stages` renders either the stage listing or the "error: " text, so one comparison
        // covers both outcomes.
        EXPECT_EQ(h.stages(m.function), c.expected);
    }
}

}  // namespace
}  // namespace tindra
