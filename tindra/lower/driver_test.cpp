// The module driver (signatures, errors, inputs, memories, order independence), the services it
// offers the block lowering, the routines' internal stops, segmented calls and long functions.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/lower/lower.hpp"
#include "tindra/lower/testing/lower_fixture.hpp"
#include "tindra/mir/dump.hpp"
#include "tindra/mir/verify.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using enum PrimitiveType;

// A structured event with an i32 and an f32 field. Its lowering is a single event wire,
// `event{i32, f32}` in the dumps.
const ValueType notes = event(tuple({leaf(atom(I32)), leaf(atom(F32))}));

// UINT16_MAX stands for "no type-check error": either lowering succeeded or it failed with a block
// error. An assertion against a real code then fails.
std::uint16_t error_code(const LoweredDump& lowered) {
    if (!lowered.error || !lowered.error->typecheck()) return UINT16_MAX;
    return lowered.error->typecheck()->code;
}

// The main function names input variable 3 but has no variables, and the callee returns an
// expression past its arena. Only unknown_variable, with number 3, is reported, showing that
// inputs are checked across the module before any body is type-checked.
TEST(LowerModule, AnInputPastTheVariablesFailsBeforeAnyBodyIsChecked) {
    TestFunction t;
    t.builder.inputs.push_back(VarId{3});
    HirModule module = t.module(main_function, {uf32_type}, {t.f32(1.0f)});
    // Another function's body is broken (an expression id past the arena), which would be code 3.
    TestFunction broken;
    module.define_function(callee_function, broken.finish({uf32_type}, {ExprId{99}}));
    const LoweredDump lowered = lower_to_dump(std::move(module));
    ASSERT_EQ(error_code(lowered), typecheck_code::unknown_variable);
    EXPECT_EQ(lowered.error->typecheck()->numbers, std::vector<std::uint64_t>{3});
}

// Four cases. A tuple beside another output is rejected under the name "function return". A single
// tuple output flattens into two result wires. No outputs is a block arity error with numbers 0
// and 1. A unit output lowers with no verifier violations.
TEST(LowerModule, OutputRows) {
    {
        TestFunction t;
        const ExprId x = t.input(uf32_type, "x");
        const ExprId pair = t.push(expr::Tuple{{x, t.i32(1)}});
        const LoweredDump lowered =
            lower_to_dump(t.module(main_function, {upair, uf32_type}, {pair, x}));
        ASSERT_EQ(error_code(lowered), typecheck_code::tuple_among_values);
        EXPECT_EQ(lowered.error->typecheck()->name, "function return");
    }
    {
        TestFunction t;
        const ExprId x = t.input(uf32_type, "x");
        const ExprId pair = t.push(expr::Tuple{{x, t.i32(1)}});
        const LoweredDump lowered = lower_to_dump(t.module(main_function, {upair}, {pair}));
        EXPECT_FALSE(lowered.error.has_value());
        EXPECT_TRUE(lowered.dump.find("  result uniform f32\n  result uniform i32\n") !=
                    std::string::npos)
            << lowered.dump;
    }
    {
        TestFunction t;
        const LoweredDump lowered = lower_to_dump(t.module(main_function, {}, {}));
        ASSERT_EQ(error_code(lowered), typecheck_code::block_arity);
        EXPECT_EQ(lowered.error->typecheck()->numbers, (std::vector<std::uint64_t>{0, 1}));
    }
    {
        TestFunction t;
        const LoweredDump lowered = lower_to_dump(t.module(main_function, {unit}, {}));
        EXPECT_FALSE(lowered.error.has_value());
        EXPECT_EQ(lowered.violations, std::vector<std::string>{});
    }
}

