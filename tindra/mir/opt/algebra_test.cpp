// Identity and absorbing elements: the folding table of matches, survivors and permissions, the
// survivor's carriage to the output wire, and the applications the gate keeps out.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/testing/pass_check.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace testing;
using P = PrimitiveType;

// The rows show the second flag alone lets the F32 Add identity 0.0 match and the first alone does
// not, so these four cover every permission pair.
constexpr AlgebraOptions strict{false, false};
constexpr AlgebraOptions signed_zero{false, true};
constexpr AlgebraOptions nan_only{true, false};
constexpr AlgebraOptions both{true, true};

// Selects whether run_row calls identity_run or absorber_run.
enum class Pass { Identity, Absorber };

// An application with arguments among the values x, y (parameters of the argument wires) and
// literals, into a result of the output wire; `x` stands for value 0 and `y` for value 1.
struct AlgebraRow {
    std::string name;
    Pass pass;
    // Plain function pointers: the table's captureless lambdas convert to them, and each run
    // builds a fresh operator and argument list.
    Operator (*op)();
    std::vector<MirOperand> (*args)();
    AlgebraOptions options;
    std::string after;  // the rewritten line, or "" when the instruction stays
};

// The ids hold only because run_row declares x then y as the first two parameters; the result then
// gets id 2, hence the "v2:" in every expected line.
MirOperand x() { return val(ValueId{0}); }
MirOperand y() { return val(ValueId{1}); }

template <typename T>
MirOperand scalar(T value) {
    // The template type fixes the literal's element type, so scalar<std::int64_t>(0) stays a
    // different element from an I32 zero.
    return lit(ElementVec::from_values<T>({value}));
}

// Builds one block that applies the row's operator to its arguments and returns the single result,
// runs the chosen pass with the row's options, stores the rewrite count in `count`, and returns
// the block's first instruction as text.
std::string run_row(const AlgebraRow& row, std::uint64_t& count) {
    const Operator op = row.op();
    MirFixture m;
    // Both parameters take input 0's port type even when input 1 differs; in the Stream-survivor
    // row x is therefore a Stream value.
    const PortType in0 = operator_input_port(op, 0).port;
    m.param(in0, "x");
    m.param(in0, "y");
    const PortType out = operator_output_port(op, 0);
    m.results({out});
    const ValueId r = m.value(out);
    m.define(m.block(), {}, insts(apply(op, row.args(), {r})), ret_of(val(r)));
    const auto run = [&](MirFunction& f) {
        return row.pass == Pass::Identity ? identity_run(f, row.options)
                                          : absorber_run(f, row.options);
    };
    count = checked_run(run, m.function);
    const std::string text = blocks_text(m.function);
    // Skips to just past the first double-space indent and cuts at the next newline, giving the
    // first instruction line.
    const std::size_t start = text.find("  ") + 2;
    return text.substr(start, text.find('\n', start) - start);
}

