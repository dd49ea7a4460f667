// Constant folding and branch folding: which instructions and branches fold, the timings and
// lengths of the folded literals, the channel-count stop, and that a second run finds nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/testing/pass_check.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace testing;
using P = PrimitiveType;

// One instruction defining `dst` (of wire `ty`), returned; `x` is a Uniform F32 parameter.
struct OneInstruction {
    MirFixture m;
    ValueId x;
    ValueId dst;
    // The parameter `x` is made before `dst`, so `x` prints as v0 and `dst` as v1, which is what
    // every expected body and the trailing "return v1" in the table assume.
    explicit OneInstruction(Wire ty) {
        x = m.param(uf32(), "x");
        m.results({ty});
        dst = m.value(std::move(ty));
    }
    // Builds a single block with no parameters, holding only `instruction` and returning `dst`,
    // and hands back the function so a pass can run on it directly.
    MirFunction& define(MirInstruction instruction) {
        m.define(m.block(), {}, insts(std::move(instruction)), ret_of(val(dst)));
        return m.function;
    }
};

// Ignores its inputs and gives one output of two elements, so a one-channel output receives two
// channels and the pass stops with its channel-count message.
std::optional<std::vector<ElementVec>> two_elements(std::vector<ElementVec>) {
    std::vector<ElementVec> out;
    out.push_back(ElementVec::from_values<float>({1.0f, 2.0f}));
    return out;
}

// Ignores its inputs and gives two outputs of one element each, for an operator declared with only
// one output; the table expects such a fold to be left as an `apply`.
std::optional<std::vector<ElementVec>> two_results(std::vector<ElementVec>) {
    std::vector<ElementVec> out;
    out.push_back(ElementVec::from_values<float>({1.0f}));
    out.push_back(ElementVec::from_values<float>({2.0f}));
    return out;
}

// A fold that always answers 0.5 whatever its inputs, so a folded result can only have come from
// this function.
std::optional<std::vector<ElementVec>> one_half(std::vector<ElementVec>) {
    std::vector<ElementVec> out;
    out.push_back(ElementVec::from_values<float>({0.5f}));
    return out;
}

Operator foldable_stand_in(PortType output,
                           std::optional<std::vector<ElementVec>> (*fold)(std::vector<ElementVec>),
                           std::uint64_t outputs = 1) {
    return stand_in({OperatorIndex::DbToAmp,
                     {InputPortType{PortType::atom(AtomType::primitive(P::F32), Timing::Uniform),
                                    std::nullopt, std::nullopt}},
                     std::vector<PortType>(outputs, output),
                     fold});
}

struct FoldRow {
    std::string name;
    Wire ty;
    // Builds the row's instruction from the parameter `x` and the destination `dst`; rows that
    // need no value ignore `x`.
    MirInstruction (*make)(ValueId x, ValueId dst);
    // The number of instructions the first `const_fold_run` is expected to report: 1 when the row
    // folds, 0 when it stays.
    std::uint64_t count;
    std::string body;  // the instruction line after the fold
};

