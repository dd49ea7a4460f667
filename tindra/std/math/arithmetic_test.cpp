// Sub, Div, Pow, Atan2, Modulo, Remainder and Clamp: their values at the limits (kernel and fold
// alike, under the sanitizer build), the divisor fast paths against the element path, the shapes
// of `binary_elementwise` and of Clamp's loop, and the input types with their facts.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <math.h>
#include <numbers>
#include <optional>
#include <string>
#include <type_traits>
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
using testing::at_run_time;
using testing::i32_max;
using testing::i32_min;
using testing::i64_max;
using testing::i64_min;
using testing::inf;

constexpr double dinf = std::numeric_limits<double>::infinity();
// Fixed NaN bit patterns for the rows that use a NaN, so a NaN result is compared bit for bit with
// the expected one.
const float nan_f = std::bit_cast<float>(0x7fc01234u);
const double arithmetic_nan_d = std::bit_cast<double>(0x7ff8000000005678ull);

// The platform's functions at run time: the inputs go through volatile, so the compiler cannot
// evaluate the calls while it builds the test.
template <typename T>
T libm(T (*f)(T, T), T a, T b) {
    volatile T x = a;
    volatile T y = b;
    return f(x, y);
}
// Each wrapper pins one overload, so the function pointer has exactly the type `libm` takes.
float libm_powf(float a, float b) { return libm(::powf, a, b); }
double libm_pow(double a, double b) { return libm(::pow, a, b); }
float libm_atan2f(float a, float b) { return libm(::atan2f, a, b); }
double libm_atan2(double a, double b) { return libm(::atan2, a, b); }
float libm_fmodf(float a, float b) { return libm(::fmodf, a, b); }
double libm_fmod(double a, double b) { return libm(::fmod, a, b); }

// The Euclidean step over the platform's fmod: r + |d| when r < 0.
template <typename T>
T euclid(T r, T d) {
    // For example fmod(−7, 3) is −1, which becomes −1 + 3 = 2; a NaN r fails `r < 0` and passes
    // through unchanged.
    return r < 0 ? r + std::fabs(d) : r;
}

// Uniform inputs of the constants' lengths under a Uniform output of the expectation's length.
Operator over_uniforms(O which, const std::vector<ElementVec>& inputs, const ElementVec& expected) {
    // Each port's lane count is its constant's length, so a one-element constant becomes a
    // one-lane Uniform; the length is narrowed to 16 bits.
    std::vector<AtomPortType> ports;
    for (const ElementVec& input : inputs) {
        ports.push_back(uniform_port(input.element_type(), std::uint16_t(input.length())));
    }
    return element_wise_of(which, std::move(ports),
                      uniform_port(expected.element_type(), std::uint16_t(expected.length())));
}

struct ArithmeticRow {
    std::string name;
    O which;
    std::vector<ElementVec> inputs;
    // One element per output lane, compared bit for bit with both kernel and fold.
    ElementVec expected;
};

// Runs the kernel over Uniform views of the row's constants, and the fold over the constants.
void expect_row(const ArithmeticRow& row) {
    SCOPED_TRACE(row.name);
    const Operator op = over_uniforms(row.which, row.inputs, row.expected);
    std::vector<DenseData> data;
    std::vector<DataRef> views;
    for (const ElementVec& input : row.inputs) {
        // The constants are cloned into owned data, so the row stays whole for the fold below.
        data.push_back(DenseData::uniform(element_vec_clone(input)));
    }
    for (const DenseData& d : data) views.push_back(d.in());
    // One frame through the kernel, compared by bits so NaN payloads and zero signs count.
    EXPECT_TRUE(same_bits(run_operator(op, views, 1).backing(), row.expected)) << "kernel";
    // The fold takes its inputs by value, so it gets copies of the constants.
    const FoldResult fold = operator_try_fold(op, clone_all(row.inputs));
    ASSERT_TRUE(fold.has_value()) << "fold declined";
    // A member folds to exactly one vector, the value of output 0.
    ASSERT_EQ(fold->size(), 1u);
    EXPECT_TRUE(same_bits(fold->front(), row.expected)) << "fold";
}

template <typename T>
ArithmeticRow row2(std::string name, O which, T a, T b, T expected) {
    // One-element rows: both inputs and the expectation become one-lane Uniforms of T.
    return {std::move(name), which, vec_list(vec<T>({a}), vec<T>({b})), vec<T>({expected})};
}

template <typename T>
ArithmeticRow clamp_row(std::string name, T x, T a, T b, T expected) {
    // The inputs go in the order value, first bound, second bound.
    return {std::move(name), O::Clamp, vec_list(vec<T>({x}), vec<T>({a}), vec<T>({b})),
            vec<T>({expected})};
}

