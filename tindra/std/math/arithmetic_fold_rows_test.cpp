// Folds against kernels for Sub, Div, Pow, Atan2, Modulo, Remainder and Clamp, over the values
// where the two could part: zero and −1 divisors, integer limits, NaN payloads, signed zeros and
// infinities, and Clamp's NaN and ±0 bounds.
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tindra/data_type/testing/element_limits.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/testing/fold_harness.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using PT = PrimitiveType;
using testing::i32_max;
using testing::i32_min;
using testing::i64_max;
using testing::i64_min;
using testing::inf;
using testing::nan_a;
using testing::nan_b;

// An F64 built from exact bits, so the fold and the kernel are compared on one fixed pattern
// rather than on whatever a literal would produce.
const double fold_rows_nan_d = std::bit_cast<double>(0xfff8000000000abcull);

// Rows common to the binary members over F32 and F64 values.
template <typename Member>
void float_rows(std::vector<FoldRow>& rows, const std::string& n) {
    // Four stream lanes feed both inputs and the output, so each lane pairs one special value of
    // input 0 with one of input 1, covering NaNs, signed zeros, infinities and the smallest
    // subnormal.
    const AtomPortType four = stream_port(PT::F32, 4);
    rows.emplace_back(n + " of F32 specials over streams",
                      element_wise<Member>({four, four}, four),
                      vec_list(f32s({nan_a, -0.0f, inf, 0x1p-149f}),
                               f32s({2.5f, -inf, -0.0f, nan_b})));
    // A one-element Uniform input stands for every lane, here as input 0 and in the next row as
    // input 1, so the fold has to spread the scalar over the four lanes just as the kernel does.
    rows.emplace_back(n + " of a uniform scalar against specials",
                      element_wise<Member>({uniform_port(PT::F32), four}, four),
                      vec_list(f32s({-3.0f}), f32s({0.0f, -0.0f, inf, 7.25f})));
    rows.emplace_back(n + " of specials against a uniform scalar",
                      element_wise<Member>({four, uniform_port(PT::F32)}, four),
                      vec_list(f32s({-7.0f, -0.0f, 1.0f, nan_a}), f32s({-0.0f})));
    const AtomPortType pair = uniform_port(PT::F64, 2);
    // The same checks over a Uniform pair of F64 lanes, so the F64 kernel and fold are exercised
    // apart from the F32 ones.
    rows.emplace_back(n + " of F64 values", element_wise<Member>({pair, pair}, pair),
                      vec_list(f64s({-1e300, 0.5}), f64s({fold_rows_nan_d, -2.0})));
    // Both inputs are scalars but the output is a three-lane stream, so the fold has to turn its
    // one value into the output's lanes.
    rows.emplace_back(n + " of two scalars",
                      element_wise<Member>({uniform_port(PT::F64), uniform_port(PT::F64)},
                                           stream_port(PT::F64, 3)),
                      vec_list(f64s({-8.0}), f64s({1.0 / 3.0})));
    // A binary member given a single input declines; the fold needs exactly two.
    rows.emplace_back(n + " of one input", element_wise<Member>({pair}, pair),
                      vec_list(f64s({1, 2})), FoldExpect::Declines);
    // An F32 input beside an F64 input declines, since every input has to be of the output's
    // element type.
    rows.emplace_back(n + " of F32 against F64", element_wise<Member>({pair, pair}, pair),
                      vec_list(f32s({1}), f64s({1})), FoldExpect::Declines);
}

