/*
 * Checks the modulator step against expected graph dumps and by running the built functions. The
 * tests cover LFO shapes at the quarter turns, zero frequency, live frequency parameters, random
 * draws by seed and keys, the head replicas, and modulator ranges. Each test builds a one-clip
 * document through ModulatorFixture, compiles it in a ContextFixture, and finds values through
 * value_of; runs go through run_function at 48,000 frames per second.
 */
#include "src/build/modulators.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "src/build/testing/build_fixture.hpp"
#include "src/document/clip/graph_emit.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using document::ClipModulator;
using testing::add_input;
using testing::clip_id;
using testing::ContextFixture;
using testing::DocumentBuilder;
using testing::modulator_id;
using testing::node_dump;
using testing::run_function;

// Clip 1 with the given modulators, numbered from 1 in order.
struct ModulatorFixture {
    // Moves each modulator into clip 1 under modulator_id(n), with n counting from 1, and appends
    // that id to modulator_order, so compile order equals vector order.
    explicit ModulatorFixture(std::vector<ClipModulator> modulators) {
        document::Clip& clip = d.add_clip(1);
        std::uint64_t n = 1;
        for (ClipModulator& modulator : modulators) {
            clip.modulators[modulator_id(n)] = std::move(modulator);
            clip.modulator_order.push_back(modulator_id(n++));
        }
    }
    DocumentBuilder d;
    // The registry outlives each ContextFixture made from it, so slot assignments carry over
    // between builds within one test.
    LiveParamRegistry registry;
};

// The value compile_modulators recorded for the n-th modulator's source.
ExprId value_of(const ClipCompileContext& context, std::uint64_t n) {
    return entry_of(context.modulation_values,
                    document::SourceRef{document::SourceRef::Modulator{modulator_id(n)}});
}

