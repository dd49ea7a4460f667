// Folds against kernels for every foldable standard member, over the values where the two could
// part: NaN payloads, signed zeros, infinities, subnormals and integer limits.
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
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

// Built with bit_cast from a fixed bit pattern, so every F64 row that names a NaN uses exactly the
// same bits in both fold and kernel.
const double harness_nan_d = std::bit_cast<double>(0xfff0000000000001ull | 0x0008000000000000ull);

// Special F32 values, as one four-lane vector and its reverse.
ElementVec specials() { return f32s({nan_a, -0.0f, inf, 0x1p-149f}); }
// This is not a plain reverse: the signs of the zero and the infinity are flipped and the NaN is
// nan_b. Lane by lane against specials() the pairs are NaN with the smallest subnormal, −0.0 with
// −inf, inf with +0.0, and the subnormal with the other NaN.
ElementVec specials_reversed() { return f32s({0x1p-149f, -inf, 0.0f, nan_b}); }

// Each row holds a name, the member built from its input ports and output port, the constant
// inputs, and optionally what the harness expects.
template <typename Member>
void variadic_rows(std::vector<FoldRow>& rows, const char* name) {
    const std::string n = name;
    const AtomPortType four = stream_port(PT::F32, 4);
    // The third input is a one-element uniform, so the fold reads it as a scalar for all four
    // lanes.
    rows.emplace_back(n + " of stream specials and a scalar",
                      element_wise<Member>({four, four, uniform_port(PT::F32)}, four),
                      vec_list(specials(), specials_reversed(), f32s({-0.0f})));
    // The NaN is the first argument, the value the variadic fold starts from before folding in the
    // four specials.
    rows.emplace_back(n + " of a uniform NaN first",
                      element_wise<Member>({uniform_port(PT::F32), four}, four),
                      vec_list(f32s({nan_b}), specials()));
    rows.emplace_back(n + " of subnormals",
                      element_wise<Member>({uniform_port(PT::F32, 2), uniform_port(PT::F32, 2)},
                                           uniform_port(PT::F32, 2)),
                      vec_list(f32s({0x1p-140f, -0x1p-149f}), f32s({0x1p-141f, 0x1p-149f})));
    // The scalar i32_max meets i32_max, i32_min and −1 across three lanes, so sums and products
    // leave the I32 range.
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
        vec_list(f64s({-0.0}), f64s({harness_nan_d})));
    // With no inputs the fold gives the member's identity over three F64 lanes, and the kernel
    // must write the same bits.
    rows.emplace_back(n + " of nothing", element_wise<Member>({}, stream_port(PT::F64, 3)),
                      vec_list());
    // The fold reads a one-element constant as a scalar for every lane; the kernel meets such an
    // operand only after the compiler has widened it.
    rows.emplace_back(n + " with a mono operand under a stereo output",
                      element_wise<Member>({stream_port(PT::F32, 2), stream_port(PT::F32)},
                                           stream_port(PT::F32, 2)),
                      vec_list(f32s({1, 2}), f32s({10})), FoldExpect::FoldOnly);
    // Length 2 is neither 1 nor 4, so typed_fold_inputs declines.
    rows.emplace_back(n + " of a length-2 constant for four lanes",
                      element_wise<Member>({four, four}, four), vec_list(specials(), f32s({1, 2})),
                      FoldExpect::Declines);
    // Bool is not a number type, so typed_fold declines before it looks at the inputs.
    rows.emplace_back(n + " of Bool",
                      element_wise<Member>({uniform_port(PT::Bool)}, uniform_port(PT::Bool)),
                      vec_list(bools({true})), FoldExpect::Declines);
}

