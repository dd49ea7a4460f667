// The unary maps and the rounding and negation operators: every element function at its edges
// (kernel and fold agreeing bit for bit), the transcendental ones against the platform's libm at
// run time, the driver's shapes, frame ranges and events, the folds and the stops.
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_limits.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/io/testing/event_buffers.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using O = OperatorIndex;
using PT = PrimitiveType;
using testing::at_run_time;
using testing::i32_min;
using testing::i64_min;
using testing::inf;

// The double counterpart of the imported float inf, for F64 rows.
constexpr double inf_d = std::numeric_limits<double>::infinity();
// The two quiet NaNs differ only in the top bit and carry a nonzero payload, so the Abs and Negate
// rows can see the payload kept while only the sign changes.
const float nan_neg = std::bit_cast<float>(0xffc01234u);
const float nan_pos = std::bit_cast<float>(0x7fc01234u);
// The F64 pair is built the same way: the same payload, opposite sign bits.
const double nan_neg_d = std::bit_cast<double>(0xfff8000000abcdefULL);
const double nan_pos_d = std::bit_cast<double>(0x7ff8000000abcdefULL);

// All thirteen members, so the port and stop-text checks below cover each one.
constexpr O unary_members[] = {O::Abs,  O::Sqrt,  O::Exp,   O::Log,   O::Sin,   O::Cos,   O::Tan,
                               O::Ceil, O::Floor, O::Fract, O::Round, O::Trunc, O::Negate};

// `which` of the one element of `x` through the kernel (a one-lane Uniform) and through the fold,
// which must agree bit for bit; the kernel's result.
ElementVec map_one(O which, const ElementVec& x) {
    // The stored port takes x's element type, so the same helper serves F32, F64, I32 and I64 rows
    // alike.
    const Operator op = unary_of(which, uniform_port(x.element_type()));
    const DenseData in = DenseData::uniform(element_vec_clone(x));
    const DenseData out = run_operator(op, {in.in()}, 1);
    // same_bits compares bits, so a +0.0 against −0.0 or two NaNs with different payloads count as
    // a mismatch between fold and kernel.
    const FoldResult fold = operator_try_fold(op, vec_list(element_vec_clone(x)));
    // EXPECT rather than ASSERT: a declined fold records a failure, but the kernel result is still
    // returned and the caller's row is still checked.
    EXPECT_TRUE(fold.has_value() && fold->size() == 1);
    if (fold && fold->size() == 1) {
        EXPECT_TRUE(same_bits(fold->front(), out.backing()));
    }
    // A clone, because out is local and its backing goes away on return.
    return element_vec_clone(out.backing());
}