// The first LFO is unipolar and named, the second bipolar and unnamed, so the dump shows the cos
// chain, the sin chain and the fallback name. "own_head_dur" and "position" appear once because
// both LFOs share the clip position.
TEST(Modulators, AnLfoIsAShapeOfThePositionsPhase) {
    ModulatorFixture m({ClipModulator{"Slow Wave", ClipModulator::Lfo{1.0f, false}},
                        ClipModulator{std::nullopt, ClipModulator::Lfo{1.0f, true}}});
    ContextFixture f(m.d.document, clip_id(1), m.registry);
    compile_modulators(f.context);
    EXPECT_EQ(node_dump(f.context.builder),
              "own_head_dur = F32([0.0])\n"
              "position = Position(body_dist, own_head_dur)\n"
              "lfo_rate_f64 = Cast<F64>(F32([1.0]))\n"
              "sample_rate_f64 = Cast<F64>(SampleRate)\n"
              "lfo_cycles_per_sample = Div(lfo_rate_f64, sample_rate_f64)\n"
              "lfo_phase = Mul(position, lfo_cycles_per_sample)\n"
              "lfo_cos_f64 = Cos(lfo_phase)\n"
              "lfo_rise_f64 = Sub(F64([1.0]), lfo_cos_f64)\n"
              "lfo_unipolar_f64 = Mul(lfo_rise_f64, F64([0.5]))\n"
              "slow_wave = Cast<F32>(lfo_unipolar_f64)\n"
              "lfo_rate_f64 = Cast<F64>(F32([1.0]))\n"
              "sample_rate_f64 = Cast<F64>(SampleRate)\n"
              "lfo_cycles_per_sample = Div(lfo_rate_f64, sample_rate_f64)\n"
              "lfo_phase = Mul(position, lfo_cycles_per_sample)\n"
              "lfo_sin_f64 = Sin(lfo_phase)\n"
              "modulator_00000000_0000_0030_0000_000000000002 = Cast<F32>(lfo_sin_f64)\n");
    // The base value and the modulation value are the same variable.
    EXPECT_EQ(entry_of(f.context.base_values,
                       document::SourceRef{document::SourceRef::Modulator{modulator_id(1)}}),
              value_of(f.context, 1));

    // At 48,000 frames per second a 1 Hz LFO turns once in 48,000 frames; the quarters, against
    // libm's sin and cos of the same phases.
    const auto run = run_function(std::move(f.context.builder),
                                  {value_of(f.context, 1), value_of(f.context, 2)}, 48'001, {});
    ASSERT_EQ(run.error, "");
    // 48,001 frames are run so that frame 48,000, one full turn, exists. Equality is exact: the
    // engine result at each frame must match the float of libm's value for the same phase, frame /
    // 48,000.
    for (const std::uint64_t frame : {0, 12'000, 24'000, 36'000, 48'000}) {
        const double phase = static_cast<double>(frame) * (1.0 / 48000.0);
        const double turn = 2.0 * std::numbers::pi * phase;
        EXPECT_EQ(run.values[0][frame], static_cast<float>((1.0 - std::cos(turn)) * 0.5)) << frame;
        EXPECT_EQ(run.values[1][frame], static_cast<float>(std::sin(turn))) << frame;
    }
    // Near checks against the ideal quarter-turn values. Example: frame 12,000 has phase 0.25, so
    // the unipolar value is (1 − cos(π/2))/2 = 0.5 and the bipolar value is sin(π/2) = 1. The 1e-6
    // tolerance absorbs libm's small residues at π and 2π.
    const double expected[][2] = {{0, 0}, {0.5, 1}, {1, 0}, {0.5, -1}, {0, 0}};
    for (int quarter = 0; quarter < 5; ++quarter) {
        EXPECT_NEAR(run.values[0][quarter * 12'000], expected[quarter][0], 1e-6) << quarter;
        EXPECT_NEAR(run.values[1][quarter * 12'000], expected[quarter][1], 1e-6) << quarter;
    }
}

// With frequency 0 the cycles per sample are 0, so the phase is 0 on every frame: sin 0 = 0 and (1
// − cos 0)/2 = 0.
TEST(Modulators, AnLfoOfFrequencyZeroStaysAtZero) {
    ModulatorFixture m({ClipModulator{"a", ClipModulator::Lfo{0.0f, false}},
                        ClipModulator{"b", ClipModulator::Lfo{0.0f, true}}});
    ContextFixture f(m.d.document, clip_id(1), m.registry);
    compile_modulators(f.context);
    const auto run = run_function(std::move(f.context.builder),
                                  {value_of(f.context, 1), value_of(f.context, 2)}, 100, {});
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.values[0], std::vector<double>(100, 0.0));
    EXPECT_EQ(run.values[1], std::vector<double>(100, 0.0));
}

// Builds twice with baking off against one registry. Both builds get slot 0 for the same (clip,
// modulator, "frequency") key, register 2.5 as its default, record it in modulator_param_slots,
// and read the rate from Param(0) instead of a literal.
TEST(Modulators, LiveFrequenciesAreParametersWithTheStoredDefault) {
    ModulatorFixture m({ClipModulator{"a", ClipModulator::Lfo{2.5f, false}}});
    for (int build = 0; build < 2; ++build) {
        ContextFixture f(m.d.document, clip_id(1), m.registry, false);
        compile_modulators(f.context);
        EXPECT_EQ(f.context.live_params, (std::vector<LiveParam>{{0, tindra::ScalarValue::of(2.5f)}}));
        const auto frequency = document::ModulatorParamId::literal("frequency");
        EXPECT_EQ(entry_of(f.context.modulator_param_slots,
                           ModulatorSlotKey{clip_id(1), modulator_id(1), frequency}),
                  0u);
        const std::string dump = node_dump(f.context.builder);
        EXPECT_NE(dump.find("lfo_rate_f64 = Cast<F64>(Param(0))\n"), std::string::npos) << dump;
    }
}

// a and b share seed 7 and are unipolar; c has the same seed but is bipolar. The dump shows that
// each still gets its own HashFloatUniform.
TEST(Modulators, RandomDrawsFollowTheSeedAndTheKeys) {
    ModulatorFixture m({ClipModulator{"a", ClipModulator::Random{7, false}},
                        ClipModulator{"b", ClipModulator::Random{7, false}},
                        ClipModulator{"c", ClipModulator::Random{7, true}}});
    ContextFixture f(m.d.document, clip_id(1), m.registry);
    compile_modulators(f.context);
    EXPECT_EQ(node_dump(f.context.builder),
              "a = HashFloatUniform(trigger_key, instance_key)\n"
              "b = HashFloatUniform(trigger_key, instance_key)\n"
              "c = HashFloatUniform(trigger_key, instance_key)\n");
    // The expression before the last is the Apply of c, the last modulator; its min of −1 confirms
    // that. Its fields show the seed, the two inputs, and a max whose bits equal
    // random_upper_bound rather than a neighbouring float.
    const auto* apply = f.context.builder.exprs.at(f.context.builder.exprs.size() - 2).get_if<tindra::expr::Apply>();
    ASSERT_NE(apply, nullptr);
    const auto& fields = apply->op.get<tindra::OperatorIndex::HashFloatUniform>();
    EXPECT_EQ(fields.seed, 7u);
    EXPECT_EQ(fields.min, -1.0f);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(fields.max), 0x3F800001u);
    EXPECT_EQ(fields.input_count, 2u);

    std::vector<double> draws;
    // Two runs use trigger key 5 with instance keys 1 and 2. Within a run, equal seeds give equal
    // streams and every draw lies in its range. Across runs the first draw differs, so the
    // instance key enters the hash.
    for (const std::int64_t instance : {1, 2}) {
        ContextFixture g(m.d.document, clip_id(1), m.registry);
        compile_modulators(g.context);
        const std::vector<ExprId> values{value_of(g.context, 1), value_of(g.context, 2),
                                         value_of(g.context, 3)};
        const auto run = run_function(std::move(g.context.builder), values, 4,
                                      {.trigger_key = 5, .instance_key = instance});
        ASSERT_EQ(run.error, "");
        EXPECT_EQ(run.values[0], run.values[1]) << "one seed, one draw";
        for (const double draw : run.values[0]) {
            EXPECT_GE(draw, 0.0);
            EXPECT_LT(draw, 1.0000001192092896);
        }
        for (const double draw : run.values[2]) {
            EXPECT_GE(draw, -1.0);
            EXPECT_LT(draw, 1.0000001192092896);
        }
        draws.push_back(run.values[0][0]);
    }
    EXPECT_NE(draws[0], draws[1]) << "two instance keys draw apart";
}

// A bare builder holds only the three inputs a head function gets. One optional is shared by both
// LFO replicas, so "position" is bound once, and both rates are literals.
TEST(Modulators, HeadReplicasComputeTheSameValuesFromTheHeadsInputs) {
    FunctionBuilder builder;
    const ExprId pos = builder.add_input(emit::f32_stream(), "pos");
    const ExprId trigger = builder.add_input(emit::i64_stream(), "trigger_key");
    const ExprId instance = builder.add_input(emit::i64_stream(), "instance_key");
    std::optional<ExprId> position;
    lfo_replica(builder, ClipModulator::Lfo{3.0f, true}, pos, position);
    lfo_replica(builder, ClipModulator::Lfo{1.0f, false}, pos, position);
    random_replica(builder, ClipModulator::Random{1, false}, trigger, instance);
    EXPECT_EQ(node_dump(builder),
              "position = Cast<F64>(pos)\n"
              "lfo_rate_f64 = Cast<F64>(F32([3.0]))\n"
              "sample_rate_f64 = Cast<F64>(SampleRate)\n"
              "lfo_cycles_per_sample = Div(lfo_rate_f64, sample_rate_f64)\n"
              "lfo_phase = Mul(position, lfo_cycles_per_sample)\n"
              "lfo_sin_f64 = Sin(lfo_phase)\n"
              "lfo_replica = Cast<F32>(lfo_sin_f64)\n"
              "lfo_rate_f64 = Cast<F64>(F32([1.0]))\n"
              "sample_rate_f64 = Cast<F64>(SampleRate)\n"
              "lfo_cycles_per_sample = Div(lfo_rate_f64, sample_rate_f64)\n"
              "lfo_phase = Mul(position, lfo_cycles_per_sample)\n"
              "lfo_cos_f64 = Cos(lfo_phase)\n"
              "lfo_rise_f64 = Sub(F64([1.0]), lfo_cos_f64)\n"
              "lfo_unipolar_f64 = Mul(lfo_rise_f64, F64([0.5]))\n"
              "lfo_replica = Cast<F32>(lfo_unipolar_f64)\n"
              "random_replica = HashFloatUniform(trigger_key, instance_key)\n");
}

// The random ranges top out at 1 + 2^−23 as a double, the same bound the draw test checks against.
TEST(Modulators, RangesCoverEveryValueAModulatorTakes) {
    using R = document::ValueRange;
    EXPECT_EQ(modulator_range({std::nullopt, ClipModulator::Lfo{1, false}}), (R{0, 1}));
    EXPECT_EQ(modulator_range({std::nullopt, ClipModulator::Lfo{1, true}}), (R{-1, 1}));
    EXPECT_EQ(modulator_range({std::nullopt, ClipModulator::Random{1, false}}), (R{0, 1.0000001192092896}));
    EXPECT_EQ(modulator_range({std::nullopt, ClipModulator::Random{1, true}}), (R{-1, 1.0000001192092896}));
}

}  // namespace
}  // namespace kalvo::build
