/*
 * Builds modules of repeatable test functions from a seed. `clip_function` uses a `TestFunction`
 * to assemble one function: chains of F32 applications with literal, identity and absorbing
 * arguments, an `If`, a `Switch`, a counting `While`, a memory read-then-store, an event, and two
 * calls into the previous function. `clip_module` declares every id first and then defines the
 * functions in id order. All of them draw from one random engine, so each function's literals
 * depend on the seed and on the functions built before it.
 */
#include "tindra/lower/testing/clip_modules.hpp"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/hir/testing/test_function.hpp"
#include "tindra/lower/testing/lower_fixture.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra::testing {
namespace {

using P = PrimitiveType;

// The member `which` of two Uniform F32 scalars.
Operator f32_op(OperatorIndex which) {
    const AtomPortType f32 = uniform_port(P::F32);
    return element_wise_of(which, {f32, f32}, f32);
}

Operator i32_add() {
    const AtomPortType p = uniform_port(P::I32);
    return element_wise<op::Add>({p, p}, p);
}

// Each call to `literal` draws from 1 to 8 and scales by 0.25, giving 0.25 to 2.0 in steps of
// 0.25; a draw of 3 gives 0.75.
HirFunction clip_function(FunctionId id, std::mt19937_64& random) {
    std::uniform_int_distribution<int> small(1, 8);
    const auto literal = [&] { return static_cast<float>(small(random)) * 0.25f; };
    TestFunction t;
    const VarId body_dist = named_input(t, uf32_type, "body_dist");
    named_input(t, uniform(P::I64), "trigger_key");
    named_input(t, uniform(P::I64), "instance_key");
    const VarId tempo = named_input(t, uf32_type, "tempo");
    const VarId gain = named_input(t, uf32_type, "gain");
    const VarId mode = named_input(t, ui32_type, "mode");
    // The I32 memory starts at 0.
    const MemoryId count = t.builder.new_i32_memory(0, "count");

    const Operator add = f32_op(OperatorIndex::Add);
    const Operator mul = f32_op(OperatorIndex::Mul);
    // Foldable literals, then identities and an absorber around the inputs.
    // Operands are variables or literals, so every value is bound first.
    const auto f32_let = [&](const Operator& op, std::vector<ExprId> args) {
        return t.let(uf32_type, apply_of(t, op, std::move(args)));
    };
    // k is made of literals only, (l1 + l2) * l3, so it can fold to a constant; for example (0.5 +
    // 1.0) * 2.0 = 3.0.
    ExprId k = f32_let(add, {t.f32(literal()), t.f32(literal())});
    k = f32_let(mul, {k, t.f32(literal())});
    // Adding 0 and then multiplying by 1 leaves `gain` unchanged.
    ExprId acc = f32_let(add, {t.var(gain), t.f32(0.0f)});
    acc = f32_let(mul, {acc, t.f32(1.0f)});
    // `tempo` times 0 uses the absorbing argument; the result is added to `acc` after the chain.
    const ExprId silent = f32_let(mul, {t.var(tempo), t.f32(0.0f)});
    // Even rounds add and odd rounds multiply. Rounds divisible by 3 use a fresh `body_dist` term
    // and the rest use k, so round 0 adds a term, round 1 multiplies by k and round 3 multiplies
    // by a term.
    for (int i = 0; i < 24; ++i) {
        const ExprId term = f32_let(mul, {t.var(body_dist), t.f32(literal())});
        acc = f32_let(i % 2 == 0 ? add : mul, {acc, i % 3 == 0 ? term : k});
    }
    acc = f32_let(add, {acc, silent});

    // The `If` compares `acc` with k and picks acc + 1 or acc + a literal. Each arm binds its
    // value inside its own statements.
    const ExprId less = t.let(ubool_type, apply_of(t, f32_op(OperatorIndex::LessThan), {acc, k}));
    std::vector<Stmt> then_stmts;
    const ExprId then_value = t.builder.bind_variable_in(then_stmts, uf32_type, "then_value",
                                                         apply_of(t, add, {acc, t.f32(1.0f)}));
    std::vector<Stmt> else_stmts;
    const ExprId else_value = t.builder.bind_variable_in(else_stmts, uf32_type, "else_value",
                                                         apply_of(t, add, {acc, t.f32(literal())}));
    const ExprId chosen =
        t.let(uf32_type, if_of(t, less, block_of(std::move(then_stmts), {then_value}),
                               block_of(std::move(else_stmts), {else_value})));

    // Mode 0 maps to 2, mode 1 to 0, and any other mode falls to the default, which is 2.
    std::vector<SwitchArm> arms;
    arms.push_back(SwitchArm{ScalarValue::of<std::int32_t>(0), block_of({}, {t.i32(2)})});
    arms.push_back(SwitchArm{ScalarValue::of<std::int32_t>(1), block_of({}, {t.i32(0)})});
    const ExprId stage =
        t.let(ui32_type, t.push(expr::Switch{.scrutinee = t.var(mode),
                                             .arms = std::move(arms),
                                             .default_block = block_of({}, {t.i32(2)})}));

    // A bounded loop: n counts to 3.
    const VarId n = named(t, uf32_type, "n", true);
    // n starts at 0 and the body adds 1 while n < 3, so the body runs three times and n ends at 3.
    t.push_stmt(let(t.f32(0.0f), {n}));
    std::vector<Stmt> body;
    body.push_back(assign(n, apply_of(t, add, {t.var(n), t.f32(1.0f)})));
    t.push_stmt(stmt::While{
        .condition = apply_of(t, f32_op(OperatorIndex::LessThan), {t.var(n), t.f32(3.0f)}),
        .body = block_of(std::move(body))});

    // The memory is read, increased by 1 and stored back.
    const ExprId counted = t.let(ui32_type, t.push(expr::ReadMemory{count}));
    t.push_stmt(stmt::Store{
        .memory = count, .value = t.let(ui32_type, apply_of(t, i32_add(), {counted, t.i32(1)}))});
    t.push_stmt(stmt::EmitEvent{.code = t.i32(1), .payload = std::nullopt, .labels = {}});

    // The tail turns `chosen + n` into an F32 stream.
    ExprId tail = t.let(stream(P::F32), t.push(expr::ToStream{f32_let(add, {chosen, t.var(n)})}));
    // Function 0 makes no call, which ends the chain of nested calls.
    if (id.value > 0) {
        const auto callee_args = [&] {
            // The arguments are built afresh for each call. The two I64 literals fill the
            // `trigger_key` and `instance_key` inputs.
            return std::vector<ExprId>{t.var(body_dist),
                                       t.literal(ElementVec::from_values<std::int64_t>({1})),
                                       t.literal(ElementVec::from_values<std::int64_t>({2})),
                                       t.var(tempo),
                                       acc,
                                       t.var(mode)};
        };
        const auto outputs = [&](std::string name) {
            return std::vector<TupleEntry>{{stream(P::F32), name + "_tail"},
                                           {ui32_type, name + "_stage"}};
        };
        // The callee is the previous function. The state keys 2·id + 1 and 2·id + 2 differ between
        // the two calls and between functions; id 3 uses keys 7 and 8.
        const FunctionId callee{id.value - 1};
        const std::vector<ExprId> keyed = t.builder.bind_tuple(
            outputs("keyed"), t.push(expr::Call{.callee = callee,
                                                .args = callee_args(),
                                                .segment = std::nullopt,
                                                .site = {},
                                                .state_key = id.value * 2 + 1}));
        // The segment starts at offset 0 with the segment length. Neither output gets an initial
        // value.
        CallSegment segment{.offset = t.i32(0),
                            .length = t.push(expr::SegmentLength{}),
                            .output_inits = {std::nullopt, std::nullopt}};
        const std::vector<ExprId> segmented = t.builder.bind_tuple(
            outputs("segmented"), t.push(expr::Call{.callee = callee,
                                                    .args = callee_args(),
                                                    .segment = std::move(segment),
                                                    .site = {},
                                                    .state_key = id.value * 2 + 2}));
        const AtomPortType s = stream_port(P::F32);
        const Operator streams_add = element_wise<op::Add>({s, s, s}, s);
        // The function's own tail and the tails of both calls are summed as streams.
        tail = t.let(stream(P::F32), apply_of(t, streams_add, {tail, keyed[0], segmented[0]}));
    }
    HirFunction function = t.finish({stream(P::F32), ui32_type}, {tail, stage});
    function.name = "clip_" + std::to_string(id.value);
    return function;
}

}  // namespace

HirModule clip_module(std::uint64_t functions, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    HirModule module;
    // Every id is declared before any function is defined.
    for (std::uint64_t i = 0; i < functions; ++i) module.declare_function(FunctionId{i});
    for (std::uint64_t i = 0; i < functions; ++i) {
        module.define_function(FunctionId{i}, clip_function(FunctionId{i}, random));
    }
    return module;
}

}  // namespace tindra::testing