TEST(Arithmetic, SubDivPowAndAtan2AtTheirLimits) {
    const float pi_f = std::numbers::pi_v<float>;
    const double pi = std::numbers::pi;
    const std::vector<ArithmeticRow> rows = [&] {
        std::vector<ArithmeticRow> r;
        // I32 MIN − 1 wraps to MAX, and MAX − (−1) wraps to MIN.
        r.push_back(row2<std::int32_t>("Sub I32 MIN − 1", O::Sub, i32_min, 1, i32_max));
        r.push_back(row2<std::int32_t>("Sub I32 MAX − −1", O::Sub, i32_max, -1, i32_min));
        r.push_back(row2<std::int64_t>("Sub I64 MIN − 1", O::Sub, i64_min, 1, i64_max));
        // 0 − MIN is −MIN, which does not fit and wraps back to MIN.
        r.push_back(row2<std::int64_t>("Sub I64 0 − MIN", O::Sub, 0, i64_min, i64_min));
        r.push_back(row2<float>("Sub F32 +0 − +0", O::Sub, 0.0f, 0.0f, 0.0f));
        // +0 − +0 is +0, but −0 − +0 is −0 + (−0), which is −0.
        r.push_back(row2<float>("Sub F32 −0 − +0", O::Sub, -0.0f, 0.0f, -0.0f));
        // The expected NaN comes from the same subtraction through `at_run_time` rather than from
        // a literal, so the bits are compared.
        r.push_back(row2<double>("Sub F64 ∞ − ∞", O::Sub, dinf, dinf,
                                 at_run_time(dinf) - at_run_time(dinf)));
        // Subnormal operands: 2^−148 − 2^−149 is 2^−149, a result that flushing subnormals to zero
        // would turn into 0.
        r.push_back(row2<float>("Sub F32 subnormals", O::Sub, 0x1p-148f, 0x1p-149f, 0x1p-149f));
        // Integer division by zero gives 0, whatever the dividend.
        r.push_back(row2<std::int32_t>("Div I32 7 ÷ 0", O::Div, 7, 0, 0));
        r.push_back(row2<std::int32_t>("Div I32 0 ÷ 0", O::Div, 0, 0, 0));
        // MIN ÷ −1 wraps to MIN instead of overflowing.
        r.push_back(row2<std::int32_t>("Div I32 MIN ÷ −1", O::Div, i32_min, -1, i32_min));
        // Integer division truncates toward zero: 7 ÷ −2 is −3, not −4, and −7 ÷ 2 is −3.
        r.push_back(row2<std::int32_t>("Div I32 7 ÷ −2", O::Div, 7, -2, -3));
        r.push_back(row2<std::int32_t>("Div I32 −7 ÷ 2", O::Div, -7, 2, -3));
        r.push_back(row2<std::int32_t>("Div I32 MAX ÷ −1", O::Div, i32_max, -1, -i32_max));
        r.push_back(row2<std::int64_t>("Div I64 MIN ÷ −1", O::Div, i64_min, -1, i64_min));
        r.push_back(row2<std::int64_t>("Div I64 MIN ÷ 0", O::Div, i64_min, 0, 0));
        // MIN ÷ MIN is exactly 1; the divisor's magnitude not fitting the type does not matter.
        r.push_back(row2<std::int64_t>("Div I64 MIN ÷ MIN", O::Div, i64_min, i64_min, 1));
        // The sign of a zero divisor picks the sign of the infinity.
        r.push_back(row2<float>("Div F32 1 ÷ +0", O::Div, 1.0f, 0.0f, inf));
        r.push_back(row2<float>("Div F32 1 ÷ −0", O::Div, 1.0f, -0.0f, -inf));
        r.push_back(row2<float>("Div F32 0 ÷ 0", O::Div, 0.0f, 0.0f,
                                at_run_time(0.0f) / at_run_time(0.0f)));
        // The exact special cases, then the platform's own values.
        r.push_back(row2<double>("Pow F64 1 ^ NaN", O::Pow, 1.0, arithmetic_nan_d, 1.0));
        // A NaN base with a zero exponent gives exactly 1, as does a base of 1 with a NaN
        // exponent, so a NaN operand does not always give a NaN.
        r.push_back(row2<double>("Pow F64 NaN ^ 0", O::Pow, arithmetic_nan_d, 0.0, 1.0));
        r.push_back(row2<float>("Pow F32 1 ^ NaN", O::Pow, 1.0f, nan_f, 1.0f));
        // −0 counts as a zero exponent too.
        r.push_back(row2<float>("Pow F32 NaN ^ −0", O::Pow, nan_f, -0.0f, 1.0f));
        // Pairs checked against the platform's pow and powf: a negative base with a fractional
        // exponent, which gives a NaN, an odd integer exponent, and −0 to the power −1, which
        // gives −∞.
        for (const auto& [a, b] : std::vector<std::pair<double, double>>{
                 {-8.0, 0.5}, {-8.0, 3.0}, {2.0, 10.0}, {0.1, 0.7}, {-0.0, -1.0}}) {
            r.push_back(row2<double>("Pow F64 " + std::to_string(a) + " ^ " + std::to_string(b),
                                     O::Pow, a, b, libm_pow(a, b)));
            r.push_back(row2<float>("Pow F32 " + std::to_string(a) + " ^ " + std::to_string(b),
                                    O::Pow, float(a), float(b), libm_powf(float(a), float(b))));
        }
        // Input 0 is the ordinate. With both zero the signs decide: (+0, −0) is π, (−0, −0) is −π
        // and (−0, +0) is −0.
        r.push_back(row2<double>("Atan2 F64 (+0, −0)", O::Atan2, 0.0, -0.0, pi));
        r.push_back(row2<double>("Atan2 F64 (−0, −0)", O::Atan2, -0.0, -0.0, -pi));
        r.push_back(row2<double>("Atan2 F64 (−0, +0)", O::Atan2, -0.0, 0.0, -0.0));
        r.push_back(row2<float>("Atan2 F32 (+0, −0)", O::Atan2, 0.0f, -0.0f, pi_f));
        r.push_back(row2<float>("Atan2 F32 (+0, +0)", O::Atan2, 0.0f, 0.0f, 0.0f));
        // On an axis (1, 0) is π/2 and (±0, −1) is ±π; the last two pairs are ordinary quadrants,
        // all against the platform's atan2.
        for (const auto& [y, x] : std::vector<std::pair<double, double>>{
                 {1.0, 0.0}, {0.0, -1.0}, {-0.0, -1.0}, {1.0, 2.0}, {-3.0, -0.5}}) {
            r.push_back(row2<double>("Atan2 F64 " + std::to_string(y) + ", " + std::to_string(x),
                                     O::Atan2, y, x, libm_atan2(y, x)));
            r.push_back(row2<float>("Atan2 F32 " + std::to_string(y) + ", " + std::to_string(x),
                                    O::Atan2, float(y), float(x),
                                    libm_atan2f(float(y), float(x))));
        }
        return r;
    }();
    // Every row runs through both the kernel and the fold.
    for (const ArithmeticRow& row : rows) expect_row(row);
}