TEST(ConstFold, Table) {
    const Wire f32x4 = wire(AtomType::vector(P::F32, 4), Timing::Uniform);
    const std::vector<FoldRow> rows{
        {"splat of one element broadcasts", f32x4,
         [](ValueId, ValueId dst) -> MirInstruction {
             // A one-element literal is broadcast to the splat's 4 channels: 0.5 becomes [0.5,
             // 0.5, 0.5, 0.5], written as a `copy`.
             return mir_inst::Splat{lit_f32(0.5f), dst, 4};
         },
         1, "v1: uniform f32<4> = copy uniform f32[0.5, 0.5, 0.5, 0.5]"},
        {"splat of a Stream literal gives a Uniform one", f32x4,
         [](ValueId, ValueId dst) -> MirInstruction {
             // The operand is Stream-timed, but the folded literal takes the Uniform timing of the
             // `f32<4>` destination.
             return mir_inst::Splat{lit_f32(0.5f, Timing::Stream), dst, 4};
         },
         1, "v1: uniform f32<4> = copy uniform f32[0.5, 0.5, 0.5, 0.5]"},
        {"splat of a unit", uunit(),
         [](ValueId, ValueId dst) -> MirInstruction {
             // A unit splat folds as well, to three unit elements, printed as `unit*3`.
             return mir_inst::Splat{lit_unit(), dst, 3};
         },
         1, "v1: uniform () = copy uniform unit*3"},
        {"splat of two elements stays", f32x4,
         [](ValueId, ValueId dst) -> MirInstruction {
             // Only a single-element operand is broadcast, so a two-element literal leaves the
             // splat in place.
             return mir_inst::Splat{lit(ElementVec::from_values<float>({1, 2})), dst, 4};
         },
         0, "v1: uniform f32<4> = splat uniform f32[1.0, 2.0] channels 4"},
        {"splat of a value stays", f32x4,
         [](ValueId x, ValueId dst) -> MirInstruction {
             return mir_inst::Splat{val(x), dst, 4};
         },
         0, "v1: uniform f32<4> = splat v0 channels 4"},
        {"to_stream of a literal", sf32(),
         [](ValueId, ValueId dst) -> MirInstruction {
             // The folded Stream literal keeps each element as given, including the sign of -0.0.
             return mir_inst::ToStream{lit(ElementVec::from_values<float>({1, -0.0f})), dst};
         },
         1, "v1: stream f32 = copy stream f32[1.0, -0.0]"},
        {"cast keeps a Stream timing", sf32(),
         [](ValueId, ValueId dst) -> MirInstruction {
             // An i32 3 cast to f32 folds to 3.0, and the result keeps the operand's Stream
             // timing.
             return mir_inst::Cast{lit_i32(3, Timing::Stream), AtomType::primitive(P::F32), dst};
         },
         1, "v1: stream f32 = copy stream f32[3.0]"},
        {"cast without a rule stays", ubool(),
         [](ValueId, ValueId dst) -> MirInstruction {
             // The pass has no folding rule for f32 to bool, so the cast stays even though its
             // operand is a literal.
             return mir_inst::Cast{lit_f32(1.0f), AtomType::primitive(P::Bool), dst};
         },
         0, "v1: uniform bool = cast uniform f32[1.0] to bool"},
        {"add of literals", uf32(),
         [](ValueId, ValueId dst) {
             // Both operands are literals, so the add is evaluated: 1.5 + 2.0 = 3.5.
             return apply(add_f32(), ops(lit_f32(1.5f), lit_f32(2.0f)), {dst});
         },
         1, "v1: uniform f32 = copy uniform f32[3.5]"},
        {"add with a value stays", uf32(),
         [](ValueId x, ValueId dst) { return apply(add_f32(), ops(lit_f32(1.5f), val(x)), {dst}); },
         0, "v1: uniform f32 = apply Add(uniform f32[1.5], v0) key 0"},
        {"a Stream output gives a Stream literal", sf32(),
         [](ValueId, ValueId dst) {
             // Both inputs are Uniform but the output port is Stream, and the folded literal takes
             // the output port's timing: stream f32[3.0].
             return apply(add_of({uniform_port(P::F32), uniform_port(P::F32)}, stream_port(P::F32)),
                          ops(lit_f32(1.0f), lit_f32(2.0f)), {dst});
         },
         1, "v1: stream f32 = copy stream f32[3.0]"},
        {"a non-foldable operator stays", uf32(),
         [](ValueId, ValueId dst) {
             // The Delay index is not folded even though `one_half` is supplied.
             return apply(
                 stand_in(
                     {OperatorIndex::Delay,
                      {InputPortType{PortType::atom(AtomType::primitive(P::F32), Timing::Uniform),
                                     std::nullopt, std::nullopt}},
                      {PortType::atom(AtomType::primitive(P::F32), Timing::Uniform)},
                      one_half}),
                 ops(lit_f32(1.0f)), {dst});
         },
         0, "v1: uniform f32 = apply Delay(uniform f32[1.0]) key 0"},
        {"a foldable engine operator folds", uf32(),
         [](ValueId, ValueId dst) {
             // The folded value is whatever the fold function returns, 0.5 here for an input of
             // 1.0.
             return apply(
                 foldable_stand_in(PortType::atom(AtomType::primitive(P::F32), Timing::Uniform),
                                   one_half),
                 ops(lit_f32(1.0f)), {dst});
         },
         1, "v1: uniform f32 = copy uniform f32[0.5]"},
        {"an Event-timed output stays", wire(P::F32, Timing::Event),
         [](ValueId, ValueId dst) {
             // The same foldable operator is left alone when its output port is Event-timed.
             return apply(foldable_stand_in(
                              PortType::atom(AtomType::primitive(P::F32), Timing::Event), one_half),
                          ops(lit_f32(1.0f)), {dst});
         },
         0, "v1: event f32 = apply DbToAmp(uniform f32[1.0]) key 0"},
        {"a fold that gives nothing stays", uf32(),
         [](ValueId, ValueId dst) {
             // With no fold function there is nothing to evaluate, so the application stays.
             return apply(
                 foldable_stand_in(PortType::atom(AtomType::primitive(P::F32), Timing::Uniform),
                                   nullptr),
                 ops(lit_f32(1.0f)), {dst});
         },
         0, "v1: uniform f32 = apply DbToAmp(uniform f32[1.0]) key 0"},
        {"a fold of two values stays", uf32(),
         [](ValueId, ValueId dst) {
             return apply(
                 foldable_stand_in(PortType::atom(AtomType::primitive(P::F32), Timing::Uniform),
                                   two_results),
                 ops(lit_f32(1.0f)), {dst});
         },
         0, "v1: uniform f32 = apply DbToAmp(uniform f32[1.0]) key 0"},
    };
    // Each row gets its own fixture, so the value numbering starts again at v0 for every row.
    for (const FoldRow& row : rows) {
        SCOPED_TRACE(row.name);
        OneInstruction f(row.ty);
        MirFunction& function = f.define(row.make(f.x, f.dst));
        EXPECT_EQ(checked_run(const_fold_run, function), row.count);
        // The whole function must print as b0 with the row's one instruction followed by the
        // return of v1, whether the row folded or stayed.
        EXPECT_EQ(blocks_text(function), "b0:\n  " + row.body + "\n  return v1\n");
        // A second run must report nothing: a folded instruction is now a `copy`, which the pass
        // does not fold again, and a row that stayed is still left alone.
        EXPECT_EQ(checked_run(const_fold_run, function), 0u);
    }
}

