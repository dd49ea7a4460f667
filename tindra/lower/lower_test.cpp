// Lowering of expressions, statements, loops and conditionals: one table of small functions and
// the dumps they lower to. Every lowered function also passes the strict verifier.
#include "tindra/lower/lower.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/lower/testing/lower_fixture.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using enum PrimitiveType;

// The stream-timed F32 type used for the stream input and the stream-timed bindings of the
// built-ins row.
const ValueType lower_sf32 = stream(F32);

// One row of a lowering table: a name that `SCOPED_TRACE` reports when the row fails, a builder
// that fills a fresh `TestFunction`, and the expected dump text.
struct LowerCase {
    const char* name;
    // Fills the function and returns its module (function 1).
    std::function<HirModule(TestFunction&)> build;
    // Compared whole against the lowered dump, so value numbers, block numbers, block names, value
    // names and the trailing newline must all match exactly.
    const char* dump;
};

// A callee (function 2) of one Uniform F32 input whose outputs are `outputs`; it returns the
// input for each F32 output and 0 for each I32 one.
void add_callee(HirModule& module, std::vector<ValueType> outputs) {
    // Any output equal to `ui32_type` gets the literal 0 and every other output returns `p`. For
    // example, {uf32_type, ui32_type} gives results {p, 0}, which matches the two-variable Let
    // row.
    TestFunction c;
    const ExprId p = c.input(uf32_type, "p");
    std::vector<ExprId> results;
    for (const ValueType& output : outputs) results.push_back(output == ui32_type ? c.i32(0) : p);
    // Registered as `callee_function`, which the dumps print as `call 2`.
    module.define_function(callee_function, c.finish(std::move(outputs), std::move(results)));
}

// Pushes a projection of element `index` of the tuple that `base` yields; rows use index 0 or 1 of
// two-element tuples.
ExprId project(TestFunction& t, std::uint64_t index, ExprId base) {
    return t.push(expr::Project{.index = index, .base = base});
}
ExprId tuple_of(TestFunction& t, std::vector<ExprId> elements) {
    return t.push(expr::Tuple{.elements = std::move(elements)});
}
// Wraps the statements in a block with `block_of`, so the loop body is a scope whose own bindings
// end with it.
Stmt while_of(ExprId condition, std::vector<Stmt> body) {
    return stmt::While{.condition = condition, .body = block_of(std::move(body))};
}

