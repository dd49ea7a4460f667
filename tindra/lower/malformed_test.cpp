// Modules that no kernel, lowering or walk could take: each is refused by `lower_module` with
// its exact type-check error, and nothing stops the process. Operators whose stored ports their
// member's kernel cannot run, variables read where a path has not bound them, expressions that
// contain themselves, and nesting past the bound, far beyond what a recursion could walk.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/hir/typecheck/rules.hpp"
#include "tindra/lower/lower.hpp"
#include "tindra/lower/testing/lower_fixture.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using enum PrimitiveType;
using O = OperatorIndex;
using Err = typecheck_detail::Fail;

void expect_refused(HirModule module, const TypecheckError& expected) {
    const LowerResult<MirModule> lowered = lower_module(std::move(module));
    ASSERT_FALSE(lowered.has_value());
    const TypecheckError* error = lowered.error().typecheck();
    ASSERT_NE(error, nullptr) << support::debug_text(lowered.error());
    EXPECT_EQ(support::debug_text(*error), support::debug_text(expected));
}

// One application of `op`, its arguments matching its input ports, bound to a variable of
// `output`, which the function returns.
HirModule applying(const Operator& op, std::vector<ValueType> inputs, const ValueType& output) {
    TestFunction t;
    std::vector<ExprId> args;
    for (ValueType& input : inputs) args.push_back(t.input(std::move(input)));
    const ExprId result = t.let(output, apply_of(t, op, std::move(args)));
    return t.module(main_function, {output}, {result});
}

ValueType value_of(const AtomPortType& port) { return typed(leaf(port.atom), port.timing); }

struct OperatorCase {
    std::string name;
    Operator op;
    std::vector<AtomPortType> inputs;  // the arguments' types
    AtomPortType output;               // the variable's
    TypecheckError error;
};

Operator binary(O which, AtomPortType a, AtomPortType b, AtomPortType out) {
    return element_wise_of(which, {a, b}, out);
}

