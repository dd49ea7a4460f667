// The ordering and equality comparisons: relations at the edges of every number type, scalar and
// slice operands, frame ranges, port types and folds.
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
using testing::inf;
using testing::nan;

// The output port passed here is only a request for lanes and timing: as
// PortTypesSwapTheElementTypeForBool checks, the operator reports a Bool output port with the same
// lanes and timing.
Operator comparison(O which, std::vector<AtomPortType> inputs, AtomPortType output) {
    return element_wise_of(which, std::move(inputs), output);
}

// The six comparison operators, so that the loops below run each check once per relation.
constexpr O comparisons[] = {O::GreaterThan, O::GreaterOrEqual, O::LessThan,
                             O::LessOrEqual, O::Equal,          O::NotEqual};

// `which` over one-lane Uniform scalars x and y of one type: the kernel's and the fold's answer,
// which must agree.
bool relation(O which, const ElementVec& x, const ElementVec& y) {
    const PT type = x.element_type();
    // Both inputs and the output are one-lane Uniform ports of x's type, so the kernel writes a
    // single bool.
    const Operator op =
        comparison(which, {uniform_port(type), uniform_port(type)}, uniform_port(type));
    const DenseData a = DenseData::uniform(element_vec_clone(x));
    const DenseData b = DenseData::uniform(element_vec_clone(y));
    // One frame. `values<bool>` gives the output bytes, and a byte of 1 is read as true.
    const std::vector<std::uint8_t> kernel = run_operator(op, {a.in(), b.in()}, 1).values<bool>();
    // The fold over the same two constants must succeed for every row, and its single bool must
    // match the kernel's byte, so each row tests both paths.
    const FoldResult fold =
        operator_try_fold(op, vec_list(element_vec_clone(x), element_vec_clone(y)));
    EXPECT_TRUE(fold.has_value());
    EXPECT_TRUE(same_bits(fold->front(), ElementVec::from_values<bool>({kernel.at(0) == 1})));
    return kernel.at(0) == 1;
}

TEST(Comparisons, RelationsAtTheEdgesOfEveryNumberType) {
    struct Row {
        O which;
        ElementVec x;
        ElementVec y;
        bool expected;
    };
    std::vector<Row> rows;
    // Moves each operand into the table so that the loop below can pass them to `relation` by
    // reference.
    auto row = [&](O which, ElementVec x, ElementVec y, bool expected) {
        rows.push_back({which, std::move(x), std::move(y), expected});
    };
    // Any ordering relation with a NaN is false: GreaterOrEqual is not the negation of LessThan.
    row(O::GreaterThan, f32s({nan}), f32s({1}), false);
    row(O::LessThan, f32s({nan}), f32s({1}), false);
    row(O::GreaterOrEqual, f32s({nan}), f32s({nan}), false);
    row(O::GreaterOrEqual, f32s({nan}), f32s({1}), false);
    row(O::LessOrEqual, f32s({1}), f32s({nan}), false);
    // −0.0 and +0.0 compare equal, so the non-strict relations hold in both directions and the
    // strict ones fail.
    row(O::GreaterOrEqual, f32s({-0.0f}), f32s({0.0f}), true);
    row(O::LessOrEqual, f32s({0.0f}), f32s({-0.0f}), true);
    row(O::LessThan, f32s({-0.0f}), f32s({0.0f}), false);
    row(O::GreaterThan, f32s({0.0f}), f32s({-0.0f}), false);
    // −infinity lies below even a finite f32 near the bottom of the range, and +infinity above a
    // finite f64 near the top.
    row(O::LessThan, f32s({-inf}), f32s({-3.4e38f}), true);
    row(O::GreaterThan, f64s({double(inf)}), f64s({1.7e308}), true);
    // The full span of i32, from lowest to highest, still orders correctly.
    row(O::LessThan, i32s({std::numeric_limits<std::int32_t>::min()}),
        i32s({std::numeric_limits<std::int32_t>::max()}), true);
    row(O::GreaterThan, i64s({0}), i64s({-1}), true);
    // 2^40 against 2^40 − 1 differ only above bit 31, so the answer depends on comparing all 64
    // bits.
    row(O::LessOrEqual, i64s({std::int64_t{1} << 40}), i64s({(std::int64_t{1} << 40) - 1}), false);
    // IEEE equality: a NaN equals nothing, −0.0 equals +0.0; the integers on all their bits.
    row(O::Equal, f32s({nan}), f32s({nan}), false);
    row(O::NotEqual, f32s({nan}), f32s({nan}), true);
    row(O::Equal, f64s({-0.0}), f64s({0.0}), true);
    row(O::NotEqual, f64s({-0.0}), f64s({0.0}), false);
    row(O::Equal, i32s({std::numeric_limits<std::int32_t>::min()}),
        i32s({std::numeric_limits<std::int32_t>::min()}), true);
    // −1 and 4294967295 share their low 32 bits, so only the upper half of the i64 tells them
    // apart.
    row(O::NotEqual, i64s({-1}), i64s({4294967295}), true);
    // The two traces name the relation and both operands, so a failing row can be told apart from
    // the others.
    for (const Row& r : rows) {
        SCOPED_TRACE(operator_name(r.which));
        SCOPED_TRACE(support::debug_text(r.x) + " against " + support::debug_text(r.y));
        EXPECT_EQ(relation(r.which, r.x, r.y), r.expected);
    }
}