TEST(UnaryMaps, ElementFunctionsAtTheirEdges) {
    struct Row {
        O which;
        ElementVec x;
        ElementVec expected;
    };
    // Every expected value is exact. Round of the largest F32 below 0.5 must give 0.0, where
    // adding 0.5 and flooring would round the sum up to 1.0. Fract of −3.0 is −3.0 − (−3.0), which
    // is +0.0 under round-to-nearest, and 1e30f and −2⁵² are already integral, so they give +0.0
    // too.
    const Row rows[] = {
        // Abs: the float sign bit cleared, payloads kept; integers wrap.
        {O::Abs, f32s({-0.0f}), f32s({0.0f})},
        {O::Abs, f32s({-inf}), f32s({inf})},
        {O::Abs, f32s({-3.5f}), f32s({3.5f})},
        {O::Abs, f32s({nan_neg}), f32s({nan_pos})},
        {O::Abs, f64s({nan_neg_d}), f64s({nan_pos_d})},
        {O::Abs, f64s({-0.0}), f64s({0.0})},
        {O::Abs, i32s({i32_min}), i32s({i32_min})},
        {O::Abs, i32s({-5}), i32s({5})},
        {O::Abs, i64s({i64_min}), i64s({i64_min})},
        {O::Abs, i64s({i64_min + 1}), i64s({std::numeric_limits<std::int64_t>::max()})},
        // Negate: the float sign bit flipped, payloads kept; integers 0 − x, wrapping.
        {O::Negate, f32s({0.0f}), f32s({-0.0f})},
        {O::Negate, f32s({-0.0f}), f32s({0.0f})},
        {O::Negate, f32s({inf}), f32s({-inf})},
        {O::Negate, f32s({nan_pos}), f32s({nan_neg})},
        {O::Negate, f64s({nan_neg_d}), f64s({nan_pos_d})},
        {O::Negate, i32s({i32_min}), i32s({i32_min})},
        {O::Negate, i32s({5}), i32s({-5})},
        {O::Negate, i64s({i64_min}), i64s({i64_min})},
        // Sqrt, Log and Exp where no last bit of the library matters.
        {O::Sqrt, f32s({-0.0f}), f32s({-0.0f})},
        {O::Sqrt, f32s({inf}), f32s({inf})},
        {O::Sqrt, f64s({4.0}), f64s({2.0})},
        {O::Log, f32s({0.0f}), f32s({-inf})},
        {O::Log, f64s({-0.0}), f64s({-inf_d})},
        {O::Exp, f64s({1000.0}), f64s({inf_d})},
        {O::Exp, f32s({-inf}), f32s({0.0f})},
        // Rounding: exact, zero results keep the sign of x, ties away from zero.
        {O::Round, f32s({2.5f}), f32s({3.0f})},
        {O::Round, f32s({-2.5f}), f32s({-3.0f})},
        {O::Round, f32s({0.5f}), f32s({1.0f})},
        {O::Round, f32s({-0.5f}), f32s({-1.0f})},
        {O::Round, f32s({0x1.fffffep-2f}), f32s({0.0f})},
        {O::Round, f64s({0x1.fffffffffffffp-2}), f64s({0.0})},
        {O::Round, f32s({-0.4f}), f32s({-0.0f})},
        {O::Round, f64s({-inf_d}), f64s({-inf_d})},
        {O::Ceil, f32s({-0.5f}), f32s({-0.0f})},
        {O::Ceil, f32s({2.0f}), f32s({2.0f})},
        {O::Ceil, f64s({1.25}), f64s({2.0})},
        {O::Ceil, f32s({inf}), f32s({inf})},
        {O::Floor, f32s({-0.5f}), f32s({-1.0f})},
        {O::Floor, f32s({-0.0f}), f32s({-0.0f})},
        {O::Floor, f64s({0.3}), f64s({0.0})},
        {O::Floor, f32s({-inf}), f32s({-inf})},
        {O::Trunc, f32s({-1.7f}), f32s({-1.0f})},
        {O::Trunc, f32s({-0.3f}), f32s({-0.0f})},
        {O::Trunc, f64s({-0.7}), f64s({-0.0})},
        {O::Trunc, f64s({inf_d}), f64s({inf_d})},
        // Fract: x − trunc(x), +0.0 for every integral x.
        {O::Fract, f32s({-1.25f}), f32s({-0.25f})},
        {O::Fract, f32s({2.75f}), f32s({0.75f})},
        {O::Fract, f32s({-3.0f}), f32s({0.0f})},
        {O::Fract, f32s({-0.0f}), f32s({0.0f})},
        {O::Fract, f32s({1e30f}), f32s({0.0f})},
        {O::Fract, f64s({-0x1p52}), f64s({0.0})},
        {O::Fract, f64s({-1.25}), f64s({-0.25})},
    };
    // The trace names only the member, so two failing rows of one member look alike in the log.
    for (const Row& row : rows) {
        SCOPED_TRACE(operator_name(row.which));
        EXPECT_TRUE(same_bits(map_one(row.which, row.x), row.expected));
    }
}

