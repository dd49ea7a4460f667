// Add, Mul, Min and Max: element steps and identities against expected bits (kernel and fold
// alike), the shapes the driver meets, the optimiser's facts and the folds' own conditions.
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_limits.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using O = OperatorIndex;
using PT = PrimitiveType;
using testing::i32_max;
using testing::i32_min;
using testing::i64_max;
using testing::i64_min;
using testing::inf;
using testing::nan_a;
using testing::nan_b;

// Compared only through `same_bits`, so the rows that use it check that these exact bits reach the
// output unchanged, through the kernel and the fold alike.
const double variadic_nan_d = std::bit_cast<double>(0x7ff8000000abcdefull);

// Takes the operator as a runtime `OperatorIndex`, so one table can cover all four folds;
// `element_wise<op::Add>` in the later tests fixes the operator at compile time.
Operator variadic(O which, std::vector<AtomPortType> inputs, AtomPortType output) {
    return element_wise_of(which, std::move(inputs), output);
}

// `which` over Uniform inputs of the given vectors, into a Uniform output of `lanes`.
Operator variadic_over(O which, const std::vector<ElementVec>& inputs, PT element,
                       std::uint16_t lanes) {
    // Each input port gets the lane count of its own vector, so a one-element vector becomes a
    // one-lane Uniform that fills every lane, while the output's lane count comes from the caller.
    std::vector<AtomPortType> ports;
    for (const ElementVec& input : inputs) {
        ports.push_back(uniform_port(element, static_cast<std::uint16_t>(input.length())));
    }
    return variadic(which, std::move(ports), uniform_port(element, lanes));
}

// One row drives both the kernel and the constant fold, and both must reproduce `expected` bit for
// bit.
struct VariadicRow {
    const char* name;
    O which;
    std::vector<ElementVec> inputs;  // Uniform, of 1 or L lanes
    ElementVec expected;             // L lanes
};