TEST(Arithmetic, ModuloRemainderAndClampAtTheirLimits) {
    std::vector<ArithmeticRow> r;
    using I = std::int32_t;
    using L = std::int64_t;
    // Integer Modulo is Euclidean for a nonzero divisor, never negative whatever the signs: −7 mod
    // 3 is 2, 7 mod −3 is 1 and −7 mod −3 is 2.
    r.push_back(row2<I>("Modulo −7 mod 3", O::Modulo, -7, 3, 2));
    r.push_back(row2<I>("Modulo 7 mod −3", O::Modulo, 7, -3, 1));
    r.push_back(row2<I>("Modulo −7 mod −3", O::Modulo, -7, -3, 2));
    // A zero divisor leaves the dividend, so 7 mod 0 is 7.
    r.push_back(row2<I>("Modulo 7 mod 0", O::Modulo, 7, 0, 7));
    // MIN mod −1 is 0, with no overflow.
    r.push_back(row2<I>("Modulo MIN mod −1", O::Modulo, i32_min, -1, 0));
    // MIN mod 3: truncated, MIN is −715827882 · 3 − 2, so the remainder is −2, and adding |3|
    // gives 1.
    r.push_back(row2<I>("Modulo MIN mod 3", O::Modulo, i32_min, 3, 1));
    // −1 mod MIN: −1 + 2^31 is MAX, even though |MIN| itself does not fit I32.
    r.push_back(row2<I>("Modulo −1 mod MIN", O::Modulo, -1, i32_min, i32_max));
    r.push_back(row2<I>("Modulo MIN mod MIN", O::Modulo, i32_min, i32_min, 0));
    // A non-negative dividend smaller in magnitude than |MIN| comes back as it is.
    r.push_back(row2<I>("Modulo 5 mod MIN", O::Modulo, 5, i32_min, 5));
    r.push_back(row2<L>("Modulo I64 MIN mod −1", O::Modulo, i64_min, -1, 0));
    r.push_back(row2<L>("Modulo I64 MIN mod 3", O::Modulo, i64_min, 3, 1));
    r.push_back(row2<L>("Modulo I64 −1 mod MIN", O::Modulo, -1, i64_min, i64_max));
    r.push_back(row2<L>("Modulo I64 MIN mod MIN", O::Modulo, i64_min, i64_min, 0));
    r.push_back(row2<L>("Modulo I64 5 mod MIN", O::Modulo, 5, i64_min, 5));
    // A zero divisor returns even a negative dividend unchanged, so Modulo by 0 can be negative.
    r.push_back(row2<L>("Modulo I64 −7 mod 0", O::Modulo, -7, 0, -7));
    // Remainder truncates like C++ `%`, the sign following the dividend: −7 rem 3 is −1 and 7 rem
    // −3 is 1.
    r.push_back(row2<I>("Remainder −7 rem 3", O::Remainder, -7, 3, -1));
    r.push_back(row2<I>("Remainder 7 rem −3", O::Remainder, 7, -3, 1));
    // A zero divisor leaves the dividend here too.
    r.push_back(row2<I>("Remainder 7 rem 0", O::Remainder, 7, 0, 7));
    r.push_back(row2<I>("Remainder MIN rem −1", O::Remainder, i32_min, -1, 0));
    // MIN rem 3 is the truncated remainder −2, where Modulo gives 1.
    r.push_back(row2<I>("Remainder MIN rem 3", O::Remainder, i32_min, 3, -2));
    r.push_back(row2<L>("Remainder I64 MIN rem −1", O::Remainder, i64_min, -1, 0));
    r.push_back(row2<L>("Remainder I64 MIN rem 3", O::Remainder, i64_min, 3, -2));
    // MIN rem MIN is 0 in I64.
    r.push_back(row2<L>("Remainder I64 MIN rem MIN", O::Remainder, i64_min, i64_min, 0));
    // Float Modulo and Remainder over the platform's fmod; the one rounding case is exact.
    r.push_back(row2<float>("Modulo F32 −1e−10 mod 1", O::Modulo, -1e-10f, 1.0f, 1.0f));
    // Dividends and divisors that are negative, zero, infinite, −0 and a NaN; the expectations
    // come from the platform's fmod, with Euclid's step for Modulo.
    const std::vector<std::pair<double, double>> float_pairs = {
        {-7.0, 3.0}, {7.0, -3.0}, {-6.0, 3.0}, {1.0, 0.0}, {double(inf), 3.0},
        {1.0, dinf}, {-1.0, dinf}, {-0.0, 3.0}, {5.5, -0.0}, {double(nan_f), 2.0}};
    for (const auto& [x, d] : float_pairs) {
        const std::string args = std::to_string(x) + ", " + std::to_string(d);
        const float xf = float(x);
        const float df = float(d);
        // For F32, fmod(−1e−10, 1) is −1e−10, and adding 1 rounds to exactly 1, so a float Modulo
        // can equal its divisor.
        r.push_back(row2<float>("Modulo F32 " + args, O::Modulo, xf, df,
                                euclid(libm_fmodf(xf, df), df)));
        r.push_back(row2<double>("Modulo F64 " + args, O::Modulo, x, d, euclid(libm_fmod(x, d), d)));
        r.push_back(row2<float>("Remainder F32 " + args, O::Remainder, xf, df, libm_fmodf(xf, df)));
        r.push_back(row2<double>("Remainder F64 " + args, O::Remainder, x, d, libm_fmod(x, d)));
    }
    // Clamp takes its bounds in either order, so (10, 0) clamps as [0, 10].
    r.push_back(clamp_row<I>("Clamp 5 in [0, 10]", 5, 0, 10, 5));
    r.push_back(clamp_row<I>("Clamp 15 in [0, 10]", 15, 0, 10, 10));
    r.push_back(clamp_row<I>("Clamp −5 in (10, 0)", -5, 10, 0, 0));
    // Equal bounds give that bound.
    r.push_back(clamp_row<I>("Clamp 9 in (3, 3)", 9, 3, 3, 3));
    // MIN between MAX and −1 rises to −1, the lower of the two.
    r.push_back(clamp_row<L>("Clamp I64 MIN in (MAX, −1)", i64_min, i64_max, -1, -1));
    // A NaN value gives the lower bound; with one NaN bound the results depend on its place: (NaN,
    // 1) turns 0.5 into 1, while (1, NaN) leaves 0.5 and brings 2 down to 1.
    r.push_back(clamp_row<float>("Clamp NaN in [0, 1]", nan_f, 0.0f, 1.0f, 0.0f));
    r.push_back(clamp_row<float>("Clamp 0.5 in (NaN, 1)", 0.5f, nan_f, 1.0f, 1.0f));
    r.push_back(clamp_row<float>("Clamp 0.5 in (1, NaN)", 0.5f, 1.0f, nan_f, 0.5f));
    r.push_back(clamp_row<float>("Clamp 2 in (1, NaN)", 2.0f, 1.0f, nan_f, 1.0f));
    r.push_back(clamp_row<float>("Clamp NaN in (NaN, 1)", nan_f, nan_f, 1.0f, 1.0f));
    // Two NaN bounds, of opposite signs, leave the value as it is.
    r.push_back(clamp_row<float>("Clamp 7 in (NaN, NaN)", 7.0f, nan_f, -nan_f, 7.0f));
    // Between zero and 1 the result takes the bound's zero: −0 in [+0, 1] is +0 and +0 in [−0, 1]
    // is −0.
    r.push_back(clamp_row<float>("Clamp −0 in [+0, 1]", -0.0f, 0.0f, 1.0f, 0.0f));
    r.push_back(clamp_row<float>("Clamp +0 in [−0, 1]", 0.0f, -0.0f, 1.0f, -0.0f));
    // For floats too, (10, 0) keeps 5, since 5 lies between the two.
    r.push_back(clamp_row<float>("Clamp 5 in (10, 0)", 5.0f, 10.0f, 0.0f, 5.0f));
    // With the bounds +0 then −0, every value comes out −0, NaN and ∞ included.
    for (const float x : {5.0f, -5.0f, 0.0f, -0.0f, nan_f, inf}) {
        r.push_back(clamp_row<float>("Clamp " + std::to_string(x) + " in (+0, −0)", x, 0.0f,
                                     -0.0f, -0.0f));
    }
    // A NaN F64 value between reversed bounds gives the lower bound, −1.
    r.push_back(clamp_row<double>("Clamp F64 NaN in (2, −1)", arithmetic_nan_d, 2.0, -1.0, -1.0));
    r.push_back(clamp_row<double>("Clamp F64 −∞ in [−1, 2]", -dinf, -1.0, 2.0, -1.0));
    for (const ArithmeticRow& row : r) expect_row(row);
}