// Only NaN-ness is checked: the sign and payload of a NaN that the library makes are not pinned
// here, although map_one still makes the fold and the kernel agree bit for bit.
TEST(UnaryMaps, NaNResults) {
    struct Row {
        O which;
        ElementVec x;
    };
    const Row rows[] = {
        {O::Fract, f32s({inf})},     {O::Fract, f32s({-inf})},      {O::Fract, f64s({-inf_d})},
        {O::Fract, f32s({nan_pos})}, {O::Ceil, f32s({nan_pos})},    {O::Floor, f64s({nan_neg_d})},
        {O::Round, f32s({nan_neg})}, {O::Trunc, f64s({nan_pos_d})}, {O::Sqrt, f32s({-1.0f})},
        {O::Log, f64s({-1.0})},      {O::Sin, f32s({inf})},         {O::Cos, f64s({-inf_d})},
        {O::Tan, f32s({nan_pos})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(operator_name(row.which));
        const ElementVec y = map_one(row.which, row.x);
        // Every row is F32 or F64, so the element type of the result picks the value type to read.
        if (y.element_type() == PT::F32) {
            EXPECT_TRUE(std::isnan(y.values<float>()[0]));
        } else {
            EXPECT_TRUE(std::isnan(y.values<double>()[0]));
        }
    }
}

// What the library gives for `which` of x at run time, in x's own precision (the trigonometric
// members of x turns, multiplied by 2π rounded to that precision).
float library_f32(O which, float x) {
    const float v = at_run_time(x);
    switch (which) {
        case O::Sqrt: return sqrtf(v);
        case O::Exp: return expf(v);
        case O::Log: return logf(v);
        case O::Sin: return sinf(v * 0x1.921fb6p+2f);
        case O::Cos: return cosf(v * 0x1.921fb6p+2f);
        case O::Tan: return tanf(v * 0x1.921fb6p+2f);
        default: break;
    }
    // Only a member without a library function gets here; the failure is recorded and 0 keeps the
    // function returning.
    ADD_FAILURE() << "not a library member";
    return 0;
}

double library_f64(O which, double x) {
    const double v = at_run_time(x);
    switch (which) {
        case O::Sqrt: return sqrt(v);
        case O::Exp: return exp(v);
        case O::Log: return log(v);
        case O::Sin: return sin(v * 0x1.921fb54442d18p+2);
        case O::Cos: return cos(v * 0x1.921fb54442d18p+2);
        case O::Tan: return tan(v * 0x1.921fb54442d18p+2);
        default: break;
    }
    ADD_FAILURE() << "not a library member";
    return 0;
}

// The inputs cover the smallest subnormal, large magnitudes of both signs, infinities, a NaN and
// signed zeros; 88.5 and 709.5 lie just below the points where expf and exp overflow.
TEST(UnaryMaps, LibraryMembersGiveTheRunTimeLibmOfTheirPrecision) {
    const float f32_inputs[] = {0x1p-149f, 0x1.8p-127f, 1e30f, -1e30f, inf,   -inf,
                                nan_pos,   0.3f,        -2.5f, 0.0f,   -0.0f, 88.5f};
    const double f64_inputs[] = {0x1p-1074, 0x1.8p-1023, 1e300, -1e300, inf_d, -inf_d,
                                 nan_pos_d, 0.3,         -2.5,  0.0,    -0.0,  709.5};
    // Some results here are NaN (Sqrt and Log of negative inputs, Sin of infinity), and the bit
    // comparison makes the kernel return the library's exact NaN, not just any NaN.
    for (const O which : {O::Sqrt, O::Exp, O::Log, O::Sin, O::Cos, O::Tan}) {
        SCOPED_TRACE(operator_name(which));
        for (const float x : f32_inputs) {
            EXPECT_TRUE(same_bits(map_one(which, f32s({x})), f32s({library_f32(which, x)}))) << x;
        }
        for (const double x : f64_inputs) {
            EXPECT_TRUE(same_bits(map_one(which, f64s({x})), f64s({library_f64(which, x)}))) << x;
        }
    }
}

TEST(UnaryMaps, TurnsMeetTheLibraryAtItsOwnPrecision) {
    const float sin_quarter = map_one(O::Sin, f32s({0.25f})).values<float>()[0];
    const double sin_quarter_d = map_one(O::Sin, f64s({0.25})).values<double>()[0];
    // A quarter turn times the rounded 2π lands close enough to π/2 that sin rounds to exactly 1
    // in both precisions.
    EXPECT_EQ(sin_quarter, 1.0f);
    EXPECT_EQ(sin_quarter_d, 1.0);
    // Half a turn lands near π, where cos is flat enough to round to exactly −1.
    EXPECT_EQ(map_one(O::Cos, f32s({0.5f})).values<float>()[0], -1.0f);
    EXPECT_EQ(map_one(O::Cos, f64s({0.5})).values<double>()[0], -1.0);
    // 2π is rounded, so half a turn misses π.
    EXPECT_NE(map_one(O::Sin, f32s({0.5f})).values<float>()[0], 0.0f);
    EXPECT_NE(map_one(O::Sin, f64s({0.5})).values<double>()[0], 0.0);
    // The F32 product lies just past π/2, the F64 one just below it.
    const float tan_f32 = map_one(O::Tan, f32s({0.25f})).values<float>()[0];
    const double tan_f64 = map_one(O::Tan, f64s({0.25})).values<double>()[0];
    // So the F32 tangent is a huge negative value and the F64 one a huge positive one.
    EXPECT_LT(tan_f32, -1e6f);
    EXPECT_GT(tan_f64, 1e15);
    // Neither product is exactly a pole, so both results stay finite.
    EXPECT_TRUE(std::isfinite(tan_f32) && std::isfinite(tan_f64));
}

// ---- the driver ----------------------------------------------------------------------------

const Operator negate_f32 = unary_of(O::Negate, uniform_port(PT::F32));
// The value expected in every output slot the kernel must leave as it was.
const float untouched = sentinel<float>();

// One frame of Negate on a dense input: a one-value input fills every output lane, a longer input
// is cut to the output's lanes, a shorter one leaves the rest untouched, and an empty input writes
// nothing.
TEST(UnaryMap, DenseShapes) {
    struct Row {
        const char* name;
        ElementVec input;
        std::uint16_t output_lanes;
        std::vector<float> expected;
    };
    const Row rows[] = {
        {"one lane under four", f32s({2}), 4, {-2, -2, -2, -2}},
        {"four under two", f32s({1, 2, 3, 4}), 2, {-1, -2}},
        {"two under four", f32s({1, 2}), 4, {-1, -2, untouched, untouched}},
        {"an empty input", f32s({}), 2, {untouched, untouched}},
        {"nothing under nothing", f32s({7}), 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DenseData in = DenseData::uniform(element_vec_clone(row.input));
        DenseData out = DenseData::output(uniform_port(PT::F32, row.output_lanes), 1);
        KernelRunner runner;
        ASSERT_TRUE(runner.run(processor_of(negate_f32), {in.in()}, {out.out()}, 1));
        EXPECT_TRUE(same_bits(out.values<float>(), row.expected));
    }
}

// A one-frame, one-channel stream is read like a scalar and copied into all three output channels.
TEST(UnaryMap, AOneFrameMonoStreamIsAScalar) {
    const DenseData in = DenseData::stream(f32s({5}), 1);
    DenseData out = DenseData::output(stream_port(PT::F32, 3), 1);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor_of(negate_f32), {in.in()}, {out.out()}, 1));
    EXPECT_TRUE(same_bits(out.values<float>(), {-5, -5, -5}));
}