std::vector<VariadicRow> rows() {
    std::vector<VariadicRow> r;
    // Appends one row; the vectors are moved in, so each literal is built once.
    auto add = [&](const char* name, O which, std::vector<ElementVec> inputs, ElementVec expected) {
        r.push_back({name, which, std::move(inputs), std::move(expected)});
    };
    // No inputs: the identity in every lane (+0.0, never −0.0).
    add("Add I32 identity", O::Add, {}, i32s({0, 0}));
    // `same_bits` compares bits, so an identity of −0.0 would fail here even though it compares
    // equal to +0.0.
    add("Add F32 identity", O::Add, {}, f32s({0.0f, 0.0f}));
    add("Mul F64 identity", O::Mul, {}, f64s({1.0, 1.0}));
    add("Mul I64 identity", O::Mul, {}, i64s({1}));
    // Min starts from the largest value of the type, so any input compares at or below it.
    add("Min I32 identity", O::Min, {}, i32s({i32_max, i32_max}));
    add("Min I64 identity", O::Min, {}, i64s({i64_max}));
    add("Min F32 identity", O::Min, {}, f32s({inf, inf}));
    add("Max I32 identity", O::Max, {}, i32s({i32_min}));
    add("Max I64 identity", O::Max, {}, i64s({i64_min, i64_min}));
    // `inf` is made a double before it is negated, so the expected vector holds F64 values.
    add("Max F64 identity", O::Max, {}, f64s({-double(inf)}));
    // One input, copied bit for bit; a one-element input fills every lane.
    add("Add one NaN", O::Add, vec_list(f32s({nan_a, -0.0f})), f32s({nan_a, -0.0f}));
    // A one-element input broadcast over the three lanes of the output.
    add("Mul one NaN", O::Mul, vec_list(f64s({variadic_nan_d})),
        f64s({variadic_nan_d, variadic_nan_d, variadic_nan_d}));
    add("Min one NaN", O::Min, vec_list(f32s({nan_b})), f32s({nan_b}));
    add("Max one −0.0", O::Max, vec_list(f32s({-0.0f})), f32s({-0.0f, -0.0f}));
    // Not +0.0 + −0.0, which is +0.0: the first input seeds the accumulator, and the identity is
    // not added in.
    add("Add −0.0 alone", O::Add, vec_list(f32s({-0.0f})), f32s({-0.0f}));
    // Wrapping integers.
    add("Add I32 max + 1", O::Add, vec_list(i32s({i32_max}), i32s({1})), i32s({i32_min}));
    add("Add I64 max + 1", O::Add, vec_list(i64s({i64_max}), i64s({1})), i64s({i64_min}));
    // −2³¹ + −2³¹ = −2³², whose low 32 bits are all zero.
    add("Add I32 min + min", O::Add, vec_list(i32s({i32_min}), i32s({i32_min})), i32s({0}));
    // 65536² = 2³², which keeps no bits in 32.
    add("Mul I32 65536²", O::Mul, vec_list(i32s({65536}), i32s({65536})), i32s({0}));
    // −(−2³¹) = 2³¹ is one past i32_max and wraps back to i32_min.
    add("Mul I32 min × −1", O::Mul, vec_list(i32s({i32_min}), i32s({-1})), i32s({i32_min}));
    add("Mul I64 2³² × 2³²", O::Mul,
        vec_list(i64s({std::int64_t{1} << 32}), i64s({std::int64_t{1} << 32})), i64s({0}));
    // (2⁶³ − 1)² = 2¹²⁶ − 2⁶⁴ + 1, whose low 64 bits are 1.
    add("Mul I64 max × max", O::Mul, vec_list(i64s({i64_max}), i64s({i64_max})), i64s({1}));
    // Signed zeros.
    add("Add −0.0 + −0.0", O::Add, vec_list(f32s({-0.0f}), f32s({-0.0f})), f32s({-0.0f}));
    add("Add −0.0 + +0.0", O::Add, vec_list(f32s({-0.0f}), f32s({0.0f})), f32s({0.0f}));
    add("Add +0.0 + −0.0", O::Add, vec_list(f32s({0.0f}), f32s({-0.0f})), f32s({0.0f}));
    // IEEE sign rule: a negative times +0.0 is −0.0.
    add("Mul −5 × 0", O::Mul, vec_list(f32s({-5.0f}), f32s({0.0f})), f32s({-0.0f}));
    // Min and Max: NaN inputs skipped, a NaN accumulator replaced, ties take the later input.
    add("Max(NaN, 3)", O::Max, vec_list(f32s({nan_a}), f32s({3.0f})), f32s({3.0f}));
    // The later NaN input is skipped, so 3 stays.
    add("Max(3, NaN)", O::Max, vec_list(f32s({3.0f}), f32s({nan_a})), f32s({3.0f}));
    // Both NaN: the second is skipped, so the first NaN's bits (nan_a) come out.
    add("Max(NaN, NaN)", O::Max, vec_list(f32s({nan_a}), f32s({nan_b})), f32s({nan_a}));
    // −0.0 and +0.0 compare equal, so the tie goes to the later input; the next row reverses the
    // order and the sign.
    add("Max(−0.0, +0.0)", O::Max, vec_list(f32s({-0.0f}), f32s({0.0f})), f32s({0.0f}));
    add("Max(+0.0, −0.0)", O::Max, vec_list(f32s({0.0f}), f32s({-0.0f})), f32s({-0.0f}));
    add("Min(+0.0, −0.0)", O::Min, vec_list(f32s({0.0f}), f32s({-0.0f})), f32s({-0.0f}));
    add("Min(−0.0, +0.0)", O::Min, vec_list(f32s({-0.0f}), f32s({0.0f})), f32s({0.0f}));
    // Even a later value equal to Min's identity replaces a NaN accumulator.
    add("Min(NaN, +inf)", O::Min, vec_list(f32s({nan_a}), f32s({inf})), f32s({inf}));
    // The one-lane +inf fills both lanes: lane 0 replaces the NaN, lane 1 beats 5.
    add("Max(x, +inf)", O::Max, vec_list(f32s({nan_a, 5.0f}), f32s({inf})), f32s({inf, inf}));
    add("Max(NaN, −inf)", O::Max, vec_list(f32s({nan_a}), f32s({-inf})), f32s({-inf}));
    // Lane 0: 3, NaN skipped, then 1. Lane 1: NaN replaced by 2, then 1. The one-lane third input
    // reaches both lanes.
    add("Min of three", O::Min,
        vec_list(f64s({3.0, variadic_nan_d}), f64s({variadic_nan_d, 2.0}), f64s({1.0})),
        f64s({1.0, 1.0}));
    // 4294967295 fits in I64 and is positive; a signed comparison puts −1 below it.
    add("Min I64 signed", O::Min, vec_list(i64s({4294967295}), i64s({-1})), i64s({-1}));
    // Per lane: max(1, 2, 0) = 2, max(−7, 2, −8) = 2, max(3, 2, 4) = 4.
    add("Max I32 lanes", O::Max, vec_list(i32s({1, -7, 3}), i32s({2}), i32s({0, -8, 4})),
        i32s({2, 2, 4}));
    // Subnormals stay exact: no flush to zero.
    add("Mul F32 subnormal product", O::Mul, vec_list(f32s({0x1p-70f}), f32s({0x1p-70f})),
        f32s({0x1p-140f}));
    // 2⁻¹⁴⁰ + 2⁻¹⁴¹ = 3 × 2⁻¹⁴¹, still exact as a subnormal.
    add("Add F32 two subnormals", O::Add, vec_list(f32s({0x1p-140f}), f32s({0x1p-141f})),
        f32s({0x3p-141f}));
    // Folded from the first input to the last: (1 + 1e17) − 1e17 is 0, 1 + (1e17 − 1e17) is 1.
    add("Add F64 left to right", O::Add,
        vec_list(f64s({1e17, 1.0}), f64s({-1e17, 1e17}), f64s({1.0, -1e17})), f64s({1.0, 0.0}));
    return r;
}

