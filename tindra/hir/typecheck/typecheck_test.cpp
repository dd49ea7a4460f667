/*
 * Tests the HIR typechecker by building small functions in a fresh TestFunction and checking them
 * against a list of expected output types and result expressions. Most tests are tables of rows.
 * Each row's build lambda pushes expressions and statements and returns a Body; expect_rows then
 * requires a failure equal to the row's Err(code) chain, and expect_passes requires success. Other
 * tests call check_operand, check_result_types and the event-shape checks directly, read the
 * per-expression type table left in t.context(), or sweep casts over every pair of element types.
 * Rows that plant two faults at once fix which check inside a rule runs first.
 */
#include "tindra/hir/typecheck/typecheck.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/hir/testing/test_function.hpp"
#include "tindra/hir/typecheck/rules.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using enum PrimitiveType;
using Err = typecheck_detail::Fail;

// Shorthand types shared by the rows; the u or s prefix gives the timing, uniform or stream. upair
// is a uniform tuple of an F32 leaf and an I32 leaf, so the rows can demand a tuple where an
// expression only gives a leaf.
const ValueType uf32 = uniform(F32);
const ValueType ui32 = uniform(I32);
const ValueType ui64 = uniform(I64);
const ValueType ubool = uniform(Bool);
const ValueType unit = uniform(Unit);
const ValueType sf32 = stream(F32);
const ValueType si32 = stream(I32);
const ValueType upair = uniform(tuple({leaf(atom(F32)), leaf(atom(I32))}));
// The function the call rows declare as a callee (or leave undeclared).
const FunctionId callee_id{7};

// What the body yields and what it must yield.
struct Body {
    // The types the function must yield; statements() puts a single Unit here, which an empty
    // result list satisfies.
    std::vector<ValueType> outputs;
    // The expressions yielded, one per entry of outputs when the body is meant to match.
    std::vector<ExprId> results;
};
// One expected output and one result; most failing rows put the fault in this single result.
Body yields(ValueType type, ExprId result) { return {{std::move(type)}, {result}}; }
// A body of statements only.
Body statements() { return {{unit}, {}}; }

// `Add` of `n` inputs of one port type.
Operator add(std::size_t n, AtomPortType port = uniform_port(F32)) {
    // Gives n identical input ports and one output port of the same type, so add(2) takes two
    // uniform F32 arguments and yields one uniform F32; rows 12 to 15 rely on that arity and type.
    return element_wise<op::Add>(std::vector<AtomPortType>(n, port), port);
}

// Every Apply gets state_key 0; no row here depends on that key.
ExprId apply(TestFunction& t, Operator op, std::vector<ExprId> args) {
    return t.push(expr::Apply{.args = std::move(args), .op = std::move(op), .state_key = 0});
}

// Without a segment the call is plain; with one, the offset, length and per-wire initial values
// are checked after the callee's argument and output types.
ExprId call(TestFunction& t, FunctionId callee, std::vector<ExprId> args,
            std::optional<CallSegment> segment = std::nullopt) {
    return t.push(expr::Call{.callee = callee,
                             .args = std::move(args),
                             .segment = std::move(segment),
                             .site = {},
                             .state_key = 0});
}

// A block with no statements, only the given results; an empty list is how the rows build a block
// that yields nothing.
Block block(std::vector<ExprId> results) {
    return Block{.stmts = {}, .results = std::move(results)};
}

// Pushes the If as an expression, so its result count is checked against whatever consumes it:
// yields(), a Let from bind_all, or an Eval.
ExprId if_else(TestFunction& t, ExprId condition, Block then_block, Block else_block) {
    return t.push(expr::If{.condition = condition,
                           .then_block = std::move(then_block),
                           .else_block = std::move(else_block)});
}

SwitchArm arm(ScalarValue pattern, std::vector<ExprId> results) {
    return SwitchArm{.pattern = pattern, .body = block(std::move(results))};
}

// The default block is always present; passing an empty list makes it yield nothing.
ExprId switch_of(TestFunction& t, ExprId scrutinee, std::vector<SwitchArm> arms,
                 std::vector<ExprId> default_results) {
    return t.push(expr::Switch{.scrutinee = scrutinee,
                               .arms = std::move(arms),
                               .default_block = block(std::move(default_results))});
}

void emit(TestFunction& t, ExprId code, std::optional<ExprId> payload) {
    // No labels are attached; payload may be absent, as in the event-code row.
    t.push_stmt(stmt::EmitEvent{.code = code, .payload = payload, .labels = {}});
}

// Binds the values of `value` to new variables of `types` in one `Let`.
void bind_all(TestFunction& t, std::vector<ValueType> types, ExprId value) {
    std::vector<TupleEntry> entries;
    for (ValueType& type : types) entries.push_back({std::move(type), "v"});
    // All entries go into a single tuple Let, not one Let per variable.
    t.builder.bind_tuple(std::move(entries), value);
}

// output_inits holds one optional entry per wire of the callee's outputs, not one per output; see
// SegmentInitialValuesAreCountedPerWire.
CallSegment segment(ExprId offset, ExprId length, std::vector<std::optional<ExprId>> inits) {
    return CallSegment{.offset = offset, .length = length, .output_inits = std::move(inits)};
}

// Appends to the builder's memory list directly, so the memory can have any type, such as a stream
// or a tuple, which the rows need for codes 80 and tuple Stores.
MemoryId memory(TestFunction& t, ValueType type, std::vector<ElementVec> initial) {
    t.builder.memories.push_back(
        Memory{.initial = std::move(initial), .name = "m", .ty = std::move(type)});
    // The id is the position of the memory just appended, so it stays valid only while nothing
    // else is pushed to memories in between.
    return static_cast<MemoryId>(t.builder.memories.size() - 1);
}

struct TypecheckRow {
    std::string name;
    std::function<Body(TestFunction&)> build;
    // The full expected error: the code plus the arguments added with number, type, atom, element,
    // name and scalar, in that order.
    TypecheckError error;
};

// Each row gets its own TestFunction, so expression, variable and memory ids restart with every
// row and the numbers in the expected errors are stable.
void expect_rows(const std::vector<TypecheckRow>& rows) {
    for (const TypecheckRow& row : rows) {
        SCOPED_TRACE(row.name);
        TestFunction t;
        Body body = row.build(t);
        const TypecheckStatus checked = t.check(std::move(body.outputs), std::move(body.results));
        // An ASSERT failing here returns from expect_rows itself, so the rows after it in the same
        // list do not run.
        ASSERT_FALSE(checked.has_value());
        // Comparing the debug text first prints both errors in readable form on a mismatch; the
        // equality check then compares the error values themselves.
        EXPECT_EQ(support::debug_text(checked.error()), support::debug_text(row.error));
        EXPECT_EQ(checked.error(), row.error);
    }
}

// The positive counterpart of expect_rows: the same build-and-check steps, but requiring that the
// check succeeds.
void expect_passes(const std::string& name, const std::function<Body(TestFunction&)>& build) {
    SCOPED_TRACE(name);
    TestFunction t;
    Body body = build(t);
    const TypecheckStatus checked = t.check(std::move(body.outputs), std::move(body.results));
    // The streamed message is only evaluated when the expectation fails, so error() is read only
    // when an error is present.
    EXPECT_TRUE(checked.has_value()) << support::debug_text(checked.error());
}