TEST(LowerModule, InputsBecomeNamedParameterValues) {
    TestFunction t;
    // A uniform pair becomes two parameter values; the structured event becomes one.
    const VarId pair = named_input(t, uniform(tuple({leaf(atom(F32)), leaf(atom(F32))})), "pair");
    named_input(t, notes, "notes");
    // The annotation is set to show that parameters do not carry it; the dump shows only the name.
    t.builder.variables[pair.value].annotation = VariableAnnotation{"kept"};
    const LoweredDump lowered = lower_to_dump(t.module(main_function, {uf32_type}, {t.f32(0.0f)}));
    ASSERT_FALSE(lowered.error.has_value()) << support::debug_text(*lowered.error);
    EXPECT_EQ(lowered.violations, std::vector<std::string>{});
    // An input's values take the variable's name only.
    EXPECT_EQ(lowered.dump, R"(function "test"
  param v0: uniform f32 "pair"
  param v1: uniform f32 "pair"
  param v2: event{i32, f32} "notes"
  result uniform f32
  entry b0
b0 "entry":
  return uniform f32[0.0]
)");
}

TEST(LowerModule, AMemoryWiderThanAnAtomStops) {
    TestFunction t;
    std::vector<ElementVec> initial;
    // 65536 i32 zeros in one element vector, one past the limit the expected fatal message names.
    const std::vector<std::int32_t> zeros(65536, 0);
    initial.push_back(ElementVec::from_values(std::span<const std::int32_t>(zeros)));
    t.builder.memories.push_back(
        Memory{std::move(initial), "wide", uniform(atom(I32, static_cast<std::uint16_t>(0)))});
    HirModule module = t.module(main_function, {unit}, {});
    // The stop is fatal inside `lower_module` itself, not a returned error.
    EXPECT_FATAL(lower_module(std::move(module)),
                 "a memory of 65536 channels exceeds the 65535 channels an element type can "
                 "carry");
}

// A module of `count` functions, inserted in ascending or descending id order; each returns its
// input through a conditional, so the dumps have several blocks.
HirModule module_of(std::uint64_t count, bool descending) {
    HirModule module;
    // Every function's `Param{9}` else-branch reads this parameter, so the module lowers only with
    // it present.
    module.params.emplace(9, ScalarValue::of(1.0f));
    for (std::uint64_t k = 0; k < count; ++k) {
        // With `descending`, the same functions are defined in reverse order, so any difference
        // between the two modules comes from insertion order alone.
        const std::uint64_t i = descending ? count - 1 - k : k;
        TestFunction t;
        const ExprId x = t.input(uf32_type, "x");
        const ExprId c = t.input(ubool_type, "c");
        const ExprId choice =
            t.push(expr::If{c, Block{{}, {x}}, Block{{}, {t.push(expr::Param{9})}}});
        // Ids are spaced 13 apart (0, 13, 26, …), with the name `f{i}` matching the index.
        module.define_function(
            FunctionId{i * 13},
            std::move(t.builder).finish({uf32_type}, {choice}, fmt::format("f{}", i)));
    }
    return module;
}

TEST(LowerModule, TheResultDoesNotDependOnTheFunctionsOrder) {
    LowerResult<MirModule> forward = lower_module(module_of(24, false));
    LowerResult<MirModule> backward = lower_module(module_of(24, true));
    ASSERT_TRUE(forward.has_value());
    ASSERT_TRUE(backward.has_value());
    EXPECT_EQ(forward->functions.size(), 24u);
    // Equal dumps mean the lowered module and its printout depend only on the ids, not on the
    // order of definition.
    EXPECT_EQ(dump_mir_module(*forward), dump_mir_module(*backward));
    // The dump starts with parameter 9 and then function 0, whichever function was defined first.
    EXPECT_TRUE(dump_mir_module(*forward).starts_with("parameter 9: f32 1.0\nfunction 0 \"f0\"\n"));
}