// The fold would answer 0.5, but the application defines two results (`a` and `b`), so it is left
// unfolded.
TEST(ConstFold, AnApplicationWithTwoResultsStays) {
    MirFixture m;
    m.results({uf32()});
    const ValueId a = m.value(uf32()), b = m.value(uf32());
    m.define(
        m.block(), {},
        insts(apply(foldable_stand_in(PortType::atom(AtomType::primitive(P::F32), Timing::Uniform),
                                      one_half, 2),
                    ops(lit_f32(1.0f)), {a, b})),
        ret_of(val(a)));
    EXPECT_EQ(checked_run(const_fold_run, m.function), 0u);
}

TEST(ConstFold, AFoldOfTheWrongLengthStops) {
    OneInstruction f(uf32());
    MirFunction& function = f.define(
        apply(foldable_stand_in(PortType::atom(AtomType::primitive(P::F32), Timing::Uniform),
                                two_elements),
              ops(lit_f32(1.0f)), {f.dst}));
    // Called without `checked_run` because the pass stops with a fatal message when the fold
    // returns two channels for a one-channel output.
    EXPECT_FATAL(const_fold_run(function),
                 "Operator::try_fold must return the declared output channel count, got 2 for a "
                 "1-channel output");
}

// A branch from b0 into b1 and b2 (each returning its parameter) with these arguments.
struct BranchRow {
    std::string name;
    // Each row builds its operands through functions, so every row's fixture gets newly made
    // operands.
    MirOperand (*condition)();
    // When set, the else edge also targets b1, so the rows can test whether two edges count as
    // equal.
    bool same_target;
    MirOperand (*then_arg)();
    MirOperand (*else_arg)();
    std::uint64_t count;
    // The expected printed terminator of b0 after the run.
    std::string terminator;
};

// The function's parameters, v0 (Uniform Bool) and v1 (Uniform F32).
MirOperand bool_param() { return val(ValueId{0}); }
// Both helpers depend on the two `m.param` calls in the loop being made in the order bool, then
// f32.
MirOperand f32_param() { return val(ValueId{1}); }