// Scalar 3 against the stream 1, 5, 3 over three frames gives 3>1, 3>5, 3>3 = true, false, false.
TEST(Comparisons, ScalarAndSliceOperandsInEitherPlace) {
    const DenseData three = DenseData::uniform(f32s({3}));
    const DenseData block = DenseData::stream(f32s({1, 5, 3}), 1);
    const Operator greater = comparison(
        O::GreaterThan, {uniform_port(PT::F32), stream_port(PT::F32)}, stream_port(PT::F32));
    EXPECT_TRUE(same_bits(run_operator(greater, {three.in(), block.in()}, 3).values<bool>(),
                          bool_bytes({true, false, false})));
    const Operator swapped = comparison(
        O::GreaterThan, {stream_port(PT::F32), uniform_port(PT::F32)}, stream_port(PT::F32));
    // Swapped operands give 1>3, 5>3, 3>3 = false, true, false, so operand position is kept.
    EXPECT_TRUE(same_bits(run_operator(swapped, {block.in(), three.in()}, 3).values<bool>(),
                          bool_bytes({false, true, false})));
    const DenseData other = DenseData::stream(f32s({0, 5, 4}), 1);
    const Operator both = comparison(O::LessOrEqual, {stream_port(PT::F32), stream_port(PT::F32)},
                                     stream_port(PT::F32));
    // Element by element, 1<=0, 5<=5, 3<=4 = false, true, true.
    EXPECT_TRUE(same_bits(run_operator(both, {block.in(), other.in()}, 3).values<bool>(),
                          bool_bytes({false, true, true})));
}

TEST(Comparisons, TwoScalarsFillTheWholeOutput) {
    // Both scalars, a two-lane Uniform output.
    const DenseData one = DenseData::uniform(i32s({1}));
    const DenseData two = DenseData::uniform(i32s({2}));
    const Operator less = comparison(O::LessThan, {uniform_port(PT::I32), uniform_port(PT::I32)},
                                     uniform_port(PT::I32, 2));
    // 1 < 2 holds, and the one answer fills both lanes of the output.
    EXPECT_TRUE(same_bits(run_operator(less, {one.in(), two.in()}, 1).values<bool>(),
                          bool_bytes({true, true})));
    // One frame of one-channel Streams: both are scalars over a two-channel output.
    const DenseData a = DenseData::stream(f64s({2.5}), 1);
    const DenseData b = DenseData::stream(f64s({2.5}), 1);
    // With 2.5 against 2.5, only GreaterOrEqual, LessOrEqual and Equal hold; each answer is
    // repeated over both output channels.
    for (const O which : comparisons) {
        SCOPED_TRACE(operator_name(which));
        const Operator op = comparison(which, {stream_port(PT::F64), stream_port(PT::F64)},
                                       stream_port(PT::F64, 2));
        const bool holds =
            which == O::GreaterOrEqual || which == O::LessOrEqual || which == O::Equal;
        EXPECT_TRUE(same_bits(run_operator(op, {a.in(), b.in()}, 1).values<bool>(),
                              bool_bytes({holds, holds})));
    }
}

