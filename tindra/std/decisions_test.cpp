// The engine-wide rules as the standard kernels meet them: no heap allocation on the render
// path, and floating point without contraction (the subnormal and wrapping rows are in the
// variadic and harness tables, which this build runs under the sanitizers).
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using PT = PrimitiveType;

TEST(StandardDecisions, KernelsAndTheirDispatchAllocateNothing) {
    constexpr std::uint64_t frames = 64;
    const AtomPortType stereo = stream_port(PT::F32, 2);
    std::vector<float> samples(2 * frames);
    for (std::uint64_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 7) - 3.0f;
    const DenseData left = DenseData::stream(ElementVec::from_values<float>(samples), 2);
    const DenseData right = DenseData::stream(ElementVec::from_values<float>(samples), 2);
    const DenseData gain = DenseData::uniform(f32s({0.5f}));
    const std::vector<AtomPortType> inputs = {stereo, stereo, uniform_port(PT::F32)};
    const std::vector<AtomPortType> pair = {stereo, stereo};
    const std::vector<Operator> ops = {
        element_wise<op::Add>(inputs, stereo),       element_wise<op::Mul>(inputs, stereo),
        element_wise<op::Min>(inputs, stereo),       element_wise<op::Max>(inputs, stereo),
        element_wise<op::Equal>(inputs, stereo),     element_wise<op::NotEqual>(inputs, stereo),
        element_wise<op::LessThan>(pair, stereo),    element_wise<op::LessOrEqual>(pair, stereo),
        element_wise<op::GreaterThan>(pair, stereo), element_wise<op::GreaterOrEqual>(pair, stereo),
    };
    KernelRunner runner;
    for (const Operator& op : ops) {
        SCOPED_TRACE(operator_name(op.index()));
        const Processor processor = processor_of(op);
        DenseData out = DenseData::output(operator_output_port(op, 0).as_atom(), frames);
        const DataRef views[] = {left.in(), right.in(), gain.in()};
        const DataMut outputs[] = {out.out()};
        const std::uint64_t count = operator_input_count(op);
        const support::testing::AllocationScope scope;
        const bool ok = runner.run(processor, std::span(views, count), outputs, frames).has_value();
        EXPECT_TRUE(scope.none());
        EXPECT_TRUE(ok);
    }
}

TEST(StandardDecisions, AProductAndASumAreRoundedApart) {
    // a·b is 1 + 2⁻¹¹ + 2⁻²⁴ exactly, which rounds (a tie, to even) to 1 + 2⁻¹¹; a fused
    // multiply-add would keep the 2⁻²⁴.
    volatile float va = 1.0f + 0x1p-12f;
    volatile float vc = -(1.0f + 0x1p-11f);
    const float a = va;
    const float c = vc;
    const float contracted = a * a + c;
    EXPECT_EQ(contracted, 0.0f);
    EXPECT_EQ(std::fma(a, a, c), 0x1p-24f);
}

}  // namespace
}  // namespace tindra