// With zero frames, uniform outputs are still written because they do not depend on frames, stream
// outputs are not touched, and events produce nothing and count no drops.
TEST(UnaryMap, AnEmptyRangeWritesUniformsOnly) {
    KernelRunner runner;
    const Processor negate = processor_of(negate_f32);

    const DenseData scalar = DenseData::uniform(f32s({3}));
    DenseData uniform_out = DenseData::output(uniform_port(PT::F32, 2), 1);
    ASSERT_TRUE(runner.run(negate, {scalar.in()}, {uniform_out.out()}, 0));
    EXPECT_TRUE(same_bits(uniform_out.values<float>(), {-3, -3}));

    const DenseData stream = DenseData::stream(f32s({1, 2}), 1);
    DenseData stream_out = DenseData::output(stream_port(PT::F32), 2);
    ASSERT_TRUE(runner.run(negate, {stream.in()}, {stream_out.out()}, 0));
    EXPECT_TRUE(same_bits(stream_out.values<float>(), {untouched, untouched}));

    EventData events(PT::F32, 4);
    events.push(0, ScalarValue::of(1.0f));
    const EventData events_out(PT::F32, 4);
    ASSERT_TRUE(runner.run(negate, {events.in()}, {events_out.out()}, 0));
    EXPECT_EQ(events_out.buffer().len(), 0u);
    EXPECT_EQ(events_out.buffer().dropped(), 0u);
}