TEST(MalformedModules, OperatorsNoKernelRunsAreRefused) {
    const AtomPortType ui32 = uniform_port(I32), uf32 = uniform_port(F32);
    const AtomPortType ubool = uniform_port(Bool), sf32 = stream_port(F32);
    const AtomPortType uvec2 = uniform_port(F32, 2), svec2 = stream_port(F32, 2);
    const std::vector<OperatorCase> cases = {
        // Element types outside the member's.
        {"Sqrt of I32", unary_of(O::Sqrt, ui32), {ui32}, ui32,
         Err(87).name("Sqrt").number(27).number(0).type(uniform(I32))},
        {"Round of I32", unary_of(O::Round, ui32), {ui32}, ui32,
         Err(87).name("Round").number(26).number(0).type(uniform(I32))},
        {"Sin of I32", unary_of(O::Sin, ui32), {ui32}, ui32,
         Err(87).name("Sin").number(42).number(0).type(uniform(I32))},
        {"Abs of Bool", unary_of(O::Abs, ubool), {ubool}, ubool,
         Err(87).name("Abs").number(10).number(0).type(uniform(Bool))},
        {"Pow of I32", binary(O::Pow, ui32, ui32, ui32), {ui32, ui32}, ui32,
         Err(88).name("Pow").number(24).type(uniform(I32))},
        {"Sub of Bool", binary(O::Sub, ubool, ubool, ubool), {ubool, ubool}, ubool,
         Err(88).name("Sub").number(28).type(uniform(Bool))},
        {"Equal of Bool", binary(O::Equal, ubool, ubool, ubool), {ubool, ubool}, ubool,
         Err(87).name("Equal").number(31).number(0).type(uniform(Bool))},
        {"Add of an I32 and an F32 into F32", binary(O::Add, ui32, uf32, uf32), {ui32, uf32}, uf32,
         Err(87).name("Add").number(11).number(0).type(uniform(I32))},
        {"All of an I32", element_wise_of(O::All, {ui32}, ubool), {ui32}, ubool,
         Err(87).name("All").number(6).number(0).type(uniform(I32))},
        {"Any into F32", element_wise_of(O::Any, {ubool}, uf32), {ubool}, uf32,
         Err(88).name("Any").number(8).type(uniform(F32))},
        {"Add of events", binary(O::Add, event_port(F32), event_port(F32), event_port(F32)),
         {event_port(F32), event_port(F32)}, event_port(F32),
         Err(88).name("Add").number(11).type(event(F32))},
        {"Rms of I32", Operator(op::Rms{{std::nullopt, I32}}), {stream_port(I32)}, ui32,
         Err(87).name("Rms").number(43).number(0).type(stream(I32))},
        {"Latch of Unit", Operator(op::Latch{{std::nullopt, false, Unit}}), {uniform_port(Unit)},
         uniform_port(Unit), Err(88).name("Latch").number(41).type(uniform(Unit))},
        {"Split of Unit", Operator(op::Split{{std::nullopt, Timing::Uniform, Unit}}),
         {uniform_port(Unit)}, uniform_port(Unit),
         Err(87).name("Split").number(2).number(0).type(uniform(Unit))},
        {"EventMerge of Uniform F32",
         Operator(op::EventMerge{{PortType::atom(atom(F32), Timing::Uniform), 1}}), {uf32}, uf32,
         Err(88).name("EventMerge").number(5).type(uniform(F32))},
        {"SpliceAt of an event head",
         Operator(op::SpliceAt{{atom(F32), Timing::Event, Timing::Uniform, false}}),
         {event_port(F32), uf32, ui32}, sf32,
         Err(87).name("SpliceAt").number(4).number(0).type(event(F32))},
        // Arities other than the kernel reads.
        {"Clamp with 2 inputs", binary(O::Clamp, uf32, uf32, uf32), {uf32, uf32}, uf32,
         Err(89).name("Clamp").number(14).number(3).number(2)},
        {"Atan2 with 1 input", element_wise_of(O::Atan2, {uf32}, uf32), {uf32}, uf32,
         Err(89).name("Atan2").number(12).number(2).number(1)},
        {"Sub with 3 inputs", element_wise_of(O::Sub, {uf32, uf32, uf32}, uf32), {uf32, uf32, uf32},
         uf32, Err(89).name("Sub").number(28).number(2).number(3)},
        // Inputs laid out unlike the output: the kernels pair elements by position.
        {"Add of a Uniform pair and a Stream pair", binary(O::Add, uvec2, svec2, svec2),
         {uvec2, svec2}, svec2,
         Err(90).name("Add").number(11).number(0).type(uniform(atom(F32, 2))).type(
             stream(atom(F32, 2)))},
        {"Add of a mono Stream and a Stream pair", binary(O::Add, sf32, svec2, svec2),
         {sf32, svec2}, svec2,
         Err(90).name("Add").number(11).number(0).type(stream(F32)).type(stream(atom(F32, 2)))},
        {"Max of a Stream pair and a Uniform pair", binary(O::Max, svec2, uvec2, svec2),
         {svec2, uvec2}, svec2,
         Err(90).name("Max").number(38).number(1).type(uniform(atom(F32, 2))).type(
             stream(atom(F32, 2)))},
        {"Sub of a Uniform pair from a Stream pair", binary(O::Sub, uvec2, svec2, svec2),
         {uvec2, svec2}, svec2,
         Err(90).name("Sub").number(28).number(0).type(uniform(atom(F32, 2))).type(
             stream(atom(F32, 2)))},
        {"LessThan of a Stream into a Uniform", binary(O::LessThan, sf32, uf32, uf32),
         {sf32, uf32}, ubool,
         Err(90).name("LessThan").number(33).number(0).type(stream(F32)).type(uniform(Bool))},
    };
    for (const OperatorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ValueType> inputs;
        for (const AtomPortType& input : c.inputs) inputs.push_back(value_of(input));
        expect_refused(applying(c.op, std::move(inputs), value_of(c.output)), c.error);
    }
    // Events of no lanes: a function's inputs and outputs refuse such a type, but a variable
    // bound to a merge and never returned would carry it to the event kernels.
    {
        TestFunction t;
        const PortType none = PortType::atom(atom(F32, 0), Timing::Event);
        t.let(none.value_type(), apply_of(t, Operator(op::EventMerge{{none, 0}}), {}));
        expect_refused(t.module(main_function, {uniform(Unit)}, {}),
                       Err(88).name("EventMerge").number(5).type(event(atom(F32, 0))));
    }
    // Structured events of no fields: no type of a value, so the form alone is refused.
    {
        TestFunction t;
        const Operator merge(op::EventMerge{{PortType::structured({}), 2}});
        t.let(uniform(F32), apply_of(t, merge, {}));
        expect_refused(t.module(main_function, {uniform(Unit)}, {}), Err(86).number(5));
    }
}