// Rows of the integer members over limits and the divisors 0 and −1.
template <typename Member>
void integer_rows(std::vector<FoldRow>& rows, const std::string& n) {
    // Lane by lane this pairs MIN with −1, MAX with 0, ±7 with ∓3 and 0 with 0, the pairs where
    // plain C++ `/` and `%` would be undefined sitting beside ordinary ones.
    const AtomPortType five = uniform_port(PT::I32, 5);
    rows.emplace_back(n + " of I32 limits by 0 and −1",
                      element_wise<Member>({five, five}, five),
                      vec_list(i32s({i32_min, i32_max, -7, 7, 0}), i32s({-1, 0, 3, -3, 0})));
    // A one-element divisor of 0, then of −1, against every dividend, so the scalar-divisor
    // handling is compared with the fold.
    rows.emplace_back(n + " of I32 by a scalar 0", element_wise<Member>({five, uniform_port(PT::I32)}, five),
                      vec_list(i32s({i32_min, i32_max, -7, 7, 0}), i32s({0})));
    rows.emplace_back(n + " of I32 by a scalar −1",
                      element_wise<Member>({five, uniform_port(PT::I32)}, five),
                      vec_list(i32s({i32_min, i32_max, -7, 7, 0}), i32s({-1})));
    const AtomPortType three = stream_port(PT::I64, 3);
    // Over I64 streams the lanes are MIN by −1, −1 by MIN and MIN by MIN.
    rows.emplace_back(n + " of I64 limits over streams", element_wise<Member>({three, three}, three),
                      vec_list(i64s({i64_min, -1, i64_min}), i64s({-1, i64_min, i64_min})));
    // A scalar MIN divisor, whose magnitude does not fit the type.
    rows.emplace_back(n + " of I64 by a scalar MIN",
                      element_wise<Member>({three, uniform_port(PT::I64)}, three),
                      vec_list(i64s({i64_max, -5, 0}), i64s({i64_min})));
    // Two elements is neither one nor the output's five lanes, so the fold declines.
    rows.emplace_back(n + " of a length-2 constant for five lanes",
                      element_wise<Member>({five, five}, five),
                      vec_list(i32s({1, 2}), i32s({1})), FoldExpect::Declines);
}

// Every row goes through `check_fold_row`, and the row's name is attached to a failure so the
// failing row can be found.
TEST(ArithmeticFoldHarness, FoldsAgreeWithKernelsBitForBit) {
    std::vector<FoldRow> rows;
    float_rows<op::Sub>(rows, "Sub");
    float_rows<op::Div>(rows, "Div");
    float_rows<op::Pow>(rows, "Pow");
    float_rows<op::Atan2>(rows, "Atan2");
    float_rows<op::Modulo>(rows, "Modulo");
    float_rows<op::Remainder>(rows, "Remainder");
    integer_rows<op::Sub>(rows, "Sub");
    integer_rows<op::Div>(rows, "Div");
    integer_rows<op::Modulo>(rows, "Modulo");
    integer_rows<op::Remainder>(rows, "Remainder");
    // Pow has no integer kernel, so an I32 Pow declines to fold.
    rows.emplace_back("Pow of I32",
                      element_wise<op::Pow>({uniform_port(PT::I32), uniform_port(PT::I32)},
                                            uniform_port(PT::I32)),
                      vec_list(i32s({2}), i32s({3})), FoldExpect::Declines);

    const AtomPortType four = stream_port(PT::F32, 4);
    const AtomPortType one = uniform_port(PT::F32);
    // Lane by lane: a NaN value, a NaN lower bound, a NaN upper bound, and a −0 value against a +0
    // lower bound.
    rows.emplace_back("Clamp of NaN and ±0 bounds", element_wise<op::Clamp>({four, four, four}, four),
                      vec_list(f32s({nan_a, 0.5f, 0.5f, -0.0f}), f32s({0.0f, nan_b, 1.0f, 0.0f}),
                               f32s({1.0f, 1.0f, nan_a, 1.0f})));
    // The bounds +0 and −0 differ only in sign, so the sign of each zero result shows which bound
    // decided it.
    rows.emplace_back("Clamp between +0 and −0", element_wise<op::Clamp>({four, one, one}, four),
                      vec_list(f32s({5.0f, nan_a, -inf, 0.0f}), f32s({0.0f}), f32s({-0.0f})));
    // A scalar value against four lane-wise bound pairs, among them a reversed pair, a NaN bound
    // and the pair (−0, 0).
    rows.emplace_back("Clamp of a scalar between slices",
                      element_wise<op::Clamp>({one, four, four}, four),
                      vec_list(f32s({0.25f}), f32s({1, 0, nan_a, -0.0f}), f32s({0, 1, 0.5f, 0})));
    const AtomPortType ints = uniform_port(PT::I64, 3);
    // Reversed bounds at the extremes, (MAX, −1) and (−1, MIN), plus a lane whose value equals
    // both bounds.
    rows.emplace_back("Clamp of I64 limits", element_wise<op::Clamp>({ints, ints, ints}, ints),
                      vec_list(i64s({i64_min, i64_max, 3}), i64s({i64_max, -1, 3}),
                               i64s({-1, i64_min, 3})));
    // Clamp with two inputs declines; it folds only with three.
    rows.emplace_back("Clamp of two inputs", element_wise<op::Clamp>({ints, ints}, ints),
                      vec_list(i64s({1}), i64s({2})), FoldExpect::Declines);
    for (const FoldRow& row : rows) EXPECT_TRUE(check_fold_row(row)) << row.name;
}

}  // namespace
}  // namespace tindra