TEST(BranchFold, Table) {
    const std::vector<BranchRow> rows{
        {"true goes to then", [] { return lit_bool(true); }, false, [] { return lit_f32(1); },
         [] { return lit_f32(2); }, 1, "jump b1(uniform f32[1.0])"},
        {"false goes to else", [] { return lit_bool(false); }, false, [] { return lit_f32(1); },
         [] { return lit_f32(2); }, 1, "jump b2(uniform f32[2.0])"},
        {"a Stream condition literal folds too",
         [] { return lit(ElementVec::from_values<bool>({false}), Timing::Stream); }, false,
         [] { return lit_f32(1); }, [] { return lit_f32(2); }, 1, "jump b2(uniform f32[2.0])"},
        {"two Bools do not fold on their own",
         [] {
             // With a two-element condition the pass does not choose a side, so distinct targets
             // leave the branch in place.
             return lit(ElementVec::from_values<bool>({true, true}));
         },
         false, [] { return lit_f32(1); }, [] { return lit_f32(2); }, 0,
         "branch uniform bool[true, true], b1(uniform f32[1.0]), b2(uniform f32[2.0])"},
        {"two Bools with equal edges",
         [] {
             // The same two-element condition folds when both edges have the same target and equal
             // arguments, because the condition then no longer matters.
             return lit(ElementVec::from_values<bool>({true, true}));
         },
         true, [] { return lit_f32(1); }, [] { return lit_f32(1); }, 1,
         "jump b1(uniform f32[1.0])"},
        {"a value with equal edges", bool_param, true, f32_param, f32_param, 1, "jump b1(v1)"},
        {"0.0 and -0.0 differ", bool_param, true, [] { return lit_f32(0.0f); },
         [] { return lit_f32(-0.0f); }, 0,
         "branch v0, b1(uniform f32[0.0]), b1(uniform f32[-0.0])"},
        {"Uniform and Stream differ", bool_param, true, [] { return lit_f32(1); },
         [] { return lit_f32(1, Timing::Stream); }, 0,
         "branch v0, b1(uniform f32[1.0]), b1(stream f32[1.0])"},
        {"different targets with equal arguments stay", bool_param, false,
         [] { return lit_f32(1); }, [] { return lit_f32(1); }, 0,
         "branch v0, b1(uniform f32[1.0]), b2(uniform f32[1.0])"},
    };
    for (const BranchRow& row : rows) {
        SCOPED_TRACE(row.name);
        MirFixture m;
        m.param(ubool());
        m.param(uf32());
        m.results({uf32()});
        const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block();
        // These are made after the two function parameters, so b1's parameter prints as v2 and
        // b2's as v3.
        const ValueId p1 = m.value(uf32()), p2 = m.value(uf32());
        m.define(b0, {}, {},
                 branch(row.condition(), b1, ops(row.then_arg()), row.same_target ? b1 : b2,
                        ops(row.else_arg())));
        m.define(b1, {p1}, {}, ret_of(val(p1)));
        m.define(b2, {p2}, {}, ret_of(val(p2)));
        // Some rows hold forms the verifier refuses (a two-lane condition, a Stream argument
        // for a Uniform parameter) to show what the pass compares; those run unchecked.
        const bool sound = verifier_text(m.function).empty();
        // `checked_run` is used only when the verifier reports nothing; otherwise the pass is run
        // directly.
        EXPECT_EQ(sound ? checked_run(branch_fold_run, m.function) : branch_fold_run(m.function),
                  row.count);
        const std::string text = blocks_text(m.function);
        // Only b0's part of the printout is compared, up to the first "\nb1"; b1 and b2 are the
        // same in every row.
        EXPECT_EQ(text.substr(0, text.find("\nb1")), "b0:\n  " + row.terminator);
        // A second run finds nothing, whether the branch became a `jump` or stayed.
        EXPECT_EQ(branch_fold_run(m.function), 0u);
    }
}

TEST(BranchFold, OtherTerminatorsAreNeverTouched) {
    MirFixture m;
    m.results({uunit()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block();
    // A `switch` on the literal 0 is left alone even though its choice is known; this pass looks
    // only at branches.
    m.define(b0, {}, {}, switch_of(lit_i32(0), {{0, b1}}, b1));
    m.define(b1, {}, {}, jump(b2));
    m.define(b2, {}, {}, ret_of(lit_unit()));
    const std::string before = blocks_text(m.function);
    EXPECT_EQ(checked_run(branch_fold_run, m.function), 0u);
    // The printout must not change at all, not even in formatting.
    EXPECT_EQ(blocks_text(m.function), before);
}

}  // namespace
}  // namespace tindra