TEST(MalformedModules, TheFormsEachKernelRunsStillPass) {
    const AtomPortType uf32 = uniform_port(F32), svec2 = stream_port(F32, 2);
    // One element stands for every element of the output; equal layouts pair element by element.
    const Operator ops[] = {
        binary(O::Add, uf32, svec2, svec2),
        binary(O::Mul, svec2, uniform_port(F32, 1), svec2),
        binary(O::Sub, svec2, svec2, svec2),
        binary(O::Equal, stream_port(I32), uniform_port(I32), stream_port(I32)),
        element_wise_of(O::Equal, {}, uniform_port(Bool)),
        element_wise_of(O::All, {uniform_port(Bool), stream_port(Bool)}, stream_port(Bool)),
        unary_of(O::Negate, event_port(I32)),
    };
    for (const Operator& op : ops) {
        SCOPED_TRACE(operator_name(op.index()));
        std::vector<ValueType> inputs;
        for (std::uint64_t i = 0; i < operator_input_count(op); ++i) {
            inputs.push_back(operator_input_port(op, i).port.value_type());
        }
        const LowerResult<MirModule> lowered =
            lower_module(applying(op, std::move(inputs), operator_output_port(op, 0).value_type()));
        EXPECT_TRUE(lowered.has_value()) << support::debug_text(lowered.error());
    }
}

TEST(MalformedModules, ReadsOfUnboundVariablesAreRefused) {
    // Read with no binding before it.
    {
        TestFunction t;
        const VarId x = named(t, uniform(F32), "x");
        expect_refused(t.module(main_function, {uniform(F32)}, {t.var(x)}),
                       Err(91).number(x));
    }
    // Read, and bound only after the read.
    {
        TestFunction t;
        const VarId x = named(t, uniform(F32), "x");
        const VarId y = named(t, uniform(F32), "y");
        t.push_stmt(let(t.var(x), {y}));
        t.push_stmt(let(t.f32(1.0f), {x}));
        expect_refused(t.module(main_function, {uniform(F32)}, {t.var(y)}), Err(91).number(x));
    }
    // Bound in one branch only, read after the `If`.
    {
        TestFunction t;
        const ExprId c = t.input(uniform(Bool));
        const VarId x = named(t, uniform(F32), "x");
        t.push_stmt(eval(if_of(t, c, block_of({let(t.f32(1.0f), {x})}), block_of({}))));
        expect_refused(t.module(main_function, {uniform(F32)}, {t.var(x)}), Err(91).number(x));
    }
    // Bound in the then-branch, read in the else-branch.
    {
        TestFunction t;
        const ExprId c = t.input(uniform(Bool));
        const VarId x = named(t, uniform(F32), "x");
        const ExprId read = t.var(x);
        const ExprId branch =
            if_of(t, c, block_of({let(t.f32(1.0f), {x})}, {read}), block_of({}, {read}));
        expect_refused(t.module(main_function, {uniform(F32)}, {branch}), Err(91).number(x));
    }
    // Bound in a loop body, read after the loop.
    {
        TestFunction t;
        const VarId x = named(t, uniform(F32), "x");
        t.push_stmt(stmt::While{.condition = t.boolean(false),
                                .body = block_of({let(t.f32(1.0f), {x})})});
        expect_refused(t.module(main_function, {uniform(F32)}, {t.var(x)}), Err(91).number(x));
    }
    // Through a projection, whose chain's variable is unbound.
    {
        TestFunction t;
        const VarId pair = named(t, upair, "pair");
        const ExprId first = t.push(expr::Project{.index = 0, .base = t.var(pair)});
        expect_refused(t.module(main_function, {uniform(F32)}, {first}), Err(91).number(pair));
    }
}

TEST(MalformedModules, ExpressionsThatContainThemselvesAreRefused) {
    // An `If` whose then-result is the `If` itself.
    {
        TestFunction t;
        const ExprId c = t.input(uniform(Bool));
        const ExprId zero = t.f32(0.0f);
        const ExprId self{static_cast<std::uint32_t>(t.builder.exprs.size())};
        const ExprId branch = if_of(t, c, block_of({}, {self}), block_of({}, {zero}));
        ASSERT_EQ(branch, self);
        expect_refused(t.module(main_function, {uniform(F32)}, {branch}), Err(92).number(self));
    }
    // Two tuples, each an element of the other.
    {
        TestFunction t;
        const ExprId a{static_cast<std::uint32_t>(t.builder.exprs.size())};
        const ExprId b{a.value + 1};
        t.push(expr::Tuple{{b}});
        t.push(expr::Tuple{{a}});
        const ValueType nested = uniform(tuple({tuple({leaf(atom(F32))})}));
        expect_refused(t.module(main_function, {nested}, {a}), Err(92).number(a));
    }
}