// Each row runs through the kernel and through the fold, and the two must agree with the table.
TEST(VariadicFolds, KernelAndFoldGiveTheTableBits) {
    for (const VariadicRow& row : rows()) {
        SCOPED_TRACE(row.name);
        // Output element type and lane count come from the expected vector.
        const Operator op = variadic_over(row.which, row.inputs, row.expected.element_type(),
                                          static_cast<std::uint16_t>(row.expected.length()));
        std::vector<DenseData> inputs;
        std::vector<DataRef> views;
        for (const ElementVec& input : row.inputs) {
            inputs.push_back(DenseData::uniform(element_vec_clone(input)));
        }
        for (const DenseData& input : inputs) views.push_back(input.in());
        // A Uniform output is written whatever the frame count, as the zero-frame test below
        // shows.
        const DenseData out = run_operator(op, views, 4);
        EXPECT_TRUE(same_bits(out.backing(), row.expected)) << "kernel";
        // `operator_try_fold` takes its inputs by value, so the row's vectors are cloned.
        const FoldResult fold = operator_try_fold(op, clone_all(row.inputs));
        ASSERT_TRUE(fold.has_value());
        // One result, for the operator's one output.
        ASSERT_EQ(fold->size(), 1u);
        EXPECT_TRUE(same_bits(fold->front(), row.expected)) << "fold";
    }
}

// ---- shapes ---------------------------------------------------------------------------------

