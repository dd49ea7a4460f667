// SpliceAt: where each frame of each lane comes from, its ports, its fold, and the stops of its
// kernel and copy step.
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/routing/splice_at.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using PT = PrimitiveType;

// The fields are given in the order atom, head timing, tail timing, per_lane_index.
Operator splice(AtomType atom, Timing head, Timing tail, bool per_lane) {
    return op::SpliceAt{{atom, head, tail, per_lane}};
}

// Frame f of channel c of a head holds 100 + 10·f + c, of a tail 200 + 10·f + c.
ElementVec splice_frames(float base, std::uint16_t channels, std::uint64_t count) {
    std::vector<float> values;
    // Values are interleaved frame by frame, so with 2 channels frame 1 of a head is stored as
    // 110, 111.
    for (std::uint64_t f = 0; f < count; ++f) {
        for (std::uint16_t c = 0; c < channels; ++c) values.push_back(base + 10.0f * f + c);
    }
    return ElementVec::from_values<float>(values);
}

// Each row runs a stereo F32 splice and compares the interleaved output bit for bit. For example,
// "per lane (2, 5)" gives lane 0 k = 2 (head 100, 110, then tail 220, 230) and lane 1 k = min(5,
// 4) = 4 (all head).
TEST(SpliceAt, EachFrameComesFromTheHeadBeforeTheSplicePointAndFromTheTailAfter) {
    struct Row {
        std::string name;
        std::uint16_t head_channels;  // 0: a Uniform head of one value per lane
        std::uint16_t tail_channels;  // 0: a Uniform tail 0.0
        std::vector<std::int32_t> index;
        std::uint64_t n;
        std::vector<float> expected;  // stereo, interleaved
    };
    // Output values the kernel never writes keep this marker.
    const float s = sentinel<float>();
    // A mono head feeds both lanes from its one channel. The Uniform head {−1, −2} gives each lane
    // its own value until k = 3, then tail frame 3 follows. i32::MAX clamps to n just as 9 does.
    const std::vector<Row> rows = {
        {"index −3", 2, 2, {-3}, 4, {200, 201, 210, 211, 220, 221, 230, 231}},
        {"index 0", 2, 2, {0}, 4, {200, 201, 210, 211, 220, 221, 230, 231}},
        {"index n", 2, 2, {4}, 4, {100, 101, 110, 111, 120, 121, 130, 131}},
        {"index past n", 2, 2, {9}, 4, {100, 101, 110, 111, 120, 121, 130, 131}},
        {"index i32::MAX", 2, 2, {std::numeric_limits<std::int32_t>::max()}, 4,
         {100, 101, 110, 111, 120, 121, 130, 131}},
        {"per lane (2, 5)", 2, 2, {2, 5}, 4, {100, 101, 110, 111, 220, 121, 230, 131}},
        {"a mono head into both lanes", 1, 2, {2}, 4, {100, 100, 110, 110, 220, 221, 230, 231}},
        {"a Uniform tail from frame 1", 2, 0, {1}, 4, {100, 101, 0, 0, 0, 0, 0, 0}},
        {"a Uniform head of one value per lane", 0, 2, {3}, 4,
         {-1, -2, -1, -2, -1, -2, 230, 231}},
        {"no frames", 2, 2, {1}, 0, {s, s, s, s, s, s, s, s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A two-value index turns on per_lane_index; a one-value index serves both lanes.
        const bool per_lane = row.index.size() == 2;
        // Streams are always built with four frames, whatever row.n is; a channel count of 0
        // selects the Uniform form instead.
        const DenseData head =
            row.head_channels == 0
                ? DenseData::uniform(f32s({-1, -2}))
                : DenseData::stream(splice_frames(100, row.head_channels, 4), row.head_channels);
        const DenseData tail =
            row.tail_channels == 0
                ? DenseData::uniform(f32s({0}))
                : DenseData::stream(splice_frames(200, row.tail_channels, 4), row.tail_channels);
        const DenseData index =
            DenseData::uniform(ElementVec::from_values<std::int32_t>(row.index));
        const Operator op = splice(AtomType::vector(PT::F32, 2), Timing::Stream, Timing::Stream,
                                   per_lane);
        // The output has four frames; with n = 0 none of them is written, so all eight values stay
        // the sentinel.
        DenseData out = DenseData::output(stream_port(PT::F32, 2), 4);
        KernelRunner runner;
        // Runs the operator's processor over a block of row.n frames.
        ASSERT_TRUE(runner.run(processor_of(op), {head.in(), tail.in(), index.in()}, {out.out()},
                               row.n));
        EXPECT_TRUE(same_bits(out.values<float>(), row.expected));
    }
}

// In the I64 case k = 1: frame 0 is the Uniform head −5, and frame 1 is tail frame 1, so 2 and not
// 1.
TEST(SpliceAt, BoolsAndIntegersTakeTheSameSteps) {
    const DenseData head = DenseData::stream(bools({true, true, true}), 1);
    const DenseData tail = DenseData::uniform(bools({false}));
    const DenseData index = DenseData::uniform(i32s({2}));
    const Operator op = splice(AtomType::primitive(PT::Bool), Timing::Stream, Timing::Uniform, false);
    // With k = 2, frames 0 and 1 come from the true head and frame 2 from the false Uniform tail;
    // bools are compared as bytes.
    EXPECT_TRUE(same_bits(run_operator(op, {head.in(), tail.in(), index.in()}, 3).values<bool>(),
                          bool_bytes({true, true, false})));
    const DenseData wide_head = DenseData::uniform(i64s({-5}));
    const DenseData wide_tail = DenseData::stream(i64s({1, 2}), 1);
    const Operator wide =
        splice(AtomType::primitive(PT::I64), Timing::Uniform, Timing::Stream, false);
    const DenseData one = DenseData::uniform(i32s({1}));
    EXPECT_TRUE(same_bits(
        run_operator(wide, {wide_head.in(), wide_tail.in(), one.in()}, 2).values<std::int64_t>(),
        {-5, 2}));
}

// Head and tail ports keep their own timings, and the output is a Stream whatever the inputs are.
// The index is a Uniform I32, and it is a two-lane Vector only when per_lane_index is set on a
// Vector atom.
TEST(SpliceAt, PortsAndTheIndexPortByPerLaneIndex) {
    const AtomType stereo = AtomType::vector(PT::F64, 2);
    const Operator per_lane = splice(stereo, Timing::Uniform, Timing::Stream, true);
    EXPECT_EQ(operator_input_port(per_lane, 0).port, PortType::atom(stereo, Timing::Uniform));
    EXPECT_EQ(operator_input_port(per_lane, 1).port, PortType::atom(stereo, Timing::Stream));
    EXPECT_EQ(operator_input_port(per_lane, 2).port,
              PortType::atom(AtomType::vector(PT::I32, 2), Timing::Uniform));
    EXPECT_EQ(operator_output_port(per_lane, 0), PortType::atom(stereo, Timing::Stream));
    const InputPortType index = operator_input_port(splice(stereo, Timing::Uniform, Timing::Stream, false), 2);
    EXPECT_EQ(index.port, PortType::atom(AtomType::primitive(PT::I32), Timing::Uniform));
    // The index port carries neither an identity nor an absorbing element.
    EXPECT_EQ(index.identity_element, std::nullopt);
    EXPECT_EQ(index.absorbing_element, std::nullopt);
    // A Primitive atom has one index whatever `per_lane_index` says.
    const Operator mono = splice(AtomType::primitive(PT::F64), Timing::Event, Timing::Stream, true);
    EXPECT_EQ(operator_input_port(mono, 2).port,
              PortType::atom(AtomType::primitive(PT::I32), Timing::Uniform));
    EXPECT_EQ(operator_output_port(mono, 0),
              PortType::atom(AtomType::primitive(PT::F64), Timing::Stream));
    // Input 3 and output 1 lie past the ports and stop with the operator's name in the message.
    EXPECT_FATAL(operator_input_port(mono, 3), "SpliceAt has no input at index 3");
    EXPECT_FATAL(operator_output_port(mono, 1), "SpliceAt has no output at index 1");
}

// Every row folds constants with per_lane_index set and expects either no fold or exactly one
// result, equal bit for bit.
TEST(SpliceAt, FoldsOnlyWhereNoLaneDependsOnTheFrame) {
    // The same NaN bits are used in head and tail, so the bitwise comparison sees a NaN that
    // matches itself.
    const float nan = std::bit_cast<float>(0x7fc00123u);
    struct Row {
        std::string name;
        AtomType atom;
        std::vector<ElementVec> inputs;
        std::optional<ElementVec> expected;
    };
    const AtomType mono = AtomType::primitive(PT::F32);
    const AtomType stereo = AtomType::vector(PT::F32, 2);
    std::vector<Row> rows;
    rows.push_back({"index 0 gives the tail", mono, vec_list(f32s({1}), f32s({2}), i32s({0})),
                    f32s({2})});
    rows.push_back({"index −4 gives the tail", mono, vec_list(f32s({1}), f32s({-0.0f}), i32s({-4})),
                    f32s({-0.0f})});
    rows.push_back({"equal head and tail", mono, vec_list(f32s({1}), f32s({1}), i32s({2})),
                    f32s({1})});
    rows.push_back({"the same NaN", mono, vec_list(f32s({nan}), f32s({nan}), i32s({2})),
                    f32s({nan})});
    rows.push_back({"unequal head and tail", mono, vec_list(f32s({1}), f32s({2}), i32s({2})),
                    std::nullopt});
    rows.push_back({"−0.0 against +0.0", mono, vec_list(f32s({-0.0f}), f32s({0.0f}), i32s({1})),
                    std::nullopt});
    rows.push_back({"an F32 index", mono, vec_list(f32s({1}), f32s({1}), f32s({0})),
                    std::nullopt});
    rows.push_back({"two inputs", mono, vec_list(f32s({1}), f32s({1})), std::nullopt});
    // Lane 0 has index 0 and takes the tail. Lane 1 has index 5, and the one-element tail 4 serves
    // it too, matching head 4, so the result is {4, 4}.
    rows.push_back({"per lane, a one-element tail for both", stereo,
                    vec_list(f32s({3, 4}), f32s({4}), i32s({0, 5})), f32s({4, 4})});
    // In lane 1, index 5 puts head 4 against tail 5, so the fold declines.
    rows.push_back({"per lane, lane 1 differs past its point", stereo,
                    vec_list(f32s({3, 4}), f32s({3, 5}), i32s({0, 5})), std::nullopt});
    // The one-element index serves all three lanes, but the two-element head has nothing for lane
    // 2.
    rows.push_back({"a head too short for lane 2", AtomType::vector(PT::F32, 3),
                    vec_list(f32s({3, 4}), f32s({3, 4, 5}), i32s({0})), std::nullopt});
    rows.push_back({"no lanes", AtomType::vector(PT::F32, 0),
                    vec_list(f32s({}), f32s({}), i32s({0})), std::nullopt});
    // Lane 0 has index 1 and head 7 equals tail 7; lane 1 has index 0 and takes tail 8, so the
    // two-element tail gives {7, 8}.
    rows.push_back({"I64 lanes", AtomType::vector(PT::I64, 2),
                    vec_list(i64s({7}), i64s({7, 8}), i32s({1, 0})), i64s({7, 8})});
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Operator op = splice(row.atom, Timing::Stream, Timing::Stream, true);
        const FoldResult folded = operator_try_fold(op, std::move(row.inputs));
        // Fold against no fold is checked first, so a mismatch never dereferences an empty result
        // below.
        ASSERT_EQ(folded.has_value(), row.expected.has_value());
        if (!folded) continue;
        ASSERT_EQ(folded->size(), 1u);
        EXPECT_TRUE(same_bits(folded->front(), *row.expected));
    }
}

TEST(SpliceAt, TheCopyStepReadsTheSourceFromItsStartFrame) {
    std::vector<float> out(4, sentinel<float>());
    const ChannelMut<float> dst{out.data(), 4, 1};
    const DenseData stereo = DenseData::stream(splice_frames(100, 2, 6), 2);
    // Lane 1 from frame 2 of a six-frame stereo source gives frames 2 to 5 of channel 1: 121, 131,
    // 141, 151.
    splice_copy_frames_f32(dst, stereo.in(), 1, 2);
    EXPECT_TRUE(same_bits(out, {121, 131, 141, 151}));
    // Frames [3, 7) of a six-frame source do not exist.
    EXPECT_FATAL(splice_copy_frames_f32(dst, stereo.in(), 0, 3),
                 "assertion failed: start <= end && end <= self.frame_count");
    std::vector<std::int32_t> ints(2, 0);
    const DenseData lanes = DenseData::uniform(i32s({4, 5}));
    // A Uniform source ignores start frame 9 and fills both frames with element 1.
    splice_copy_frames_i32(ChannelMut<std::int32_t>{ints.data(), 2, 1}, lanes.in(), 1, 9);
    EXPECT_EQ(ints, (std::vector<std::int32_t>{5, 5}));
    // Only a one-lane source serves every lane, so lane 2 of a two-element Uniform reads past its
    // end.
    EXPECT_FATAL(splice_copy_frames_i32(ChannelMut<std::int32_t>{ints.data(), 2, 1}, lanes.in(), 2, 0),
                 "index out of bounds: the len is 2 but the index is 2");
    std::vector<double> wide(1, 0);
    // Four values over two channels make two frames, and lane 2 has no channel.
    const DenseData narrow = DenseData::stream(f64s({1, 2, 3, 4}), 2);
    EXPECT_FATAL(splice_copy_frames_f64(ChannelMut<double>{wide.data(), 1, 1}, narrow.in(), 2, 0),
                 "channel index 2 out of range for 2 channels");
}

}  // namespace
}  // namespace tindra
