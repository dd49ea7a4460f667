/*
 * Unit tests for operand compilation against one lazily built compile context over an empty
 * fixture function. The tests cover interning and channel limits of stream constants, how each
 * mid-level operand kind reads in the pipeline, and which operands `operand_is_unit` treats as
 * carrying no data. Harness settings made in a test body before the first `context()` call are the
 * ones the context sees.
 */
#include "tindra/compile/function/operand.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/testing/compile_harness.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"
#include "tindra/program/testing/pipeline_listing.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;

// One compile context over an empty function, for the constants and operands of a pipeline.
class Operands : public ::testing::Test {
protected:
    // The tests read these back as a frame count of 3 and a sample rate of 44100.
    Operands() { harness.options = {3, 44100.0f}; }

    FunctionCompiler& context() {
        // Built on first use, so harness parameters inserted earlier in a test are included.
        if (!context_) context_.emplace(harness.context(fixture.function));
        return *context_;
    }
    std::string constant(ElementVec values, bool stream) {
        return operand_text(compile_constant(context(), std::move(values), stream));
    }
    std::string operand(const MirOperand& mir) {
        auto compiled = compile_operand(context(), mir);
        // Either the operand's text or the debug text of its OperandError.
        return compiled ? operand_text(*compiled) : support::debug_text(compiled.error());
    }

    CompileHarness harness;
    MirFixture fixture;
    std::optional<FunctionCompiler> context_;
};

TEST_F(Operands, ConstantsAreLiteralsStreamConstantsOrInternedEntries) {
    EXPECT_EQ(constant(f32s({1.0f, 2.0f}), false), "lit F32([1.0, 2.0])");
    // Repeating identical values returns the same entry instead of adding one.
    EXPECT_EQ(constant(f32s({1.0f, 2.0f}), true), "const#0");
    EXPECT_EQ(constant(f32s({1.0f, 2.0f}), true), "const#0");
    // Bit-identical elements give a StreamConstant instead of an entry; -0.0 differs from 0.0, so
    // each is its own case.
    EXPECT_EQ(constant(f32s({0.5f, 0.5f}), true), "stream F32(0.5) x2");
    EXPECT_EQ(constant(f32s({0.0f, 1.0f}), true), "const#1");
    EXPECT_EQ(constant(f32s({-0.0f, 1.0f}), true), "const#2");
    EXPECT_EQ(constant(f32s({-0.0f, -0.0f}), true), "stream F32(-0.0) x2");
    // Equal numbers of a different element type are a new entry.
    EXPECT_EQ(constant(ElementVec::from_values<double>({1.0, 2.0}), true), "const#3");
    // An empty vector has no splat value, so it is interned with zero channels and no frames.
    EXPECT_EQ(constant(f32s({}), true), "const#4");
    EXPECT_EQ(constant(ElementVec::unit(3), true), "stream Unit x3");
    const float nan = std::nanf("");
    // NaN is interned by bits, so the second request reuses `const#5`.
    EXPECT_EQ(constant(f32s({nan, 1.0f}), true), "const#5");
    EXPECT_EQ(constant(f32s({nan, 1.0f}), true), "const#5");

    const std::vector<ConstantEntry>& entries = context().constants;
    ASSERT_EQ(entries.size(), 6u);
    // Two channels repeated over the three frames set in the constructor.
    EXPECT_EQ(support::debug_text(entries[0].frames), "F32([1.0, 2.0, 1.0, 2.0, 1.0, 2.0])");
    EXPECT_EQ(entries[0].frame_count, 3u);
    EXPECT_EQ(entries[0].channels, 2u);
    EXPECT_EQ(entries[4].channels, 0u);
    EXPECT_EQ(entries[4].frames.length(), 0u);
    EXPECT_EQ(entries[4].frame_count, 3u);
}