// ---- the divisor fast paths ------------------------------------------------------------------

template <typename T>
void expect_fast_path_is_element_path(O which) {
    // Dividends span both limits, −1, 0 and 1, against divisors 0, −1, MIN and 3, where the
    // integer rules differ from plain C++ division.
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();
    const ElementVec dividends = vec<T>({lo, T(lo + 1), -7, -1, 0, 1, 7, hi});
    const AtomPortType eight = uniform_port(element_type_of<T>, 8);
    for (const T d : {T(0), T(-1), lo, T(3)}) {
        SCOPED_TRACE(std::string(operator_name(which)) + " by " + std::to_string(d));
        const DenseData x = DenseData::uniform(element_vec_clone(dividends));
        const DenseData scalar = DenseData::uniform(vec<T>({d}));
        // The same divisor repeated in all eight lanes is a slice, so its result is the element
        // path's, the baseline for the scalar divisor.
        const DenseData repeats = DenseData::uniform(vec<T>({d, d, d, d, d, d, d, d}));
        const Operator by_scalar =
            element_wise_of(which, {eight, uniform_port(element_type_of<T>)}, eight);
        const Operator by_slice = element_wise_of(which, {eight, eight}, eight);
        const ElementVec fast = element_vec_clone(run_operator(by_scalar, {x.in(), scalar.in()}, 1).backing());
        const ElementVec element = element_vec_clone(run_operator(by_slice, {x.in(), repeats.in()}, 1).backing());
        // The scalar divisor has to give the same bits as the slice.
        EXPECT_TRUE(same_bits(fast, element));
        const FoldResult folded =
            operator_try_fold(by_scalar, vec_list(element_vec_clone(dividends), vec<T>({d})));
        ASSERT_TRUE(folded.has_value());
        EXPECT_TRUE(same_bits(folded->front(), element));
    }
}

TEST(Arithmetic, ScalarDivisorsGiveTheElementFunctionsValues) {
    for (const O which : {O::Div, O::Modulo, O::Remainder}) {
        expect_fast_path_is_element_path<std::int32_t>(which);
        expect_fast_path_is_element_path<std::int64_t>(which);
    }
}

// ---- shapes ----------------------------------------------------------------------------------

TEST(Arithmetic, AOneLaneInputStandsForEveryLaneInEitherPlace) {
    // Input 0 of four lanes, 5 to 8, against one lane of 1 in either place: 5..8 − 1 gives 4..7,
    // and 1 − 5..8 gives −4..−7.
    const DenseData four = DenseData::uniform(f32s({5, 6, 7, 8}));
    const DenseData one = DenseData::uniform(f32s({1}));
    const AtomPortType lanes = uniform_port(PT::F32, 4);
    const Operator sub = element_wise_of(O::Sub, {lanes, uniform_port(PT::F32)}, lanes);
    EXPECT_TRUE(
        same_bits(run_operator(sub, {four.in(), one.in()}, 1).values<float>(), {4, 5, 6, 7}));
    const Operator swapped = element_wise_of(O::Sub, {uniform_port(PT::F32), lanes}, lanes);
    EXPECT_TRUE(same_bits(run_operator(swapped, {one.in(), four.in()}, 1).values<float>(),
                          {-4, -5, -6, -7}));
}

TEST(Arithmetic, AShorterSliceLeavesTheRestOfTheOutputAsItWas) {
    const DenseData four = DenseData::uniform(f32s({5, 6, 7, 8}));
    const DenseData two = DenseData::uniform(f32s({1, 2}));
    const AtomPortType lanes = uniform_port(PT::F32, 4);
    // Lanes the kernel does not write keep this sentinel, so the expectations below show which
    // lanes were left alone.
    const float s = sentinel<float>();
    const Operator sub = element_wise_of(O::Sub, {lanes, uniform_port(PT::F32, 2)}, lanes);
    // A two-lane input 1 covers only the first two of four lanes: 5 − 1 and 6 − 2 are both 4, and
    // the rest stay at the sentinel.
    EXPECT_TRUE(
        same_bits(run_operator(sub, {four.in(), two.in()}, 1).values<float>(), {4, 4, s, s}));
    // Clamp with a two-lane upper bound: 5 in [0, 5.5] is 5 and 6 in [0, 100] is 6, and lanes 3
    // and 4 are untouched.
    const Operator clamp =
        element_wise_of(O::Clamp, {lanes, uniform_port(PT::F32), uniform_port(PT::F32, 2)}, lanes);
    const DenseData zero = DenseData::uniform(f32s({0}));
    const DenseData bounds = DenseData::uniform(f32s({5.5f, 100}));
    EXPECT_TRUE(same_bits(
        run_operator(clamp, {four.in(), zero.in(), bounds.in()}, 1).values<float>(),
        {5, 6, s, s}));
}

