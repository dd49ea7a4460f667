// Derived parameters through the module compiler: which stages are lifted, what takes their place,
// the values the program starts with and makes again when a parameter changes, and voices of the
// lifted programs against the same programs compiled with their stages as they were.
#include "tindra/compile/derived_parameters.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "tindra/compile/module_compiler.hpp"
#include "tindra/compile/testing/differential.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"
#include "tindra/program/derivation.hpp"
#include "tindra/program/testing/pipeline_listing.hpp"
#include "tindra/program/testing/test_program.hpp"

// A namespace of its own: the test build joins test files into one unit.
namespace tindra::derived_parameters_test {
namespace {

using namespace tindra::testing;
using enum PrimitiveType;

constexpr std::uint64_t max_block = 8;
constexpr FunctionId entry{1};

AtomPortType port(PrimitiveType element, Timing timing, std::uint16_t lanes = 1) {
    return {lanes == 1 ? AtomType::primitive(element) : AtomType::vector(element, lanes), timing};
}

// A two-input element-wise signature over one port type.
ElementWiseSignature binary(AtomPortType type) { return {{type, type}, type}; }

MirOperand param(ParamKey key) { return mir_operand::Parameter{key}; }

CompiledModule compile(const MirModule& module, bool derived = true) {
    PipelineIndexTable table;
    CompileOptions options{max_block, 48000.0f};
    options.derived_parameters = derived;
    auto compiled = compile_module(table, module, options, {});
    if (!compiled) {
        ADD_FAILURE() << support::debug_text(compiled.error());
        return {};
    }
    return std::move(*compiled);
}

const Pipeline& entry_pipeline(const CompiledModule& compiled) {
    return compiled.program.pipeline(compiled.function_pipelines.at(entry));
}

// A device's conversions of two settings: a pitch in semitones to hertz, 440 · 2^((p − 69) / 12)
// over streams (the parameter repeated), and 2^x / 1000 over Uniform values, x read through a
// copy.
MirModule conversions(float pitch, float exponent) {
    MirFixture m;
    const ValueId repeated = m.value(sf32());
    const ValueId shifted = m.value(sf32());
    const ValueId octaves = m.value(sf32());
    const ValueId ratio = m.value(sf32());
    const ValueId hertz = m.value(sf32());
    const ValueId copied = m.value(uf32());
    const ValueId power = m.value(uf32());
    const ValueId scaled = m.value(uf32());
    m.results({sf32(), uf32()});
    const AtomPortType stream = port(F32, Timing::Stream);
    const AtomPortType uniform = port(F32, Timing::Uniform);
    const BlockId block = m.block();
    m.define(block, {},
             insts(mir_inst::ToStream{param(5), repeated},
                   apply(op::Sub{binary(stream)},
                         ops(val(repeated), lit_f32(69.0f, Timing::Stream)), {shifted}),
                   apply(op::Div{binary(stream)}, ops(val(shifted), lit_f32(12.0f, Timing::Stream)),
                         {octaves}),
                   apply(op::Pow{binary(stream)}, ops(lit_f32(2.0f, Timing::Stream), val(octaves)),
                         {ratio}),
                   apply(op::Mul{binary(stream)}, ops(lit_f32(440.0f, Timing::Stream), val(ratio)),
                         {hertz}),
                   copy(param(9), copied),
                   apply(op::Pow{binary(uniform)}, ops(lit_f32(2.0f), val(copied)), {power}),
                   apply(op::Mul{binary(uniform)}, ops(val(power), lit_f32(0.001f)), {scaled})),
             ret_of(val(hertz), val(scaled)));
    MirModule module;
    module.functions.emplace(entry, std::move(m.function));
    module.params.emplace(5, ScalarValue::of(pitch));
    module.params.emplace(9, ScalarValue::of(exponent));
    return module;
}

// One block of `frames` frames of the entry pipeline: the bits of both outputs as text.
std::vector<std::string> play(TestVoice& voice, std::uint64_t frames) {
    HostValue hertz = HostValue::zero_stream(F32, 1, frames);
    HostValue scaled = HostValue::uniform(ElementVec::from_values<float>({0.0f}));
    const DataMut outputs[] = {hertz.out(), scaled.out()};
    auto run = voice.run({}, outputs, frames);
    if (!run) return {support::debug_text(run.error())};
    return {value_text(hertz.values()), value_text(scaled.values())};
}

TEST(DerivedParameters, ConversionsOfParametersBecomeCopiesOfDerivedParameters) {
    const CompiledModule lifted = compile(conversions(60.0f, -3.0f));
    const CompiledModule plain = compile(conversions(60.0f, -3.0f), false);
    // The return reads the derived parameters themselves, and the copies that nothing reads any
    // more are jumped over.
    EXPECT_EQ(stage_listing(entry_pipeline(lifted)),
              "0: Jump 7\n"
              "1: Copy r1 = repeat(param3)\n"
              "2: Copy r2 = repeat(param4)\n"
              "3: Copy r3 = repeat(param5)\n"
              "4: Copy r4 = param1\n"
              "5: Copy r5 = param6\n"
              "6: Copy r6 = param7\n"
              "7: Return(repeat(param5), param7)\n");
    // The same number of stages as compiled: each lifted stage is replaced where it stood.
    EXPECT_EQ(entry_pipeline(plain).stages.size(), entry_pipeline(lifted).stages.size());
    EXPECT_TRUE(plain.program.derivations.empty());
    const std::string listing = program_listing(lifted.program);
    EXPECT_NE(listing.find(
                  "derived: "
                  "param2 = Sub(repeat(param0), stream F32(69.0) x1) -> f32@Stream = F32(-9.0), "
                  "param3 = Div(repeat(param2), stream F32(12.0) x1) -> f32@Stream = F32(-0.75), "
                  "param4 = Pow(stream F32(2.0) x1, repeat(param3)) -> f32@Stream = F32("),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("param6 = Pow(lit F32(2.0), param1) -> f32@Uniform = F32(0.125), "
                           "param7 = Mul(param6, lit F32(0.001)) -> f32@Uniform = F32("),
              std::string::npos)
        << listing;
    // Derived parameters have no key: the declared ones keep their keys and indices.
    EXPECT_EQ(lifted.program.param_index, plain.program.param_index);
    EXPECT_EQ(lifted.program.params.size(), 2u);
    EXPECT_EQ(lifted.program.param_values.size(), 8u);
    EXPECT_EQ(lifted.program.derivations_reading,
              (std::vector<std::vector<std::uint32_t>>{{0, 1, 2, 3}, {4, 5}}));

    // Every frame of a block of one frame, of a largest block and of more than one, as the
    // stages computed them.
    TestVoice from_lifted(compile(conversions(60.0f, -3.0f)).program, PipelineIndex{0});
    TestVoice from_plain(compile(conversions(60.0f, -3.0f), false).program, PipelineIndex{0});
    for (const std::uint64_t frames : {1u, 3u, 8u, 13u}) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(play(from_lifted, frames), play(from_plain, frames));
    }
}

TEST(DerivedParameters, AChangedParameterMakesItsDerivedValuesAsACompileWithItWould) {
    TestVoice voice(compile(conversions(60.0f, -3.0f)).program, PipelineIndex{0});
    std::vector<ScalarValue>& values = voice.program.param_values;
    const std::vector<ScalarValue> before = values;
    values[0] = ScalarValue::of(67.25f);
    {
        support::testing::AllocationScope scope;
        derive_parameters_reading(voice.program, 0, values);
        EXPECT_TRUE(scope.none());
    }
    const Program from_start = compile(conversions(67.25f, -3.0f)).program;
    EXPECT_EQ(values, from_start.param_values);
    // The exponent's derivations read nothing of the pitch and are left as they were.
    EXPECT_EQ(values[6], before[6]);
    EXPECT_EQ(values[7], before[7]);
    TestVoice compiled_so(compile(conversions(67.25f, -3.0f), false).program, PipelineIndex{0});
    for (const std::uint64_t frames : {1u, 8u, 13u}) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(play(voice, frames), play(compiled_so, frames));
    }

