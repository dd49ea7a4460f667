/*
 * Builds test modules of generated functions for the optimisation passes. clip_module declares the
 * function ids 0 to functions - 1, then defines each one with clip_function. Every random literal
 * comes from one seeded generator, drawn in id order, so the seed fixes the whole module. Each
 * function mixes foldable float literals, additive and multiplicative identities, a multiply by
 * zero, a conditional, a switch, a bounded while loop, a memory increment and an event. It returns
 * a stream sum and a switch-chosen i32. Each function with an id above zero calls its predecessor
 * twice, once keyed and once segmented, so the module forms a call chain down to function 0.
 */
#include "tindra/mir/opt/testing/clip_modules.hpp"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tindra/hir/lower/testing/lower_fixture.hpp"
#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/hir/testing/test_function.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra::testing {
namespace {

using P = PrimitiveType;

// The member `which` of two Uniform F32 scalars.
Operator f32_op(OperatorIndex which) {
    // Both inputs and the output use the same Uniform F32 port type.
    const AtomPortType f32 = uniform_port(P::F32);
    return element_wise_of(which, {f32, f32}, f32);
}

// The element-wise Add of two Uniform I32 scalars, used below for the counter increment.
Operator i32_add() {
    const AtomPortType p = uniform_port(P::I32);
    return element_wise<op::Add>({p, p}, p);
}

HirFunction clip_function(FunctionId id, std::mt19937_64& random) {
    // Each literal is a draw from 1 to 8 scaled by 0.25, so it is one of 0.25, 0.5, ..., 2.0; a
    // draw of 3 gives 0.75.
    std::uniform_int_distribution<int> small(1, 8);
    const auto literal = [&] { return static_cast<float>(small(random)) * 0.25f; };
    TestFunction t;
    const VarId body_dist = named_input(t, uf32, "body_dist");
    // The two I64 inputs are not read in this body; callers below fill these places with the
    // literals 1 and 2.
    named_input(t, uniform(P::I64), "trigger_key");
    named_input(t, uniform(P::I64), "instance_key");
    const VarId tempo = named_input(t, uf32, "tempo");
    const VarId gain = named_input(t, uf32, "gain");
    const VarId mode = named_input(t, ui32, "mode");
    // An I32 memory starting at 0, read and raised by one in the Store below.
    const MemoryId count = t.builder.new_i32_memory(0, "count");

    const Operator add = f32_op(OperatorIndex::Add);
    const Operator mul = f32_op(OperatorIndex::Mul);
    // Foldable literals, then identities and an absorber around the inputs.
    ExprId k = apply_of(t, add, {t.f32(literal()), t.f32(literal())});
    // k is (a + b) * c over three literals; with draws 1, 2 and 4 it is (0.25 + 0.5) * 1.0 = 0.75.
    k = apply_of(t, mul, {k, t.f32(literal())});
    // Adding 0 and then multiplying by 1 wraps gain in identities.
    ExprId acc = apply_of(t, add, {t.var(gain), t.f32(0.0f)});
    acc = apply_of(t, mul, {acc, t.f32(1.0f)});
    // tempo times 0; this value is added to acc after the loop.
    const ExprId silent = apply_of(t, mul, {t.var(tempo), t.f32(0.0f)});
    // The 24 rounds use add on even i and mul on odd i, and take term when i is a multiple of 3,
    // else k: i=0 adds term, i=1 multiplies by k, i=2 adds k, i=3 multiplies by term.
    for (int i = 0; i < 24; ++i) {
        // Each round draws a fresh literal, so each term scales body_dist by its own constant.
        const ExprId term = apply_of(t, mul, {t.var(body_dist), t.f32(literal())});
        acc = apply_of(t, i % 2 == 0 ? add : mul, {acc, i % 3 == 0 ? term : k});
    }
    acc = t.let(uf32, apply_of(t, add, {acc, silent}));

    // Branches on acc < k; the then block adds 1.0 and the else block adds a fresh literal.
    const ExprId less = apply_of(t, f32_op(OperatorIndex::LessThan), {acc, k});
    const ExprId chosen =
        if_of(t, less, block_of({}, {apply_of(t, add, {acc, t.f32(1.0f)})}),
              block_of({}, {apply_of(t, add, {acc, t.f32(literal())})}));

    // mode 0 gives 2, mode 1 gives 0 and the default gives 2, so stage is 2 for every mode except
    // 1.
    std::vector<SwitchArm> arms;
    arms.push_back(SwitchArm{ScalarValue::of<std::int32_t>(0), block_of({}, {t.i32(2)})});
    arms.push_back(SwitchArm{ScalarValue::of<std::int32_t>(1), block_of({}, {t.i32(0)})});
    const ExprId stage = t.push(expr::Switch{
        .scrutinee = t.var(mode), .arms = std::move(arms), .default_block = block_of({}, {t.i32(2)})});

    // A bounded loop: n counts to 3.
    const VarId n = named(t, uf32, "n", true);
    // n starts at 0, and the loop adds 1.0 while n < 3, leaving n at 3.0.
    t.push_stmt(let(t.f32(0.0f), {n}));
    std::vector<Stmt> body;
    body.push_back(assign(n, apply_of(t, add, {t.var(n), t.f32(1.0f)})));
    t.push_stmt(stmt::While{.condition = apply_of(t, f32_op(OperatorIndex::LessThan),
                                                  {t.var(n), t.f32(3.0f)}),
                            .body = block_of(std::move(body))});

    // Reads count, adds 1 and stores the sum back.
    t.push_stmt(stmt::Store{
        .memory = count,
        .value = apply_of(t, i32_add(), {t.push(expr::ReadMemory{count}), t.i32(1)})});
    // Emits event code 1 with no payload and no labels.
    t.push_stmt(stmt::EmitEvent{.code = t.i32(1), .payload = std::nullopt, .labels = {}});

    // The stream result is the chosen value plus the loop's final n.
    ExprId tail = t.push(expr::ToStream{apply_of(t, add, {chosen, t.var(n)})});
    // Only ids above zero make calls, always to id - 1, which clip_module declared before defining
    // any function.
    if (id > 0) {
        // The six arguments follow this function's own inputs in order: acc takes the place of
        // gain, and the literals 1 and 2 take the places of the two I64 keys.
        const auto callee_args = [&] {
            return std::vector<ExprId>{t.var(body_dist),
                                       t.literal(ElementVec::from_values<std::int64_t>({1})),
                                       t.literal(ElementVec::from_values<std::int64_t>({2})),
                                       t.var(tempo), acc, t.var(mode)};
        };
        // Keys id*2+1 here and id*2+2 below give each function its own pair: id 1 uses 3 and 4, id
        // 2 uses 5 and 6, so no two calls in the module share a key.
        ExprId keyed = t.push(expr::Call{.callee = id - 1,
                                         .args = callee_args(),
                                         .segment = std::nullopt,
                                         .site = {},
                                         .state_key = id * 2 + 1});
        // The segment starts at offset 0 and runs for SegmentLength; output_inits has one empty
        // entry for each of the callee's two results.
        CallSegment segment{.offset = t.i32(0),
                            .length = t.push(expr::SegmentLength{}),
                            .output_inits = {std::nullopt, std::nullopt}};
        ExprId segmented = t.push(expr::Call{.callee = id - 1,
                                             .args = callee_args(),
                                             .segment = std::move(segment),
                                             .site = {},
                                             .state_key = id * 2 + 2});
        // Three stream F32 inputs: this function's tail, plus result 0 (the stream) of each call.
        const AtomPortType s = stream_port(P::F32);
        const Operator streams_add = element_wise<op::Add>({s, s, s}, s);
        tail = apply_of(t, streams_add,
                        {tail, t.push(expr::Project{.index = 0, .base = keyed}),
                         t.push(expr::Project{.index = 0, .base = segmented})});
    }
    // The results are the stream tail, then stage as a Uniform I32.
    HirFunction function = t.finish({stream(P::F32), ui32}, {tail, stage});
    // The name follows the id, so id 3 becomes clip_3.
    function.name = "clip_" + std::to_string(id);
    return function;
}

}  // namespace

HirModule clip_module(std::uint64_t functions, std::uint64_t seed) {
    // One generator serves all functions in id order, so the same seed and count give the same
    // literals.
    std::mt19937_64 random(seed);
    HirModule module;
    // Every id is declared before the first definition.
    for (FunctionId id = 0; id < functions; ++id) module.declare_function(id);
    for (FunctionId id = 0; id < functions; ++id) {
        module.define_function(id, clip_function(id, random));
    }
    return module;
}

}  // namespace tindra::testing