// One failing row for each error code, with the row name starting with its code; a fault is placed
// where that rule, and no earlier check, is the first to see it.
TEST(Typecheck, OneRowPerCode) {
    const std::vector<TypecheckRow> rows = {
        {"0 unknown variable", [](TestFunction& t) { return yields(uf32, t.var(VarId{9})); },
         Err(0).number(9)},
        {"1 unknown memory",
         [](TestFunction& t) { return yields(ui32, t.push(expr::ReadMemory{MemoryId{3}})); },
         Err(1).number(3)},
        {"2 unknown function",
         [](TestFunction& t) { return yields(uf32, call(t, FunctionId{5}, {})); },
         Err(2).number(5)},
        {"3 unknown expression", [](TestFunction&) { return yields(uf32, ExprId{42}); },
         Err(3).number(42)},
        {"4 a full expression as an operand",
         [](TestFunction& t) {
             // The inner ToStream is a full expression, so using it as the operand of another
             // ToStream is refused with code 4. The expected 1 names the inner expression, which
             // is pushed right after the input.
             const ExprId inner = t.push(expr::ToStream{t.input(uf32)});
             return yields(sf32, t.push(expr::ToStream{inner}));
         },
         Err(4).number(1)},
        {"5 a Let without variables",
         [](TestFunction& t) {
             // A Let with an empty variable list is refused with code 5 even though its value is
             // well formed.
             t.push_stmt(stmt::Let{.value = t.input(uf32), .vars = {}});
             return statements();
         },
         Err(5)},
        {"6 an empty block where two values are expected",
         [](TestFunction&) { return Body{{uf32, uf32}, {}}; }, Err(6).number(2).number(1)},
        {"7 branches of different counts",
         [](TestFunction& t) {
             // The then branch yields two values and the else branch none. The expected (2, 1)
             // counts the empty else block as one value, since an empty block stands for Unit.
             const ExprId c = t.input(ubool);
             const ExprId x = t.input(uf32);
             return yields(uf32, if_else(t, c, block({x, x}), block({})));
         },
         Err(7).number(2).number(1)},
        {"8 an If of one value where two are expected",
         [](TestFunction& t) {
             const ExprId c = t.input(ubool);
             const ExprId x = t.input(uf32);
             // Each branch yields one value but bind_all asks for two, so the If itself is refused
             // with the found count 1 and the wanted count 2.
             bind_all(t, {uf32, uf32}, if_else(t, c, block({x}), block({x})));
             return statements();
         },
         Err(8).number(1).number(2)},
        {"9 a Switch arm of two values where one is expected",
         [](TestFunction& t) {
             const ExprId s = t.input(ui32);
             const ExprId x = t.input(uf32);
             // The error names the arm index (0), then the arm's count (2), then the count
             // expected from the Switch (1).
             return yields(uf32, switch_of(t, s, {arm(ScalarValue::of(1), {x, x})}, {x}));
         },
         Err(9).number(0).number(2).number(1)},
        {"10 a Switch default of two values where one is expected",
         [](TestFunction& t) {
             const ExprId s = t.input(ui32);
             const ExprId x = t.input(uf32);
             // Here the arm is fine and only the default block yields two values, so code 10 has
             // no arm index.
             return yields(uf32, switch_of(t, s, {arm(ScalarValue::of(1), {x})}, {x, x}));
         },
         Err(10).number(2).number(1)},
        {"11 a Var where two values are expected",
         [](TestFunction& t) {
             // A Var yields exactly one value, so binding two variables to it fails with code 11
             // (found 1, wanted 2).
             bind_all(t, {uf32, uf32}, t.input(uf32));
             return statements();
         },
         Err(11).number(1).number(2)},
        {"12 too few arguments",
         [](TestFunction& t) { return yields(uf32, apply(t, add(2), {t.input(uf32)})); },
         Err(12).number(2).number(1)},
        {"13 an argument of another type",
         [](TestFunction& t) {
             // Both arguments are I32 against F32 ports; only the first, index 0, is reported,
             // which shows the arguments are checked in order and the first mismatch stops the
             // check.
             const ExprId i = t.input(ui32);
             return yields(uf32, apply(t, add(2), {i, i}));
         },
         Err(13).type(uf32).type(ui32).number(0)},
        {"14 two values expected of one output",
         [](TestFunction& t) {
             const ExprId x = t.input(uf32);
             // Add has one output, so a two-variable binding fails on the output count (expected
             // 2, the operator's 1).
             bind_all(t, {uf32, uf32}, apply(t, add(2), {x, x}));
             return statements();
         },
         Err(14).number(2).number(1)},
        {"15 an output of another type",
         [](TestFunction& t) {
             const ExprId x = t.input(uf32);
             // The error carries the output index, then the expected type, then the type the
             // operator produces.
             return yields(ui32, apply(t, add(2), {x, x}));
         },
         Err(15).number(0).type(ui32).type(uf32)},
        {"16 a call without its argument",
         [](TestFunction& t) {
             // Declares callee_id with one uniform F32 input and one uniform F32 output; the call
             // then passes no arguments, giving wanted 1 and found 0.
             t.callee(callee_id, {uf32}, {uf32});
             return yields(uf32, call(t, callee_id, {}));
         },
         Err(16).number(1).number(0)},
        {"17 a call argument of another type",
         [](TestFunction& t) {
             t.callee(callee_id, {uf32}, {uf32});
             return yields(uf32, call(t, callee_id, {t.input(ui32)}));
         },
         Err(17).type(uf32).type(ui32).number(0)},
        {"18 a callee of two outputs where one is expected",
         [](TestFunction& t) {
             // The callee returns two values but yields() expects one, giving code 18 with (2, 1).
             t.callee(callee_id, {}, {uf32, uf32});
             return yields(uf32, call(t, callee_id, {}));
         },
         Err(18).number(2).number(1)},
        {"19 a callee output of another type",
         [](TestFunction& t) {
             // Same count, but the callee's single output is I32 where F32 is expected.
             t.callee(callee_id, {}, {ui32});
             return yields(uf32, call(t, callee_id, {}));
         },
         Err(19).number(0).type(uf32).type(ui32)},
        {"20 a segment offset of another type",
         [](TestFunction& t) {
             t.callee(callee_id, {}, {uf32});
             const ExprId x = t.input(uf32);
             // Using an F32 expression as the segment offset fails with code 20; the error names
             // the field ("offset") and gives only the type found.
             return yields(uf32, call(t, callee_id, {}, segment(x, x, {std::nullopt})));
         },
         Err(20).name("offset").type(uf32)},
        {"21 a segment without initial values",
         [](TestFunction& t) {
             t.callee(callee_id, {}, {uf32});
             const ExprId n = t.input(ui32);
             // The callee has one wire but the segment lists no initial values, giving code 21
             // with found 0 and wanted 1.
             return yields(uf32, call(t, callee_id, {}, segment(n, n, {})));
         },
         Err(21).number(0).number(1)},
        {"22 an initial value of another type",
         [](TestFunction& t) {
             t.callee(callee_id, {}, {uf32});
             const ExprId n = t.input(ui32);
             // The initial value n is I32 for an F32 wire, so code 22 reports the wire type, the
             // given type and the wire index 0.
             return yields(uf32, call(t, callee_id, {}, segment(n, n, {n})));
         },
         Err(22).type(uf32).type(ui32).number(0)},
        {"23 an initial value on a leaf of a non-event tuple",
         [](TestFunction& t) {
             t.callee(callee_id, {}, {upair});
             const ExprId n = t.input(ui32);
             // Both leaves of upair are wires, so the count of two matches. The present value on
             // the second leaf is refused with code 23 because that output is a non-event tuple.
             return yields(upair, call(t, callee_id, {}, segment(n, n, {std::nullopt, n})));
         },
         Err(23).type(upair)},
        {"24 ToStream expected as Uniform",
         [](TestFunction& t) { return yields(uf32, t.push(expr::ToStream{t.input(uf32)})); },
         Err(24).type(uf32)},
        {"25 ToStream of another type",
         [](TestFunction& t) { return yields(sf32, t.push(expr::ToStream{t.input(ui32)})); },
         Err(25).type(uf32).type(ui32)},
        {"26 Splat expected as Stream",
         [](TestFunction& t) {
             // Splat produces a uniform vector, so expecting it as a Stream fails with code 26
             // before anything else is checked.
             return yields(stream(atom(F32, 2)), t.push(expr::Splat{t.input(uf32), 2}));
         },
         Err(26).type(stream(atom(F32, 2)))},
        {"27 Splat to one lane",
         [](TestFunction& t) {
             // Splatting to a single lane is refused outright; see the check-order row where even
             // a matching Vector(F32, 1) expectation still gets 27.
             return yields(uniform(atom(F32, 1)), t.push(expr::Splat{t.input(uf32), 1}));
         },
         Err(27).number(1)},
        {"28 Splat to another lane count",
         [](TestFunction& t) {
             // The Splat makes 2 lanes but the expected atom has 3; the error gives the Splat's
             // lane count and the expected atom.
             return yields(uniform(atom(F32, 3)), t.push(expr::Splat{t.input(uf32), 2}));
         },
         Err(28).number(2).atom(atom(F32, 3))},
        {"29 Splat of another type",
         [](TestFunction& t) {
             // The Splat's operand must be a uniform of the element type, here F32, so an I32
             // input fails with code 29.
             return yields(uniform(atom(F32, 2)), t.push(expr::Splat{t.input(ui32), 2}));
         },
         Err(29).type(uf32).type(ui32)},
        {"30 ReduceFirst expected as Stream",
         [](TestFunction& t) {
             const ExprId s = t.input(sf32);
             // A reduction produces a uniform value, so expecting a Stream is refused with code 30
             // before its operands are looked at.
             return yields(sf32, t.push(expr::ReduceFirst{s, t.f32(0)}));
         },
         Err(30).type(sf32)},
        {"31 ReduceLast of a Uniform stream operand",
         [](TestFunction& t) {
             const ExprId x = t.input(uf32);
             // The first operand must be a Stream; x is uniform, so code 31 reports the wanted
             // sf32 and the found uf32.
             return yields(uf32, t.push(expr::ReduceLast{x, x}));
         },
         Err(31).type(sf32).type(uf32)},
        {"32 ReduceFirst of a Stream value operand",
         [](TestFunction& t) {
             const ExprId s = t.input(sf32);
             // The second operand is the uniform value; passing the stream s there fails with code
             // 32.
             return yields(uf32, t.push(expr::ReduceFirst{s, s}));
         },
         Err(32).type(uf32).type(sf32)},
        {"33 ReduceAt expected as Stream",
         [](TestFunction& t) {
             const ExprId s = t.input(sf32);
             // ReduceAt takes a stream, an index and a value, and it too yields a uniform, so a
             // Stream expectation fails with code 33.
             return yields(sf32, t.push(expr::ReduceAt{s, t.i32(0), t.f32(0)}));
         },
         Err(33).type(sf32)},
        {"34 ReduceAt of a Uniform stream operand",
         [](TestFunction& t) {
             const ExprId x = t.input(uf32);
             return yields(uf32, t.push(expr::ReduceAt{x, t.i32(0), x}));
         },
         Err(34).type(sf32).type(uf32)},
        {"35 ReduceAt of an F32 index",
         [](TestFunction& t) {
             const ExprId s = t.input(sf32);
             const ExprId x = t.input(uf32);
             // The index operand must be a uniform I32, so an F32 index fails with code 35 even
             // though the value operand is right.
             return yields(uf32, t.push(expr::ReduceAt{s, x, x}));
         },
         Err(35).type(ui32).type(uf32)},
        {"36 ReduceAt of a Stream value operand",
         [](TestFunction& t) {
             const ExprId s = t.input(sf32);
             // A stream in the value position fails with code 36; the stream and index operands
             // are already correct.
             return yields(uf32, t.push(expr::ReduceAt{s, t.i32(0), s}));
         },
         Err(36).type(uf32).type(sf32)},
        {"37 FindFirst expected as Stream",
         [](TestFunction& t) {
             const ExprId s = t.input(sf32);
             // FindFirst also yields a uniform result, so a Stream expectation fails with code 37.
             return yields(si32, t.push(expr::FindFirst{s, t.f32(0)}));
         },
         Err(37).type(si32)},
        {"38 FindFirst expected as F32",
         [](TestFunction& t) {
             const ExprId s = t.input(sf32);
             // FindFirst yields an I32 index, so an F32 expectation fails with code 38; only the
             // wrong expected atom is reported.
             return yields(uf32, t.push(expr::FindFirst{s, t.f32(0)}));
         },
         Err(38).atom(atom(F32))},
        {"39 FindFirst of a Uniform stream operand",
         [](TestFunction& t) {
             const ExprId x = t.input(uf32);
             // The searched operand must be a Stream; x is uniform, giving code 39.
             return yields(ui32, t.push(expr::FindFirst{x, x}));
         },
         Err(39).type(sf32).type(uf32)},
        {"40 FindFirst of a Stream value operand",
         [](TestFunction& t) {
             const ExprId s = t.input(sf32);
             // The value searched for must be uniform; the stream s in that place gives code 40.
             return yields(ui32, t.push(expr::FindFirst{s, s}));
         },
         Err(40).type(uf32).type(sf32)},
        {"41 a Cast to its own type",
         [](TestFunction& t) {
             // Casting an F32 to F32 is refused with code 41; a cast to a one-lane Vector of the
             // same element passes (see CastLanesAndTiming).
             return yields(uf32, t.push(expr::Cast{atom(F32), t.input(uf32)}));
         },
         Err(41).atom(atom(F32))},
        {"42 a Cast from Unit",
         [](TestFunction& t) {
             // Any cast from or to Unit gets code 42, with source then target atom.
             return yields(uf32, t.push(expr::Cast{atom(F32), t.input(unit)}));
         },
         Err(42).atom(atom(Unit)).atom(atom(F32))},
        {"43 a Cast between lane counts",
         [](TestFunction& t) {
             // The operand has 2 lanes and the target atom 1; lane counts must match, so code 43
             // gives (2, 1).
             return yields(ui32, t.push(expr::Cast{atom(I32), t.input(uniform(atom(F32, 2)))}));
         },
         Err(43).number(2).number(1)},
        {"44 a Cast to Bool",
         [](TestFunction& t) {
             // Casting to Bool is refused from any other element type with code 44; casting from
             // Bool is allowed (see CastMatrix).
             return yields(ubool, t.push(expr::Cast{atom(Bool), t.input(uf32)}));
         },
         Err(44).atom(atom(F32)).atom(atom(Bool))},
        {"45 a Cast to another type than expected",
         [](TestFunction& t) {
             // The cast makes an I64 while I32 is expected, so code 45 reports the expected atom,
             // then the cast's.
             return yields(ui32, t.push(expr::Cast{atom(I64), t.input(uf32)}));
         },
         Err(45).atom(atom(I32)).atom(atom(I64))},
        {"46 a Cast of a Stream where a Uniform is expected",
         [](TestFunction& t) {
             // The cast passes the expected uniform timing on to its operand, so the stream input
             // is refused as an operand with code 46.
             return yields(ui32, t.push(expr::Cast{atom(I32), t.input(sf32)}));
         },
         Err(46).type(uf32).type(sf32)},
        {"47 a literal of another element type",
         [](TestFunction& t) { return yields(uf32, t.i32(1)); },
         Err(47).atom(atom(F32)).element(I32)},
        {"48 a literal of two elements where one is expected",
         [](TestFunction& t) {
             // A two-element literal has two lanes, so against a one-lane F32 it fails with code
             // 48 (wanted 1, found 2).
             return yields(uf32, t.literal(ElementVec::from_values<float>({1, 2})));
         },
         Err(48).number(1).number(2)},
        {"49 an inferred literal of 70,000 elements",
         [](TestFunction& t) {
             const std::vector<std::int32_t> values(70'000, 1);
             // An emitted payload has no expected type, so its type is inferred; a literal of
             // 70,000 elements is refused with code 49. A length of 65,536 is refused as well (see
             // OperandPositionsAndRanges).
             emit(t, t.i32(0), t.literal(ElementVec::from_values<std::int32_t>(values)));
             return statements();
         },
         Err(49).number(70'000)},
        {"50 SegmentLength as I64",
         [](TestFunction& t) { return yields(ui64, t.push(expr::SegmentLength{})); },
         Err(50).name("SegmentLength").atom(atom(I64))},
        {"51 SampleRate as F64",
         [](TestFunction& t) { return yields(uniform(F64), t.push(expr::SampleRate{})); },
         Err(51).name("SampleRate").atom(atom(F64))},
        {"52 SegmentLength as Stream",
         [](TestFunction& t) { return yields(si32, t.push(expr::SegmentLength{})); },
         Err(52).name("SegmentLength").type(si32)},
        {"53 a parameter as Event",
         [](TestFunction& t) {
             // Registers parameter 1 with an I32 scalar value, so the parameter is known and only
             // the event timing is at fault.
             t.param(1, ScalarValue::of(std::int32_t{4}));
             return yields(event(I32), t.push(expr::Param{1}));
         },
         Err(53).name("A parameter").type(event(I32))},
        {"54 SampleRate as Event",
         [](TestFunction& t) { return yields(event(F32), t.push(expr::SampleRate{})); },
         Err(54).name("SampleRate").type(event(F32))},
        {"55 a Stream payload",
         [](TestFunction& t) {
             // Payloads must not be streams: code 55 reports the payload's type.
             emit(t, t.i32(0), t.input(sf32));
             return statements();
         },
         Err(55).type(sf32)},
        {"56 an EmptyEvent of a Uniform type",
         [](TestFunction& t) { return yields(uf32, t.push(expr::EmptyEvent{uf32})); },
         Err(56).type(uf32)},
        {"57 an EmptyEvent of another type",
         [](TestFunction& t) { return yields(event(F32), t.push(expr::EmptyEvent{event(I32)})); },
         Err(57).type(event(F32)).type(event(I32))},
        {"58 an unknown parameter",
         [](TestFunction& t) { return yields(ui32, t.push(expr::Param{9})); }, Err(58).number(9)},
        {"59 a parameter as two lanes",
         [](TestFunction& t) {
             // The parameter holds one I32, so a two-lane reading fails with code 59; a one-lane
             // Vector(I32, 1) reading passes.
             t.param(1, ScalarValue::of(std::int32_t{4}));
             return yields(uniform(atom(I32, 2)), t.push(expr::Param{1}));
         },
         Err(59).element(I32).atom(atom(I32, 2))},
        {"60 a Var of another type",
         [](TestFunction& t) { return yields(ui32, t.input(uf32)); },
         Err(60).number(0).type(ui32).type(uf32)},
        {"61 a ReadMemory of another type",
         [](TestFunction& t) {
             // new_i32_memory makes an I32 memory, so reading it as F32 fails with code 61,
             // expected type first.
             return yields(uf32, t.push(expr::ReadMemory{t.builder.new_i32_memory(0, "m")}));
         },
         Err(61).type(uf32).type(ui32)},
        {"62 a Store of another type",
         [](TestFunction& t) {
             // Storing an F32 into the same kind of I32 memory fails with code 62, the memory's
             // type first.
             t.push_stmt(stmt::Store{t.builder.new_i32_memory(0, "m"), t.input(uf32)});
             return statements();
         },
         Err(62).type(ui32).type(uf32)},
        {"63 an F32 event code",
         [](TestFunction& t) {
             // An F32 event code is refused with code 63; only the found type is reported.
             emit(t, t.input(uf32), std::nullopt);
             return statements();
         },
         Err(63).type(uf32)},
        {"64 an I32 condition",
         [](TestFunction& t) {
             // An If condition must be a Bool; an I32 condition fails with code 64 even though
             // both blocks are empty and fit Unit.
             const ExprId c = t.input(ui32);
             return yields(unit, if_else(t, c, block({}), block({})));
         },
         Err(64).type(ui32)},
        {"65 an F32 scrutinee",
         [](TestFunction& t) { return yields(unit, switch_of(t, t.input(uf32), {}, {})); },
         Err(65).type(uf32)},
        {"66 an F32 pattern",
         [](TestFunction& t) {
             // The scrutinee is I32, but the pattern is an F32 scalar, refused with code 66 by its
             // element type.
             return yields(unit, switch_of(t, t.input(ui32), {arm(ScalarValue::of(1.0f), {})}, {}));
         },
         Err(66).element(F32)},
        {"67 a repeated pattern",
         [](TestFunction& t) {
             // Two arms with the pattern 3 fail with code 67, which carries the repeated scalar.
             return yields(unit, switch_of(t, t.input(ui32),
                                           {arm(ScalarValue::of(3), {}), arm(ScalarValue::of(3), {})},
                                           {}));
         },
         Err(67).scalar(ScalarValue::of(3))},
        {"68 an empty block where an I32 is expected",
         [](TestFunction&) { return Body{{ui32}, {}}; }, Err(68).type(ui32)},
        {"70 an Assign to an immutable variable",
         [](TestFunction& t) {
             const ExprId x = t.input(uf32);
             // inputs.back() is the variable created by the t.input call just before. Inputs are
             // immutable, so assigning to it fails with code 70, naming variable 0.
             t.push_stmt(stmt::Assign{t.builder.inputs.back(), x});
             return statements();
         },
         Err(70).number(0)},
        {"71 a While body with results",
         [](TestFunction& t) {
             const ExprId c = t.input(ubool);
             // A While body must yield nothing; this one yields c, so code 71 reports a count of
             // 1.
             t.push_stmt(stmt::While{c, block({c})});
             return statements();
         },
         Err(71).number(1)},
        {"72 a Tuple where a leaf is expected",
         [](TestFunction& t) {
             // A Tuple expression gives a tuple where a single F32 leaf is expected, code 72.
             return yields(uf32, t.push(expr::Tuple{{t.input(uf32)}}));
         },
         Err(72).type(uf32)},
        {"73 a literal where a tuple is expected",
         [](TestFunction& t) { return yields(upair, t.f32(1)); }, Err(73).type(upair)},
        {"74 a Tuple of one element where two are expected",
         [](TestFunction& t) {
             // The Tuple has one element against the two fields of upair, giving code 74 with (2,
             // 1).
             return yields(upair, t.push(expr::Tuple{{t.input(uf32)}}));
         },
         Err(74).number(2).number(1)},
        {"75 a projection out of a leaf",
         [](TestFunction& t) { return yields(uf32, t.push(expr::Project{0, t.input(uf32)})); },
         Err(75).number(0).type(uf32)},
        {"76 a projection past the arity",
         [](TestFunction& t) { return yields(uf32, t.push(expr::Project{2, t.input(upair)})); },
         Err(76).number(2).number(2)},
        {"77 a projected field of another type",
         [](TestFunction& t) { return yields(ui32, t.push(expr::Project{0, t.input(upair)})); },
         Err(77).type(ui32).type(uf32)},
        {"78 a projection out of a structured event",
         [](TestFunction& t) {
             const ExprId e = t.input(event(tuple({leaf(atom(F32))})));
             // Projecting out of a structured event is refused outright with code 78, which
             // carries no arguments.
             return yields(event(F32), t.push(expr::Project{0, e}));
         },
         Err(78)},
        {"79 a Tuple where an event is expected",
         [](TestFunction& t) {
             // A Tuple expression cannot stand for a structured event even when its fields match,
             // code 79.
             return yields(event(tuple({leaf(atom(F32))})), t.push(expr::Tuple{{t.input(uf32)}}));
         },
         Err(79).type(event(tuple({leaf(atom(F32))})))},
        {"80 a Stream memory",
         [](TestFunction& t) {
             // A memory with Stream timing is refused with code 80 when it is read.
             const MemoryId m = memory(t, sf32, {});
             return yields(sf32, t.push(expr::ReadMemory{m}));
         },
         Err(80).type(sf32)},
        {"81 a structured event with a tuple field",
         [](TestFunction& t) {
             // A structured event whose field is itself a tuple is refused with code 81, before
             // its leaves are looked at.
             const ValueType nested = event(tuple({tuple({leaf(atom(F32))})}));
             return yields(nested, t.push(expr::EmptyEvent{nested}));
         },
         Err(81)},
        {"82 an atom event of zero lanes",
         [](TestFunction& t) {
             // An atom event of zero lanes fails with code 82.
             return yields(event(atom(F32, 0)), t.push(expr::EmptyEvent{event(atom(F32, 0))}));
         },
         Err(82).atom(atom(F32, 0))},
        {"83 a structured event field of zero lanes",
         [](TestFunction& t) {
             // The zero-lane leaf is the second field, so code 83 carries the atom and the field
             // index 1.
             const ValueType type = event(tuple({leaf(atom(F32)), leaf(atom(F32, 0))}));
             return yields(type, t.push(expr::EmptyEvent{type}));
         },
         Err(83).atom(atom(F32, 0)).number(1)},
        {"84 a tuple variable as an operand",
         [](TestFunction& t) { return yields(sf32, t.push(expr::ToStream{t.input(upair)})); },
         Err(84).number(0)},
        {"85 a tuple among the values of an If",
         [](TestFunction& t) {
             // Binding {upair, uf32} makes a tuple one of several If results, which is refused
             // with code 85 under the name "if/else" before the branch values are checked.
             const ExprId c = t.input(ubool);
             bind_all(t, {upair, uf32}, if_else(t, c, block({c, c}), block({c, c})));
             return statements();
         },
         Err(85).name("if/else")},
        {"86 a Merge of events",
         [](TestFunction& t) {
             // A Merge with event timing is refused with code 86 before its (empty) argument list
             // is counted.
             const Operator merge = op::Merge{{.lanes = 2, .timing = Timing::Event, .element_type = F32}};
             return yields(event(atom(F32, 2)), apply(t, merge, {}));
         },
         Err(86).number(1)},
    };
    expect_rows(rows);
}

// Two faults at once: the rule's first check wins.
TEST(Typecheck, CheckOrderWithinEachRule) {
    // Each row plants two faults in one rule and expects the one that rule checks first; the row
    // name says which wins.
    const std::vector<TypecheckRow> rows = {
        {"Var: the variable before the count",
         [](TestFunction& t) {
             // The unknown variable 9 is reported before the two-value count mismatch.
             bind_all(t, {uf32, uf32}, t.var(VarId{9}));
             return statements();
         },
         Err(0).number(9)},
        {"Let: no variables before the value",
         [](TestFunction& t) {
             // The missing variables (5) win over the out-of-range value 99 (3).
             t.push_stmt(stmt::Let{.value = ExprId{99}, .vars = {}});
             return statements();
         },
         Err(5)},
        {"Splat: one lane even against Vector(F32, 1)",
         [](TestFunction& t) {
             // The one-lane rule (27) comes before the operand's element type (29), even though
             // the expected Vector(F32, 1) matches the lane count.
             return yields(uniform(atom(F32, 1)), t.push(expr::Splat{t.input(ui32), 1}));
         },
         Err(27).number(1)},
        {"Cast: its own type before the expected one",
         [](TestFunction& t) {
             // A cast to its own type (41) is reported before the ui32 expectation it also fails
             // (45).
             return yields(ui32, t.push(expr::Cast{atom(F32), t.input(uf32)}));
         },
         Err(41).atom(atom(F32))},
        {"Cast: lanes before Unit",
         [](TestFunction& t) {
             // The 2-to-1 lane mismatch (43) wins over the cast from Unit (42).
             return yields(uf32, t.push(expr::Cast{atom(F32), t.input(uniform(atom(Unit, 2)))}));
         },
         Err(43).number(2).number(1)},
        {"Cast: Bool before the expected type",
         [](TestFunction& t) {
             // The cast to Bool (44) is caught before the I32 expectation.
             return yields(ui32, t.push(expr::Cast{atom(Bool), t.input(uf32)}));
         },
         Err(44).atom(atom(F32)).atom(atom(Bool))},
        {"Cast: the expected type before the operand's timing",
         [](TestFunction& t) {
             // The I64 expectation (45) is compared before the stream operand's timing (46).
             return yields(ui64, t.push(expr::Cast{atom(I32), t.input(sf32)}));
         },
         Err(45).atom(atom(I64)).atom(atom(I32))},
        {"Apply: argument count before output count",
         [](TestFunction& t) {
             // One argument where two are needed (12) wins over the two-value binding (14).
             bind_all(t, {uf32, uf32}, apply(t, add(2), {t.input(uf32)}));
             return statements();
         },
         Err(12).number(2).number(1)},
        {"Apply: output count before arguments",
         [](TestFunction& t) {
             const ExprId i = t.input(ui32);
             // With the argument count right, the output count (14) wins over the I32 arguments
             // (13).
             bind_all(t, {uf32, uf32}, apply(t, add(2), {i, i}));
             return statements();
         },
         Err(14).number(2).number(1)},
        {"Apply: arguments before outputs",
         [](TestFunction& t) {
             const ExprId i = t.input(ui32);
             // Wrong argument types (13) are reported before the wrong output type (15).
             return yields(ui32, apply(t, add(2), {i, i}));
         },
         Err(13).type(uf32).type(ui32).number(0)},
        {"Apply: an atom output against a tuple is 73",
         [](TestFunction& t) {
             const ExprId x = t.input(uf32);
             // A leaf output against the tuple upair is reported as 73, not as the output mismatch
             // 15.
             return yields(upair, apply(t, add(2), {x, x}));
         },
         Err(73).type(upair)},
        {"Call: the callee before anything",
         [](TestFunction& t) { return yields(uf32, call(t, callee_id, {ExprId{99}})); },
         Err(2).number(callee_id)},
        {"Call: argument count before output count",
         [](TestFunction& t) {
             // The callee takes one argument and returns two; the missing argument (16) wins over
             // the output count (18).
             t.callee(callee_id, {uf32}, {uf32, uf32});
             return yields(uf32, call(t, callee_id, {}));
         },
         Err(16).number(1).number(0)},
        {"Call: output count before arguments",
         [](TestFunction& t) {
             t.callee(callee_id, {uf32}, {uf32, uf32});
             // With one argument given, the output count (18) wins over that argument's I32 type
             // (17).
             return yields(uf32, call(t, callee_id, {t.input(ui32)}));
         },
         Err(18).number(2).number(1)},
        {"Call: arguments before output types",
         [](TestFunction& t) {
             // The argument's type (17) is checked before the callee's I32 output against F32
             // (19).
             t.callee(callee_id, {uf32}, {ui32});
             return yields(uf32, call(t, callee_id, {t.input(ui32)}));
         },
         Err(17).type(uf32).type(ui32).number(0)},
        {"Call: output types before the segment",
         [](TestFunction& t) {
             t.callee(callee_id, {}, {ui32});
             const ExprId x = t.input(uf32);
             // The output type (19) wins over the F32 segment offset and the empty init list.
             return yields(uf32, call(t, callee_id, {}, segment(x, x, {})));
         },
         Err(19).number(0).type(uf32).type(ui32)},
        {"Call: offset before length",
         [](TestFunction& t) {
             t.callee(callee_id, {}, {uf32});
             const ExprId x = t.input(uf32);
             const ExprId b = t.input(ubool);
             // A Bool offset is reported (code 20, "offset") before the F32 length.
             return yields(uf32, call(t, callee_id, {}, segment(b, x, {})));
         },
         Err(20).name("offset").type(ubool)},
        {"Call: length before the initial value count",
         [](TestFunction& t) {
             t.callee(callee_id, {}, {uf32});
             const ExprId n = t.input(ui32);
             const ExprId x = t.input(uf32);
             // With the offset right, the F32 length (code 20, "length") wins over the empty init
             // list (21).
             return yields(uf32, call(t, callee_id, {}, segment(n, x, {})));
         },
         Err(20).name("length").type(uf32)},
        {"Switch: the scrutinee before the result types",
         [](TestFunction& t) {
             // The F32 scrutinee (65) is reported before the tuple-among-several result types
             // (85).
             bind_all(t, {upair, uf32}, switch_of(t, t.input(uf32), {}, {}));
             return statements();
         },
         Err(65).type(uf32)},
        {"Switch: result types before the patterns",
         [](TestFunction& t) {
             bind_all(t, {upair, uf32},
                      switch_of(t, t.input(ui32), {arm(ScalarValue::of(1.0), {})}, {}));
             return statements();
         },
         Err(85).name("switch")},
        {"Switch: every pattern before any arm body",
         [](TestFunction& t) {
             std::vector<SwitchArm> arms;
             // The first arm's body names the unknown expression 99, yet the repeated pattern (67)
             // wins, so all patterns are checked before any arm body.
             arms.push_back(arm(ScalarValue::of(3), {ExprId{99}}));
             arms.push_back(arm(ScalarValue::of(3), {}));
             return yields(uf32, switch_of(t, t.input(ui32), std::move(arms), {}));
         },
         Err(67).scalar(ScalarValue::of(3))},
        {"Switch: the first arm's body before the second arm's count",
         [](TestFunction& t) {
             const ExprId s = t.input(ui32);
             // The first arm's unknown result 99 (3) is hit before the second arm's two-value
             // count (9).
             return yields(uf32, switch_of(t, s,
                                           {arm(ScalarValue::of(1), {ExprId{99}}),
                                            arm(ScalarValue::of(2), {s, s})},
                                           {s, s}));
         },
         Err(3).number(99)},
        {"Switch: an arm's count before the default's",
         [](TestFunction& t) {
             const ExprId x = t.input(uf32);
             // The arm and the default both yield two values; the arm's count (9) is reported
             // first.
             return yields(uf32,
                           switch_of(t, t.input(ui32), {arm(ScalarValue::of(1), {x, x})}, {x, x}));
         },
         Err(9).number(0).number(2).number(1)},
        {"If: the condition before the branch counts",
         [](TestFunction& t) {
             const ExprId x = t.input(uf32);
             // x is F32, so the condition (64) is reported before the unequal branch counts.
             return yields(uf32, if_else(t, x, block({x, x}), block({})));
         },
         Err(64).type(uf32)},
        {"If: the branches agree before the expected count",
         [](TestFunction& t) {
             const ExprId c = t.input(ubool);
             // The branches yield 2 and 1 (the empty block as Unit), and three values are bound;
             // the branches' disagreement (7) wins.
             bind_all(t, {uf32, uf32, uf32}, if_else(t, c, block({c, c}), block({})));
             return statements();
         },
         Err(7).number(2).number(1)},
        {"If: the expected count before the result types",
         [](TestFunction& t) {
             const ExprId c = t.input(ubool);
             // Both branches yield one value against two bound; the count (8) comes before the
             // upair result type (85).
             bind_all(t, {upair, uf32}, if_else(t, c, block({c}), block({c})));
             return statements();
         },
         Err(8).number(1).number(2)},
        {"If: the result types before the blocks",
         [](TestFunction& t) {
             const ExprId c = t.input(ubool);
             const ExprId out_of_range{99};
             // Every block result is out of range, yet code 85 is reported, so result types are
             // checked before any block is entered.
             bind_all(t, {upair, uf32},
                      if_else(t, c, block({out_of_range, out_of_range}),
                              block({out_of_range, out_of_range})));
             return statements();
         },
         Err(85).name("if/else")},
        {"If: the then block before the else block",
         [](TestFunction& t) {
             const ExprId c = t.input(ubool);
             // The then block's unknown 98 is reported, not the else block's 99.
             return yields(uf32, if_else(t, c, block({ExprId{98}}), block({ExprId{99}})));
         },
         Err(3).number(98)},
        {"check_result_types: 85 over all types before 81",
         [](TestFunction& t) {
             const ExprId c = t.input(ubool);
             // The nested-tuple event would give 81, but 85 is checked over all the types first.
             bind_all(t, {event(tuple({tuple({leaf(atom(F32))})})), upair},
                      if_else(t, c, block({c, c}), block({c, c})));
             return statements();
         },
         Err(85).name("if/else")},
        {"check_result_types: 81 over all types before the leaves",
         [](TestFunction& t) {
             const ExprId c = t.input(ubool);
             // The first type has a zero-lane leaf (82 or 83) and the second a tuple field (81);
             // 81 wins, so it is checked over all types before any leaves.
             bind_all(t, {event(atom(F32, 0)), event(tuple({tuple({leaf(atom(F32))})}))},
                      if_else(t, c, block({c, c}), block({c, c})));
             return statements();
         },
         Err(81)},
    };
    expect_rows(rows);
}

// Which expressions may stand where, and which out-of-range code each position reports.
TEST(Typecheck, OperandPositionsAndRanges) {
    // Rows on which expression kinds each operand position accepts and on whether an out-of-range
    // id there reports 3 or 4.
    const std::vector<TypecheckRow> rows = {
        {"an If condition that is an application",
         [](TestFunction& t) {
             const ExprId x = t.input(uf32);
             const Operator less = element_wise<op::LessThan>(
                 {uniform_port(F32), uniform_port(F32)}, uniform_port(F32));
             // An Apply as an If condition is refused with code 4 on the Apply, expression 1; the
             // While at the end of this test accepts the same form.
             return yields(unit, if_else(t, apply(t, less, {x, x}), block({}), block({})));
         },
         Err(4).number(1)},
        {"an operand out of range",
         [](TestFunction& t) { return yields(sf32, t.push(expr::ToStream{ExprId{50}})); },
         Err(3).number(50)},
        {"a tuple operand out of range",
         [](TestFunction& t) {
             t.callee(callee_id, {upair}, {uf32});
             // At a tuple-typed parameter the out-of-range id 50 is reported as code 4, not 3,
             // unlike a leaf operand.
             return yields(uf32, call(t, callee_id, {ExprId{50}}));
         },
         Err(4).number(50)},
        {"a tuple operand of another kind",
         [](TestFunction& t) {
             t.callee(callee_id, {upair}, {uf32});
             // An empty Tuple expression passed to a tuple parameter is the wrong kind, so code 4
             // names it as expression 0.
             return yields(uf32, call(t, callee_id, {t.push(expr::Tuple{{}})}));
         },
         Err(4).number(0)},
        {"a tuple Store value out of range",
         [](TestFunction& t) {
             // A Store into a tuple memory takes a tuple operand, so an out-of-range value again
             // gives 4, not 3.
             t.push_stmt(stmt::Store{memory(t, upair, {}), ExprId{50}});
             return statements();
         },
         Err(4).number(50)},
        {"a tuple Store of a Tuple expression, even of the right type",
         [](TestFunction& t) {
             const ExprId x = t.input(uf32);
             const ExprId i = t.input(ui32);
             const ExprId pair = t.push(expr::Tuple{{x, i}});
             // The Tuple's fields match upair, yet it is refused with code 4 on expression 2;
             // Stores accept a Var or a projection here (see SuccessesThatAreEasyToBreak).
             t.push_stmt(stmt::Store{memory(t, upair, {}), pair});
             return statements();
         },
         Err(4).number(2)},
        {"a projection base out of range before its kind",
         [](TestFunction& t) {
             // A projection base out of range gives code 3 before its kind is judged.
             return yields(uf32, t.push(expr::Project{0, ExprId{50}}));
         },
         Err(3).number(50)},
        {"a projection base of another kind",
         [](TestFunction& t) {
             const ExprId x = t.input(uf32);
             // A ToStream is not an accepted projection base, code 4 on that ToStream.
             return yields(uf32, t.push(expr::Project{0, t.push(expr::ToStream{x})}));
         },
         Err(4).number(1)},
        {"a projection chain checks each base down to the root",
         [](TestFunction& t) {
             // The outer base is itself a projection, so the walk goes down to the root and
             // reports its out-of-range id 50.
             const ExprId inner = t.push(expr::Project{0, ExprId{50}});
             return yields(uf32, t.push(expr::Project{0, inner}));
         },
         Err(3).number(50)},
        {"a projection chain whose root variable is unknown",
         [](TestFunction& t) {
             // The chain's root is the unknown variable 7, reported with code 0.
             const ExprId inner = t.push(expr::Project{0, t.var(VarId{7})});
             return yields(uf32, t.push(expr::Project{0, inner}));
         },
         Err(0).number(7)},
        {"a projection chain stepping out of a leaf below the base",
         [](TestFunction& t) {
             const ExprId inner = t.push(expr::Project{0, t.input(upair)});
             const ExprId middle = t.push(expr::Project{1, inner});
             // inner picks the F32 leaf of upair, so projecting from middle steps out of a leaf;
             // the error names field 1 and uf32.
             return yields(uf32, t.push(expr::Project{0, middle}));
         },
         Err(75).number(1).type(uf32)},
        {"a Cast of a projection (inferred operands admit no Project)",
         [](TestFunction& t) {
             const ExprId field = t.push(expr::Project{0, t.input(upair)});
             // Inferred operands such as a Cast's take no Project, so the projection (expression
             // 1) gets code 4.
             return yields(ui32, t.push(expr::Cast{atom(I32), field}));
         },
         Err(4).number(1)},
        {"a Switch over a structured EmptyEvent",
         [](TestFunction& t) {
             const ExprId e = t.push(expr::EmptyEvent{event(tuple({leaf(atom(I32))}))});
             // A structured EmptyEvent is refused as a scrutinee with code 4 on expression 0.
             return yields(unit, switch_of(t, e, {}, {}));
         },
         Err(4).number(0)},
        {"a FindFirst over a literal too long to infer",
         [](TestFunction& t) {
             const std::vector<std::int32_t> values(65'536, 0);
             const ExprId long_literal = t.literal(ElementVec::from_values<std::int32_t>(values));
             // FindFirst's operands are inferred here too, and the 65,536-element literal is over
             // the limit (49).
             return yields(ui32, t.push(expr::FindFirst{long_literal, long_literal}));
         },
         Err(49).number(65'536)},
        {"a payload EmptyEvent is checked, then refused",
         [](TestFunction& t) {
             // The EmptyEvent of an atom event passes its own check; the payload rule then refuses
             // the event type with code 55.
             emit(t, t.i32(0), t.push(expr::EmptyEvent{event(atom(I32))}));
             return statements();
         },
         Err(55).type(event(I32))},
        {"a payload EmptyEvent of a Uniform type",
         [](TestFunction& t) {
             // An EmptyEvent must have event timing; this check (56) runs before the payload rule.
             emit(t, t.i32(0), t.push(expr::EmptyEvent{ui32}));
             return statements();
         },
         Err(56).type(ui32)},
        {"a payload projection that is a tuple names the chain's root",
         [](TestFunction& t) {
             t.input(uf32);
             // The unused first input moves the nested root into the second slot, so the expected
             // 1 tells the chain's root apart from a zero default.
             const ExprId nested =
                 t.input(uniform(tuple({tuple({leaf(atom(F32))}), leaf(atom(I32))})));
             emit(t, t.i32(0), t.push(expr::Project{0, nested}));
             return statements();
         },
         Err(84).number(1)},
        {"a payload of another kind",
         [](TestFunction& t) {
             const ExprId code = t.i32(0);
             const ExprId payload = t.push(expr::ToStream{t.input(uf32)});
             // The ToStream is the third expression pushed (code, input, ToStream), which the
             // expected 2 names.
             emit(t, code, payload);
             return statements();
         },
         Err(4).number(2)},
        {"a payload out of range",
         [](TestFunction& t) {
             // A leaf payload out of range gives 3, unlike the tuple positions above.
             emit(t, t.i32(0), ExprId{50});
             return statements();
         },
         Err(3).number(50)},
        {"an Assign to a variable out of range",
         [](TestFunction& t) {
             // The Assign names variable 5, which does not exist, giving code 0.
             t.push_stmt(stmt::Assign{VarId{5}, t.f32(0)});
             return statements();
         },
         Err(0).number(5)},
        {"an Assign to an event variable with a tuple field",
         [](TestFunction& t) {
             const ValueType nested = event(tuple({tuple({leaf(atom(F32))})}));
             // The true argument makes the variable mutable, so only the nested tuple field (81)
             // is left to refuse.
             const VarId v = t.variable(nested, true);
             t.push_stmt(stmt::Assign{v, t.push(expr::EmptyEvent{nested})});
             return statements();
         },
         Err(81)},
        {"a Let variable out of range",
         [](TestFunction& t) {
             // The Let's variable 3 does not exist, reported with code 0.
             t.push_stmt(stmt::Let{.value = t.f32(0), .vars = {VarId{3}}});
             return statements();
         },
         Err(0).number(3)},
        {"a Store to a Stream memory",
         [](TestFunction& t) {
             // Storing into a Stream memory is refused with code 80, like reading one.
             t.push_stmt(stmt::Store{memory(t, sf32, {}), t.f32(0)});
             return statements();
         },
         Err(80).type(sf32)},
        {"a Store to a memory out of range",
         [](TestFunction& t) {
             // Memory 4 does not exist, reported with code 1 before the value.
             t.push_stmt(stmt::Store{MemoryId{4}, t.f32(0)});
             return statements();
         },
         Err(1).number(4)},
        {"an operand EmptyEvent that is structured",
         [](TestFunction& t) {
             t.callee(callee_id, {event(F32)}, {uf32});
             const ValueType structured = event(tuple({leaf(atom(F32))}));
             // The callee wants an atom event F32; the structured EmptyEvent gives code 57 with
             // the wanted type first.
             return yields(uf32, call(t, callee_id, {t.push(expr::EmptyEvent{structured})}));
         },
         Err(57).type(event(F32)).type(event(tuple({leaf(atom(F32))})))},
        {"a call parameter that is an event with a tuple field",
         [](TestFunction& t) {
             t.callee(callee_id, {event(tuple({tuple({leaf(atom(F32))})}))}, {uf32});
             // The callee's parameter type has a tuple field, so code 81 comes before the F32
             // argument is compared with it.
             return yields(uf32, call(t, callee_id, {t.input(uf32)}));
         },
         Err(81)},
    };
    expect_rows(rows);

    // The While condition accepts an Apply, unlike the If condition row above.
    expect_passes("a While condition that is an application", [](TestFunction& t) {
        const ExprId x = t.input(uf32);
        const Operator less =
            element_wise<op::LessThan>({uniform_port(F32), uniform_port(F32)}, uniform_port(F32));
        t.push_stmt(stmt::While{apply(t, less, {x, x}), block({})});
        return statements();
    });
}

// The same wrong `Var` (a Bool where a Primitive(I32) Uniform is expected) in each position.
TEST(Typecheck, OperandMismatchCodeFollowsThePosition) {
    using P = OperandPosition;
    // want matches the atom(I32) and uniform timing passed to check_operand below, so every case
    // reports a Bool against ui32.
    const ValueType want = ui32;
    const struct {
        // The position, plus the index or field name where the position needs one.
        OperandContext where;
        // The code a mismatch at that position must produce, with its arguments.
        TypecheckError error;
    } cases[] = {
        {OperandContext::indexed(P::OperatorArgument, 3), Err(13).type(want).type(ubool).number(3)},
        {OperandContext::indexed(P::CallArgument, 2), Err(17).type(want).type(ubool).number(2)},
        {OperandContext::segment("length"), Err(20).name("length").type(ubool)},
        {OperandContext::indexed(P::OutputInit, 1), Err(22).type(want).type(ubool).number(1)},
        {OperandContext::at(P::ToStream), Err(25).type(want).type(ubool)},
        {OperandContext::at(P::Splat), Err(29).type(want).type(ubool)},
        {OperandContext::at(P::ReduceStream), Err(31).type(want).type(ubool)},
        {OperandContext::at(P::ReduceValue), Err(32).type(want).type(ubool)},
        {OperandContext::at(P::ReduceAtStream), Err(34).type(want).type(ubool)},
        {OperandContext::at(P::ReduceAtIndex), Err(35).type(want).type(ubool)},
        {OperandContext::at(P::ReduceAtValue), Err(36).type(want).type(ubool)},
        {OperandContext::at(P::FindFirstStream), Err(39).type(want).type(ubool)},
        {OperandContext::at(P::FindFirstValue), Err(40).type(want).type(ubool)},
        {OperandContext::at(P::Cast), Err(46).type(want).type(ubool)},
        {OperandContext::at(P::IfCondition), Err(64).type(ubool)},
        {OperandContext::at(P::SwitchScrutinee), Err(65).type(ubool)},
        {OperandContext::at(P::StoreValue), Err(62).type(want).type(ubool)},
        {OperandContext::at(P::EmitCode), Err(63).type(ubool)},
    };
    // Each case checks the same Bool input at a different position; only the code and the
    // arguments it carries differ.
    for (const auto& c : cases) {
        // The trace shows the position as a number, since the loop has no case names.
        SCOPED_TRACE(static_cast<int>(c.where.position));
        TestFunction t;
        const ExprId b = t.input(ubool);
        // An empty body is checked first, so check_operand runs on the context this check leaves.
        t.check({unit}, {});
        // The conditions, scrutinees and event codes report only the found type, and segment
        // fields report a name in place of an index.
        const TypecheckStatus checked =
            check_operand(t.context(), b, atom(I32), Timing::Uniform, c.where);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(support::debug_text(checked.error()), support::debug_text(c.error));
    }
}

// Every source element type against every target: 0 passes, else the code.
TEST(Typecheck, CastMatrix) {
    // The order here gives the row and column order of codes.
    const PrimitiveType elements[] = {Unit, Bool, I32, I64, F32, F64};
    // Reading the table: the diagonal is 41, any cast from or to Unit is 42 (Unit to Unit is 41,
    // so that test comes first), and any cast to Bool from a number is 44.
    const std::uint16_t codes[6][6] = {
        // to: Unit Bool I32 I64 F32 F64
        {41, 42, 42, 42, 42, 42},  // from Unit
        {42, 41, 0, 0, 0, 0},      // from Bool
        {42, 44, 41, 0, 0, 0},     // from I32
        {42, 44, 0, 41, 0, 0},     // from I64
        {42, 44, 0, 0, 41, 0},     // from F32
        {42, 44, 0, 0, 0, 41},     // from F64
    };
    for (int from = 0; from < 6; ++from) {
        for (int to = 0; to < 6; ++to) {
            // PrimitiveType values are formatted straight into the trace, so a formatter for them
            // must exist.
            SCOPED_TRACE(fmt::format("{} to {}", elements[from], elements[to]));
            TestFunction t;
            const ExprId x = t.input(uniform(elements[from]));
            const ExprId cast = t.push(expr::Cast{atom(elements[to]), x});
            const TypecheckStatus checked = t.check({uniform(elements[to])}, {cast});
            // A pass maps to 0 so that passing and failing cells can share one table.
            EXPECT_EQ(checked ? 0 : checked.error().code, codes[from][to]);
        }
    }
}

TEST(Typecheck, CastLanesAndTiming) {
    // A case gives the operand type, the cast's target atom and the expected result type; the cast
    // takes its timing from the operand.
    const struct {
        std::string name;
        ValueType source;
        AtomType to;
        ValueType expected;
        // The code expected, or 0 for a cast that must pass.
        std::uint16_t code;  // 0: passes
    } cases[] = {
        {"two lanes to one", uniform(atom(F32, 2)), atom(I32), ui32, 43},
        {"Primitive to a one-lane Vector of itself", uf32, atom(F32, 1), uniform(atom(F32, 1)), 0},
        {"a one-lane Vector to its Primitive", uniform(atom(I32, 1)), atom(I32), ui32, 0},
        {"Primitive to a one-lane Vector of another element", uf32, atom(I32, 1),
         uniform(atom(I32, 1)), 0},
        {"Vector to Vector of the same lanes", stream(atom(I32, 4)), atom(F64, 4),
         stream(atom(F64, 4)), 0},
        {"a Stream cast where a Stream is expected", sf32, atom(I32), si32, 0},
        {"a Stream cast where a Uniform is expected", sf32, atom(I32), ui32, 46},
        {"an atom event cast", event(F32), atom(I32), event(I32), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFunction t;
        const ExprId cast = t.push(expr::Cast{c.to, t.input(c.source)});
        const TypecheckStatus checked = t.check({c.expected}, {cast});
        EXPECT_EQ(checked ? 0 : checked.error().code, c.code);
        if (checked) {
            // On success the type recorded for the cast must equal the expected one; for example,
            // F32 cast to atom(F32, 1) records uniform Vector(F32, 1).
            EXPECT_EQ(*t.context().types_of(cast), std::vector{c.expected});
        }
    }
}

TEST(Typecheck, SuccessesThatAreEasyToBreak) {
    // A literal takes on the expected timing, so a one-element F32 literal passes as a Stream.
    expect_passes("a literal against Stream",
                  [](TestFunction& t) { return yields(sf32, t.f32(1)); });
    expect_passes("a vector literal against Stream", [](TestFunction& t) {
        return yields(stream(atom(F32, 2)), t.literal(ElementVec::from_values<float>({1, 2})));
    });
    // SampleRate also passes as a Stream, though not as an Event (code 54).
    expect_passes("SampleRate against Stream",
                  [](TestFunction& t) { return yields(sf32, t.push(expr::SampleRate{})); });
    // A one-element parameter passes as a one-lane Vector, the reading that code 59 refuses for
    // two lanes.
    expect_passes("a parameter read as Vector(I32, 1)", [](TestFunction& t) {
        t.param(1, ScalarValue::of(std::int32_t{4}));
        return yields(uniform(atom(I32, 1)), t.push(expr::Param{1}));
    });
    // A Var of the tuple type is a valid tuple Store value, unlike the Tuple expression refused
    // with code 4.
    expect_passes("a Store of a Var into a tuple memory", [](TestFunction& t) {
        const ExprId pair = t.input(upair);
        t.push_stmt(stmt::Store{memory(t, upair, {}), pair});
        return statements();
    });
    expect_passes("a Store of a projection into a tuple memory", [](TestFunction& t) {
        // The first field of this input is upair itself, so projecting field 0 gives a tuple that
        // can be stored.
        const ExprId nested = t.input(uniform(tuple({upair.tree, leaf(atom(Bool))})));
        t.push_stmt(stmt::Store{memory(t, upair, {}), t.push(expr::Project{0, nested})});
        return statements();
    });
    expect_passes("an Assign to a mutable variable", [](TestFunction& t) {
        // The true argument makes the variable mutable, which is what lets the Assign below pass.
        const VarId v = t.variable(uf32, true);
        t.push_stmt(stmt::Assign{v, t.f32(2)});
        return yields(uf32, t.var(v));
    });
    // An empty block passes as Unit whatever the timing of the expected Unit.
    for (Timing timing : {Timing::Uniform, Timing::Stream, Timing::Event}) {
        expect_passes(fmt::format("an empty block as Unit, {}", debug_name(timing)),
                      [timing](TestFunction&) {
                          return Body{{typed(leaf(atom(Unit)), timing)}, {}};
                      });
    }
    expect_passes("an If and a Switch of no results as Unit", [](TestFunction& t) {
        const ExprId c = t.input(ubool);
        // An Eval takes the If and the Switch as statements, so their empty blocks satisfy a Unit
        // result.
        t.push_stmt(stmt::Eval{if_else(t, c, block({}), block({}))});
        t.push_stmt(stmt::Eval{switch_of(t, t.i32(1), {arm(ScalarValue::of(1), {})}, {})});
        return statements();
    });
    // Inside a Tuple, full expressions (an Apply, a ToStream) are allowed when their timing
    // matches the tuple's stream timing.
    expect_passes("a Tuple of full expressions with the tuple's timing", [](TestFunction& t) {
        const ExprId s = t.input(sf32);
        // The stream ports accept the literal 1 next to the stream s; the literal takes on the
        // stream timing.
        const ExprId sum = apply(t, add(2, stream_port(F32)), {t.f32(1), s});
        const ExprId index = t.push(expr::ToStream{t.i32(0)});
        const ValueType pair = stream(tuple({leaf(atom(F32)), leaf(atom(I32))}));
        return yields(pair, t.push(expr::Tuple{{sum, index}}));
    });
    expect_passes("Splat, reductions and FindFirst over vectors", [](TestFunction& t) {
        const ExprId s = t.input(stream(atom(F32, 2)));
        const ExprId v = t.push(expr::Splat{t.f32(0), 2});
        // Two-element literals give two-lane indices and values, matching the two lanes of s.
        const ExprId lanes = t.literal(ElementVec::from_values<std::int32_t>({0, 1}));
        const ExprId zeros = t.literal(ElementVec::from_values<float>({0, 0}));
        const ExprId at = t.push(expr::ReduceAt{s, lanes, zeros});
        const ExprId ones = t.literal(ElementVec::from_values<float>({1, 1}));
        // FindFirst over a two-lane stream yields a uniform two-lane I32, which the result
        // expects.
        const ExprId found = t.push(expr::FindFirst{s, ones});
        bind_all(t, {uniform(atom(F32, 2))}, v);
        bind_all(t, {uniform(atom(F32, 2))}, at);
        return yields(uniform(atom(I32, 2)), found);
    });
    expect_passes("ReduceAt and FindFirst at Vector(_, 1) take Primitive operands",
                  [](TestFunction& t) {
                      const ExprId s = t.input(stream(atom(I32, 1)));
                      // At one lane, the index and value of ReduceAt may be plain Primitive I32
                      // literals.
                      const ExprId at = t.push(expr::ReduceAt{s, t.i32(0), t.i32(0)});
                      bind_all(t, {uniform(atom(I32, 1))}, at);
                      const ExprId f = t.input(sf32);
                      // FindFirst over a Primitive stream passes when read as a one-lane I32
                      // Vector.
                      return yields(uniform(atom(I32, 1)), t.push(expr::FindFirst{f, t.f32(0)}));
                  });
    expect_passes("a Switch over a parameter", [](TestFunction& t) {
        t.param(3, ScalarValue::of(std::int32_t{1}));
        const ExprId x = t.input(uf32);
        return yields(
            uf32, switch_of(t, t.push(expr::Param{3}),
                            {arm(ScalarValue::of(1), {x}), arm(ScalarValue::of(-1), {x})}, {x}));
    });
    expect_passes("a ReadMemory of a tuple memory", [](TestFunction& t) {
        // A tuple memory can be read whole as its tuple type.
        return yields(upair, t.push(expr::ReadMemory{memory(t, upair, {})}));
    });
}

TEST(Typecheck, PayloadTypesAreInferredAndRecorded) {
    const struct {
        std::string name;
        // Builds the payload expression in a fresh function; its type has to be inferred, since an
        // emit has no expected type.
        std::function<ExprId(TestFunction&)> payload;
        // The type the check must record for the payload expression.
        ValueType recorded;
    } cases[] = {
        {"a literal of three elements",
         [](TestFunction& t) {
             return t.literal(ElementVec::from_values<std::int32_t>({1, 2, 3}));
         },
         uniform(atom(I32, 3))},
        {"a literal of one element", [](TestFunction& t) { return t.f32(1); }, uf32},
        {"a projection",
         [](TestFunction& t) {
             return t.push(expr::Project{1, t.input(upair)});
         },
         ui32},
        {"SegmentLength", [](TestFunction& t) { return t.push(expr::SegmentLength{}); }, ui32},
        {"SampleRate", [](TestFunction& t) { return t.push(expr::SampleRate{}); }, uf32},
        {"a parameter",
         [](TestFunction& t) {
             t.param(2, ScalarValue::of(std::int64_t{5}));
             return t.push(expr::Param{2});
         },
         ui64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFunction t;
        const ExprId payload = c.payload(t);
        // The event code 7 is an I32 literal, which is a valid code.
        emit(t, t.i32(7), payload);
        ASSERT_TRUE(t.check({unit}, {}));
        ASSERT_NE(t.context().types_of(payload), nullptr);
        // For example, the three-element I32 literal is recorded as uniform Vector(I32, 3), and
        // the I64 parameter as ui64.
        EXPECT_EQ(*t.context().types_of(payload), std::vector{c.recorded});
    }
}

TEST(Typecheck, ExprTypesKeepWhatPassedBeforeAFailure) {
    TestFunction t;
    const ExprId c = t.input(ubool);
    const ExprId x = t.input(uf32);
    std::vector<Stmt> then_stmts;
    // Appends a Let of x to the then block's statements and returns the expression that reads the
    // new variable y.
    const ExprId y = t.builder.bind_variable_in(then_stmts, uf32, "y", x);
    const ExprId bad = t.push(expr::ToStream{y});  // Stream where Uniform is expected
    const ExprId branch = t.push(expr::If{.condition = c,
                                          .then_block = Block{std::move(then_stmts), {bad}},
                                          .else_block = block({x})});
    // The If's then branch fails because bad is a ToStream where a uniform is expected, code 24.
    const TypecheckStatus checked = t.check({uf32}, {branch});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, 24);
    TypecheckContext& context = t.context();
    // The condition and the Let's value were checked before the failure, so their types stay
    // recorded.
    EXPECT_EQ(*context.types_of(c), std::vector{ubool});
    EXPECT_EQ(*context.types_of(x), std::vector{uf32});  // the Let's value
    // Code 24 is raised before the ToStream's operand y is checked, so y has no entry; nor do bad
    // and the failing If.
    EXPECT_EQ(context.types_of(y), nullptr);
    EXPECT_EQ(context.types_of(bad), nullptr);
    EXPECT_EQ(context.types_of(branch), nullptr);

    // Recording grows the table on demand and replaces an earlier entry.
    context.record(ExprId{40}, {ui32});
    context.record(ExprId{40}, {uf32, ui32});
    // Recording at id 40 grows the table to 40 + 1 = 41 entries.
    EXPECT_EQ(context.expr_types.size(), 41u);
    EXPECT_EQ(*context.types_of(ExprId{40}), (std::vector{uf32, ui32}));
    // Entries created only by growing the table read as null.
    EXPECT_EQ(context.types_of(ExprId{39}), nullptr);
}

TEST(Typecheck, EventShapeChecks) {
    // A single tuple result is allowed; the refusal only applies when a tuple stands among several
    // results.
    EXPECT_TRUE(check_result_types(std::vector{upair}, "if/else"));
    // The name passed in is the one carried by code 85.
    EXPECT_EQ(check_result_types(std::vector{upair, uf32}, "function return").error(),
              TypecheckError(Err(85).name("function return")));
    // A zero-lane leaf in a uniform type is not an event leaf, so check_event_leaves passes it.
    EXPECT_EQ(check_event_leaves(uniform(atom(F32, 0))), TypecheckStatus());
    // The zero-lane atom is field 1, which code 83 carries after the atom.
    EXPECT_EQ(check_event_type(event(tuple({leaf(atom(F32)), leaf(atom(F32, 0))}))).error(),
              TypecheckError(Err(83).atom(atom(F32, 0)).number(1)));
    // The zero-lane leaf is at index 0 of the nested walk, so code 83 carries 0.
    EXPECT_EQ(check_event_leaves(event(tuple({tuple({leaf(atom(I32, 0))})}))).error(),
              TypecheckError(Err(83).atom(atom(I32, 0)).number(0)));
}

// A callee whose single output is the Uniform (F32, I32): its two leaves are two wires.
TEST(Typecheck, SegmentInitialValuesAreCountedPerWire) {
    // The captureless lambdas below convert to this function pointer; each gives the init list
    // from the I32 input n.
    const auto call_with = [](std::vector<std::optional<ExprId>> (*inits)(ExprId)) {
        // Returns a build lambda that declares a callee with the single output upair and calls it
        // with a segment at offset n and length n.
        return [inits](TestFunction& t) {
            t.callee(callee_id, {}, {upair});
            const ExprId n = t.input(ui32);
            return yields(upair, call(t, callee_id, {}, segment(n, n, inits(n))));
        };
    };
    expect_rows({
        {"one absent init against two wires",
         call_with([](ExprId) { return std::vector<std::optional<ExprId>>{std::nullopt}; }),
         Err(21).number(1).number(2)},
        {"a present init on a leaf", call_with([](ExprId n) {
             // A present value on the first leaf gives code 23, as in row 23 of OneRowPerCode.
             return std::vector<std::optional<ExprId>>{n, std::nullopt};
         }),
         Err(23).type(upair)},
    });
    // One absent entry per wire matches the count and passes.
    expect_passes("two absent inits", call_with([](ExprId) {
                      return std::vector<std::optional<ExprId>>{std::nullopt, std::nullopt};
                  }));

    // Wire j stands for the leaves and events in order: a Primitive(I32) output behind the pair
    // is wire 2, and a structured event output is one wire, checked as a tuple operand.
    expect_rows({
        {"a mismatching init reports its wire",
         [](TestFunction& t) {
             t.callee(callee_id, {}, {upair, ui32});
             const ExprId n = t.input(ui32);
             const ExprId x = t.input(uf32);
             bind_all(t, {upair, ui32},
                      call(t, callee_id, {}, segment(n, n, {std::nullopt, std::nullopt, x})));
             return statements();
         },
         Err(22).type(ui32).type(uf32).number(2)},
        {"a structured event init of another type",
         [](TestFunction& t) {
             const ValueType structured = event(tuple({leaf(atom(F32)), leaf(atom(I32))}));
             t.callee(callee_id, {}, {structured, ui32});
             const ExprId n = t.input(ui32);
             const ExprId other = t.input(event(tuple({leaf(atom(F32))})));
             // other, the second input declared, is a narrower event checked as a tuple operand,
             // so the Var mismatch 60 names it with 1.
             bind_all(t, {structured, ui32}, call(t, callee_id, {}, segment(n, n, {other, n})));
             return statements();
         },
         Err(60)
             .number(1)
             .type(event(tuple({leaf(atom(F32)), leaf(atom(I32))})))
             .type(event(tuple({leaf(atom(F32))})))},
    });
    expect_passes("a structured event init and an atom init", [](TestFunction& t) {
        const ValueType structured = event(tuple({leaf(atom(F32)), leaf(atom(I32))}));
        t.callee(callee_id, {}, {structured, ui32});
        const ExprId n = t.input(ui32);
        // An EmptyEvent of the exact structured type is an accepted init for that wire; n fills
        // the I32 wire.
        const ExprId none = t.push(expr::EmptyEvent{structured});
        bind_all(t, {structured, ui32}, call(t, callee_id, {}, segment(n, n, {none, n})));
        return statements();
    });
}

Operator merge(Timing timing, std::uint16_t lanes) {
    // A Merge of F32 elements with the given timing and lane count.
    return op::Merge{{.lanes = lanes, .timing = timing, .element_type = F32}};
}
// A Channel of F32 elements with uniform timing; lanes may be absent.
Operator channel(std::uint64_t index, std::optional<std::uint16_t> lanes) {
    return op::Channel{
        {.index = index, .lanes = lanes, .timing = Timing::Uniform, .element_type = F32}};
}

// `Merge` of events and `Channel` past its lanes are refused before their argument count.
TEST(Typecheck, RefusedLaneRoutingForms) {
    // Each form is refused with code 86 before its empty argument list is counted; the number
    // carried differs between Merge and Channel.
    expect_rows({
        {"a Merge of events",
         [](TestFunction& t) {
             return yields(event(atom(F32, 2)), apply(t, merge(Timing::Event, 2), {}));
         },
         Err(86).number(1)},
        {"a Channel at its lane count",
         [](TestFunction& t) { return yields(uf32, apply(t, channel(2, 2), {})); },
         Err(86).number(3)},
        {"a Channel without lanes at index 1",
         [](TestFunction& t) { return yields(uf32, apply(t, channel(1, std::nullopt), {})); },
         Err(86).number(3)},
    });
    // Two single-lane streams merge into one two-lane stream.
    expect_passes("a Merge of streams", [](TestFunction& t) {
        const ExprId s = t.input(sf32);
        return yields(stream(atom(F32, 2)), apply(t, merge(Timing::Stream, 2), {s, s}));
    });
    expect_passes("a Channel below its lane count", [](TestFunction& t) {
        // Index 1 is below the 2 lanes of the input, so the Channel passes.
        return yields(uf32, apply(t, channel(1, 2), {t.input(uniform(atom(F32, 2)))}));
    });
    expect_passes("a Channel without lanes at index 0", [](TestFunction& t) {
        // With no lane count, index 0 of a Primitive F32 input passes, while index 1 is refused
        // above.
        return yields(uf32, apply(t, channel(0, std::nullopt), {t.input(uf32)}));
    });
}

TEST(Typecheck, OperatorsOfSeveralOutputs) {
    // Splits a two-lane I32 stream into two single-lane I32 streams.
    const Operator split = op::Split{{.lanes = 2, .timing = Timing::Stream, .element_type = I32}};
    expect_passes("a Split into two streams", [&](TestFunction& t) {
        bind_all(t, {si32, si32}, apply(t, split, {t.input(stream(atom(I32, 2)))}));
        return statements();
    });
    expect_rows({
        {"a Split bound to one value",
         [&](TestFunction& t) {
             // The Split has two outputs, so a single yielded value fails with code 14 (1 wanted,
             // 2 given).
             return yields(si32, apply(t, split, {t.input(stream(atom(I32, 2)))}));
         },
         Err(14).number(1).number(2)},
        {"a Split whose second output is expected as another type",
         [&](TestFunction& t) {
             // The second output, index 1, is a stream where ui32 is expected, giving code 15.
             bind_all(t, {si32, ui32}, apply(t, split, {t.input(stream(atom(I32, 2)))}));
             return statements();
         },
         Err(15).number(1).type(ui32).type(si32)},
    });
}

// Structured-event ports take tuple operands: a `Var`, an `EmptyEvent` or a `Project`.
TEST(Typecheck, StructuredEventPorts) {
    // A structured event of an I32 field and an F32 field.
    const ValueType notes = event(tuple({leaf(atom(I32)), leaf(atom(F32))}));
    // Two inputs of that structured event type, with one output of the same type.
    const Operator merge_events = op::EventMerge{
        {.event_type = PortType::structured({atom(I32), atom(F32)}), .input_count = 2}};
    expect_passes("an EventMerge of structured events", [&](TestFunction& t) {
        const ExprId a = t.input(notes);
        // A Var and an EmptyEvent of the exact type are both valid tuple operands.
        return yields(notes, apply(t, merge_events, {a, t.push(expr::EmptyEvent{notes})}));
    });
    expect_rows({
        {"an EventMerge argument that is a full expression",
         [&](TestFunction& t) {
             const ExprId a = t.input(notes);
             const ExprId inner = apply(t, merge_events, {a, a});
             // The nested Apply, expression 1, is a full expression at a structured-event port, so
             // code 4 refuses it.
             return yields(notes, apply(t, merge_events, {a, inner}));
         },
         Err(4).number(1)},
        {"an EventMerge argument of another event type",
         [&](TestFunction& t) {
             const ExprId a = t.input(notes);
             const ExprId other = t.input(event(tuple({leaf(atom(I32))})));
             // other, the second input declared, is an event of one field; the Var mismatch 60
             // names it with 1.
             return yields(notes, apply(t, merge_events, {a, other}));
         },
         Err(60).number(1).type(notes).type(event(tuple({leaf(atom(I32))})))},
        {"an EventMerge expected as another event type",
         [&](TestFunction& t) {
             const ExprId a = t.input(notes);
             // The operator yields notes, so an atom I32 event expectation fails at output 0 with
             // code 15.
             return yields(event(I32), apply(t, merge_events, {a, a}));
         },
         Err(15).number(0).type(event(I32)).type(notes)},
    });
}

// Lists whose length the document decides are walked in loops, not by recursion.
TEST(Typecheck, LongListsAreWalkedInLoops) {
    // Large enough that the Let chain and the argument list are each 100,000 deep.
    constexpr std::size_t count = 100'000;
    TestFunction t;
    ExprId last = t.input(uf32);
    // Each Let binds the previous variable's expression, so every value depends on the one before.
    for (std::size_t i = 0; i < count; ++i) last = t.let(uf32, last);
    std::vector<ExprId> args(count, last);
    // add(count) has 100,000 F32 ports, so the argument count matches and the check must pass.
    const ExprId sum = apply(t, add(count), std::move(args));
    const TypecheckStatus checked = t.check({uf32}, {sum});
    EXPECT_TRUE(checked) << support::debug_text(checked.error());
}

}  // namespace
}  // namespace tindra