// Decision: a segment's initial values are counted per result wire.
TEST(LowerModule, SegmentInitialValuesArePerWire) {
    TestFunction t;
    const ExprId x = t.input(uf32_type, "x");
    const VarId pair = named(t, upair, "pair");
    // The callee returns a pair, which is two result wires (f32 and i32), so two empty initial
    // values match; the dump shows `inits [_, _]`.
    CallSegment segment{.offset = t.i32(0),
                        .length = t.push(expr::SegmentLength{}),
                        .output_inits = {std::nullopt, std::nullopt}};
    t.push_stmt(let(call_of(t, callee_function, {x}, std::move(segment)), {pair}));
    // Projecting field 0 of the bound pair resolves to the call's first result, v1, without any
    // instruction.
    const ExprId first = t.push(expr::Project{.index = 0, .base = t.var(pair)});
    HirModule module = t.module(main_function, {uf32_type}, {first});
    TestFunction callee;
    const ExprId p = callee.input(uf32_type, "p");
    module.define_function(callee_function,
                           callee.finish({upair}, {callee.push(expr::Tuple{{p, callee.i32(0)}})}));
    const LoweredDump lowered = lower_to_dump(std::move(module));
    ASSERT_FALSE(lowered.error.has_value()) << support::debug_text(*lowered.error);
    EXPECT_EQ(lowered.violations, std::vector<std::string>{});
    EXPECT_EQ(lowered.dump, R"(function "test"
  param v0: uniform f32 "x"
  result uniform f32
  entry b0
b0 "entry":
  v1: uniform f32 "pair", v2: uniform i32 "pair" = call 2(v0) key 0 site [] segment(uniform i32[0], segment_length, inits [_, _])
  return v1
)");
}

// Decision: statement lists and graph walks do not recurse, so a function of thousands of
// conditionals lowers and verifies.
TEST(LowerModule, ThousandsOfConsecutiveConditionals) {
    constexpr int count = 4000;
    TestFunction t;
    const VarId c = named_input(t, ubool_type, "c");
    const VarId acc = named(t, uf32_type, "acc", true);
    t.push_stmt(let(t.f32(0.0f), {acc}));
    for (int i = 0; i < count; ++i) {
        std::vector<Stmt> then_stmts;
        then_stmts.push_back(assign(acc, apply_of(t, add2(), {t.var(acc), t.f32(1.0f)})));
        t.push_stmt(eval(if_of(t, t.var(c), block_of(std::move(then_stmts)), block_of({}))));
    }
    LowerResult<MirModule> lowered =
        lower_module(t.module(main_function, {uf32_type}, {t.var(acc)}));
    ASSERT_TRUE(lowered.has_value());
    const MirFunction& function = lowered->functions.at(main_function);
    // The entry block plus three blocks per conditional: 4000 conditionals give 12001 blocks.
    EXPECT_EQ(function.blocks.size(), 1u + 3u * count);
    EXPECT_EQ(verify_mir_function(function, MirVerifyMode::Strict), std::vector<std::string>{});
}

// v5 is assigned only inside the nested then-block and v2 directly in the body; the other four
// variables never are. `loop` is not part of the function body but is walked by address all the
// same.
TEST(LowerServices, CollectAssignedVars) {
    TestFunction t;
    std::vector<VarId> vars;
    for (int i = 0; i < 6; ++i) vars.push_back(named(t, uf32_type, fmt::format("v{}", i), true));
    const ExprId c = t.boolean(true);
    std::vector<Stmt> then_stmts;
    then_stmts.push_back(assign(vars[5], t.f32(1.0f)));
    std::vector<Stmt> body;
    body.push_back(eval(if_of(t, c, block_of(std::move(then_stmts)), block_of({}))));
    body.push_back(assign(vars[2], t.f32(2.0f)));
    // Id 77 is past the arena, so the walk skips it instead of reading out of bounds.
    body.push_back(eval(ExprId{77}));  // out of range: skipped
    const Block loop = block_of(std::move(body));
    const HirFunction function = t.finish({unit}, {});
    EXPECT_EQ(collect_assigned_vars(function, loop), (std::set<VarId>{vars[2], vars[5]}));
    EXPECT_EQ(collect_assigned_vars(function, ExprId{99}), std::set<VarId>{});
}

// A lowering over a function type-checked (or not) by `t`, with its entry block open.
struct OpenLowering {
    // Declared before `entry`, so it is constructed first; `entry`'s initializer uses its builder.
    FunctionLowering lowering;
    BlockId entry;
    explicit OpenLowering(TestFunction& t)
        : lowering(t.context(), std::nullopt), entry(lowering.builder.declare_block()) {
        // An open block is needed before any test can push instructions.
        lowering.start_block(entry, "entry");
    }
};