// Built once, on the first call, as a function-local static; each builder only runs when
// `expect_dumps` hands it a fresh `TestFunction`.
const std::vector<LowerCase>& cases() {
    static const std::vector<LowerCase> table = {
        {"an application of an input and a literal",
         [](TestFunction& t) {
             const VarId x = named_input(t, uf32_type, "x");
             const VarId a = named(t, uf32_type, "a");
             // The literal 0.5 becomes an inline operand with no instruction of its own, and key 9
             // is carried through to `key 9` in the dump.
             t.push_stmt(let(apply_of(t, add2(), {t.var(x), t.f32(0.5f)}, 9), {a}));
             return t.module(main_function, {uf32_type}, {t.var(a)});
         },
         R"(function "test"
  param v0: uniform f32 "x"
  result uniform f32
  entry b0
b0 "entry":
  v1: uniform f32 "a" = apply Add(v0, uniform f32[0.5]) key 9
  return v1
)"},
        {"the built-ins and conversions",
         [](TestFunction& t) {
             const VarId x = named_input(t, uf32_type, "x");
             const VarId s = named_input(t, lower_sf32, "s");
             // Declares parameter 4 with a default of 2.0, so the later `expr::Param{4}` lowers to
             // `copy parameter 4`.
             t.param(4, ScalarValue::of(2.0f));
             const VarId n = named(t, ui32_type, "n");
             // Each call makes a new variable named `name` and binds it with a Let. Values v2 to
             // v14 are therefore created in call order, each named after its variable.
             const auto bind = [&](ValueType ty, const char* name, Expr e) {
                 t.push_stmt(let(t.push(std::move(e)), {named(t, std::move(ty), name)}));
             };
             bind(lower_sf32, "st", expr::ToStream{t.var(x)});
             // `SampleRate` takes the timing of the type it is bound to: it is stream here and
             // uniform in the next line, and the dump shows both.
             bind(lower_sf32, "sr", expr::SampleRate{});
             bind(uf32_type, "ur", expr::SampleRate{});
             // The uniform i32 segment length becomes v5, which ReduceAt then uses as its index.
             t.push_stmt(let(t.push(expr::SegmentLength{}), {n}));
             bind(uf32_type, "p", expr::Param{4});
             bind(uniform(atom(F32, 2)), "v", expr::Splat{t.var(x), 2});
             bind(uf32_type, "rf", expr::ReduceFirst{t.var(s), t.f32(0.0f)});
             bind(uf32_type, "rl", expr::ReduceLast{t.var(s), t.var(x)});
             bind(uf32_type, "ra", expr::ReduceAt{t.var(s), t.var(n), t.f32(1.0f)});
             bind(ui32_type, "ff", expr::FindFirst{t.var(s), t.f32(0.5f)});
             bind(uniform(F64), "c", expr::Cast{atom(F64), t.var(x)});
             bind(event(F32), "e", expr::EmptyEvent{event(F32)});
             bind(uniform(atom(F32, 2)), "l",
                  expr::Literal{ElementVec::from_values<float>({1, 2})});
             // A unit result with no result expressions lowers to `return uniform unit*1`.
             return t.module(main_function, {unit}, {});
         },
         R"(function "test"
  param v0: uniform f32 "x"
  param v1: stream f32 "s"
  result uniform ()
  entry b0
b0 "entry":
  v2: stream f32 "st" = to_stream v0
  v3: stream f32 "sr" = copy sample_rate stream
  v4: uniform f32 "ur" = copy sample_rate uniform
  v5: uniform i32 "n" = copy segment_length
  v6: uniform f32 "p" = copy parameter 4
  v7: uniform f32<2> "v" = splat v0 channels 2
  v8: uniform f32 "rf" = reduce_first(v1, uniform f32[0.0])
  v9: uniform f32 "rl" = reduce_last(v1, v0)
  v10: uniform f32 "ra" = reduce_at(v1, v5, uniform f32[1.0])
  v11: uniform i32 "ff" = find_first(v1, uniform f32[0.5])
  v12: uniform f64 "c" = cast v0 to f64
  v13: event f32 "e" = copy empty_event event f32
  v14: uniform f32<2> "l" = copy uniform f32[1.0, 2.0]
  return uniform unit*1
)"},
        {"a two-variable Let over a two-result call",
         [](TestFunction& t) {
             const VarId x = named_input(t, uf32_type, "x");
             const VarId a = named(t, uf32_type, "a");
             const VarId b = named(t, ui32_type, "b");
             // Both results come from one call instruction, v1 and v2 named a and b. The call has
             // no segment, so the dump shows `key 0 site []`.
             t.push_stmt(let(call_of(t, callee_function, {t.var(x)}), {a, b}));
             HirModule module = t.module(main_function, {uf32_type}, {t.var(a)});
             // Added after `t.module`, since it needs the module that call returns; its outputs
             // match the types of a and b.
             add_callee(module, {uf32_type, ui32_type});
             return module;
         },
         R"(function "test"
  param v0: uniform f32 "x"
  result uniform f32
  entry b0
b0 "entry":
  v1: uniform f32 "a", v2: uniform i32 "b" = call 2(v0) key 0 site []
  return v1
)"},
        {"a call passing a tuple",
         [](TestFunction& t) {
             // A `upair` input spans two wires, so it becomes two parameters, v0 and v1, and both
             // are named "pair". The call passes both leaves.
             const VarId pair = named_input(t, upair, "pair");
             HirModule module =
                 t.module(main_function, {uf32_type}, {call_of(t, callee_function, {t.var(pair)})});
             // The callee takes the same pair type and returns its element 0.
             TestFunction callee;
             const ExprId p = callee.input(upair, "p");
             module.define_function(
                 callee_function,
                 callee.finish({uf32_type}, {callee.push(expr::Project{.index = 0, .base = p})}));
             return module;
         },
         R"(function "test"
  param v0: uniform f32 "pair"
  param v1: uniform i32 "pair"
  result uniform f32
  entry b0
b0 "entry":
  v2: uniform f32 = call 2(v0, v1) key 0 site []
  return v2
)"},
        {"a tuple, a projection and an expression used twice",
         [](TestFunction& t) {
             const VarId x = named_input(t, uf32_type, "x");
             const VarId pair = named(t, upair, "pair");
             const VarId y = named(t, uf32_type, "y");
             const VarId a = named(t, uf32_type, "a");
             const VarId b = named(t, uf32_type, "b");
             // The tuple's x leaf reuses v0 with no instruction. The literal 3 leaf needs a value,
             // so it gets `copy` as v1, named "pair".
             t.push_stmt(let(tuple_of(t, {t.var(x), t.i32(3)}), {pair}));
             // y is bound to v0, the value x already holds. The dump shows the input parameter
             // named "y", the last variable bound to it.
             t.push_stmt(let(project(t, 0, t.var(pair)), {y}));
             // The same expression id is used by two Lets, and each use lowers it again, which
             // gives the two identical Adds v2 and v3.
             const ExprId twice = apply_of(t, add2(), {t.var(y), t.var(x)});
             t.push_stmt(let(twice, {a}));
             t.push_stmt(let(twice, {b}));
             // The result expression binds no variable, so v4 is unnamed.
             return t.module(main_function, {uf32_type},
                             {apply_of(t, max2(), {t.var(a), t.var(b)})});
         },
         R"(function "test"
  param v0: uniform f32 "y"
  result uniform f32
  entry b0
b0 "entry":
  v1: uniform i32 "pair" = copy uniform i32[3]
  v2: uniform f32 "a" = apply Add(v0, v0) key 0
  v3: uniform f32 "b" = apply Add(v0, v0) key 0
  v4: uniform f32 = apply Max(v2, v3) key 0
  return v4
)"},
        {"a tuple Store, a two-leaf ReadMemory and a leaf Store",
         [](TestFunction& t) {
             const VarId x = named_input(t, uf32_type, "x");
             // A two-leaf memory type: `acc` becomes two mid-level memories, m0 and m1, one per
             // leaf, each with its own initial value.
             const ValueType two = uniform(tuple({leaf(atom(F32)), leaf(atom(F32))}));
             std::vector<ElementVec> initial;
             initial.push_back(ElementVec::from_values<float>({0.0f}));
             initial.push_back(ElementVec::from_values<float>({1.0f}));
             // The id the memory will get is the index it is about to take in `memories`, so it is
             // read before the push.
             const auto acc = static_cast<MemoryId>(t.builder.memories.size());
             t.builder.memories.push_back(Memory{std::move(initial), "acc", two});
             const MemoryId count = t.builder.new_i32_memory(-1, "count");
             const VarId pair = named(t, two, "pair");
             const VarId read = named(t, two, "read");
             t.push_stmt(let(tuple_of(t, {t.var(x), t.var(x)}), {pair}));
             // Storing the tuple writes each leaf to its own memory in leaf order. pair holds (v0,
             // v0), so both stores read v0, which now carries the name "pair".
             t.push_stmt(stmt::Store{.memory = acc, .value = t.var(pair)});
             t.push_stmt(stmt::Store{.memory = count, .value = t.i32(5)});
             // Reading the two-leaf memory loads each leaf separately, as v1 from m0 and v2 from
             // m1, both named "read".
             t.push_stmt(let(t.push(expr::ReadMemory{acc}), {read}));
             // Element 1 of the read is v2, the value loaded from m1.
             return t.module(main_function, {uf32_type}, {project(t, 1, t.var(read))});
         },
         R"(function "test"
  param v0: uniform f32 "pair"
  result uniform f32
  memory m0 "acc": f32[0.0]
  memory m1 "acc": f32[1.0]
  memory m2 "count": i32[-1]
  entry b0
b0 "entry":
  store v0 -> m0
  store v0 -> m1
  store uniform i32[5] -> m2
  v1: uniform f32 "read" = load m0
  v2: uniform f32 "read" = load m1
  return v2
)"},
        {"events, a reset and an Eval of a Unit conditional",
         [](TestFunction& t) {
             const VarId x = named_input(t, uf32_type, "x");
             const VarId c = named_input(t, ubool_type, "c");
             t.push_stmt(stmt::EmitEvent{.code = t.i32(3),
                                         .payload = t.var(x),
                                         .labels = LabelList{Label{1, support::Uuid{}, 7}}});
             // With no payload, the dump prints no `payload` clause.
             t.push_stmt(stmt::EmitEvent{.code = t.i32(4), .payload = std::nullopt, .labels = {}});
             // Lowers to `reset_state 77`.
             t.push_stmt(stmt::Reset{77});
             // Even a Unit If with empty blocks becomes a diamond. Both branches pass the unit
             // value, and the join takes one unit parameter, v2, that nothing reads.
             t.push_stmt(eval(if_of(t, t.var(c), block_of({}), block_of({}))));
             return t.module(main_function, {unit}, {});
         },
         R"(function "test"
  param v0: uniform f32 "x"
  param v1: uniform bool "c"
  result uniform ()
  entry b0
b0 "entry":
  emit_event uniform i32[3] payload v0 labels [{1, 00000000-0000-0000-0000-000000000000, 7}]
  emit_event uniform i32[4] labels []
  reset_state 77
  branch v1, b1(), b2()
b1 "then":
  jump b3(uniform unit*1)
b2 "else":
  jump b3(uniform unit*1)
b3 "join":
  param v2: uniform ()
  return uniform unit*1
)"},
        {"an If assigning an outer variable in one branch, with a Let inside it",
         [](TestFunction& t) {
             const VarId x = named_input(t, uf32_type, "x");
             const VarId c = named_input(t, ubool_type, "c");
             const VarId acc = named(t, uf32_type, "acc", true);
             const VarId inner = named(t, uf32_type, "inner", true);
             const VarId r = named(t, uf32_type, "r");
             // acc is bound to v0, the value of x, so the dump names that parameter "acc".
             t.push_stmt(let(t.var(x), {acc}));
             std::vector<Stmt> then_stmts;
             // inner is declared inside the then block, so its binding ends with that scope and it
             // is not carried to the join.
             then_stmts.push_back(let(t.f32(1.0f), {inner}));
             then_stmts.push_back(assign(inner, apply_of(t, add2(), {t.var(inner), t.var(acc)})));
             then_stmts.push_back(assign(acc, t.var(inner)));
             // The join takes the If's value first (v4 "r") and then every outer variable a branch
             // assigns (v5 "acc"). The then branch passes (v3, v3): inner's result and acc's new
             // value. The else branch passes x and acc's unchanged v0.
             t.push_stmt(let(if_of(t, t.var(c), block_of(std::move(then_stmts), {t.var(inner)}),
                                   block_of({}, {t.var(x)})),
                             {r}));
             // After the join, acc is read from the join parameter v5, not from v0.
             return t.module(main_function, {uf32_type},
                             {apply_of(t, add2(), {t.var(r), t.var(acc)})});
         },
         R"(function "test"
  param v0: uniform f32 "acc"
  param v1: uniform bool "c"
  result uniform f32
  entry b0
b0 "entry":
  branch v1, b1(), b2()
b1 "then":
  v2: uniform f32 "inner" = copy uniform f32[1.0]
  v3: uniform f32 "acc" = apply Add(v2, v0) key 0
  jump b3(v3, v3)
b2 "else":
  jump b3(v0, v0)
b3 "join":
  param v4: uniform f32 "r"
  param v5: uniform f32 "acc"
  v6: uniform f32 = apply Add(v4, v5) key 0
  return v6
)"},
        {"a Switch on 0 and 7",
         [](TestFunction& t) {
             const VarId s = named_input(t, ui32_type, "s");
             std::vector<SwitchArm> arms;
             // Arms keep their order in the `switch` terminator and get the block names arm_0 and
             // arm_1, after their position; the default block comes last.
             arms.push_back(SwitchArm{ScalarValue::of<std::int32_t>(0), block_of({}, {t.f32(1)})});
             arms.push_back(SwitchArm{ScalarValue::of<std::int32_t>(7), block_of({}, {t.f32(2)})});
             const ExprId sw = t.push(expr::Switch{.scrutinee = t.var(s),
                                                   .arms = std::move(arms),
                                                   .default_block = block_of({}, {t.f32(3)})});
             return t.module(main_function, {uf32_type}, {sw});
         },
         R"(function "test"
  param v0: uniform i32 "s"
  result uniform f32
  entry b0
b0 "entry":
  switch v0, i32 0 => b1(), i32 7 => b2(), default => b3()
b1 "arm_0":
  jump b4(uniform f32[1.0])
b2 "arm_1":
  jump b4(uniform f32[2.0])
b3 "default":
  jump b4(uniform f32[3.0])
b4 "join":
  param v1: uniform f32
  return v1
)"},
        {"sequential and nested conditionals",
         [](TestFunction& t) {
             const VarId x = named_input(t, uf32_type, "x");
             const VarId c = named_input(t, ubool_type, "c");
             const VarId a = named(t, uf32_type, "a");
             const VarId b = named(t, uf32_type, "b");
             // The inner If is lowered inside the outer then block, so its diamond (b4 to b6) is
             // created before the outer else block is started.
             const ExprId inner =
                 if_of(t, t.var(c), block_of({}, {t.var(x)}), block_of({}, {t.f32(1)}));
             // Block ids are allocated when a conditional begins, but names are given as blocks
             // start. So outer then is "then", the inner blocks are "then_2", "else" and "join",
             // and then the outer "else_2" and "join_2" follow. The inner join parameter v2 is
             // unnamed; the outer join parameter v3 is "a".
             t.push_stmt(
                 let(if_of(t, t.var(c), block_of({}, {inner}), block_of({}, {t.var(x)})), {a}));
             // The second If gets the third of each name: then_3, else_3 and join_3.
             t.push_stmt(
                 let(if_of(t, t.var(c), block_of({}, {t.var(x)}), block_of({}, {t.f32(2)})), {b}));
             return t.module(main_function, {uf32_type},
                             {apply_of(t, add2(), {t.var(a), t.var(b)})});
         },
         R"(function "test"
  param v0: uniform f32 "x"
  param v1: uniform bool "c"
  result uniform f32
  entry b0
b0 "entry":
  branch v1, b1(), b2()
b1 "then":
  branch v1, b4(), b5()
b2 "else_2":
  jump b3(v0)
b3 "join_2":
  param v3: uniform f32 "a"
  branch v1, b7(), b8()
b4 "then_2":
  jump b6(v0)
b5 "else":
  jump b6(uniform f32[1.0])
b6 "join":
  param v2: uniform f32
  jump b3(v2)
b7 "then_3":
  jump b9(v0)
b8 "else_3":
  jump b9(uniform f32[2.0])
b9 "join_3":
  param v4: uniform f32 "b"
  v5: uniform f32 = apply Add(v3, v4) key 0
  return v5
)"},
        {"a While carrying variables 5 and 2, read after the loop",
         [](TestFunction& t) {
             const VarId x = named_input(t, uf32_type, "x");
             const VarId limit = named_input(t, uf32_type, "limit");
             const VarId pair = named(t, upair, "pair", true);
             // Two unused variables push b to id 5, so b's id is above pair's id 2 even though the
             // body assigns b first.
             named(t, uf32_type, "unused_3");
             named(t, uf32_type, "unused_4");
             const VarId b = named(t, uf32_type, "b", true);
             EXPECT_EQ(pair, VarId{2});
             EXPECT_EQ(b, VarId{5});
             // pair is (x, 0), which is v0 and a copied v2; b is x again. So the entry jump passes
             // (v0, v2, v0).
             t.push_stmt(let(tuple_of(t, {t.var(x), t.i32(0)}), {pair}));
             t.push_stmt(let(t.var(x), {b}));
             std::vector<Stmt> body;
             body.push_back(assign(b, apply_of(t, add2(), {t.var(b), t.f32(1)})));
             body.push_back(assign(pair, tuple_of(t, {t.var(b), t.i32(1)})));
             // The header parameters follow ascending variable id, with pair's two leaves (v3, v4)
             // before b (v5), not the order of assignment. The condition is lowered in the header,
             // as v6 from v5 and v1.
             t.push_stmt(while_of(apply_of(t, less2(), {t.var(b), t.var(limit)}), std::move(body)));
             // Both reads after the loop use the header parameters v5 and v3, since the exit is
             // reached only from the header.
             return t.module(main_function, {uf32_type},
                             {apply_of(t, add2(), {t.var(b), project(t, 0, t.var(pair))})});
         },
         R"(function "test"
  param v0: uniform f32 "b"
  param v1: uniform f32 "limit"
  result uniform f32
  entry b0
b0 "entry":
  v2: uniform i32 "pair" = copy uniform i32[0]
  jump b1(v0, v2, v0)
b1 "while_header":
  param v3: uniform f32 "pair"
  param v4: uniform i32 "pair"
  param v5: uniform f32 "b"
  v6: uniform bool = apply LessThan(v5, v1) key 0
  branch v6, b2(), b3()
b2 "while_body":
  v7: uniform f32 "pair" = apply Add(v5, uniform f32[1.0]) key 0
  v8: uniform i32 "pair" = copy uniform i32[1]
  jump b1(v7, v8, v7)
b3 "while_exit":
  v9: uniform f32 = apply Add(v5, v3) key 0
  return v9
)"},
        {"a While whose condition contains an If",
         [](TestFunction& t) {
             const VarId x = named_input(t, uf32_type, "x");
             const VarId c = named_input(t, ubool_type, "c");
             const VarId b = named(t, uf32_type, "b", true);
             t.push_stmt(let(t.var(x), {b}));
             // The condition is lowered in the header after the header, body and exit ids b1 to b3
             // are taken. Its diamond therefore becomes b4 to b6, and the loop branch sits in the
             // join b6.
             const ExprId condition =
                 if_of(t, t.var(c), block_of({}, {apply_of(t, less2(), {t.var(b), t.var(x)})}),
                       block_of({}, {t.boolean(false)}));
             std::vector<Stmt> body;
             // The body value is v5 because the condition's values v3 and v4 were created first.
             body.push_back(assign(b, apply_of(t, add2(), {t.var(b), t.f32(1)})));
             t.push_stmt(while_of(condition, std::move(body)));
             return t.module(main_function, {uf32_type}, {t.var(b)});
         },
         R"(function "test"
  param v0: uniform f32 "b"
  param v1: uniform bool "c"
  result uniform f32
  entry b0
b0 "entry":
  jump b1(v0)
b1 "while_header":
  param v2: uniform f32 "b"
  branch v1, b4(), b5()
b2 "while_body":
  v5: uniform f32 "b" = apply Add(v2, uniform f32[1.0]) key 0
  jump b1(v5)
b3 "while_exit":
  return v2
b4 "then":
  v3: uniform bool = apply LessThan(v2, v0) key 0
  jump b6(v3)
b5 "else":
  jump b6(uniform bool[false])
b6 "join":
  param v4: uniform bool
  branch v4, b2(), b3()
)"},
        {"a While that assigns no outer variable",
         [](TestFunction& t) {
             const VarId c = named_input(t, ubool_type, "c");
             std::vector<Stmt> body;
             body.push_back(
                 stmt::EmitEvent{.code = t.i32(1), .payload = std::nullopt, .labels = {}});
             // No outer variable is assigned, so the header takes no parameters and every jump to
             // it passes none.
             t.push_stmt(while_of(t.var(c), std::move(body)));
             // An empty body still jumps back to its header. The second loop's blocks get the _2
             // names, and the first loop's exit jumps into its header.
             t.push_stmt(while_of(t.var(c), {}));
             return t.module(main_function, {unit}, {});
         },
         R"(function "test"
  param v0: uniform bool "c"
  result uniform ()
  entry b0
b0 "entry":
  jump b1()
b1 "while_header":
  branch v0, b2(), b3()
b2 "while_body":
  emit_event uniform i32[1] labels []
  jump b1()
b3 "while_exit":
  jump b4()
b4 "while_header_2":
  branch v0, b5(), b6()
b5 "while_body_2":
  jump b4()
b6 "while_exit_2":
  return uniform unit*1
)"},
    };
    return table;
}