// Streams interleave channels per frame: frame f, channel c is at index 2f + c, so frames 1 and 2
// are elements 2 to 5, values 3 to 6.
TEST(UnaryMap, FrameRangesNarrowStreams) {
    // Two channels over four frames; the view covers frames 1 and 2.
    const DenseData in = DenseData::stream(f32s({1, 2, 3, 4, 5, 6, 7, 8}), 2);
    DenseData out = DenseData::output(stream_port(PT::F32, 2), 4);
    const DataRef inputs[] = {in.in()};
    const DataMut outputs[] = {out.out()};
    // Both ranges are {1, 3}, half-open: frames 1 and 2 only.
    const IoView io{{inputs, {1, 3}}, {outputs, {1, 3}}};
    KernelRunner runner;
    // operator_process is called with the hand-built view so that the range can start at frame 1.
    ASSERT_TRUE(operator_process(processor_of(negate_f32), io, nullptr, runner.context()));
    const float u = untouched;
    // Only the four slots of frames 1 and 2 change; the slots of frames 0 and 3 keep the sentinel.
    EXPECT_TRUE(same_bits(out.values<float>(), {u, u, -3, -4, -5, -6, u, u}));
}

// ---- events ------------------------------------------------------------------------------

TEST(UnaryMap, EventsAreRebasedIntoTheOutputWindow) {
    // The event pushed at 3 in the input's window comes out at 43, 3 past the output window's 40.
    EventData in(PT::F32, 4);
    in.window(100, 50).push(3, ScalarValue::of(1.5f));
    EventData out(PT::F32, 4);
    out.window(40, 10);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor_of(negate_f32), {in.in()}, {out.out()}, 8));
    EXPECT_EQ(out.buffer().offsets(), std::vector<std::uint32_t>({43}));
    EXPECT_TRUE(same_bits(out.buffer().values<float>(), {-1.5f}));
}

// The output holds two events, so the third (offset 2) is dropped and counted, and the first two
// keep their order.
TEST(UnaryMap, EventsPastTheCapacityAreDroppedAndCounted) {
    EventData in(PT::F32, 4);
    in.push(0, ScalarValue::of(1.0f)).push(1, ScalarValue::of(2.0f)).push(2, ScalarValue::of(3.0f));
    const EventData out(PT::F32, 2);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor_of(negate_f32), {in.in()}, {out.out()}, 4));
    EXPECT_EQ(out.buffer().offsets(), std::vector<std::uint32_t>({0, 1}));
    EXPECT_TRUE(same_bits(out.buffer().values<float>(), {-1.0f, -2.0f}));
    EXPECT_EQ(out.buffer().dropped(), 1u);
}

// The event at 7 lies past the output window of length 5 and is left out without counting as a
// drop, unlike the capacity overflow above.
TEST(UnaryMap, EventsPastTheWindowAreSkippedUncounted) {
    EventData in(PT::F32, 4);
    in.push(2, ScalarValue::of(1.0f)).push(7, ScalarValue::of(2.0f));
    EventData out(PT::F32, 4);
    out.window(0, 5);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor_of(negate_f32), {in.in()}, {out.out()}, 8));
    EXPECT_EQ(out.buffer().offsets(), std::vector<std::uint32_t>({2}));
    EXPECT_EQ(out.buffer().dropped(), 0u);
}