TEST(Algebra, FoldingTable) {
    // Each row names one case; an empty `after` means the pass must leave the application
    // untouched.
    const std::vector<AlgebraRow> rows{
        {"Add(x, 0) on I32", Pass::Identity, [] { return add_n(P::I32, 2); },
         [] { return ops(x(), scalar<std::int32_t>(0)); }, strict, "v2: uniform i32 = copy v0"},
        {"Add(x, 0.0) on F32 needs the signed-zero permission", Pass::Identity,
         [] { return add_n(P::F32, 2); }, [] { return ops(x(), scalar(0.0f)); }, strict, ""},
        {"Add(x, 0.0) on F32 with it", Pass::Identity, [] { return add_n(P::F32, 2); },
         [] { return ops(x(), scalar(0.0f)); }, signed_zero, "v2: uniform f32 = copy v0"},
        {"the NaN permission alone is not enough", Pass::Identity, [] { return add_n(P::F32, 2); },
         [] { return ops(x(), scalar(0.0f)); }, nan_only, ""},
        {"Add(x, -0.0) is not the identity 0.0", Pass::Identity, [] { return add_n(P::F32, 2); },
         [] { return ops(x(), scalar(-0.0f)); }, both, ""},
        {"Add(0, 0, x)", Pass::Identity, [] { return add_n(P::I32, 3); },
         [] { return ops(scalar<std::int32_t>(0), scalar<std::int32_t>(0), x()); }, strict,
         "v2: uniform i32 = copy v0"},
        {"Add(0, 0) has no survivor", Pass::Identity, [] { return add_n(P::I32, 2); },
         [] { return ops(scalar<std::int32_t>(0), scalar<std::int32_t>(0)); }, strict, ""},
        {"Add(x, y, 0) has two", Pass::Identity, [] { return add_n(P::I32, 3); },
         [] { return ops(x(), y(), scalar<std::int32_t>(0)); }, strict, ""},
        {"Add(x, [0, 0, 0, 0]) matches", Pass::Identity, [] { return add_n(P::I32, 2); },
         [] {
             // Four equal lanes splat to the single value 0, so they match the scalar identity.
             return ops(x(), lit(ElementVec::from_values<std::int32_t>({0, 0, 0, 0})));
         },
         strict, "v2: uniform i32 = copy v0"},
        {"Add(x, [0, 1]) does not", Pass::Identity, [] { return add_n(P::I32, 2); },
         [] {
             // Lanes differ, so the literal has no splat value and matches_element returns false.
             return ops(x(), lit(ElementVec::from_values<std::int32_t>({0, 1})));
         },
         strict, ""},
        {"a Stream literal matches like a Uniform one", Pass::Identity,
         [] { return add_n(P::I32, 2); }, [] { return ops(lit_i32(0, Timing::Stream), x()); },
         strict, "v2: uniform i32 = copy v0"},
        {"a literal of another element type does not match", Pass::Identity,
         [] { return add_n(P::I32, 2); }, [] { return ops(x(), scalar<std::int64_t>(0)); }, strict,
         ""},
        {"Mul(x, 1) on I64", Pass::Identity, [] { return mul_n(P::I64, 2); },
         [] { return ops(scalar<std::int64_t>(1), x()); }, strict, "v2: uniform i64 = copy v0"},
        {"Mul(x, 0) on I64 is absorbed", Pass::Absorber, [] { return mul_n(P::I64, 2); },
         [] { return ops(x(), scalar<std::int64_t>(0)); }, strict,
         "v2: uniform i64 = copy uniform i64[0]"},
        {"Mul(x, 0) on F64 needs both permissions", Pass::Absorber, [] { return mul_n(P::F64, 2); },
         [] { return ops(x(), scalar(0.0)); }, signed_zero, ""},
        {"and not only the NaN one", Pass::Absorber, [] { return mul_n(P::F64, 2); },
         [] { return ops(x(), scalar(0.0)); }, nan_only, ""},
        {"Mul(x, 0) on F64 with both", Pass::Absorber, [] { return mul_n(P::F64, 2); },
         [] { return ops(x(), scalar(0.0)); }, both, "v2: uniform f64 = copy uniform f64[0.0]"},
        {"Mul(x, -0.0) is not absorbed", Pass::Absorber, [] { return mul_n(P::F32, 2); },
         [] { return ops(x(), scalar(-0.0f)); }, both, ""},
        {"the absorbed literal takes the output's lanes and timing", Pass::Absorber,
         [] {
             // Three Stream lanes on the output: the absorbed 0 is broadcast to three lanes and
             // takes Stream timing from the output, not from the literal.
             return mul_of({uniform_port(P::I32, 3), uniform_port(P::I32)}, stream_port(P::I32, 3));
         },
         [] { return ops(x(), scalar<std::int32_t>(0)); }, strict,
         "v2: stream i32<3> = copy stream i32[0, 0, 0]"},
        {"a NaN identity never matches", Pass::Identity,
         [] {
             // Input 1's identity is the same float as the argument literal and carries no
             // sensitivity flags, so only the NaN refusal in matches_element can keep the row from
             // matching.
             return stand_in(
                 {OperatorIndex::Pan,
                  {InputPortType{PortType::atom(AtomType::primitive(P::F32), Timing::Uniform),
                                 std::nullopt, std::nullopt},
                   InputPortType{
                       PortType::atom(AtomType::primitive(P::F32), Timing::Uniform),
                       AlgebraicElement{ScalarValue::of(std::bit_cast<float>(0x7fc00000u)), false,
                                        false},
                       std::nullopt}},
                  {PortType::atom(AtomType::primitive(P::F32), Timing::Uniform)}});
         },
         [] { return ops(x(), scalar(std::bit_cast<float>(0x7fc00000u))); }, both, ""},
        {"a Uniform survivor under a Stream output", Pass::Identity,
         [] {
             // The survivor x is Uniform and the output Stream, so the expected rewrite converts
             // with to_stream instead of copying.
             return add_of({uniform_port(P::F32), uniform_port(P::F32)}, stream_port(P::F32));
         },
         [] { return ops(x(), scalar(0.0f)); }, both, "v2: stream f32 = to_stream v0"},
        {"a Uniform scalar under a four-lane output", Pass::Identity,
         [] {
             // A scalar survivor under a four-lane output is expected as a splat to four channels.
             return add_of({uniform_port(P::F32), uniform_port(P::F32, 4)},
                           uniform_port(P::F32, 4));
         },
         [] {
             return ops(x(), lit(ElementVec::from_values<float>({0, 0, 0, 0})));
         },
         both, "v2: uniform f32<4> = splat v0 channels 4"},
        {"a Stream survivor under a Uniform output stays", Pass::Identity,
         [] {
             // A Stream survivor under a Uniform output: the row expects the application to stay.
             return add_of({stream_port(P::F32), uniform_port(P::F32)}, uniform_port(P::F32));
         },
         [] { return ops(x(), scalar(0.0f)); }, both, ""},
        {"a scalar is not a one-lane vector", Pass::Identity,
         [] {
             // A one-lane vector output differs from the scalar survivor's type, so no rewrite is
             // expected.
             return add_of({uniform_port(P::F32), uniform_port(P::F32)},
                           AtomPortType{AtomType::vector(P::F32, 1), Timing::Uniform});
         },
         [] { return ops(x(), scalar(0.0f)); }, both, ""},
    };
    // SCOPED_TRACE labels any failure with the row's name.
    for (const AlgebraRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::uint64_t count = 0;
        const std::string line = run_row(row, count);
        // A kept instruction still prints as an application, so its line must contain "apply".
        if (row.after.empty()) {
            EXPECT_EQ(count, 0u);
            EXPECT_NE(line.find("apply"), std::string::npos) << line;
        } else {
            EXPECT_EQ(count, 1u);
            EXPECT_EQ(line, row.after);
        }
    }
}

