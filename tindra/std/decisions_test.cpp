// The engine-wide rules as the standard kernels meet them: no heap allocation on the render
// path, and floating point without contraction, also in code built for fused multiply-add (the
// subnormal and wrapping rows are in the variadic and harness tables, which this build runs under
// the sanitizers).
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/fma_target.hpp"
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
    // HashFloatUniform scales the top 24 bits q of its hash word as q·2⁻²⁴ · (max − min) + min.
    // Seed 1 without inputs hashes to 0x569216…, and over [−0.75, 1.5) the product is 9q·2⁻²⁶ =
    // 51061446·2⁻²⁶, whose 26 bits round (a tie, to even) to 12765362·2⁻²⁴; less 0.75 that is
    // 182450·2⁻²⁴, where a fused multiply-add would give 182449.5·2⁻²⁴.
    const float q = 0x569216 * 0x1p-24f;
    ASSERT_EQ(std::fma(q, 2.25f, -0.75f), 0x1.6458cp-7f);
    const Operator op = op::HashFloatUniform{{1, -0.75f, 1.5f, 0}};
    const FoldResult fold = operator_try_fold(op, {});
    ASSERT_TRUE(fold.has_value());
    EXPECT_TRUE(same_bits(fold->front(), f32s({0x1.6459p-7f})));
    EXPECT_TRUE(
        same_bits(run_operator(op, {}, 3).values<float>(), std::vector<float>(3, 0x1.6459p-7f)));

    // Code built for fused multiply-add gives these bits too: the build's float flags keep
    // contraction off where it would change them.
    if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "this processor has no fused multiply-add";
    volatile float vq = q;  // not folded by the compiler
    EXPECT_TRUE(same_bits(f32s({fma_target_multiply_add(vq, 2.25f, -0.75f)}), fold->front()));
}

}  // namespace
}  // namespace tindra