TEST(VariadicFolds, AOneLaneUniformStandsForEveryFrameAndChannelOfAStereoStream) {
    // Six values over 2 channels is 3 frames.
    const DenseData stream = DenseData::stream(f32s({1, 2, 3, 4, 5, 6}), 2);
    const DenseData offset = DenseData::uniform(f32s({10}));
    const Operator add = element_wise<op::Add>({stream_port(PT::F32, 2), uniform_port(PT::F32)},
                                               stream_port(PT::F32, 2));
    EXPECT_TRUE(same_bits(run_operator(add, {stream.in(), offset.in()}, 3).values<float>(),
                          {11, 12, 13, 14, 15, 16}));
    // As the first input the scalar fills, and the stream is folded in.
    const Operator mul = element_wise<op::Mul>({uniform_port(PT::F32), stream_port(PT::F32, 2)},
                                               stream_port(PT::F32, 2));
    // As the first input the one-lane Uniform seeds every element with 10, and each stream element
    // then multiplies it.
    EXPECT_TRUE(same_bits(run_operator(mul, {offset.in(), stream.in()}, 3).values<float>(),
                          {10, 20, 30, 40, 50, 60}));
}

TEST(VariadicFolds, OneFrameOneChannelStreamsAndFrameStrideZeroAreScalars) {
    const Operator add = element_wise<op::Add>({stream_port(PT::I32), stream_port(PT::I32)},
                                               stream_port(PT::I32, 2));
    // A one-channel stream over one frame, then frame stride 0 over three frames: one element
    // each, so each stands for every element of the output.
    const DenseData one_frame = DenseData::stream(i32s({5}), 1);
    // Frame stride 0 over three frames: one stored element read at every frame.
    const DenseData repeated = DenseData::strided(i32s({7}), StreamShape{0, 3, 0, 1});
    EXPECT_TRUE(same_bits(
        run_operator(add, {one_frame.in(), repeated.in()}, 1).values<std::int32_t>(), {12, 12}));
    const DenseData three_frames = DenseData::stream(i32s({1, 2, 3, 4, 5, 6}), 2);
    EXPECT_TRUE(
        same_bits(run_operator(add, {three_frames.in(), repeated.in()}, 3).values<std::int32_t>(),
                  {8, 9, 10, 11, 12, 13}));
}

// A later input shorter than the output touches only its leading elements: 1+10, 2+20, then 3 and
// 4 unchanged, and the empty input changes nothing.
TEST(VariadicFolds, AShorterLaterInputUpdatesOnlyItsLeadingElements) {
    const DenseData first = DenseData::uniform(f32s({1, 2, 3, 4}));
    const DenseData shorter = DenseData::uniform(f32s({10, 20}));
    const DenseData empty = DenseData::uniform(f32s({}));
    const Operator add = element_wise<op::Add>(
        {uniform_port(PT::F32, 4), uniform_port(PT::F32, 2), uniform_port(PT::F32, 0)},
        uniform_port(PT::F32, 4));
    EXPECT_TRUE(
        same_bits(run_operator(add, {first.in(), shorter.in(), empty.in()}, 2).values<float>(),
                  {11, 22, 3, 4}));
}

// The first input seeds the output, so it must hold one element or exactly the output's count; 2
// against 4 is fatal.
TEST(VariadicFolds, AFirstInputOfAnotherLengthStopsWithBothLengths) {
    const DenseData first = DenseData::uniform(f32s({1, 2}));
    const Operator add =
        element_wise<op::Add>({uniform_port(PT::F32, 2)}, uniform_port(PT::F32, 4));
    EXPECT_FATAL(run_operator(add, {first.in()}, 2),
                 "source slice length (2) does not match destination slice length (4)");
}