    values[1] = ScalarValue::of(0.5f);
    derive_parameters_reading(voice.program, 1, values);
    EXPECT_EQ(values, compile(conversions(67.25f, 0.5f)).program.param_values);
}

// Stages that must stay as compiled, each in a function of its own over parameter 5 (an F32)
// and parameter 2 (a Bool), returning one value.
struct KeptCase {
    const char* name;
    std::function<MirFunction()> function;
};

MirFunction one_apply(Operator op, std::vector<MirOperand> args, Wire result,
                      std::vector<Wire> inputs = {}) {
    MirFixture m;
    std::vector<MirOperand> read;
    for (const Wire& input : inputs) read.push_back(val(m.param(input)));
    for (MirOperand& arg : args) read.push_back(std::move(arg));
    const ValueId out = m.value(result);
    m.results({result});
    const BlockId block = m.block();
    m.define(block, {}, insts(apply(std::move(op), std::move(read), {out})), ret_of(val(out)));
    return std::move(m.function);
}

TEST(DerivedParameters, StagesThatReadMoreThanParametersAndConstantsStayAsCompiled) {
    const AtomPortType uniform = port(F32, Timing::Uniform);
    const AtomPortType stream = port(F32, Timing::Stream);
    const std::vector<KeptCase> cases = {
        {"a register two copies write (a block parameter)",
         [&] {
             MirFixture m;
             const ValueId x = m.value(uf32());
             const ValueId sum = m.value(uf32());
             m.results({uf32()});
             const BlockId start = m.block();
             const BlockId one = m.block();
             const BlockId two = m.block();
             const BlockId join = m.block();
             m.define(start, {}, {}, branch(param(2), one, {}, two, {}));
             m.define(one, {}, {}, jump(join, ops(lit_f32(1.0f))));
             m.define(two, {}, {}, jump(join, ops(lit_f32(2.0f))));
             m.define(join, {x},
                      insts(apply(op::Add{binary(uniform)}, ops(val(x), param(5)), {sum})),
                      ret_of(val(sum)));
             return std::move(m.function);
         }},
        {"a pipeline input",
         [&] { return one_apply(op::Add{binary(uniform)}, ops(param(5)), uf32(), {uf32()}); }},
        {"a stream another stage made of an input",
         [&] {
             MirFixture m;
             const ValueId x = m.param(sf32());
             const ValueId twice = m.value(sf32());
             const ValueId repeated = m.value(sf32());
             const ValueId sum = m.value(sf32());
             m.results({sf32()});
             const BlockId block = m.block();
             m.define(block, {},
                      insts(apply(op::Mul{binary(stream)},
                                  ops(val(x), lit_f32(2.0f, Timing::Stream)), {twice}),
                            mir_inst::ToStream{param(5), repeated},
                            apply(op::Add{binary(stream)}, ops(val(twice), val(repeated)), {sum})),
                      ret_of(val(sum)));
             return std::move(m.function);
         }},
        {"a literal of two lanes, into two lanes",
         [&] {
             return one_apply(op::Add{ElementWiseSignature{{port(F32, Timing::Uniform, 2), uniform},
                                                           port(F32, Timing::Uniform, 2)}},
                              ops(lit(ElementVec::from_values<float>({1.0f, 2.0f})), param(5)),
                              wire(AtomType::vector(F32, 2), Timing::Uniform));
         }},
        {"more inputs than a derivation reads",
         [&] {
             std::vector<MirOperand> args;
             for (std::uint64_t i = 0; i <= max_derivation_inputs; ++i) args.push_back(param(5));
             return one_apply(
                 op::Add{ElementWiseSignature{
                     std::vector<AtomPortType>(max_derivation_inputs + 1, uniform), uniform}},
                 std::move(args), uf32());
         }},
        {"a processor that does not map elements (it draws from the generator)",
         [&] { return one_apply(op::RandomBool{}, {}, wire(Bool, Timing::Stream)); }},
    };
    for (const KeptCase& row : cases) {
        SCOPED_TRACE(row.name);
        MirModule module;
        module.functions.emplace(entry, row.function());
        module.params.emplace(2, ScalarValue::of(true));
        module.params.emplace(5, ScalarValue::of(0.5f));
        const CompiledModule lifted = compile(module);
        const CompiledModule plain = compile(module, false);
        EXPECT_TRUE(lifted.program.derivations.empty());
        EXPECT_EQ(program_listing(lifted.program), program_listing(plain.program));
        EXPECT_NE(stage_listing(entry_pipeline(lifted)).find("Process"), std::string::npos);
    }
}