TEST(Comparisons, ZeroFrameBlocksWriteOnlyUniformOutputs) {
    const DenseData empty = DenseData::stream(f32s({}), 1);
    const DenseData two = DenseData::uniform(f32s({1, 2}));
    const DenseData one = DenseData::uniform(f32s({1}));
    for (const O which : comparisons) {
        SCOPED_TRACE(operator_name(which));
        const Operator streams =
            comparison(which, {stream_port(PT::F32), stream_port(PT::F32)}, stream_port(PT::F32));
        // With a frame count of 0 the Stream output has no elements at all.
        EXPECT_TRUE(run_operator(streams, {empty.in(), empty.in()}, 0).values<bool>().empty());
        const Operator uniforms = comparison(
            which, {uniform_port(PT::F32, 2), uniform_port(PT::F32)}, uniform_port(PT::F32, 2));
        // The Uniform output still has both of its lanes at frame count 0. The test only requires
        // each byte to be a valid bool (0 or 1), not a particular answer.
        const std::vector<std::uint8_t> out =
            run_operator(uniforms, {two.in(), one.in()}, 0).values<bool>();
        EXPECT_EQ(out.size(), 2u);
        for (const std::uint8_t byte : out) EXPECT_TRUE(byte == 0 || byte == 1);
    }
}

TEST(Comparisons, ShortSlicesLeaveTheRestOfTheOutputAsItWas) {
    const DenseData two = DenseData::uniform(i64s({1, 2}));
    const DenseData four = DenseData::uniform(i64s({1, 2, 3, 4}));
    const std::uint8_t s = sentinel<bool>();
    const Operator less =
        comparison(O::LessThan, {uniform_port(PT::I64, 2), uniform_port(PT::I64, 4)},
                   uniform_port(PT::I64, 4));
    // Lanes 0 and 1 give 1<1 and 2<2, both false. Lanes 2 and 3 lie past the two-lane input, so
    // they keep the sentinel byte the output held before the run.
    EXPECT_TRUE(
        same_bits(run_operator(less, {two.in(), four.in()}, 1).values<bool>(), {0, 0, s, s}));
    // The equality comparisons start from their initial value everywhere.
    const Operator equal = comparison(
        O::Equal, {uniform_port(PT::I64, 4), uniform_port(PT::I64, 2)}, uniform_port(PT::I64, 4));
    // Lanes 0 and 1 compare 1==1 and 2==2. Lanes 2 and 3 have no second value, so they keep
    // Equal's starting value of true.
    EXPECT_TRUE(same_bits(run_operator(equal, {four.in(), two.in()}, 1).values<bool>(),
                          bool_bytes({true, true, true, true})));
    const DenseData other = DenseData::uniform(i64s({1, 5}));
    const Operator not_equal =
        comparison(O::NotEqual, {uniform_port(PT::I64, 4), uniform_port(PT::I64, 2)},
                   uniform_port(PT::I64, 4));
    // Lane 0 gives 1!=1 = false and lane 1 gives 2!=5 = true. Lanes 2 and 3 keep NotEqual's
    // starting value of false.
    EXPECT_TRUE(same_bits(run_operator(not_equal, {four.in(), other.in()}, 1).values<bool>(),
                          bool_bytes({false, true, false, false})));
}