// With zero frames no element is written, yet the I32 second input still fails the F32 check.
TEST(VariadicFolds, AnEmptyStreamRangeWritesNothingButChecksEveryInput) {
    const DenseData first = DenseData::stream(f32s({}), 1);
    const DenseData mistyped = DenseData::uniform(i32s({1}));
    const Operator add =
        element_wise<op::Add>({stream_port(PT::F32), uniform_port(PT::I32)}, stream_port(PT::F32));
    EXPECT_FATAL(run_operator(add, {first.in(), mistyped.in()}, 0), "expected f32, got i32");
    // Uniform data has no frame axis: over zero frames a Uniform output is still written.
    const DenseData lanes = DenseData::uniform(f32s({1, 2}));
    const Operator uniform_add =
        element_wise<op::Add>({uniform_port(PT::F32, 2)}, uniform_port(PT::F32, 2));
    EXPECT_TRUE(same_bits(run_operator(uniform_add, {lanes.in()}, 0).values<float>(), {1, 2}));
    // With no inputs and zero frames, a Uniform Max output still receives its identity, i32_min.
    const Operator no_inputs = element_wise<op::Max>({}, uniform_port(PT::I32, 2));
    EXPECT_TRUE(
        same_bits(run_operator(no_inputs, {}, 0).values<std::int32_t>(), {i32_min, i32_min}));
}

// ---- facts ----------------------------------------------------------------------------------

struct FactRow {
    // `absorbing` is empty for Add, which has no absorbing element.
    O which;
    PT element;
    std::optional<AlgebraicElement> identity;
    std::optional<AlgebraicElement> absorbing;
};

// Both sensitivity flags default to false, so most rows spell out only the value.
template <Element T>
AlgebraicElement fact(T value, bool nan_sensitive = false, bool signed_zero_sensitive = false) {
    return {ScalarValue::of(value), nan_sensitive, signed_zero_sensitive};
}

TEST(VariadicFolds, InputsDeclareTheFactsOfTheirElementType) {
    const std::vector<FactRow> table = {
        {O::Add, PT::I32, fact(std::int32_t{0}), std::nullopt},
        {O::Add, PT::I64, fact(std::int64_t{0}), std::nullopt},
        {O::Add, PT::F32, fact(0.0f, false, true), std::nullopt},
        {O::Add, PT::F64, fact(0.0, false, true), std::nullopt},
        {O::Add, PT::Bool, fact(false), std::nullopt},
        {O::Add, PT::Unit, AlgebraicElement{ScalarValue::unit()}, std::nullopt},
        {O::Mul, PT::I32, fact(std::int32_t{1}), fact(std::int32_t{0})},
        {O::Mul, PT::I64, fact(std::int64_t{1}), fact(std::int64_t{0})},
        {O::Mul, PT::F32, fact(1.0f), fact(0.0f, true, true)},
        {O::Mul, PT::F64, fact(1.0), fact(0.0, true, true)},
        {O::Min, PT::I32, fact(i32_max), fact(i32_min)},
        {O::Min, PT::I64, fact(i64_max), fact(i64_min)},
        {O::Min, PT::F32, fact(inf, true), fact(-inf)},
        {O::Min, PT::F64, fact(double(inf), true), fact(-double(inf))},
        {O::Max, PT::I32, fact(i32_min), fact(i32_max)},
        {O::Max, PT::I64, fact(i64_min), fact(i64_max)},
        {O::Max, PT::F32, fact(-inf, true), fact(inf)},
        {O::Max, PT::F64, fact(-double(inf), true), fact(double(inf))},
    };
    for (const FactRow& row : table) {
        SCOPED_TRACE(operator_name(row.which));
        SCOPED_TRACE(debug_name(row.element));
        // A two-lane Stream second input checks that each input keeps its own timing and atom,
        // while the facts depend only on the element type.
        const AtomPortType second = stream_port(row.element, 2);
        const Operator op =
            variadic(row.which, {uniform_port(row.element), second}, stream_port(row.element, 2));
        for (std::uint64_t i = 0; i < 2; ++i) {
            const InputPortType port = operator_input_port(op, i);
            EXPECT_EQ(port.port,
                      PortType::atom(i == 0 ? AtomType::primitive(row.element) : second.atom,
                                     i == 0 ? Timing::Uniform : Timing::Stream));
            EXPECT_EQ(port.identity_element, row.identity);
            EXPECT_EQ(port.absorbing_element, row.absorbing);
        }
        // The output type is the stored output, echoed back.
        EXPECT_EQ(operator_output_port(op, 0), PortType::atom(second.atom, Timing::Stream));
    }
}