// 2^((p − 69) / 12) of parameter 5, or 8^((p − 69) / 12) when `cubed`.
MirFunction semitone_ratio(bool cubed) {
    MirFixture m;
    const AtomPortType uniform = port(F32, Timing::Uniform);
    const ValueId shifted = m.value(uf32());
    const ValueId octaves = m.value(uf32());
    const ValueId ratio = m.value(uf32());
    m.results({uf32()});
    const BlockId block = m.block();
    std::vector<MirInstruction> instructions = insts(
        apply(op::Sub{binary(uniform)}, ops(param(5), lit_f32(69.0f)), {shifted}),
        apply(op::Div{binary(uniform)}, ops(val(shifted), lit_f32(12.0f)), {octaves}),
        apply(op::Pow{binary(uniform)}, ops(lit_f32(cubed ? 8.0f : 2.0f), val(octaves)), {ratio}));
    m.define(block, {}, std::move(instructions), ret_of(val(ratio)));
    return std::move(m.function);
}

TEST(DerivedParameters, TheSameArithmeticInTwoPipelinesSharesItsDerivedParameters) {
    MirModule module;
    module.functions.emplace(FunctionId{1}, semitone_ratio(false));
    module.functions.emplace(FunctionId{2}, semitone_ratio(true));
    module.params.emplace(5, ScalarValue::of(81.0f));
    const CompiledModule compiled = compile(module);
    // Sub and Div once; Pow once per base.
    ASSERT_EQ(compiled.program.derivations.size(), 4u);
    EXPECT_EQ(stage_listing(compiled.program.pipeline(PipelineIndex{0})),
              "0: Jump 3\n1: Copy r1 = param2\n2: Copy r2 = param3\n3: Return(param3)\n");
    EXPECT_EQ(stage_listing(compiled.program.pipeline(PipelineIndex{1})),
              "0: Jump 3\n1: Copy r1 = param2\n2: Copy r2 = param4\n3: Return(param4)\n");
    EXPECT_EQ(compiled.program.param_values[3], ScalarValue::of(2.0f));
    EXPECT_EQ(compiled.program.param_values[4], ScalarValue::of(8.0f));
}