// The range [2, 5) keeps the events at 2 and 4 and leaves out those at 1 and 5; the kept offsets
// stay 2 and 4 rather than moving to the start of the range.
TEST(UnaryMap, EventsNarrowToTheFrameRange) {
    EventData in(PT::F32, 4);
    in.push(1, ScalarValue::of(1.0f)).push(2, ScalarValue::of(2.0f));
    in.push(4, ScalarValue::of(4.0f)).push(5, ScalarValue::of(5.0f));
    const EventData out(PT::F32, 4);
    const DataRef inputs[] = {in.in()};
    const DataMut outputs[] = {out.out()};
    const IoView io{{inputs, {2, 5}}, {outputs, {2, 5}}};
    KernelRunner runner;
    ASSERT_TRUE(operator_process(processor_of(negate_f32), io, nullptr, runner.context()));
    EXPECT_EQ(out.buffer().offsets(), std::vector<std::uint32_t>({2, 4}));
    EXPECT_TRUE(same_bits(out.buffer().values<float>(), {-2.0f, -4.0f}));
}

// Each offset carries a row of four values, and every value of each row is negated.
TEST(UnaryMap, FourLaneEventsMapWholeRows) {
    const EventBuffer in(PT::F32, 4, 4);
    const float first[] = {1, 2, 3, 4};
    const float second[] = {5, 6, 7, 8};
    in.view().push_lanes(0, ElementSlice::of(std::span<const float>(first)));
    in.view().push_lanes(2, ElementSlice::of(std::span<const float>(second)));
    const EventBuffer out(PT::F32, 4, 4);
    const Operator negate = unary_of(O::Negate, event_port(PT::F32, 4));
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor_of(negate), {DataRef(in.view().into_ref())},
                           {DataMut(out.view())}, 4));
    EXPECT_EQ(out.offsets(), std::vector<std::uint32_t>({0, 2}));
    EXPECT_TRUE(same_bits(out.values<float>(), {-1, -2, -3, -4, -5, -6, -7, -8}));
}

// extend_mapped is called on the typed buffer directly: ten values make two whole rows of four and
// two left over, so of the three offsets only the first two are written.
TEST(UnaryMap, TheEventStepIgnoresAPartialLastRow) {
    // Three offsets but only two whole rows of four values: a view no frame slicing makes, which
    // the event step still pairs safely.
    const std::vector<float> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<std::uint32_t> offsets = {0, 1, 2};
    const EventDataRef partial{ElementSlice::of(std::span<const float>(payload)), offsets, 4, 0, 3};
    const EventBuffer out(PT::F32, 4, 4);
    out.typed<float>().extend_mapped(TypedEventDataRef<float>::of(partial),
                                     [](float x) { return -x; });
    EXPECT_EQ(out.offsets(), std::vector<std::uint32_t>({0, 1}));
    EXPECT_TRUE(same_bits(out.values<float>(), {-1, -2, -3, -4, -5, -6, -7, -8}));
}

// Appended events keep call order and are not re-sorted; only the flag records whether the offsets
// still rise.
TEST(UnaryMap, EventsAppendedOutOfOrderClearTheSortedFlag) {
    const EventBuffer out(PT::F32, 1, 4);
    out.view().push(6, ScalarValue::of(0.0f));
    EventData in(PT::F32, 4);
    in.push(6, ScalarValue::of(1.0f)).push(7, ScalarValue::of(2.0f));
    KernelRunner runner;
    // An equal offset keeps the flag.
    ASSERT_TRUE(runner.run(processor_of(negate_f32), {in.in()}, {DataMut(out.view())}, 8));
    EXPECT_TRUE(out.sorted());
    EventData earlier(PT::F32, 4);
    earlier.push(1, ScalarValue::of(3.0f));
    // Offset 1 comes after 7, so this append clears the flag, and the offsets read 6, 6, 7, 1.
    ASSERT_TRUE(runner.run(processor_of(negate_f32), {earlier.in()}, {DataMut(out.view())}, 8));
    EXPECT_FALSE(out.sorted());
    EXPECT_EQ(out.offsets(), std::vector<std::uint32_t>({6, 6, 7, 1}));
}

