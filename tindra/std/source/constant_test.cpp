// Constant: its ports, and the value's bits in every element of its output.
#include <bit>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using PT = PrimitiveType;

// Output 0 follows the value's element type, I64 for −3, and is always Stream. Input 0 and output
// 1 stop.
TEST(Constant, AStreamOfTheValuesElementTypeWithoutInputs) {
    const Operator constant = op::Constant{{ScalarValue::of(std::int64_t{-3})}};
    EXPECT_EQ(operator_output_port(constant, 0),
              PortType::atom(AtomType::primitive(PT::I64), Timing::Stream));
    EXPECT_FATAL(operator_input_port(constant, 0), "Constant has no input at index 0");
    EXPECT_FATAL(operator_output_port(constant, 1), "Constant has no output at index 1");
}

TEST(Constant, WritesTheValuesBitsIntoEveryFrameAndChannel) {
    // A −0.0 must keep its sign bit. same_bits compares bits because == treats 0.0 and −0.0 as
    // equal.
    const Operator negative_zero = op::Constant{{ScalarValue::of(-0.0f)}};
    EXPECT_TRUE(same_bits(run_operator(negative_zero, {}, 3).values<float>(),
                          {-0.0f, -0.0f, -0.0f}));
    // A NaN built from its bits checks that the payload passes through unchanged. A NaN never
    // compares equal, so only a bit comparison can check it.
    const double nan = std::bit_cast<double>(0xfff4000000000001ull);
    const Operator payload = op::Constant{{ScalarValue::of(nan)}};
    EXPECT_TRUE(same_bits(run_operator(payload, {}, 2).values<double>(), {nan, nan}));
    // A stereo output (which type checking would not give it) is filled across its channels.
    DenseData stereo = DenseData::output(stream_port(PT::Bool, 2), 2);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor_of(op::Constant{{ScalarValue::of(true)}}), {},
                           {stereo.out()}, 2));
    // Two frames over two channels give four elements, each the Bool byte 1.
    EXPECT_TRUE(same_bits(stereo.values<bool>(), bool_bytes({true, true, true, true})));
}

// A three-frame buffer run over zero frames must keep the sentinel in each element, which shows
// that nothing was written.
TEST(Constant, OverNoFramesWritesNothing) {
    DenseData out = DenseData::output(stream_port(PT::I32), 3);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor_of(op::Constant{{ScalarValue::of(std::int32_t{9})}}), {},
                           {out.out()}, 0));
    const std::int32_t s = sentinel<std::int32_t>();
    EXPECT_TRUE(same_bits(out.values<std::int32_t>(), {s, s, s}));
}

}  // namespace
}  // namespace tindra