TEST(Comparisons, EqualityComparesEveryInputWithInputZeroOnly) {
    const DenseData x = DenseData::uniform(f64s({1.0, nan, -0.0}));
    const DenseData y = DenseData::uniform(f64s({1.0, nan, 0.0}));
    const std::vector<AtomPortType> pair = {uniform_port(PT::F64, 3), uniform_port(PT::F64, 3)};
    // IEEE equality lane by lane: 1.0 equals 1.0, NaN does not equal NaN, and −0.0 equals 0.0.
    EXPECT_TRUE(same_bits(
        run_operator(comparison(O::Equal, pair, uniform_port(PT::F64, 3)), {x.in(), y.in()}, 1)
            .values<bool>(),
        bool_bytes({true, false, true})));
    EXPECT_TRUE(same_bits(
        run_operator(comparison(O::NotEqual, pair, uniform_port(PT::F64, 3)), {x.in(), y.in()}, 1)
            .values<bool>(),
        bool_bytes({false, true, false})));

    const DenseData two = DenseData::uniform(i32s({2}));
    const DenseData first = DenseData::stream(i32s({2, 3, 2}), 1);
    const DenseData second = DenseData::stream(i32s({2, 2, 3}), 1);
    const std::vector<AtomPortType> three = {uniform_port(PT::I32), stream_port(PT::I32),
                                             stream_port(PT::I32)};
    // Every input is compared with input 0 (the scalar 2). Frame 0 is 2,2,2, so true. Frame 1 has
    // 3 in the first stream and frame 2 has 3 in the second, so both are false.
    EXPECT_TRUE(same_bits(run_operator(comparison(O::Equal, three, stream_port(PT::I32)),
                                       {two.in(), first.in(), second.in()}, 3)
                              .values<bool>(),
                          bool_bytes({true, false, false})));
    // NotEqual is true in any frame where some input differs from input 0, here frames 1 and 2.
    EXPECT_TRUE(same_bits(run_operator(comparison(O::NotEqual, three, stream_port(PT::I32)),
                                       {two.in(), first.in(), second.in()}, 3)
                              .values<bool>(),
                          bool_bytes({false, true, true})));

    // 5, 3, 3: inputs 1 and 2 agree, but neither equals input 0.
    const DenseData five = DenseData::uniform(i32s({5}));
    const DenseData three_a = DenseData::uniform(i32s({3}));
    const std::vector<AtomPortType> scalars(3, uniform_port(PT::I32));
    // Equal needs each input to match input 0, so the agreement of inputs 1 and 2 with each other
    // does not count.
    EXPECT_TRUE(same_bits(run_operator(comparison(O::Equal, scalars, uniform_port(PT::I32, 2)),
                                       {five.in(), three_a.in(), three_a.in()}, 1)
                              .values<bool>(),
                          bool_bytes({false, false})));
}

TEST(Comparisons, EqualityWithOneInputOrNone) {
    const DenseData value = DenseData::uniform(f32s({nan}));
    // With no input, or with one NaN input, there is nothing to compare against input 0. Equal
    // fills both lanes with true and NotEqual with false, even though NaN equals nothing.
    for (const bool with_input : {false, true}) {
        std::vector<AtomPortType> inputs;
        std::vector<DataRef> views;
        if (with_input) {
            inputs.push_back(uniform_port(PT::F32));
            views.push_back(value.in());
        }
        const Operator equal = comparison(O::Equal, inputs, uniform_port(PT::F32, 2));
        const Operator not_equal = comparison(O::NotEqual, inputs, uniform_port(PT::F32, 2));
        EXPECT_TRUE(
            same_bits(run_operator(equal, views, 1).values<bool>(), bool_bytes({true, true})));
        EXPECT_TRUE(same_bits(run_operator(not_equal, views, 1).values<bool>(),
                              bool_bytes({false, false})));
    }
}

TEST(Comparisons, PortTypesSwapTheElementTypeForBool) {
    const std::vector<AtomPortType> three = {uniform_port(PT::F32), uniform_port(PT::F32),
                                             stream_port(PT::F32, 2)};
    struct Row {
        AtomPortType output;
        AtomType expected;
    };
    // The element type always becomes Bool while lanes and timing stay. A one-lane Uniform F64
    // becomes a Bool primitive. The one-lane port made with `atom_port_type(..., true)` stays a
    // one-lane Bool vector. Three Stream I32 lanes become three Bool lanes.
    const Row rows[] = {
        {uniform_port(PT::F64), AtomType::primitive(PT::Bool)},
        {atom_port_type(PT::F32, 1, Timing::Stream, true), AtomType::vector(PT::Bool, 1)},
        {stream_port(PT::I32, 3), AtomType::vector(PT::Bool, 3)},
    };
    for (const O which : comparisons) {
        const std::string name(operator_name(which));
        SCOPED_TRACE(name);
        for (const Row& row : rows) {
            const Operator op = comparison(which, three, row.output);
            EXPECT_EQ(operator_output_port(op, 0), PortType::atom(row.expected, row.output.timing));
        }
        const Operator op = comparison(which, three, uniform_port(PT::F32));
        // No arity check of their own: the stored inputs answer, without facts.
        const InputPortType third = operator_input_port(op, 2);
        EXPECT_EQ(third.port, PortType::atom(AtomType::vector(PT::F32, 2), Timing::Stream));
        EXPECT_FALSE(third.identity_element.has_value());
        EXPECT_FALSE(third.absorbing_element.has_value());
        // Indices past the three stored inputs and the single output stop with fatal messages that
        // name the operator.
        EXPECT_FATAL(operator_input_port(op, 3), name + " has no input at index 3");
        EXPECT_FATAL(operator_output_port(op, 1), name + " has no output at index 1");
        EXPECT_EQ(operator_input_count(op), 3u);
    }
}