TEST(Arithmetic, ScalarsFillTheWholeOutputAndAnEmptyOutputGetsNothing) {
    const DenseData a = DenseData::uniform(i32s({i32_min}));
    const DenseData b = DenseData::uniform(i32s({-1}));
    const AtomPortType lanes = uniform_port(PT::I32, 4);
    // Two scalars under a four-lane output fill every lane: MIN ÷ −1 is MIN in each.
    const Operator div = element_wise_of(O::Div, {uniform_port(PT::I32), uniform_port(PT::I32)}, lanes);
    EXPECT_TRUE(same_bits(run_operator(div, {a.in(), b.in()}, 1).values<std::int32_t>(),
                          {i32_min, i32_min, i32_min, i32_min}));
    const Operator clamp = element_wise_of(
        O::Clamp, {uniform_port(PT::I32), uniform_port(PT::I32), uniform_port(PT::I32)}, lanes);
    // MIN between −1 and −1 is −1 in every lane.
    EXPECT_TRUE(same_bits(run_operator(clamp, {a.in(), b.in(), b.in()}, 1).values<std::int32_t>(),
                          {-1, -1, -1, -1}));
    // Over no frames a Stream output's run is empty.
    DenseData out = DenseData::output(stream_port(PT::I32, 2), 2);
    KernelRunner runner;
    for (const Operator& op : {element_wise_of(O::Div, {uniform_port(PT::I32), uniform_port(PT::I32)},
                                          stream_port(PT::I32, 2)),
                               element_wise_of(O::Clamp,
                                          {uniform_port(PT::I32), uniform_port(PT::I32),
                                           uniform_port(PT::I32)},
                                          stream_port(PT::I32, 2))}) {
        // Three inputs are listed, but the span takes only the operator's input count, so Div
        // reads two of them.
        const DataRef ins[] = {a.in(), b.in(), b.in()};
        const DataMut outs[] = {out.out()};
        // Over zero frames the run succeeds and every element keeps its sentinel.
        ASSERT_TRUE(runner.run(processor_of(op), std::span(ins, operator_input_count(op)), outs, 0));
        const std::int32_t s = sentinel<std::int32_t>();
        EXPECT_TRUE(same_bits(out.values<std::int32_t>(), {s, s, s, s}));
    }
}

TEST(Arithmetic, AOneFrameAndAFrameStrideZeroStreamAreScalars) {
    const AtomPortType stereo = stream_port(PT::F64, 2);
    // Three frames of two channels, the values 1 to 6 in order.
    const DenseData stream = DenseData::stream(f64s({1, 2, 3, 4, 5, 6}), 2);
    // One frame of one channel, then one value over three frames.
    const DenseData one_frame = DenseData::stream(f64s({8}), 1);
    const DenseData repeated = DenseData::strided(f64s({2}), StreamShape{0, 3, 0, 1});
    const Operator pow = element_wise_of(O::Pow, {stereo, stream_port(PT::F64)}, stereo);
    // Each element raised to 2, the repeated value serving as a scalar exponent for both channels.
    EXPECT_TRUE(same_bits(run_operator(pow, {stream.in(), repeated.in()}, 3).values<double>(),
                          {libm_pow(1, 2), libm_pow(2, 2), libm_pow(3, 2), libm_pow(4, 2),
                           libm_pow(5, 2), libm_pow(6, 2)}));
    const Operator modulo =
        element_wise_of(O::Modulo, {stream_port(PT::F64), stream_port(PT::F64)}, stereo);
    // 8 mod 2 is 0, written out through fmod and Euclid's step so the bits are compared.
    const double eight_mod_two = euclid(libm_fmod(8, 2), 2.0);
    EXPECT_TRUE(same_bits(run_operator(modulo, {one_frame.in(), repeated.in()}, 1).values<double>(),
                          {eight_mod_two, eight_mod_two}));
    const DenseData five = DenseData::uniform(f64s({5}));
    const Operator clamp =
        element_wise_of(O::Clamp, {stereo, stream_port(PT::F64), uniform_port(PT::F64)}, stereo);
    // Clamp between the repeated 2 and 5: 1 rises to 2 and 6 falls to 5, and 2 to 5 stay.
    EXPECT_TRUE(
        same_bits(run_operator(clamp, {stream.in(), repeated.in(), five.in()}, 3).values<double>(),
                  {2, 2, 3, 4, 5, 5}));
}

// F32 blocks take the direct road, which reads a one-channel stream of frame stride 0 as the
// scalar the general road makes of it, in either place, as a constant operand arrives. Two
// channels of frame stride 0 are no such scalar: the general road reads their two elements as a
// slice, which covers the first two of the output.
TEST(Arithmetic, AFrameStrideZeroF32StreamIsTheScalarItRepeats) {
    const AtomPortType mono = stream_port(PT::F32);
    const DenseData moving = DenseData::stream(f32s({1, -2, 3.5f, 0}), 1);
    const DenseData repeated = DenseData::strided(f32s({0.75f}), StreamShape{0, 4, 0, 1});
    const DenseData scalar = DenseData::uniform(f32s({0.75f}));
    const std::vector<float> x = {1, -2, 3.5f, 0};
    // Add, Mul and Max join Sub, Div and Pow, so the same rule is checked beyond the arithmetic
    // members.
    for (const O which : {O::Sub, O::Div, O::Pow, O::Add, O::Mul, O::Max}) {
        SCOPED_TRACE(std::string(operator_name(which)));
        const Operator by_stream = element_wise_of(which, {mono, mono}, mono);
        const Operator by_uniform_b = element_wise_of(which, {mono, uniform_port(PT::F32)}, mono);
        const Operator by_uniform_a = element_wise_of(which, {uniform_port(PT::F32), mono}, mono);
        // The repeated stream as input 1 has to give what a Uniform scalar gives as input 1; the
        // next check does the same for input 0.
        EXPECT_TRUE(same_bits(run_operator(by_stream, {moving.in(), repeated.in()}, 4).values<float>(),
                              run_operator(by_uniform_b, {moving.in(), scalar.in()}, 4).values<float>()));
        EXPECT_TRUE(same_bits(run_operator(by_stream, {repeated.in(), moving.in()}, 4).values<float>(),
                              run_operator(by_uniform_a, {scalar.in(), moving.in()}, 4).values<float>()));
        // Two repeats fill the block with one result.
        const std::vector<float> both =
            run_operator(by_stream, {repeated.in(), repeated.in()}, 4).values<float>();
        EXPECT_TRUE(same_bits(both, std::vector<float>(4, both[0])));
    }
    // The values themselves: each element minus 0.75.
    EXPECT_TRUE(same_bits(
        run_operator(element_wise_of(O::Sub, {mono, mono}, mono), {moving.in(), repeated.in()}, 4)
            .values<float>(),
        {x[0] - 0.75f, x[1] - 0.75f, x[2] - 0.75f, x[3] - 0.75f}));
    const AtomPortType stereo = stream_port(PT::F32, 2);
    const DenseData pair = DenseData::strided(f32s({2, -4}), StreamShape{1, 3, 0, 2});
    const DenseData frames = DenseData::stream(f32s({1, 2, 3, 4, 5, 6}), 2);
    // The frame-stride-0 pair multiplies only the first two outputs, 1 · 2 and 2 · −4; the other
    // four come out as 3, 4, 5 and 6.
    EXPECT_TRUE(same_bits(
        run_operator(element_wise_of(O::Mul, {stereo, stereo}, stereo), {frames.in(), pair.in()}, 3)
            .values<float>(),
        {2, -8, 3, 4, 5, 6}));
    const Operator unary = unary_of(O::Abs, mono);
    const DenseData negative = DenseData::strided(f32s({-0.5f}), StreamShape{0, 4, 0, 1});
    // Abs of a −0.5 repeated over four frames gives 0.5 in each frame.
    EXPECT_TRUE(same_bits(run_operator(unary, {negative.in()}, 4).values<float>(),
                          {0.5f, 0.5f, 0.5f, 0.5f}));
}

