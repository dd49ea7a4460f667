// Folds against kernels for the variadic folds and the comparisons, over the values where the
// two could part: NaN payloads, signed zeros, infinities, subnormals and integer limits.
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/testing/fold_harness.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using PT = PrimitiveType;

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan_a = std::bit_cast<float>(0x7fc01234u);
const float nan_b = std::bit_cast<float>(0xffc0beefu);
const double nan_d = std::bit_cast<double>(0xfff0000000000001ull | 0x0008000000000000ull);
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();

// Special F32 values, as one four-lane vector and its reverse.
ElementVec specials() { return f32s({nan_a, -0.0f, inf, 0x1p-149f}); }
ElementVec specials_reversed() { return f32s({0x1p-149f, -inf, 0.0f, nan_b}); }

template <typename Member>
void variadic_rows(std::vector<FoldRow>& rows, const char* name) {
    const std::string n = name;
    const AtomPortType four = stream_port(PT::F32, 4);
    rows.emplace_back(n + " of stream specials and a scalar",
                      element_wise<Member>({four, four, uniform_port(PT::F32)}, four),
                      vec_list(specials(), specials_reversed(), f32s({-0.0f})));
    rows.emplace_back(n + " of a uniform NaN first",
                      element_wise<Member>({uniform_port(PT::F32), four}, four),
                      vec_list(f32s({nan_b}), specials()));
    rows.emplace_back(n + " of subnormals",
                      element_wise<Member>({uniform_port(PT::F32, 2), uniform_port(PT::F32, 2)},
                                           uniform_port(PT::F32, 2)),
                      vec_list(f32s({0x1p-140f, -0x1p-149f}), f32s({0x1p-141f, 0x1p-149f})));
    rows.emplace_back(n + " of I32 limits",
                      element_wise<Member>({uniform_port(PT::I32, 3), uniform_port(PT::I32)},
                                           uniform_port(PT::I32, 3)),
                      vec_list(i32s({i32_max, i32_min, -1}), i32s({i32_max})));
    rows.emplace_back(n + " of I64 limits over streams",
                      element_wise<Member>({stream_port(PT::I64, 2), stream_port(PT::I64, 2)},
                                           stream_port(PT::I64, 2)),
                      vec_list(i64s({i64_max, i64_min}), i64s({i64_min, -1})));
    rows.emplace_back(
        n + " of F64 NaN and −0.0",
        element_wise<Member>({uniform_port(PT::F64), uniform_port(PT::F64)}, uniform_port(PT::F64)),
        vec_list(f64s({-0.0}), f64s({nan_d})));
    rows.emplace_back(n + " of nothing", element_wise<Member>({}, stream_port(PT::F64, 3)),
                      vec_list());
    // The fold reads a one-element constant as a scalar for every lane; the kernel meets such an
    // operand only after the compiler has widened it.
    rows.emplace_back(n + " with a mono operand under a stereo output",
                      element_wise<Member>({stream_port(PT::F32, 2), stream_port(PT::F32)},
                                           stream_port(PT::F32, 2)),
                      vec_list(f32s({1, 2}), f32s({10})), FoldExpect::FoldOnly);
    rows.emplace_back(n + " of a length-2 constant for four lanes",
                      element_wise<Member>({four, four}, four), vec_list(specials(), f32s({1, 2})),
                      FoldExpect::Declines);
    rows.emplace_back(n + " of Bool",
                      element_wise<Member>({uniform_port(PT::Bool)}, uniform_port(PT::Bool)),
                      vec_list(bools({true})), FoldExpect::Declines);
}

template <typename Member>
void comparison_rows(std::vector<FoldRow>& rows, const char* name, bool variadic) {
    const std::string n = name;
    const AtomPortType four = stream_port(PT::F32, 4);
    rows.emplace_back(n + " of stream specials", element_wise<Member>({four, four}, four),
                      vec_list(specials(), specials_reversed()));
    rows.emplace_back(n + " of a scalar against specials",
                      element_wise<Member>({uniform_port(PT::F32), four}, four),
                      vec_list(f32s({0.0f}), specials()));
    rows.emplace_back(n + " of specials against a NaN scalar",
                      element_wise<Member>({four, uniform_port(PT::F32)}, four),
                      vec_list(specials(), f32s({nan_a})));
    rows.emplace_back(n + " of I64 limits",
                      element_wise<Member>({uniform_port(PT::I64, 3), uniform_port(PT::I64, 3)},
                                           uniform_port(PT::I64, 3)),
                      vec_list(i64s({i64_min, -1, 4294967295}), i64s({i64_max, 4294967295, -1})));
    rows.emplace_back(n + " of two scalars",
                      element_wise<Member>({uniform_port(PT::I32), uniform_port(PT::I32)},
                                           uniform_port(PT::I32, 2)),
                      vec_list(i32s({i32_min}), i32s({i32_min})));
    rows.emplace_back(
        n + " of F32 against F64",
        element_wise<Member>({uniform_port(PT::F32), uniform_port(PT::F32)}, uniform_port(PT::F32)),
        vec_list(f32s({1}), f64s({1})), FoldExpect::Declines);
    const AtomPortType two = uniform_port(PT::F64, 2);
    rows.emplace_back(n + " of three inputs", element_wise<Member>({two, two, two}, two),
                      vec_list(f64s({1, 2}), f64s({1, 2}), f64s({nan_d, 2})),
                      variadic ? FoldExpect::Folds : FoldExpect::Declines);
    rows.emplace_back(n + " of one input", element_wise<Member>({two}, two),
                      vec_list(f64s({nan_d, 2})),
                      variadic ? FoldExpect::Folds : FoldExpect::Declines);
}

TEST(FoldHarness, FoldsAgreeWithKernelsBitForBit) {
    std::vector<FoldRow> rows;
    variadic_rows<op::Add>(rows, "Add");
    variadic_rows<op::Mul>(rows, "Mul");
    variadic_rows<op::Min>(rows, "Min");
    variadic_rows<op::Max>(rows, "Max");
    comparison_rows<op::GreaterThan>(rows, "GreaterThan", false);
    comparison_rows<op::GreaterOrEqual>(rows, "GreaterOrEqual", false);
    comparison_rows<op::LessThan>(rows, "LessThan", false);
    comparison_rows<op::LessOrEqual>(rows, "LessOrEqual", false);
    comparison_rows<op::Equal>(rows, "Equal", true);
    comparison_rows<op::NotEqual>(rows, "NotEqual", true);
    for (const FoldRow& row : rows) EXPECT_TRUE(check_fold_row(row)) << row.name;
}

}  // namespace
}  // namespace tindra