// Each row lowers without error to its dump, and the lowered functions pass the strict verifier.
void expect_dumps(const std::vector<LowerCase>& rows) {
    // An `ASSERT_FALSE` failure returns from this function, so a row that fails to lower also
    // stops the checks of the rows after it.
    for (const LowerCase& c : rows) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh `TestFunction`, so variable, expression and memory ids start from
        // the same place in every row.
        TestFunction t;
        const LoweredDump lowered = lower_to_dump(c.build(t));
        ASSERT_FALSE(lowered.error.has_value()) << support::debug_text(*lowered.error);
        // The strict verifier's complaints about the lowered function; there must be none.
        EXPECT_EQ(lowered.violations, std::vector<std::string>{});
        EXPECT_EQ(lowered.dump, c.dump);
    }
}

TEST(Lowering, ExpressionsAndStatementsLowerToTheirDumps) { expect_dumps(cases()); }

// An operator of several outputs gives one result per wire.
TEST(Lowering, OperatorsOfSeveralOutputs) {
    const std::vector<LowerCase> rows = {
        {"a Split into a pair",
         [](TestFunction& t) {
             // A two-lane stream input, which `Split` separates into one stream per lane.
             const VarId v = named_input(t, stream(atom(I32, 2)), "v");
             const VarId a = named(t, stream(I32), "a");
             const VarId b = named(t, stream(I32), "b");
             const Operator split =
                 op::Split{{.lanes = 2, .timing = Timing::Stream, .element_type = I32}};
             // The two outputs of one operator appear as one apply instruction with two results,
             // v1 and v2.
             t.push_stmt(let(apply_of(t, split, {t.var(v)}), {a, b}));
             return t.module(main_function, {stream(I32)}, {t.var(b)});
         },
         R"(function "test"
  param v0: stream i32<2> "v"
  result stream i32
  entry b0
b0 "entry":
  v1: stream i32 "a", v2: stream i32 "b" = apply Split(v0) key 0
  return v2
)"},
    };
    expect_dumps(rows);
}

// A structured-event port takes its argument at Event timing and a structured result is one
// value.
Operator merge_of_two_notes() {
    // Two inputs of one structured event type, a tuple of an i32 and an f32.
    return op::EventMerge{
        {.event_type = PortType::structured({atom(I32), atom(F32)}), .input_count = 2}};
}

TEST(Lowering, StructuredEventPorts) {
    const std::vector<LowerCase> rows = {
        {"an EventMerge of structured events",
         [](TestFunction& t) {
             // A structured event is one value, not one per element, so the input is the single
             // parameter v0.
             const ValueType notes = event(tuple({leaf(atom(I32)), leaf(atom(F32))}));
             const VarId a = named_input(t, notes, "a");
             return t.module(
                 main_function, {notes},
                 {apply_of(t, merge_of_two_notes(), {t.var(a), t.push(expr::EmptyEvent{notes})})});
         },
         R"(function "test"
  param v0: event{i32, f32} "a"
  result event{i32, f32}
  entry b0
b0 "entry":
  v1: event{i32, f32} = apply EventMerge(v0, empty_event event{i32, f32}) key 0
  return v1
)"},
    };
    expect_dumps(rows);
}

}  // namespace
}  // namespace tindra