// `variadic` is true for Equal and NotEqual, whose fold takes any number of arguments. It is false
// for the ordering members, whose fold declines unless it gets exactly two.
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
    // The three lanes pair i64_min with i64_max, −1 with 4294967295, and 4294967295 with −1.
    rows.emplace_back(n + " of I64 limits",
                      element_wise<Member>({uniform_port(PT::I64, 3), uniform_port(PT::I64, 3)},
                                           uniform_port(PT::I64, 3)),
                      vec_list(i64s({i64_min, -1, 4294967295}), i64s({i64_max, 4294967295, -1})));
    // typed_fold takes its element type and lane count from the stored output port, here I32 with
    // two lanes. Both one-element inputs are therefore scalars across the two lanes.
    rows.emplace_back(n + " of two scalars",
                      element_wise<Member>({uniform_port(PT::I32), uniform_port(PT::I32)},
                                           uniform_port(PT::I32, 2)),
                      vec_list(i32s({i32_min}), i32s({i32_min})));
    // The stored port is F32, so the F64 second input fails the element check.
    rows.emplace_back(
        n + " of F32 against F64",
        element_wise<Member>({uniform_port(PT::F32), uniform_port(PT::F32)}, uniform_port(PT::F32)),
        vec_list(f32s({1}), f64s({1})), FoldExpect::Declines);
    const AtomPortType two = uniform_port(PT::F64, 2);
    // The equality fold compares each later argument with the first, so the NaN in the third input
    // decides lane 0. The ordering folds decline on three inputs.
    rows.emplace_back(n + " of three inputs", element_wise<Member>({two, two, two}, two),
                      vec_list(f64s({1, 2}), f64s({1, 2}), f64s({harness_nan_d, 2})),
                      variadic ? FoldExpect::Folds : FoldExpect::Declines);
    // With one input the equality loop, which starts at k = 1, never runs, so each lane keeps
    // Test::initial. The ordering folds decline.
    rows.emplace_back(n + " of one input", element_wise<Member>({two}, two),
                      vec_list(f64s({harness_nan_d, 2})),
                      variadic ? FoldExpect::Folds : FoldExpect::Declines);
}

// Each row is checked on its own and its name is printed on failure, so one failing row does not
// hide the others.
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

// Rows for the thirteen unary members, each built by unary_of from its index and one port.
void unary_rows(std::vector<FoldRow>& rows) {
    using O = OperatorIndex;
    const O members[] = {O::Abs,  O::Sqrt,  O::Exp,   O::Log,   O::Sin,   O::Cos,   O::Tan,
                         O::Ceil, O::Floor, O::Fract, O::Round, O::Trunc, O::Negate};
    for (const O which : members) {
        const std::string n(operator_name(which));
        rows.emplace_back(n + " of stream specials", unary_of(which, stream_port(PT::F32, 4)),
                          vec_list(specials()));
        // The values are the ties 2.5 and −2.5, the largest F32 below 0.5, and −0.4, where the
        // rounding members must agree on the sign of a zero result.
        rows.emplace_back(n + " of ties and signed zeros",
                          unary_of(which, uniform_port(PT::F32, 4)),
                          vec_list(f32s({2.5f, -2.5f, 0x1.fffffep-2f, -0.4f})));
        // A single F64 element fills all three uniform lanes.
        rows.emplace_back(n + " of an F64 scalar for three lanes",
                          unary_of(which, uniform_port(PT::F64, 3)), vec_list(f64s({-1e300})));
        rows.emplace_back(n + " of an F64 NaN and huge values",
                          unary_of(which, stream_port(PT::F64, 3)),
                          vec_list(f64s({harness_nan_d, 1e300, -0x1p-1074})));
        rows.emplace_back(n + " of a length-2 constant for four lanes",
                          unary_of(which, uniform_port(PT::F32, 4)), vec_list(f32s({1, 2})),
                          FoldExpect::Declines);
        // Only Abs and Negate fold I32 and I64 inputs; every other unary member is expected to
        // decline on them.
        const bool integers = which == O::Abs || which == O::Negate;
        rows.emplace_back(n + " of I32 limits", unary_of(which, uniform_port(PT::I32, 3)),
                          vec_list(i32s({i32_min, i32_max, -7})),
                          integers ? FoldExpect::Folds : FoldExpect::Declines);
        rows.emplace_back(n + " of I64 limits", unary_of(which, stream_port(PT::I64, 2)),
                          vec_list(i64s({i64_min, i64_max})),
                          integers ? FoldExpect::Folds : FoldExpect::Declines);
        rows.emplace_back(n + " of Bool", unary_of(which, uniform_port(PT::Bool)),
                          vec_list(bools({true})), FoldExpect::Declines);
    }
}

// The logic fold takes its element type from the first input and its lane count from the stored
// output.
template <typename Member>
void logic_rows(std::vector<FoldRow>& rows, const char* name) {
    const std::string n = name;
    const AtomPortType four = stream_port(PT::F32, 4);
    const AtomPortType flags = stream_port(PT::Bool, 4);
    // The F32 truths are +0.0, −0.0, a NaN and 2.5, with a NaN scalar second that logic_combine
    // spreads over every lane.
    rows.emplace_back(n + " of float truths",
                      element_wise<Member>({four, uniform_port(PT::F32)}, flags),
                      vec_list(f32s({0.0f, -0.0f, nan_a, 2.5f}), f32s({nan_b})));
    rows.emplace_back(
        n + " of Bool streams", element_wise<Member>({flags, flags}, flags),
        vec_list(bools({true, false, true, false}), bools({true, true, false, false})));
    // The two-element input is combined only below both lengths, so lanes 2 and 3 keep the
    // identity, negated at the end for None.
    rows.emplace_back(n + " of a short uniform",
                      element_wise<Member>({uniform_port(PT::Bool, 2)}, uniform_port(PT::Bool, 4)),
                      vec_list(bools({false, true})));
    // With no inputs the element type defaults to Bool and every lane is the identity, negated for
    // None.
    rows.emplace_back(n + " of nothing", element_wise<Member>({}, flags), vec_list());
    // The second input's type differs from the first's, so the fold declines.
    rows.emplace_back(n + " of Bool and F32", element_wise<Member>({flags, four}, flags),
                      vec_list(bools({true}), f32s({1})), FoldExpect::Declines);
}