// `If`s nested `levels` deep through their then-results, each with a literal else.
HirModule nested_ifs(std::uint64_t levels) {
    TestFunction t;
    const ExprId c = t.input(uniform(Bool));
    ExprId inner = t.f32(1.0f);
    const ExprId other = t.f32(2.0f);
    for (std::uint64_t k = 0; k < levels; ++k) {
        inner = if_of(t, c, block_of({}, {inner}), block_of({}, {other}));
    }
    return t.module(main_function, {uniform(F32)}, {inner});
}

// `While`s nested `levels` deep, each body holding the next.
HirModule nested_whiles(std::uint64_t levels) {
    TestFunction t;
    const ExprId never = t.boolean(false);
    Block body = block_of({});
    for (std::uint64_t k = 0; k < levels; ++k) {
        Block outer = block_of({});
        outer.stmts.push_back(stmt::While{.condition = never, .body = std::move(body)});
        body = std::move(outer);
    }
    t.builder.stmts = std::move(body.stmts);
    return t.module(main_function, {uniform(Unit)}, {});
}

// A tuple type nested `levels` deep: (((F32, F32), F32), …).
ValueType nested_pair(std::uint64_t levels) {
    TypeTree tree = leaf(atom(F32));
    for (std::uint64_t k = 0; k < levels; ++k) {
        std::vector<TypeTree> children;
        children.push_back(std::move(tree));
        children.push_back(leaf(atom(F32)));
        tree = TypeTree::tuple(std::move(children));
    }
    return uniform(std::move(tree));
}

TEST(MalformedModules, NestingPastTheBoundIsRefusedWithoutRecursing) {
    const TypecheckError expressions = Err(93).name("expressions").number(max_nesting_depth);
    expect_refused(nested_ifs(100'000), expressions);
    expect_refused(nested_whiles(100'000), expressions);
    // The body, each `If` and its block, and the innermost literal: one `If` past the bound.
    expect_refused(nested_ifs((max_nesting_depth - 2) / 2 + 1), expressions);
    EXPECT_TRUE(lower_module(nested_ifs((max_nesting_depth - 2) / 2)).has_value());
    // The body and each loop body: one `While` past the bound.
    expect_refused(nested_whiles(max_nesting_depth), expressions);
    EXPECT_TRUE(lower_module(nested_whiles(max_nesting_depth - 1)).has_value());

    const TypecheckError type = Err(93).name("type").number(max_nesting_depth);
    for (const std::uint64_t levels : {std::uint64_t{100'000}, max_nesting_depth}) {
        TestFunction t;
        const ExprId in = t.input(nested_pair(levels));
        std::vector<ValueType> outputs;
        outputs.push_back(nested_pair(levels));
        expect_refused(t.module(main_function, std::move(outputs), {in}), type);
    }
}

TEST(MalformedModules, SharedExpressionsPastTheExpandedBoundAreRefused) {
    // Each `If` yields the one below it from both branches: every level doubles what checking
    // and lowering meet, while the function holds three expressions per level.
    const auto doubling = [](std::uint64_t levels) {
        TestFunction t;
        const ExprId c = t.input(uniform(Bool));
        ExprId inner = t.f32(1.0f);
        for (std::uint64_t k = 0; k < levels; ++k) {
            inner = if_of(t, c, block_of({}, {inner}), block_of({}, {inner}));
        }
        return t.module(main_function, {uniform(F32)}, {inner});
    };
    expect_refused(doubling(100), Err(94).number(max_expanded_size));
    // Level k is its `If`, the condition, two blocks and twice level k - 1: 5 × 2^k - 4 nodes,
    // past the bound from 22 levels on.
    expect_refused(doubling(22), Err(94).number(max_expanded_size));
    EXPECT_TRUE(lower_module(doubling(8)).has_value());
}

}  // namespace
}  // namespace tindra
