// `Rms` and `Peak`: one value per channel and block, in frame order, over Streams and Uniforms,
// empty blocks, NaNs and overflowing squares, two lanes, the ports and the stops.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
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
using testing::inf;
using testing::nan;

// Any `which` other than Rms builds Peak; `lanes` and `type` go straight into the operator's
// fields.
Operator measure(O which, std::optional<std::uint16_t> lanes, PT type) {
    if (which == O::Rms) return op::Rms{{lanes, type}};
    return op::Peak{{lanes, type}};
}

// `which` of a one-channel Stream of `frames` (or of a one-lane Uniform when `uniform`).
ElementVec measured(O which, ElementVec samples, bool uniform = false) {
    const PT type = samples.element_type();
    // A Uniform runs as one frame; a one-channel Stream runs one frame per sample.
    const std::uint64_t frames = uniform ? 1 : samples.length();
    const DenseData in =
        uniform ? DenseData::uniform(std::move(samples)) : DenseData::stream(std::move(samples), 1);
    // The elements behind the run's output are cloned into an ElementVec so that the rows can
    // compare them bit for bit.
    return element_vec_clone(
        run_operator(measure(which, std::nullopt, type), {in.in()}, frames).backing());
}

TEST(RmsAndPeak, Measures) {
    struct Row {
        const char* name;
        O which;
        ElementVec samples;
        bool uniform;
        ElementVec expected;
    };
    // 1e30 squared is 1e60, past the F32 maximum of about 3.4e38, so the sum becomes +∞ and its
    // square root stays +∞.
    const float big = 1e30f;
    const Row rows[] = {
        {"Rms of [3, 4]", O::Rms, f32s({3, 4}), false, f32s({sqrtf(at_run_time(12.5f))})},
        {"Rms of [3, 4] in F64", O::Rms, f64s({3, 4}), false, f64s({sqrt(at_run_time(12.5))})},
        {"Rms of one frame", O::Rms, f32s({-0.75f}), false, f32s({0.75f})},
        {"Rms of an overflowing square", O::Rms, f32s({big}), false, f32s({inf})},
        {"Rms of a Uniform", O::Rms, f32s({-2.5f}), true, f32s({2.5f})},
        {"Rms of an overflowing Uniform", O::Rms, f32s({-big}), true, f32s({inf})},
        {"Rms of [−0.0]", O::Rms, f32s({-0.0f}), false, f32s({0.0f})},
        {"Peak of [−0.5, NaN, 0.25]", O::Peak, f32s({-0.5f, nan, 0.25f}), false, f32s({0.5f})},
        {"Peak of NaNs", O::Peak, f32s({nan, -nan}), false, f32s({0.0f})},
        {"Peak of [−0.0]", O::Peak, f32s({-0.0f}), false, f32s({0.0f})},
        {"Peak of −∞", O::Peak, f64s({1, -inf}), false, f64s({inf})},
        {"Peak of a Uniform NaN", O::Peak, f32s({nan}), true, f32s({0.0f})},
        {"Peak of a Uniform", O::Peak, f64s({-4}), true, f64s({4})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // same_bits compares bits, so a result of −0.0 where +0.0 is expected fails.
        EXPECT_TRUE(same_bits(measured(row.which, element_vec_clone(row.samples), row.uniform),
                              row.expected));
    }
    // A NaN in the sum makes Rms NaN; only its NaN-ness is checked, leaving its bits open.
    const ElementVec with_nan = measured(O::Rms, f32s({1, nan, 2}));
    EXPECT_TRUE(std::isnan(with_nan.values<float>()[0]));
}

TEST(RmsAndPeak, TheSumRunsInFrameOrderInTheElementsPrecision) {
    // 2^24 + 1 + 1 in F32 from −0.0, in order: each 1 is lost to rounding (ties to even), so the
    // sum stays 2^24; any other order of the three would keep one of them.
    const float a = 0x1p12f;  // a·a = 2^24
    const ElementVec rms = measured(O::Rms, f32s({a, 1, 1}));
    // The sum stays 2^24 over 3 frames, so the expected value is sqrtf(2^24 / 3).
    EXPECT_TRUE(same_bits(rms, f32s({sqrtf(at_run_time(0x1p24f) / 3.0f)})));
}

TEST(RmsAndPeak, EachLaneMeasuresItsOwnChannel) {
    // The samples are stored frame by frame, so channel 0 is [3, 4] and channel 1 is [−1, 0.5];
    // Rms of channel 1 is sqrt((1 + 0.25) / 2) and Peak is max(4, 1) per channel.
    const DenseData in = DenseData::stream(f32s({3, -1, 4, 0.5f}), 2);
    const std::optional<std::uint16_t> two = 2;
    const std::vector<float> rms =
        run_operator(op::Rms{{two, PT::F32}}, {in.in()}, 2).values<float>();
    EXPECT_TRUE(same_bits(rms, {sqrtf(at_run_time(12.5f)), sqrtf(at_run_time(1.25f / 2.0f))}));
    const std::vector<float> peak =
        run_operator(op::Peak{{two, PT::F32}}, {in.in()}, 2).values<float>();
    EXPECT_TRUE(same_bits(peak, {4.0f, 1.0f}));
}

TEST(RmsAndPeak, AnEmptyBlockGivesZeroForEveryChannel) {
    // Even the Uniform with 7 and −8 gives 0.0 per channel, because a block of 0 frames is tested
    // before any measure runs.
    const DenseData stream = DenseData::stream(f32s({}), 2);
    const DenseData uniform = DenseData::uniform(f32s({7, -8}));
    const std::optional<std::uint16_t> two = 2;
    for (const O which : {O::Rms, O::Peak}) {
        SCOPED_TRACE(operator_name(which));
        for (const DenseData* in : {&stream, &uniform}) {
            EXPECT_TRUE(
                same_bits(run_operator(measure(which, two, PT::F32), {in->in()}, 0).values<float>(),
                          {0.0f, 0.0f}));
        }
    }
}

TEST(RmsAndPeak, Ports) {
    // Lanes given as 1 make a Vector of one lane, while no lanes (at 615) make a Primitive.
    const Operator rms = op::Rms{{std::uint16_t{1}, PT::F64}};
    EXPECT_EQ(operator_input_port(rms, 0),
              (InputPortType{PortType::atom(AtomType::vector(PT::F64, 1), Timing::Stream),
                             std::nullopt, std::nullopt}));
    EXPECT_EQ(operator_output_port(op::Peak{{std::nullopt, PT::F32}}, 0),
              PortType::atom(AtomType::primitive(PT::F32), Timing::Uniform));
    // Each operator has only port 0, so any other index stops with the operator's name in the
    // text.
    EXPECT_FATAL(operator_input_port(rms, 1), "Rms has no input at index 1");
    EXPECT_FATAL(operator_output_port(rms, 1), "Rms has no output at index 1");
    EXPECT_FATAL(operator_input_port(op::Peak{{std::nullopt, PT::F32}}, 1),
                 "Peak has no input at index 1");
    EXPECT_FATAL(operator_output_port(op::Peak{{std::nullopt, PT::F32}}, 2),
                 "Peak has no output at index 2");
}

TEST(RmsAndPeak, EveryStopWithItsText) {
    const DenseData f32_in = DenseData::stream(f32s({1}), 1);
    const DenseData f64_in = DenseData::stream(f64s({1}), 1);
    DenseData f32_out = DenseData::output(uniform_port(PT::F32), 1);
    DenseData i64_out = DenseData::output(uniform_port(PT::I64), 1);
    DenseData bool_out = DenseData::output(uniform_port(PT::Bool), 1);
    DenseData unit_out = DenseData::output(uniform_port(PT::Unit), 1);
    DenseData no_frames = DenseData::output(stream_port(PT::F32), 0);
    const EventData events(PT::F32, 2);
    const StructuredEventBuffer notes({AtomType::primitive(PT::F32)}, 2);
    auto stop = [](O which, std::vector<DataRef> inputs, std::vector<DataMut> outputs,
                   std::uint64_t frames = 1) {
        return kernel_stop(processor_of(measure(which, std::nullopt, PT::F32)), inputs, outputs,
                           frames);
    };
    const std::string unreachable = "internal error: entered unreachable code: ";
    const std::string channels = "typecheck-unreachable: channels are a Uniform/Stream concept";

    // Output 0's element type picks the width, so I64, Unit and Bool outputs stop with the
    // unreachable text before any input is read.
    EXPECT_EQ(stop(O::Rms, {f32_in.in()}, {i64_out.out()}),
              unreachable + "Rms only supports F32/F64, got I64");
    EXPECT_EQ(stop(O::Rms, {f32_in.in()}, {unit_out.out()}),
              unreachable + "Rms only supports F32/F64, got Unit");
    EXPECT_EQ(stop(O::Peak, {f32_in.in()}, {bool_out.out()}),
              unreachable + "Peak only supports F32/F64, got Bool");
    // A borrowed structured-event view stops when its frames are sliced, with a text of its own.
    EXPECT_EQ(stop(O::Peak, {f32_in.in()}, {DataMut(notes.view())}),
              "structured-event slice_frames needs an owned ref; use into_ref");
    // The F32 output picks the F32 walk, and the F64 input then fails the element check on input
    // 0.
    EXPECT_EQ(stop(O::Rms, {f64_in.in()}, {f32_out.out()}), "expected f32, got f64");
    // Event data has no channels, so using it as the input or the output stops with the same text.
    EXPECT_EQ(stop(O::Rms, {events.in()}, {f32_out.out()}), channels);
    EXPECT_EQ(stop(O::Peak, {f32_in.in()}, {events.out()}), channels);
    // A Stream output of no frames has no element to write (the block must be empty too).
    EXPECT_EQ(stop(O::Rms, {f32_in.in()}, {no_frames.out()}, 0),
              "Rms has no element to write in output channel 0");
    EXPECT_EQ(stop(O::Peak, {f32_in.in()}, {no_frames.out()}, 0),
              "Peak has no element to write in output channel 0");
    // With no inputs, the read of input 0 stops with an index error.
    EXPECT_EQ(stop(O::Rms, {}, {f32_out.out()}),
              "index out of bounds: the len is 0 but the index is 0");
}

}  // namespace
}  // namespace tindra