// A slice whose elements all have one bit pattern is powered once for the block; one that
// differs anywhere (its last element, its second, the sign of a zero, a NaN's payload) element by
// element. Either way every element is the platform's powf of that element's inputs.
TEST(Arithmetic, PowOfABlockOfOneValueIsPowOfEachElement) {
    constexpr std::uint64_t frames = 8;
    const float q = -0.514573f;
    // A second NaN with bits different from `nan_f`, for rows that mix two payloads.
    const float other_nan = std::bit_cast<float>(0x7fc05678u);
    const auto steady = [&](float v) { return std::vector<float>(frames, v); };
    // A copy of `values` with one element replaced.
    const auto with = [&](std::vector<float> values, std::uint64_t at, float v) {
        values[at] = v;
        return values;
    };
    struct PowRow {
        std::string name;
        std::vector<float> base;  // one value: a one-lane uniform
        std::vector<float> exponent;
    };
    const std::vector<PowRow> rows = {
        {"one exponent", {2}, steady(q)},
        {"the last exponent differs", {2}, with(steady(q), frames - 1, q + 0x1p-20f)},
        {"the second exponent differs", {2}, with(steady(q), 1, 3.0f)},
        {"a NaN exponent held", {2}, steady(nan_f)},
        {"NaN exponents of two payloads", {2}, with(steady(nan_f), 4, other_nan)},
        {"one base and one exponent over the block", steady(3.0f), steady(q)},
        {"a zero base of either sign", with(steady(0.0f), 5, -0.0f), steady(-1.0f)},
        {"an exponent of either zero", steady(-0.0f), with(steady(-0.0f), 2, 0.0f)},
    };
    const Operator pow = element_wise_of(O::Pow, {stream_port(PT::F32), stream_port(PT::F32)},
                                         stream_port(PT::F32));
    for (const PowRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A one-value base becomes a Uniform, and a longer one a one-channel stream, as in the
        // rows.
        const DenseData base = row.base.size() == 1 ? DenseData::uniform(ElementVec::from_values<float>(row.base))
                                                    : DenseData::stream(ElementVec::from_values<float>(row.base), 1);
        const DenseData exponent = DenseData::stream(ElementVec::from_values<float>(row.exponent), 1);
        std::vector<float> expected;
        for (std::uint64_t i = 0; i < frames; ++i)
            expected.push_back(libm_powf(row.base[row.base.size() == 1 ? 0 : i], row.exponent[i]));
        EXPECT_TRUE(
            same_bits(run_operator(pow, {base.in(), exponent.in()}, frames).values<float>(),
                      expected));
    }
    // Two lanes of one F64 stream alternate, so their run is not one value.
    const DenseData two = DenseData::uniform(f64s({2}));
    // Two channels alternate 0.5 and −0.5, so the run over both frames holds two different values.
    const DenseData lanes = DenseData::stream(f64s({0.5, -0.5, 0.5, -0.5}), 2);
    const Operator stereo = element_wise_of(O::Pow, {uniform_port(PT::F64), stream_port(PT::F64, 2)},
                                            stream_port(PT::F64, 2));
    EXPECT_TRUE(same_bits(run_operator(stereo, {two.in(), lanes.in()}, 2).values<double>(),
                          {libm_pow(2, 0.5), libm_pow(2, -0.5), libm_pow(2, 0.5), libm_pow(2, -0.5)}));
}

// A slice whose elements all have one bit pattern is divided (or divides) once for the block; one
// that differs anywhere (its last element, its second, the sign of a zero, a NaN's payload)
// element by element. Either way every element is the quotient of that element's inputs, by the
// integer rules too (÷ 0 is 0, MIN ÷ −1 is MIN).
template <typename T>
struct DivRow {
    std::string name;
    std::vector<T> a;  // one value: a one-lane uniform
    std::vector<T> b;
};

// The reference quotient by the integer rules: division by 0 gives 0, and division by −1 negates
// through unsigned arithmetic, so MIN comes back as MIN.
template <typename T>
T quotient(T a, T b) {
    if constexpr (std::is_integral_v<T>) {
        if (b == 0) return 0;
        // For I32 MIN, 0 − 2^31 in unsigned arithmetic is 2^31, which converts back to MIN.
        if (b == -1) return static_cast<T>(0 - static_cast<std::make_unsigned_t<T>>(a));
        return a / b;
    } else {
        // The float quotient is taken through `at_run_time`, so infinities and NaN bits come from
        // run-time division.
        return at_run_time(a) / at_run_time(b);
    }
}