// Each fold names itself in the fatal message for an index past its ports.
TEST(VariadicFolds, PortQueriesStopPastThePortsAndOnTypesWithoutFacts) {
    for (const O which : {O::Add, O::Mul, O::Min, O::Max}) {
        const std::string name(operator_name(which));
        const Operator op = variadic(which, {uniform_port(PT::F32)}, uniform_port(PT::F32));
        EXPECT_FATAL(operator_input_port(op, 1), name + " has no input at index 1");
        EXPECT_FATAL(operator_output_port(op, 1), name + " has no output at index 1");
    }
    // Unit and Bool have no multiplicative identity and no ordering here, so Mul, Min and Max stop
    // at the first input query.
    for (const PT element : {PT::Unit, PT::Bool}) {
        const std::vector<AtomPortType> inputs = {uniform_port(element)};
        EXPECT_FATAL(operator_input_port(variadic(O::Mul, inputs, uniform_port(element)), 0),
                     "PrimitiveType has no multiplicative identity");
        EXPECT_FATAL(operator_input_port(variadic(O::Min, inputs, uniform_port(element)), 0),
                     "internal error: entered unreachable code: Min only supports I32/I64/F32/F64");
        EXPECT_FATAL(operator_input_port(variadic(O::Max, inputs, uniform_port(element)), 0),
                     "internal error: entered unreachable code: Max only supports I32/I64/F32/F64");
    }
}

// ---- folds ----------------------------------------------------------------------------------

TEST(VariadicFolds, FoldsTakeOneOrLElementsOfTheOutputType) {
    const Operator add = element_wise<op::Add>(
        {uniform_port(PT::I32, 4), uniform_port(PT::I32), uniform_port(PT::I32, 4)},
        uniform_port(PT::I32, 4));
    // Lane by lane: 1+10+100 = 111, 2+10+0 = 12, 3+10+0 = 13, 4+10+1 = 15.
    const FoldResult folded =
        operator_try_fold(add, vec_list(i32s({1, 2, 3, 4}), i32s({10}), i32s({100, 0, 0, 1})));
    ASSERT_TRUE(folded.has_value());
    EXPECT_TRUE(same_bits(folded->front(), i32s({111, 12, 13, 15})));
    // A first input of 2 elements against a 4-lane output makes the fold decline instead of
    // failing.
    EXPECT_FALSE(operator_try_fold(add, vec_list(i32s({1, 2}), i32s({1}), i32s({1}))));
    // A middle input of another element type, I64 or Unit, also declines.
    EXPECT_FALSE(operator_try_fold(add, vec_list(i32s({1}), i64s({1}), i32s({1}))));
    EXPECT_FALSE(operator_try_fold(add, vec_list(i32s({1}), ElementVec::unit(1), i32s({1}))));
    // No inputs: Min's identity, +inf, in each of the three lanes.
    const FoldResult none =
        operator_try_fold(element_wise<op::Min>({}, uniform_port(PT::F32, 3)), {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(same_bits(none->front(), f32s({inf, inf, inf})));
    // Bool and Unit outputs decline, whatever the arguments.
    const Operator add_bools =
        element_wise<op::Add>({uniform_port(PT::Bool)}, uniform_port(PT::Bool));
    // Add has Bool and Unit facts, yet its fold still declines these output types.
    EXPECT_FALSE(operator_try_fold(add_bools, vec_list(bools({true}))));
    EXPECT_FALSE(operator_try_fold(element_wise<op::Max>({}, uniform_port(PT::Unit)), {}));
}

}  // namespace
}  // namespace tindra