TEST(Comparisons, FoldsOfOrderingAndEquality) {
    const std::vector<AtomPortType> pair = {uniform_port(PT::I32), uniform_port(PT::I32, 4)};
    const Operator greater_or_equal = comparison(O::GreaterOrEqual, pair, uniform_port(PT::I32, 4));
    // 2 against 1, 2, 3, 4 gives 2>=1, 2>=2, 2>=3, 2>=4 = true, true, false, false.
    const FoldResult folded =
        operator_try_fold(greater_or_equal, vec_list(i32s({2}), i32s({1, 2, 3, 4})));
    ASSERT_TRUE(folded.has_value());
    EXPECT_TRUE(same_bits(folded->front(), bools({true, true, false, false})));
    // No fold here: a two-value first operand for a one-lane port, three operands for two inputs,
    // or a single operand.
    EXPECT_FALSE(operator_try_fold(greater_or_equal, vec_list(i32s({2, 1}), i32s({1, 2, 3, 4}))));
    EXPECT_FALSE(
        operator_try_fold(greater_or_equal, vec_list(i32s({2}), i32s({1, 2, 3, 4}), i32s({1}))));
    EXPECT_FALSE(operator_try_fold(greater_or_equal, vec_list(i32s({2}))));
    const Operator less = comparison(O::LessThan, {uniform_port(PT::F32), uniform_port(PT::F32)},
                                     uniform_port(PT::F32));
    // No fold for mixed element types (f32 against f64) or for ordering bools.
    EXPECT_FALSE(operator_try_fold(less, vec_list(f32s({1}), f64s({2}))));
    const Operator bools_compared = comparison(
        O::LessThan, {uniform_port(PT::Bool), uniform_port(PT::Bool)}, uniform_port(PT::Bool));
    EXPECT_FALSE(operator_try_fold(bools_compared, vec_list(bools({true}), bools({false}))));

    const std::vector<AtomPortType> three(3, uniform_port(PT::I32, 3));
    const Operator equal = comparison(O::Equal, three, uniform_port(PT::I32, 3));
    // The scalar operands 4 are spread over all three lanes and match 4, 4, 4 everywhere.
    const FoldResult all_equal =
        operator_try_fold(equal, vec_list(i32s({4}), i32s({4, 4, 4}), i32s({4})));
    ASSERT_TRUE(all_equal.has_value());
    EXPECT_TRUE(same_bits(all_equal->front(), bools({true, true, true})));
    const Operator not_equal = comparison(O::NotEqual, three, uniform_port(PT::I32, 3));
    // NotEqual folds from only two of its three operands: 5 differs from input 0's 4, and the
    // result is true in every lane.
    const FoldResult differ = operator_try_fold(not_equal, vec_list(i32s({4}), i32s({5})));
    ASSERT_TRUE(differ.has_value());
    EXPECT_TRUE(same_bits(differ->front(), bools({true, true, true})));
    // A two-value operand does not fit the three-lane ports, so no fold.
    EXPECT_FALSE(operator_try_fold(equal, vec_list(i32s({4}), i32s({4, 4}))));
    // An empty operand list folds to true in all three lanes, matching the run with no inputs
    // above.
    const FoldResult none = operator_try_fold(equal, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(same_bits(none->front(), bools({true, true, true})));
}

}  // namespace
}  // namespace tindra