template <typename T>
void expect_div_rows(const std::vector<DivRow<T>>& rows, std::uint64_t frames) {
    const PT element = element_type_of<T>;
    for (const DivRow<T>& row : rows) {
        SCOPED_TRACE(row.name);
        const auto data = [](const std::vector<T>& v) {
            // As in the Pow rows, one value is a Uniform and more are a one-channel stream.
            return v.size() == 1 ? DenseData::uniform(ElementVec::from_values<T>(v))
                                 : DenseData::stream(ElementVec::from_values<T>(v), 1);
        };
        const auto port = [&](const std::vector<T>& v) {
            return v.size() == 1 ? uniform_port(element) : stream_port(element);
        };
        const DenseData a = data(row.a);
        const DenseData b = data(row.b);
        std::vector<T> expected;
        for (std::uint64_t i = 0; i < frames; ++i)
            expected.push_back(quotient(row.a[row.a.size() == 1 ? 0 : i],
                                        row.b[row.b.size() == 1 ? 0 : i]));
        // The output is always a one-channel stream, so every frame gets its own quotient.
        const Operator div =
            element_wise_of(O::Div, {port(row.a), port(row.b)}, stream_port(element));
        EXPECT_TRUE(same_bits(run_operator(div, {a.in(), b.in()}, frames).template values<T>(),
                              expected));
    }
}

TEST(Arithmetic, DivOfABlockOfOneValueIsTheQuotientOfEachElement) {
    constexpr std::uint64_t frames = 8;
    const float other_nan = std::bit_cast<float>(0x7fc05678u);
    // Generic lambdas, so the same helpers build the float and the integer rows.
    const auto steady = [&]<typename T>(T v) { return std::vector<T>(frames, v); };
    const auto with = [&]<typename T>(std::vector<T> values, std::uint64_t at, T v) {
        values[at] = v;
        return values;
    };
    const float d = 12.0f;
    const float x = 24.38905f;
    // Each float row changes one element in a steady block, by a small step, a sign, a NaN payload
    // or a zero's sign, so each element's quotient is checked on its own.
    expect_div_rows<float>(
        {
            {"one dividend over the block", steady(x), {d}},
            {"the last dividend differs", with(steady(x), frames - 1, x + 0x1p-18f), {d}},
            {"the second dividend differs", with(steady(x), 1, -x), {d}},
            {"one divisor over the block", {x}, steady(3.0f)},
            {"both over the block", steady(x), steady(-3.0f)},
            {"a NaN dividend held", steady(nan_f), {d}},
            {"NaN dividends of two payloads", with(steady(nan_f), 4, other_nan), {d}},
            {"a held dividend over a NaN divisor", steady(x), {nan_f}},
            {"a zero divisor of either sign", {x}, with(steady(0.0f), 5, -0.0f)},
            {"a zero dividend of either sign", with(steady(-0.0f), 2, 0.0f), {d}},
            {"infinities held", steady(inf), steady(inf)},
        },
        frames);
    // Integer rows: a held zero divisor, a held −1 under MIN, and a −1 divisor that becomes 1 in
    // the last frame.
    expect_div_rows<std::int32_t>(
        {
            {"a held zero divisor", {7}, steady(std::int32_t{0})},
            {"a held −1 under MIN", steady(i32_min), steady(std::int32_t{-1})},
            {"a −1 that turns to 1 at the end", steady(i32_min),
             with(steady(std::int32_t{-1}), frames - 1, std::int32_t{1})},
            {"a held dividend", steady(i32_max), {3}},
        },
        frames);
    // I64 rows: MIN over a held −1, and MAX over a zero that becomes 5 in the second frame.
    expect_div_rows<std::int64_t>(
        {
            {"a held −1 under MIN", steady(i64_min), steady(std::int64_t{-1})},
            {"a zero that turns to 5 at the second", {i64_max},
             with(steady(std::int64_t{0}), 1, std::int64_t{5})},
        },
        frames);
}

// ---- input types -----------------------------------------------------------------------------

struct PortRow {
    O which;
    PT element;
    std::uint64_t index;
    std::uint64_t stored;  // stored inputs
    std::optional<AlgebraicElement> identity;
    // The identity and absorbing facts the port should carry; none where the member declares no
    // such fact.
    std::optional<AlgebraicElement> absorbing;
    std::string stop;  // empty: the port and facts
};

// A fact with both flags clear.
AlgebraicElement unflagged(ScalarValue value) { return {value, false, false}; }