// ---- folds -------------------------------------------------------------------------------

TEST(UnaryFolds, WhatEachFoldTakes) {
    // One value folds into all four lanes (Ceil of 1.5 is 2 in each), and four values map one by
    // one.
    const AtomPortType four = uniform_port(PT::F32, 4);
    const AtomPortType one = uniform_port(PT::F32);
    EXPECT_TRUE(folds_to(unary_of(O::Ceil, four), vec_list(f32s({1.5f})), f32s({2, 2, 2, 2})));
    EXPECT_TRUE(folds_to(unary_of(O::Floor, four), vec_list(f32s({1.5f, -1.5f, 0, -0.0f})),
                         f32s({1, -2, 0, -0.0f})));
    // The fold wraps like the kernel: Negate of I32 MIN stays MIN.
    EXPECT_TRUE(folds_to(unary_of(O::Negate, uniform_port(PT::I32)), vec_list(i32s({i32_min})),
                         i32s({i32_min})));
    EXPECT_TRUE(
        folds_to(unary_of(O::Negate, stream_port(PT::F32)), vec_list(f32s({0.0f})), f32s({-0.0f})));
    // Declines: a length neither 1 nor the lanes, a count of inputs other than one, a type
    // outside the member's domain or other than the stored one.
    EXPECT_TRUE(folds_to(unary_of(O::Ceil, four), vec_list(f32s({1, 2, 3})), std::nullopt));
    // Two inputs, then none: unary_try_fold takes exactly one.
    EXPECT_TRUE(folds_to(unary_of(O::Sqrt, one), vec_list(f32s({1}), f32s({4})), std::nullopt));
    EXPECT_TRUE(folds_to(unary_of(O::Sqrt, one), vec_list(), std::nullopt));
    // Bool lies outside Abs's domain, and I32 and I64 lie outside the float-only Round and Sqrt.
    EXPECT_TRUE(
        folds_to(unary_of(O::Abs, uniform_port(PT::Bool)), vec_list(bools({true})), std::nullopt));
    EXPECT_TRUE(
        folds_to(unary_of(O::Round, uniform_port(PT::I32)), vec_list(i32s({3})), std::nullopt));
    EXPECT_TRUE(
        folds_to(unary_of(O::Sqrt, uniform_port(PT::I64)), vec_list(i64s({4})), std::nullopt));
    // An I64 constant for an I32 port is declined by typed_fold_inputs.
    EXPECT_TRUE(
        folds_to(unary_of(O::Negate, uniform_port(PT::I32)), vec_list(i64s({4})), std::nullopt));
}

TEST(UnaryPorts, BothPortsAreTheStoredOne) {
    // An event-timed F64 port of three lanes, so each member is checked away from the F32 uniform
    // case.
    const AtomPortType port = atom_port_type(PT::F64, 3, Timing::Event);
    for (const O which : unary_members) {
        SCOPED_TRACE(operator_name(which));
        // Both ports equal the stored one with no identity or absorbing element, and the stop
        // texts carry the member's own name.
        const Operator op = unary_of(which, port);
        EXPECT_EQ(operator_input_port(op, 0), (InputPortType{PortType::atom(port.atom, port.timing),
                                                             std::nullopt, std::nullopt}));
        EXPECT_EQ(operator_output_port(op, 0), PortType::atom(port.atom, port.timing));
        const std::string name(operator_name(which));
        EXPECT_FATAL(operator_input_port(op, 1), name + " has no input at index 1");
        EXPECT_FATAL(operator_output_port(op, 2), name + " has no output at index 2");
    }
}

// ---- stops -------------------------------------------------------------------------------