// Two Uniform F32 inputs, each with the identity and the absorbing element 0.0 and no flags.
Operator zero_facts(OperatorIndex index, std::uint64_t outputs = 1) {
    // Every input gets 0.0 as both identity and absorbing element, so the arguments (x, 0.0) used
    // below satisfy either pass unless the gate refuses.
    const PortType f32 = PortType::atom(AtomType::primitive(P::F32), Timing::Uniform);
    const AlgebraicElement zero{ScalarValue::of(0.0f), false, false};
    const InputPortType input{f32, zero, zero};
    // One F32 output per requested count; the two-output row uses this to fail the single-output
    // rule.
    return stand_in({index, {input, input}, std::vector<PortType>(outputs, f32)});
}

// The gate: which applications neither pass touches, whatever their arguments.
TEST(Algebra, TheGateKeepsOutStatefulNonFoldableAndMultiResultApplications) {
    // Results is how many result values the application gets; identity and absorber are the
    // rewrite counts each pass must report.
    struct GateRow {
        std::string name;
        Operator op;
        std::uint64_t results;
        std::uint64_t identity;
        std::uint64_t absorber;
    };
    std::vector<GateRow> rows;
    rows.push_back(
        {"Pan, foldable and stateless, is simplified", zero_facts(OperatorIndex::Pan), 1, 1, 1});
    // Position, TimelineClock and Latch are turned away by the explicit stateful cases in
    // algebra_applies.
    rows.push_back({"Position is stateful", zero_facts(OperatorIndex::Position), 1, 0, 0});
    rows.push_back(
        {"TimelineClock is stateful", zero_facts(OperatorIndex::TimelineClock), 1, 0, 0});
    // Delay and RandomBool fail the foldability check first, before arity is considered.
    rows.push_back({"Delay is not foldable", zero_facts(OperatorIndex::Delay), 1, 0, 0});
    rows.push_back({"RandomBool is not foldable", op::RandomBool{}, 1, 0, 0});
    rows.push_back(
        {"Latch is stateful", op::Latch{LatchFields{std::nullopt, true, P::F32}}, 1, 0, 0});
    // The results count matches the two outputs, so only the one-output, one-result rule rejects
    // it.
    rows.push_back({"two outputs", zero_facts(OperatorIndex::Pan, 2), 2, 0, 0});
    for (const GateRow& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Pass pass : {Pass::Identity, Pass::Absorber}) {
            MirFixture m;
            const ValueId xv = m.param(uf32(), "x");
            m.results({uf32()});
            std::vector<ValueId> results;
            // One fresh value per result, so multi-result rows are well-formed and fail only on
            // the gate.
            for (std::uint64_t i = 0; i < row.results; ++i) results.push_back(m.value(uf32()));
            const ValueId first = results.front();
            m.define(m.block(), {}, insts(apply(row.op, ops(val(xv), lit_f32(0.0f)), results)),
                     ret_of(val(first)));
            // Both permissions are granted, so no sensitivity flag can explain a zero count; only
            // the gate can.
            const std::uint64_t count =
                pass == Pass::Identity
                    ? checked_run([](MirFunction& f) { return identity_run(f, both); }, m.function)
                    : checked_run([](MirFunction& f) { return absorber_run(f, both); }, m.function);
            EXPECT_EQ(count, pass == Pass::Identity ? row.identity : row.absorber);
        }
    }
}