TEST(LowerServices, UniqueBlockNamesRestartAtTwo) {
    TestFunction t;
    (void)t.check({unit}, {});
    FunctionLowering l(t.context(), std::nullopt);
    // These four calls follow the counter trace: "then_3" follows "then_2" without retrying from
    // 2, and each base counts on its own.
    EXPECT_EQ(l.unique_block_name("then"), "then");
    EXPECT_EQ(l.unique_block_name("then"), "then_2");
    EXPECT_EQ(l.unique_block_name("arm_0"), "arm_0");
    EXPECT_EQ(l.unique_block_name("then"), "then_3");
    EXPECT_EQ(l.unique_block_name("arm_0"), "arm_0_2");
}

TEST(LowerServices, RebindVarsTakesConsecutiveSlices) {
    TestFunction t;
    const VarId a = named(t, uf32_type, "a");
    const VarId b = named(t, upair, "b");
    (void)t.check({unit}, {});
    OpenLowering open(t);
    FunctionLowering& l = open.lowering;
    std::vector<ValueId> values;
    for (int i = 0; i < 4; ++i)
        values.push_back(l.builder.new_value(Wire::atom(atom(F32), Timing::Uniform)));
    const std::vector<VarId> vars{a, b};
    // The first three values are split in variable order: `a` takes one and `b`, a pair, takes the
    // next two.
    l.rebind_vars(vars, std::span(values).first(3));
    EXPECT_EQ(l.variable_values.at(a), ShapedValue::single(values[0]));
    EXPECT_EQ(l.variable_values.at(b),
              ShapedValue::tuple({ShapedValue::single(values[1]), ShapedValue::single(values[2])}));
    // Rebinding names the values after the variables, so `b`'s second value is named "b".
    EXPECT_EQ(l.builder.function().values[values[2].value].name, std::optional<std::string>("b"));
    // Four values for three wires is a fatal stop, not a returned error.
    EXPECT_FATAL(l.rebind_vars(vars, values),
                 "equality assertion failed: reseat consumes every assigned phi wire: left 3, "
                 "right 4");
}

TEST(LowerServices, OperandAndProjectionStops) {
    TestFunction t;
    const VarId x = named(t, uf32_type, "x");
    const VarId pair = named(t, uniform(tuple({leaf(atom(F32)), tuple({leaf(atom(F32))})})), "p");
    const ExprId literal = t.f32(1.0f);
    const ExprId read_x = t.var(x);
    const ExprId read_pair = t.var(pair);
    const ExprId inner_tuple = t.push(expr::Project{.index = 1, .base = read_pair});
    const ExprId past = t.push(expr::Project{.index = 2, .base = read_pair});
    const ExprId of_x = t.push(expr::Project{.index = 0, .base = read_x});
    const ExprId of_literal = t.push(expr::Project{.index = 0, .base = literal});
    const ExprId unbound = t.var(named(t, uf32_type, "never bound"));
    const ExprId to_stream = t.push(expr::ToStream{literal});
    (void)t.check({unit}, {});
    OpenLowering open(t);
    FunctionLowering& l = open.lowering;
    // Values by number: nothing reads their definitions.
    l.variable_values.insert_or_assign(x, ShapedValue::single(ValueId{0}));
    l.variable_values.insert_or_assign(
        pair, ShapedValue::tuple({ShapedValue::single(ValueId{1}),
                                  ShapedValue::tuple({ShapedValue::single(ValueId{2})})}));

    // A literal in a Stream slot keeps the slot's timing.
    const MirOperand stream_literal = l.lower_operand(literal, Timing::Stream);
    EXPECT_EQ(stream_literal.get_if<mir_operand::Literal>()->timing, Timing::Stream);
    // A literal, and likewise the sample rate, cannot fill an Event slot.
    EXPECT_FATAL(l.lower_operand(literal, Timing::Event),
                 "typecheck-unreachable: a literal never fills an event slot");
    EXPECT_FATAL(l.lower_operand(t.push(expr::SampleRate{}), Timing::Event),
                 "typecheck-unreachable: a literal never fills an event slot");
    // Field 1 of `p` is itself a tuple, so it cannot be a single operand.
    EXPECT_FATAL(l.lower_operand(inner_tuple, Timing::Uniform),
                 "typecheck guarantees an atom-field projection operand");
    // A whole tuple variable cannot stand in for one operand.
    EXPECT_FATAL(l.lower_operand(read_pair, Timing::Uniform),
                 "typecheck guarantees single-value context has a single binding");
    EXPECT_FATAL(l.lower_operand(unbound, Timing::Uniform),
                 "typecheck rejects undefined variables");
    EXPECT_FATAL(l.lower_operand(to_stream, Timing::Uniform),
                 "typecheck rejects complex expressions in operand position; let-bind first");
    // An id past the arena reaches the expression-id guard.
    EXPECT_FATAL(l.lower_operand(ExprId{5000}, Timing::Uniform),
                 "typecheck validates every ExprId");
    // `p` has two fields, so index 2 is out of bounds.
    EXPECT_FATAL(l.lower_operand(past, Timing::Uniform), "typecheck bounds-checks projection");
    // `x` is bound to a single value, so it cannot be projected; a literal base is no Var/Project
    // chain either.
    EXPECT_FATAL(l.lower_operand(of_x, Timing::Uniform),
                 "typecheck guarantees a tuple operand for projection");
    EXPECT_FATAL(l.lower_operand(of_literal, Timing::Uniform),
                 "typecheck restricts projection operands to Var/Project chains");
}