TEST(Arithmetic, InputTypesDeclareTheirFactsOrStopInOrder) {
    const auto none = std::nullopt;
    const AlgebraicElement i32_zero = unflagged(ScalarValue::of(std::int32_t{0}));
    const AlgebraicElement i64_zero = unflagged(ScalarValue::of(std::int64_t{0}));
    const std::string identity = "PrimitiveType has no multiplicative identity";
    const std::string signature = "element-wise signature has no input at index ";
    // Sub, Modulo and Remainder take 0 as identity at integer input 1; Div takes 1 there, and for
    // integers 0 absorbs at both inputs; integer Modulo and Remainder are absorbed by 0 at input
    // 0; Pow's input 0 is absorbed by 1, and its input 1 takes 1 with the first flag set; Atan2
    // and Clamp declare no facts, nor do float Modulo and Remainder.
    const std::vector<PortRow> rows = {
        {O::Sub, PT::F32, 0, 2, none, none, ""},
        {O::Sub, PT::F32, 1, 2, unflagged(ScalarValue::of(0.0f)), none, ""},
        {O::Sub, PT::I64, 1, 2, i64_zero, none, ""},
        {O::Sub, PT::F32, 2, 3, none, none, "Sub has no input at index 2"},
        {O::Sub, PT::F32, 1, 1, none, none, signature + "1"},
        {O::Div, PT::I32, 0, 2, none, i32_zero, ""},
        {O::Div, PT::I32, 1, 2, unflagged(ScalarValue::of(std::int32_t{1})), i32_zero, ""},
        {O::Div, PT::I64, 0, 2, none, i64_zero, ""},
        {O::Div, PT::F64, 0, 2, none, none, ""},
        {O::Div, PT::F64, 1, 2, unflagged(ScalarValue::of(1.0)), none, ""},
        {O::Div, PT::Bool, 0, 2, none, none, identity},
        {O::Div, PT::Unit, 1, 1, none, none, identity},
        {O::Div, PT::Bool, 2, 2, none, none, "Div has no input at index 2"},
        {O::Div, PT::F32, 1, 1, none, none, signature + "1"},
        {O::Pow, PT::F32, 0, 2, none, unflagged(ScalarValue::of(1.0f)), ""},
        // a raised to 1 is a but for a NaN's bits: NaN-sensitive.
        {O::Pow, PT::F32, 1, 2, AlgebraicElement{ScalarValue::of(1.0f), true, false}, none, ""},
        {O::Pow, PT::I32, 1, 2, AlgebraicElement{ScalarValue::of(std::int32_t{1}), true, false},
         none, ""},
        {O::Pow, PT::Unit, 0, 2, none, none, identity},
        {O::Pow, PT::F64, 3, 2, none, none, "Pow has no input at index 3"},
        {O::Pow, PT::F64, 1, 0, none, none, signature + "1"},
        {O::Atan2, PT::F64, 0, 2, none, none, ""},
        {O::Atan2, PT::F64, 1, 2, none, none, ""},
        {O::Atan2, PT::F64, 2, 2, none, none, "Atan2 has no input at index 2"},
        {O::Atan2, PT::F64, 0, 0, none, none, signature + "0"},
        {O::Modulo, PT::I32, 0, 2, none, i32_zero, ""},
        {O::Modulo, PT::I64, 1, 2, i64_zero, none, ""},
        {O::Modulo, PT::F32, 0, 2, none, none, ""},
        {O::Modulo, PT::F64, 1, 2, none, none, ""},
        {O::Modulo, PT::I32, 2, 2, none, none, "Modulo has no input at index 2"},
        {O::Modulo, PT::I32, 1, 1, none, none, signature + "1"},
        {O::Remainder, PT::I64, 0, 2, none, i64_zero, ""},
        {O::Remainder, PT::I32, 1, 2, i32_zero, none, ""},
        {O::Remainder, PT::F64, 1, 2, none, none, ""},
        {O::Remainder, PT::F64, 2, 2, none, none, "Remainder has no input at index 2"},
        {O::Remainder, PT::F64, 1, 1, none, none, signature + "1"},
        {O::Clamp, PT::I32, 0, 3, none, none, ""},
        {O::Clamp, PT::F32, 2, 3, none, none, ""},
        {O::Clamp, PT::F32, 3, 3, none, none, "Clamp has no input at index 3"},
        {O::Clamp, PT::F32, 2, 2, none, none, signature + "2"},
    };
    for (const PortRow& row : rows) {
        SCOPED_TRACE(std::string(operator_name(row.which)) + " " +
                     std::string(debug_name(row.element)) + " input " +
                     std::to_string(row.index));
        // Input k is a Uniform of k + 1 lanes, so that the port shows which input answered.
        std::vector<AtomPortType> inputs;
        for (std::uint64_t k = 0; k < row.stored; ++k) {
            inputs.push_back(uniform_port(row.element, std::uint16_t(k + 1)));
        }
        // The output is a stream of `stored` lanes, so it never equals the Uniform port an input
        // returns.
        const Operator op =
            element_wise_of(row.which, inputs, stream_port(row.element, std::uint16_t(row.stored)));
        // A row with a stop text expects `operator_input_port` to stop with exactly that text.
        if (!row.stop.empty()) {
            EXPECT_FATAL(operator_input_port(op, row.index), row.stop);
            continue;
        }
        const InputPortType port = operator_input_port(op, row.index);
        // The port is the stored input's atom under Uniform timing.
        EXPECT_EQ(port.port, PortType::atom(inputs[row.index].atom, Timing::Uniform));
        EXPECT_EQ(port.identity_element, row.identity);
        EXPECT_EQ(port.absorbing_element, row.absorbing);
    }
}

// ---- folds -----------------------------------------------------------------------------------

TEST(Arithmetic, FoldsTakeOneOrLElementsOfTheOutputTypeAndTheirOwnInputCount) {
    const AtomPortType two = uniform_port(PT::I32, 2);
    const Operator div = element_wise_of(O::Div, {two, uniform_port(PT::I32)}, two);
    // The lanes 7 and 8 over a scalar 2 fold to 3 and 4.
    const FoldResult folded = operator_try_fold(div, vec_list(i32s({7, 8}), i32s({2})));
    ASSERT_TRUE(folded.has_value());
    EXPECT_TRUE(same_bits(folded->front(), i32s({3, 4})));
    // The fold declines three elements for a two-lane output, three inputs, and an I64 input under
    // an I32 output.
    EXPECT_FALSE(operator_try_fold(div, vec_list(i32s({7, 8, 9}), i32s({2}))));
    EXPECT_FALSE(operator_try_fold(div, vec_list(i32s({7}), i32s({2}), i32s({1}))));
    EXPECT_FALSE(operator_try_fold(div, vec_list(i32s({7}), i64s({2}))));
    const Operator one = element_wise_of(O::Modulo, {uniform_port(PT::I32), uniform_port(PT::I32)},
                                    uniform_port(PT::I32));
    // 7 mod 0 folds to 7, the integer rule for a zero divisor.
    const FoldResult by_zero = operator_try_fold(one, vec_list(i32s({7}), i32s({0})));
    ASSERT_TRUE(by_zero.has_value());
    EXPECT_TRUE(same_bits(by_zero->front(), i32s({7})));
    // Pow and Atan2 decline the integers; every member declines Bool and Unit outputs, and Clamp
    // wants three inputs.
    for (const O which : {O::Pow, O::Atan2}) {
        const Operator ints = element_wise_of(which, {uniform_port(PT::I32), uniform_port(PT::I32)},
                                         uniform_port(PT::I32));
        EXPECT_FALSE(operator_try_fold(ints, vec_list(i32s({2}), i32s({3}))));
    }
    const Operator bool_sub = element_wise_of(
        O::Sub, {uniform_port(PT::Bool), uniform_port(PT::Bool)}, uniform_port(PT::Bool));
    // A Bool output declines even for Sub.
    EXPECT_FALSE(operator_try_fold(bool_sub, vec_list(bools({true}), bools({false}))));
    const Operator clamp = element_wise_of(
        O::Clamp, {uniform_port(PT::F32), uniform_port(PT::F32), uniform_port(PT::F32)},
        uniform_port(PT::F32));
    // Clamp given two inputs declines.
    EXPECT_FALSE(operator_try_fold(clamp, vec_list(f32s({1}), f32s({2}))));
}

}  // namespace
}  // namespace tindra