TEST(UnaryMap, EveryStopWithItsText) {
    const DenseData f32_one = DenseData::uniform(f32s({1}));
    const DenseData i32_one = DenseData::uniform(i32s({1}));
    DenseData f32_out = DenseData::output(uniform_port(PT::F32), 1);
    DenseData i32_out = DenseData::output(uniform_port(PT::I32), 1);
    DenseData i64_out = DenseData::output(uniform_port(PT::I64), 1);
    DenseData bool_out = DenseData::output(uniform_port(PT::Bool), 1);
    DenseData unit_out = DenseData::output(uniform_port(PT::Unit), 1);
    const EventData f32_events(PT::F32, 2);
    const EventData i32_events(PT::I32, 2);
    const EventBuffer two_lanes(PT::F32, 2, 2);
    const StructuredEventBuffer notes({AtomType::primitive(PT::F32)}, 2);
    auto stop = [](O which, std::vector<DataRef> inputs, std::vector<DataMut> outputs) {
        return kernel_stop(processor_of(unary_of(which, uniform_port(PT::F32))), inputs, outputs,
                           1);
    };
    // The domain stops carry this prefix, since the domain is only checked once the kernel runs.
    const std::string unreachable = "internal error: entered unreachable code: ";

    EXPECT_EQ(stop(O::Sqrt, {i32_one.in()}, {i32_out.out()}),
              unreachable + "Sqrt only supports F32/F64, got I32");
    EXPECT_EQ(stop(O::Exp, {}, {bool_out.out()}),
              unreachable + "Exp only supports F32/F64, got Bool");
    EXPECT_EQ(stop(O::Ceil, {}, {i64_out.out()}),
              unreachable + "Ceil only supports F32/F64, got I64");
    EXPECT_EQ(stop(O::Fract, {}, {unit_out.out()}),
              unreachable + "Fract only supports F32/F64, got Unit");
    EXPECT_EQ(stop(O::Abs, {}, {bool_out.out()}),
              unreachable + "Abs only supports I32/I64/F32/F64, got Bool");
    EXPECT_EQ(stop(O::Negate, {}, {unit_out.out()}),
              unreachable + "Negate only supports I32/I64/F32/F64, got Unit");
    // A structured-event output stops while its frames are sliced.
    EXPECT_EQ(stop(O::Sin, {f32_one.in()}, {DataMut(notes.view())}),
              "structured-event slice_frames needs an owned ref; use into_ref");
    EXPECT_EQ(stop(O::Sin, {f32_one.in()}, {f32_events.out()}),
              "typecheck-unreachable: Event has no flat mutable slice view");
    // The F32 output chooses the F32 kernel, which then finds an I32 input, dense or event.
    EXPECT_EQ(stop(O::Abs, {i32_one.in()}, {f32_out.out()}), "expected f32, got i32");
    EXPECT_EQ(stop(O::Abs, {i32_events.in()}, {f32_events.out()}), "expected f32, got i32");
    EXPECT_EQ(stop(O::Abs, {DataRef(notes.view().into_ref())}, {f32_events.out()}),
              "typecheck-unreachable: a structured event has no single element type");
    // An event input against a dense output stops here.
    EXPECT_EQ(stop(O::Log, {f32_events.in()}, {f32_out.out()}), "expected an event-timed port");
    // A two-lane event source cannot fill a one-lane event output.
    EXPECT_EQ(stop(O::Log, {DataRef(two_lanes.view().into_ref())}, {f32_events.out()}),
              "extend_mapped: a source of width 2 for a payload of width 1");
    // With no inputs, the kernel reaches index 0 of an empty input list; with no outputs, index 0
    // of the empty output list fails first, and both stops read the same.
    EXPECT_EQ(stop(O::Tan, {}, {f32_out.out()}),
              "index out of bounds: the len is 0 but the index is 0");
    EXPECT_EQ(stop(O::Tan, {f32_one.in()}, {}),
              "index out of bounds: the len is 0 but the index is 0");
}

}  // namespace
}  // namespace tindra