TEST(LowerServices, SinglesAndWires) {
    TestFunction t;
    const ExprId empty = t.push(expr::EmptyEvent{notes});
    const ExprId pair = t.push(expr::Tuple{{t.f32(1.0f), t.i32(2)}});
    const ExprId second = t.push(expr::Project{.index = 1, .base = pair});
    (void)t.check({unit}, {});
    // The pair's type is recorded by hand, because `lower_project` reads the base's recorded type
    // to lower the tuple.
    t.context().record(pair, {upair});
    OpenLowering open(t);
    FunctionLowering& l = open.lowering;

    // A structured event's wires are its one empty event, whatever its field count.
    LowerResult<std::vector<MirOperand>> wires = l.lower_wires(empty, notes);
    ASSERT_TRUE(wires.has_value());
    ASSERT_EQ(wires->size(), 1u);
    EXPECT_EQ(wires->front().kind(), MirOperandKind::EmptyEvent);

    // A projection goes through the expression lowering, which lowers the whole base.
    LowerResult<MirOperand> single = l.lower_single(second, ui32_type);
    ASSERT_TRUE(single.has_value());
    // Lowering the whole tuple copies 1.0 into v0 and 2 into v1. Field 1 is v1, and exactly two
    // values exist.
    EXPECT_EQ(single->value_id(), std::optional<ValueId>(ValueId{1}));
    EXPECT_EQ(l.builder.function().values.size(), 2u);
}

TEST(LowerServices, ASegmentWithoutOneInitPerWireStops) {
    TestFunction t;
    t.callee(callee_function, {uf32_type}, {upair});
    const ExprId x = t.f32(1.0f);
    // The callee returns a pair of two wires, but only one initial value is given.
    const ExprId call = call_of(
        t, callee_function, {x},
        CallSegment{.offset = t.i32(0), .length = t.i32(4), .output_inits = {std::nullopt}});
    (void)t.check({unit}, {});
    OpenLowering open(t);
    EXPECT_FATAL(open.lowering.lower_expr(call, std::span(&upair, 1)),
                 "CallSegment::output_inits must have one entry per output value");
}

TEST(LowerServices, FinishingABlockTwiceIsTheBlockError) {
    TestFunction t;
    (void)t.check({unit}, {});
    OpenLowering open(t);
    FunctionLowering& l = open.lowering;
    ASSERT_TRUE(l.finish_block(mir_term::Return{}).has_value());
    // The same block id is opened again, so its second terminator is refused with a block error
    // instead of being overwritten.
    l.start_block(open.entry, "again");
    const LowerStatus again = l.finish_block(mir_term::Return{});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), LowerError{BlockError{}});
    EXPECT_EQ(support::debug_text(again.error(), false), "Block(AlreadyDefined)");
}

}  // namespace
}  // namespace tindra