// The stages that read a register only a copy of a parameter writes read the parameter, and
// runs of copies nothing reads then begin with a jump past them; a jump target ends a run, and a
// copy that two stages write or that a loop carries keeps its readers.
TEST(DerivedParameters, ReadersOfParameterCopiesReadTheParameterAndIdleCopiesAreJumpedOver) {
    namespace t = tindra::testing;
    const PortType uniform = PortType::atom(AtomType::primitive(F32), Timing::Uniform);
    Pipeline pipeline =
        t::TestPipeline()
            .input(uniform)
            .registers(9)
            .stage(t::copy(t::parameter(0), 0))
            .stage(t::copy(t::parameter(0), 1))
            .stage(t::copy(t::parameter(0), 2))
            .stage(t::copy(t::parameter(0), 3))  // a jump target
            .stage(t::copy(t::parameter(0), 4))  // read by nothing
            .stage(t::process(proc::Add{}, t::operands(t::input(0), t::reg(2)), {5}, {uniform}))
            .stage(t::copy(t::repeat_of(operand::Parameter{0}), 8))  // idle, but alone
            .stage(t::copy(t::parameter(0), 6))
            .stage(t::copy(t::parameter(0), 6))  // written twice
            .stage(t::copy(t::parameter(0), 7))  // carried into the loop's next pass
            .stage(t::branch(t::parameter(1), 11, 12))
            .stage(stage::Jump{3, stage::LoopEdge{true, 0, {7}}})
            .stage(t::ret(t::operands(t::reg(0), t::repeat_of(operand::Register{1}), t::reg(3),
                                      t::reg(5), t::reg(6), t::reg(8))))
            .build();
    ParameterDeriver deriver({F32, Bool});
    deriver.lift(pipeline);
    EXPECT_TRUE(std::move(deriver).take().empty());
    EXPECT_EQ(stage_listing(pipeline),
              "0: Jump 3\n"
              "1: Copy r1 = param0\n"
              "2: Copy r2 = param0\n"
              "3: Jump 5\n"
              "4: Copy r4 = param0\n"
              "5: Process Add(in0, param0) -> r5: f32@Uniform\n"
              "6: Copy r8 = repeat(param0)\n"
              "7: Copy r6 = param0\n"
              "8: Copy r6 = param0\n"
              "9: Copy r7 = param0\n"
              "10: Branch param1 ? 11 : 12\n"
              "11: Jump 3\n"
              "12: Return(param0, repeat(param0), param0, r5, r6, repeat(param0))\n");
}

}  // namespace
}  // namespace tindra::derived_parameters_test