// These members are built straight from their stored fields rather than through element_wise.
void source_and_latch_rows(std::vector<FoldRow>& rows) {
    rows.emplace_back("Not of Bool", op::Not{{Timing::Stream}}, vec_list(bools({true})));
    rows.emplace_back("Not of float truths", op::Not{{Timing::Uniform}}, vec_list(f32s({-0.0f})));
    rows.emplace_back("Not of NaN", op::Not{{Timing::Stream}}, vec_list(f32s({nan_b})));
    // The fold answers false for an empty constant, where the kernel writes nothing; a compiled
    // program never holds one for this one-lane port.
    rows.emplace_back("Not of an empty input", op::Not{{Timing::Uniform}}, vec_list(bools({})),
                      FoldExpect::FoldOnly);
    // I32 is neither Bool nor F32, so the Not fold declines.
    rows.emplace_back("Not of I32", op::Not{{Timing::Uniform}}, vec_list(i32s({0})),
                      FoldExpect::Declines);

    // In each HashFloatUniform row the last field matches the number of key inputs (2, 0, 1, 1).
    // The middle two are the range ends, which the third row gives in descending order.
    rows.emplace_back("HashFloatUniform of two keys", op::HashFloatUniform{{0x5eed, -1, 1, 2}},
                      vec_list(i64s({i64_min}), i64s({-1})));
    rows.emplace_back("HashFloatUniform of no keys", op::HashFloatUniform{{42, 0, 1, 0}},
                      vec_list());
    rows.emplace_back("HashFloatUniform of a reversed range",
                      op::HashFloatUniform{{7, 3.5f, -1e-3f, 1}}, vec_list(i64s({i64_max})));
    // A two-element key against a one-key count declines.
    rows.emplace_back("HashFloatUniform of a two-element key", op::HashFloatUniform{{7, 0, 1, 1}},
                      vec_list(i64s({1, 2})), FoldExpect::Declines);

    const std::optional<std::uint16_t> absent;
    // The middle Latch field matches the input count: rows with false pass one input and rows with
    // true pass two, in line with the dispatch's 1 + stream_input.
    rows.emplace_back("Latch of uniform specials", op::Latch{{std::uint16_t{4}, false, PT::F32}},
                      vec_list(specials()));
    rows.emplace_back("Latch of −0.0 against an initial +0.0", op::Latch{{absent, true, PT::F32}},
                      vec_list(f32s({-0.0f}), f32s({0.0f})));
    rows.emplace_back("Latch of Bool lanes", op::Latch{{std::uint16_t{2}, true, PT::Bool}},
                      vec_list(bools({true, false}), bools({true, false})));
    rows.emplace_back("Latch of I64 limits", op::Latch{{std::uint16_t{2}, false, PT::I64}},
                      vec_list(i64s({i64_min, i64_max})));
    // Two identical NaN inputs are expected to make the Latch fold decline.
    rows.emplace_back("Latch of NaN against NaN", op::Latch{{absent, true, PT::F64}},
                      vec_list(f64s({harness_nan_d}), f64s({harness_nan_d})), FoldExpect::Declines);
    // Unlike the variadic rows, here one element does not stand in for four lanes, and the fold
    // declines.
    rows.emplace_back("Latch of one element for four lanes",
                      op::Latch{{std::uint16_t{4}, false, PT::F32}}, vec_list(f32s({1})),
                      FoldExpect::Declines);
    // An I32 input for a stored F32 element type declines.
    rows.emplace_back("Latch of I32 for F32", op::Latch{{absent, false, PT::F32}},
                      vec_list(i32s({1})), FoldExpect::Declines);
}

TEST(FoldHarness, UnaryLogicSourceAndLatchFoldsAgreeWithKernels) {
    std::vector<FoldRow> rows;
    unary_rows(rows);
    logic_rows<op::All>(rows, "All");
    logic_rows<op::Any>(rows, "Any");
    logic_rows<op::None>(rows, "None");
    source_and_latch_rows(rows);
    for (const FoldRow& row : rows) EXPECT_TRUE(check_fold_row(row)) << row.name;
}

}  // namespace
}  // namespace tindra