// Input 0's absorbing element is an I32 zero while the output is F32: absorb stops at the first
// matching input and returns nothing rather than trying input 1.
TEST(Algebra, OnlyTheFirstAbsorbedInputCounts) {
    // Input 0 absorbs with an I32 element under an F32 output: the application stays, although
    // input 1 would absorb with a fitting element.
    const PortType f32 = PortType::atom(AtomType::primitive(P::F32), Timing::Uniform);
    const Operator op = stand_in(
        {OperatorIndex::Pan,
         {InputPortType{f32, std::nullopt,
                        AlgebraicElement{ScalarValue::of<std::int32_t>(0), false, false}},
          InputPortType{f32, std::nullopt, AlgebraicElement{ScalarValue::of(0.0f), false, false}}},
         {f32}});
    // With first_matches true, argument 0 is an I32 literal 0 that matches input 0, and the type
    // mismatch keeps the application (count 0); with false, argument 0 is x, so input 1's 0.0
    // matches and fits the F32 output (count 1).
    for (const bool first_matches : {true, false}) {
        SCOPED_TRACE(first_matches);
        MirFixture m;
        const ValueId xv = m.param(uf32(), "x");
        m.results({uf32()});
        const ValueId r = m.value(uf32());
        m.define(m.block(), {},
                 insts(apply(op, ops(first_matches ? lit_i32(0) : val(xv), lit_f32(0.0f)), {r})),
                 ret_of(val(r)));
        // The strict options suffice because neither element sets a sensitivity flag.
        EXPECT_EQ(absorber_run(m.function, strict), first_matches ? 0u : 1u);
    }
}

TEST(Algebra, AnEventOutputIsNeverAbsorbed) {
    const PortType f32 = PortType::atom(AtomType::primitive(P::F32), Timing::Uniform);
    const AlgebraicElement zero{ScalarValue::of(0.0f), false, false};
    // An Event atom output and a structured output are both refused by absorb before any literal
    // is built, so each run counts zero.
    for (const PortType& out : {PortType::atom(AtomType::primitive(P::F32), Timing::Event),
                                PortType::structured({AtomType::primitive(P::F32)})}) {
        MirFixture m;
        const ValueId xv = m.param(uf32(), "x");
        m.results({out});
        const ValueId r = m.value(out);
        m.define(
            m.block(), {},
            insts(apply(stand_in({OperatorIndex::Pan,
                                  {InputPortType{f32, zero, zero}, InputPortType{f32, zero, zero}},
                                  {out}}),
                        ops(val(xv), lit_f32(0.0f)), {r})),
            ret_of(val(r)));
        EXPECT_EQ(absorber_run(m.function, strict), 0u);
    }
}

}  // namespace
}  // namespace tindra