TEST_F(Operands, ConstantsWiderThanAnElementTypeStop) {
    // 65536 channels, one more than a u16 can count.
    std::vector<float> wide(65536, 1.0f);
    EXPECT_FATAL(constant(ElementVec::from_values<float>(wide), true),
                 "a stream constant of more than u16::MAX channels has no element type");
    wide[0] = 2.0f;
    // Breaking the splat moves the same overflow to the interning path, which has its own message.
    EXPECT_FATAL(constant(ElementVec::from_values<float>(wide), true),
                 "a stream broadcast of more than u16::MAX channels has no element type");
    // A Uniform literal has no channel limit.
    EXPECT_EQ(constant(ElementVec::from_values<float>(wide), false).substr(0, 10), "lit F32([2");
}

TEST_F(Operands, MidLevelOperandsAsThePipelineReadsThem) {
    harness.params.insert_or_assign(40, ScalarValue::of(1.0f));
    harness.params.insert_or_assign(9, ScalarValue::unit());
    const ValueId defined = fixture.value(uf32());
    const ValueId undefined = fixture.value(uf32());
    // Records register 5 for the first value; the second stays undefined.
    context().define_register(defined, 5);
    EXPECT_EQ(operand(val(defined)), "r5");
    EXPECT_EQ(operand(val(undefined)), "OperandError { value: 1, in_range: true }");
    // Only two values exist, so id 2 is out of range.
    EXPECT_EQ(operand(val(ValueId{2})), "OperandError { value: 2, in_range: false }");
    EXPECT_EQ(operand(mir_operand::SegmentLength{}), "seglen");
    EXPECT_EQ(operand(mir_operand::SampleRate{Timing::Uniform}), "lit F32([44100.0])");
    EXPECT_EQ(operand(mir_operand::SampleRate{Timing::Stream}), "stream F32(44100.0) x1");
    // The declared keys 9 and 40 read as `param0` and `param1`.
    EXPECT_EQ(operand(mir_operand::Parameter{40}), "param1");
    EXPECT_EQ(operand(mir_operand::Parameter{9}), "param0");
    // A Stream-timed literal of one element reads as a StreamConstant.
    EXPECT_EQ(operand(lit_i32(3, Timing::Stream)), "stream I32(3) x1");
    EXPECT_EQ(operand(mir_operand::EmptyEvent{wire(PrimitiveType::I32, Timing::Event)}),
              "empty i32@Event");
    EXPECT_FATAL(operand(mir_operand::Parameter{8}),
                 "typecheck should have rejected undeclared parameter");
}

TEST_F(Operands, UnitOperandsCarryNoData) {
    harness.params.insert_or_assign(1, ScalarValue::unit());
    harness.params.insert_or_assign(2, ScalarValue::of(true));
    const ValueId unit = fixture.value(uunit());
    const ValueId unit_events = fixture.value(wire(PrimitiveType::Unit, Timing::Event));
    const ValueId unit_stream = fixture.value(wire(PrimitiveType::Unit, Timing::Stream));
    const ValueId number = fixture.value(uf32());
    const CompileEnvironment& environment = harness.environment();
    const auto is_unit = [&](const MirOperand& operand) {
        return operand_is_unit(fixture.function, environment, operand);
    };
    EXPECT_TRUE(is_unit(lit_unit()));
    EXPECT_TRUE(is_unit(lit(ElementVec::unit(0))));
    EXPECT_TRUE(is_unit(val(unit)));
    // A Stream-timed Unit value counts as Unit, but an Event-timed one does not.
    EXPECT_TRUE(is_unit(val(unit_stream)));
    EXPECT_FALSE(is_unit(val(unit_events)));
    EXPECT_FALSE(is_unit(val(number)));
    EXPECT_TRUE(is_unit(mir_operand::Parameter{1}));
    EXPECT_FALSE(is_unit(mir_operand::Parameter{2}));
    EXPECT_FALSE(is_unit(mir_operand::SegmentLength{}));
    // Even an empty event of Unit type is not treated as Unit.
    EXPECT_FALSE(is_unit(mir_operand::EmptyEvent{wire(PrimitiveType::Unit, Timing::Event)}));
    EXPECT_FATAL(is_unit(mir_operand::Parameter{3}),
                 "typecheck should have rejected undeclared parameter");
}

}  // namespace
}  // namespace tindra
