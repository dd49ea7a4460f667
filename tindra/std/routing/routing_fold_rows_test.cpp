// Folds against kernels for Merge, Channel and SpliceAt, over Uniform and Stream presentations of
// the same constants.
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/testing/fold_harness.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using PT = PrimitiveType;

// Each row pairs an operator with its constant inputs and is built once per timing, so Uniform and
// Stream presentations of the same values are both checked. check_fold_row compares the fold with
// the kernel bit for bit, and FoldExpect marks the rows that decline or that only the fold runs.
TEST(RoutingFoldHarness, FoldsAgreeWithKernelsBitForBit) {
    // A NaN given by its raw bit pattern, so the bitwise comparison also shows whether that exact
    // pattern passes through.
    const float nan = std::bit_cast<float>(0xffc00042u);
    // An empty lane count: Merge then has one input and a Primitive output.
    const std::optional<std::uint16_t> absent;
    std::vector<FoldRow> rows;
    for (const Timing timing : {Timing::Uniform, Timing::Stream}) {
        const std::string t = timing == Timing::Uniform ? " (Uniform)" : " (Stream)";
        rows.emplace_back("Merge of three" + t,
                          op::Merge{{std::uint16_t{3}, timing, PT::F32}},
                          vec_list(f32s({-0.0f}), f32s({nan}), f32s({2.5f})));
        rows.emplace_back("Merge with lanes absent" + t, op::Merge{{absent, timing, PT::Bool}},
                          vec_list(bools({true})));
        // The second input holds two elements, so merge_try_fold returns nullopt before joining
        // anything.
        rows.emplace_back("Merge of a two-element input" + t,
                          op::Merge{{std::uint16_t{2}, timing, PT::F32}},
                          vec_list(f32s({1}), f32s({2, 3})), FoldExpect::Declines);
        // Lane 1 holds the int64 minimum, an edge value for the copy.
        rows.emplace_back("Channel 1 of three" + t,
                          op::Channel{{1, std::uint16_t{3}, timing, PT::I64}},
                          vec_list(i64s({-1, std::numeric_limits<std::int64_t>::min(), 3})));
        rows.emplace_back("Channel 0 of a one-lane vector" + t,
                          op::Channel{{0, std::uint16_t{1}, timing, PT::F64}},
                          vec_list(f64s({-0.0})));
        // A one-element input is the result whatever the index: the kernel, which meets such
        // an input only once the compiler has widened it, reads lane 2 and stops.
        rows.emplace_back("Channel 2 of one element" + t,
                          op::Channel{{2, std::uint16_t{3}, timing, PT::F32}},
                          vec_list(f32s({7})), FoldExpect::FoldOnly);
        // Index 3 does not lie below 3 lanes, so channel_try_fold declines.
        rows.emplace_back("Channel 3 of three" + t,
                          op::Channel{{3, std::uint16_t{3}, timing, PT::F32}},
                          vec_list(f32s({1, 2, 3})), FoldExpect::Declines);
        // A two-lane F32 vector atom shared by the first two SpliceAt rows.
        const AtomType stereo = AtomType::vector(PT::F32, 2);
        rows.emplace_back("SpliceAt at 0 and 2 of equal values" + t,
                          op::SpliceAt{{stereo, timing, Timing::Uniform, true}},
                          vec_list(f32s({1, nan}), f32s({-2, nan}), i32s({0, 2})));
        rows.emplace_back("SpliceAt at −1 of a mono tail" + t,
                          op::SpliceAt{{stereo, Timing::Uniform, timing, false}},
                          vec_list(f32s({1, 2}), f32s({-0.0f}), i32s({-1})));
        // The two values differ only in the sign of zero, which a bitwise check tells apart; the
        // fold declines here as marked.
        rows.emplace_back("SpliceAt at 1 of ±0" + t,
                          op::SpliceAt{{AtomType::primitive(PT::F32), timing, timing, false}},
                          vec_list(f32s({-0.0f}), f32s({0.0f}), i32s({1})),
                          FoldExpect::Declines);
        rows.emplace_back("SpliceAt of Bool" + t,
                          op::SpliceAt{{AtomType::primitive(PT::Bool), timing, timing, false}},
                          vec_list(bools({true}), bools({true}), i32s({5})));
    }
    // Streaming row.name into the expectation labels any failing row.
    for (const FoldRow& row : rows) EXPECT_TRUE(check_fold_row(row)) << row.name;
}

}  // namespace
}  // namespace tindra
