/*
 * Tests the device graph build by running it: each case appends a device's graph (or a helper, or
 * a parameter conversion) to a function builder, lowers the module, runs it through a differential
 * runner that executes both a plain and an optimised path, and compares the output text. The
 * central check builds each member device through `compile_device` and, separately, its operator
 * applied directly to literal engine values, and requires identical output. Other cases pin state
 * keys, bound variable names, display-to-engine conversions and the fatal stops. Every builder
 * adds the audio input before the position input, matching the order `run_function` hands values
 * over.
 */
#include "src/document/clip/mixer/device/device_compile.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/clip/graph_emit.hpp"
#include "src/ops/db_to_amp.hpp"
#include "src/ops/devices.hpp"
#include "src/ops/pan.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/testing/differential.hpp"
#include "tindra/lower/lower.hpp"

namespace kalvo::document {
namespace {

using tindra::ExprId;
using tindra::FunctionBuilder;
using tindra::PrimitiveType;
using tindra::Timing;
using tindra::testing::HostValue;
using tindra::testing::OutputSpec;

// Each `run_function` call processes one block of this many frames, and the input ramp below is
// built over the same count.
constexpr std::uint64_t frames = 16;

// The channel audio type: an F32 stream of one lane for mono, two for stereo; used for inputs and
// for the expected output type.
tindra::ValueType audio_type(bool stereo) {
    return emit::leaf(PrimitiveType::F32, Timing::Stream, stereo ? 2 : 1);
}
// The position input, a one-lane F64 stream as the device build expects it.
tindra::ValueType f64_stream() { return emit::leaf(PrimitiveType::F64, Timing::Stream); }

// The variable `name` of the builder, read.
ExprId read_named(FunctionBuilder& builder, std::string_view name) {
    // A variable's index in `builder.variables` is its `VarId`, so the first variable with a
    // matching name is read by pushing a `Var` of that index.
    for (std::uint32_t i = 0; i < builder.variables.size(); ++i) {
        if (builder.variables[i].name == std::string(name))
            return emit::push(builder, tindra::expr::Var{tindra::VarId{i}});
    }
    // Records a failure but still returns an id, so the calling test goes on and reports its later
    // mismatches too.
    ADD_FAILURE() << "no variable " << name;
    return ExprId{0};
}

// Unnamed variables come out as empty strings, so each position in the result lines up with the
// same index in `builder.variables`.
std::vector<std::string> variable_names(const FunctionBuilder& builder) {
    std::vector<std::string> names;
    for (const tindra::Variable& variable : builder.variables) {
        names.push_back(variable.name.value_or(""));
    }
    return names;
}

// Runs `function` (inputs: audio, position) on an impulse-and-ramp block; the output's text.
std::string run_function(tindra::HirFunction function, bool stereo, bool stereo_out) {
    // Every failure along the way (lowering, runner setup, running) comes back as text, so a
    // broken graph shows up as a string mismatch in the caller's comparison instead of aborting
    // the test.
    tindra::HirModule module;
    module.define_function(tindra::FunctionId{1}, std::move(function));
    auto lowered = tindra::lower_module(std::move(module));
    if (!lowered) return "lower: " + support::debug_text(lowered.error());
    tindra::testing::DifferentialVoices voices(*lowered, tindra::FunctionId{1}, {frames, 48000.0f},
                                               {.optimize = true});
    if (!voices.error().empty()) return voices.error();
    const std::uint16_t channels = stereo ? 2 : 1;
    std::vector<float> audio;
    std::vector<double> position;
    // Frames are interleaved, lanes inside frames. Frame 0 is an impulse of 1.0 in every lane;
    // later frames ramp down per lane, e.g. frame 3 of the second lane is 0.25 × 2 − 0.03 = 0.47.
    // Position climbs by 10 per frame, from 0 to 150.
    for (std::uint64_t i = 0; i < frames; ++i) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            audio.push_back(i == 0 ? 1.0f : 0.25f * static_cast<float>(c + 1) - 0.01f * i);
        }
        position.push_back(static_cast<double>(i) * 10.0);
    }
    // Order matters: the audio value fills the first input and the position value the second, as
    // every builder in this file declares them.
    const HostValue inputs[] = {
        HostValue::stream(tindra::ElementVec::from_values<float>(audio), channels),
        HostValue::stream(tindra::ElementVec::from_values<double>(position), 1)};
    // Pan turns a mono input into two lanes, so the output lane count follows `stereo_out`, not
    // the input.
    const OutputSpec outputs[] = {{PrimitiveType::F32, std::uint16_t(stereo_out ? 2 : 1), true}};
    const auto [plain, optimised] = voices.run(inputs, outputs, frames);
    // The plain and optimised paths must agree; the plain result is what callers compare.
    EXPECT_EQ(plain.outputs, optimised.outputs);
    if (!plain.error.empty()) return plain.error;
    return plain.outputs.at(0);
}

// An engine value handed straight to the device, skipping the display-unit conversion of
// `compile_device_param`.
struct ParamValue {
    const char* key;
    float engine;  // the value in engine units the mixer build hands over
};

// One member device: `op` builds its operator for a mono or stereo signal, `expected` lists what
// the device should pass after the audio, `position` says whether it reads the position, and
// `stateful` whether exactly one application carries the step's state key.
struct MemberRow {
    const char* name;
    Device device;
    std::vector<ParamValue> params;
    tindra::Operator (*op)(bool stereo);
    std::vector<float> expected;  // the operator's inputs after the audio, in its order
    bool position;
    bool stateful;
};

// The device's graph against its operator applied to the expected engine values directly.
TEST(DeviceCompile, EachMemberFeedsItsOperatorTheEngineValuesInOrder) {
    // The rows show the device converting engine values before the operator: compressor attack 3
    // and release 7 reach it as 8 and 128 (2^3, 2^7) with knee moved after them; filter cutoff 81
    // becomes 440 × 2^((81 − 69) / 12) = 880 and resonance 1 becomes 2, mode going last;
    // bitcrusher rate 13 becomes 8192; chorus and flanger rate −1 become 0.5; delay 2 and tremolo
    // rate 2 become 4. Pan passes its value unchanged and is the only row without state.
    const MemberRow rows[] = {
        {"compressor",
         {CompressorDevice{}},
         {{"threshold", -18.0f},
          {"compression", 0.75f},
          {"knee", 6.0f},
          {"attack", 3.0f},
          {"release", 7.0f},
          {"makeup", 1.5f}},
         ops::compressor_operator,
         {-18.0f, 0.75f, 8.0f, 128.0f, 6.0f, 1.5f},
         false,
         true},
        {"filter",
         {FilterDevice{}},
         {{"mode", 1.0f}, {"cutoff", 81.0f}, {"resonance", 1.0f}},
         ops::filter_operator,
         {880.0f, 2.0f, 1.0f},
         false,
         true},
        {"distortion",
         {DistortionDevice{}},
         {{"type", 2.0f}, {"drive", 0.0f}, {"bias", 0.1f}, {"output", 0.0f}, {"mix", 0.5f}},
         ops::distortion_operator,
         {1.0f, 0.1f, 1.0f, 0.5f, 2.0f},
         false,
         true},
        {"bitcrusher",
         {BitcrusherDevice{}},
         {{"bits", 6.0f}, {"rate", 13.0f}, {"mix", 1.0f}},
         ops::bitcrusher_operator,
         {6.0f, 8192.0f, 1.0f},
         false,
         true},
        {"chorus",
         {ChorusDevice{}},
         {{"delay", 15.0f}, {"depth", 4.0f}, {"rate", -1.0f}, {"mix", 0.35f}},
         ops::chorus_operator,
         {15.0f, 4.0f, 0.5f, 0.35f},
         true,
         true},
        {"flanger",
         {FlangerDevice{}},
         {{"delay", 1.0f}, {"depth", 4.0f}, {"rate", -1.0f}, {"feedback", 0.2f}, {"mix", 0.5f}},
         ops::flanger_operator,
         {1.0f, 4.0f, 0.5f, 0.2f, 0.5f},
         true,
         true},
        {"delay",
         {DelayDevice{}},
         {{"delay", 2.0f}, {"feedback", 0.35f}, {"mix", 0.35f}},
         ops::delay_operator,
         {4.0f, 0.35f, 0.35f},
         false,
         true},
        {"tremolo",
         {TremoloDevice{}},
         {{"depth", 0.6f}, {"rate", 2.0f}},
         ops::tremolo_operator,
         {0.6f, 4.0f},
         true,
         true},
        {"pan", {PanDevice{}}, {{"pan", 0.5f}}, ops::pan_operator, {0.5f}, false, false},
    };
    // Any nonzero key serves; it only has to differ from the 0 every unkeyed node carries.
    constexpr std::uint64_t state_key = 77;
    for (const MemberRow& row : rows) {
        for (const bool stereo : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (stereo ? " stereo" : " mono"));
            const bool stereo_out = stereo || row.op == ops::pan_operator;
            FunctionBuilder built;
            const ExprId input = built.add_input(audio_type(stereo), "input");
            const ExprId position = built.add_input(f64_stream(), "position");
            std::vector<DeviceParamEntry> params;
            // Each engine value is bound to a one-lane F32 variable named by its key, the shape
            // the mixer build hands over.
            for (const ParamValue& value : row.params) {
                params.push_back(
                    {*DeviceParamId::from_text(value.key),
                     built.bind_variable(emit::f32_stream(), emit::f32_literal(built, value.engine),
                                         value.key)});
            }
            // Position is passed only to devices that read it; the defect test shows those devices
            // stop without it.
            const DeviceOutput output = compile_device(
                row.device, built, input, stereo ? DataType::StereoAudio : DataType::MonoAudio,
                params, row.position ? std::optional(position) : std::nullopt, state_key);
            // Only the compressor reports an extra output (its gain reduction meter).
            EXPECT_EQ(output.extra_outputs.size(), row.op == ops::compressor_operator ? 1u : 0u);
            // The step's state key on the one stateful application, 0 everywhere else.
            int keyed = 0;
            // Unkeyed applications are skipped; any keyed one must carry exactly the step's key,
            // and the count proves there is one for a stateful device and none otherwise.
            for (const tindra::Expr& expr : built.exprs) {
                if (const auto* apply = expr.get_if<tindra::expr::Apply>()) {
                    if (apply->state_key == 0) continue;
                    EXPECT_EQ(apply->state_key, state_key);
                    ++keyed;
                }
            }
            EXPECT_EQ(keyed, row.stateful ? 1 : 0);
            // The output text must start with "F32": a run that failed returns its error text
            // instead, which would otherwise compare equal to an equally failing reference.
            const std::string via_device = run_function(
                std::move(built).finish({audio_type(stereo_out)}, {output.main_output}, "device"),
                stereo, stereo_out);
            EXPECT_EQ(via_device.rfind("F32", 0), 0u) << via_device;

            // The reference graph: the operator applied to literal expected values, audio first
            // and position last when read, with the same state key so stateful behaviour matches.
            FunctionBuilder direct;
            const ExprId direct_input = direct.add_input(audio_type(stereo), "input");
            const ExprId direct_position = direct.add_input(f64_stream(), "position");
            std::vector<ExprId> args{direct_input};
            for (const float value : row.expected) args.push_back(emit::f32_literal(direct, value));
            if (row.position) args.push_back(direct_position);
            const ExprId applied =
                emit::apply(direct, row.op(stereo), std::move(args), row.stateful ? state_key : 0);
            ExprId out;
            // The compressor's application yields a tuple of audio and a one-lane F32 stream; only
            // the audio element is compared, as the device's main output.
            if (row.op == ops::compressor_operator) {
                out = direct.bind_tuple({{audio_type(stereo), "a"}, {emit::f32_stream(), "b"}},
                                        applied)[0];
            } else {
                out = direct.bind_variable(audio_type(stereo_out), applied, "out");
            }
            EXPECT_EQ(via_device, run_function(std::move(direct).finish({audio_type(stereo_out)},
                                                                        {out}, "direct"),
                                               stereo, stereo_out));
        }
    }
}

// Gain, Pan and ToStereo must leave every application at state key 0 even when handed a nonzero
// key. One shared parameter list covers both gain and pan, since each device looks up only its own
// keys.
TEST(DeviceCompile, StatelessDevicesKeepTheirNodesAtStateKeyZero) {
    for (const Device device :
         {Device{GainDevice{}}, Device{PanDevice{}}, Device{ToStereoDevice{}}}) {
        FunctionBuilder builder;
        const ExprId input = builder.add_input(audio_type(false), "input");
        const std::vector<DeviceParamEntry> params{
            {DeviceParamId::literal("gain"), emit::f32_literal(builder, 0.0f)},
            {DeviceParamId::literal("pan"), emit::f32_literal(builder, 0.0f)}};
        compile_device(device, builder, input, DataType::MonoAudio, params, std::nullopt, 77);
        for (const tindra::Expr& expr : builder.exprs) {
            if (const auto* apply = expr.get_if<tindra::expr::Apply>()) {
                EXPECT_EQ(apply->state_key, 0u) << support::debug_text(device.kind());
            }
        }
    }
}

// Gain at 0 in engine units must leave the signal unchanged; the comparison is against a function
// that returns its input as is.
TEST(DeviceCompile, GainPanAndToStereoOutputs) {
    for (const bool stereo : {false, true}) {
        FunctionBuilder builder;
        const ExprId input = builder.add_input(audio_type(stereo), "input");
        builder.add_input(f64_stream(), "position");
        const std::vector<DeviceParamEntry> params{
            {DeviceParamId::literal("gain"), emit::f32_literal(builder, 0.0f)}};
        const DeviceOutput gain = compile_device(
            {GainDevice{}}, builder, input, stereo ? DataType::StereoAudio : DataType::MonoAudio,
            params, std::nullopt, 5);
        const std::vector<std::string> names = variable_names(builder);
        // The variable "gain_stereo_amp" is bound only when the input is stereo.
        EXPECT_EQ(std::count(names.begin(), names.end(), "gain_stereo_amp"), stereo ? 1 : 0);
        FunctionBuilder same;
        const ExprId same_input = same.add_input(audio_type(stereo), "input");
        same.add_input(f64_stream(), "position");
        // 0 dB keeps the signal as it is.
        EXPECT_EQ(run_function(
                      std::move(builder).finish({audio_type(stereo)}, {gain.main_output}, "gain"),
                      stereo, stereo),
                  run_function(std::move(same).finish({audio_type(stereo)}, {same_input}, "same"),
                               stereo, stereo));
    }
    // ToStereo: both lanes read the mono input.
    FunctionBuilder builder;
    const ExprId input = builder.add_input(audio_type(false), "input");
    builder.add_input(f64_stream(), "position");
    const DeviceOutput stereo = compile_device({ToStereoDevice{}}, builder, input,
                                               DataType::MonoAudio, {}, std::nullopt, 5);
    FunctionBuilder both;
    const ExprId mono = both.add_input(audio_type(false), "input");
    both.add_input(f64_stream(), "position");
    const ExprId lanes = both.bind_variable(audio_type(true),
                                            emit::apply(both,
                                                        tindra::op::Merge{tindra::LaneRoutingFields{
                                                            2, Timing::Stream, PrimitiveType::F32}},
                                                        {mono, mono}),
                                            "lanes");
    EXPECT_EQ(
        run_function(std::move(builder).finish({audio_type(true)}, {stereo.main_output}, "wide"),
                     false, true),
        run_function(std::move(both).finish({audio_type(true)}, {lanes}, "lanes"), false, true));
}

// The helpers by running them; Pow against the platform's libm.
TEST(DeviceCompile, HelpersByRunning) {
    // Each helper reads a literal bound to a variable (all named "x"), so the inputs only need to
    // exist and can be zeros. The five results are merged into one five-lane stream and run for a
    // single frame.
    FunctionBuilder builder;
    builder.add_input(audio_type(false), "input");
    builder.add_input(f64_stream(), "position");
    const auto value = [&](float x) {
        return builder.bind_variable(emit::f32_stream(), emit::f32_literal(builder, x), "x");
    };
    const ExprId a4 = bind_pitch_to_hz(builder, value(69.0f), "a4");
    const ExprId a5 = bind_pitch_to_hz(builder, value(81.0f), "a5");
    const ExprId half = bind_exp2(builder, value(-1.0f), "half");
    const ExprId tenth = bind_mul_const(builder, value(5.0f), 0.001f, "tenth");
    // Rounding −2.5 gives −3, showing halves go away from zero rather than to even.
    const ExprId rounded = bind_round(builder, value(-2.5f), "rounded");
    const ExprId merged = emit::apply(
        builder,
        tindra::op::Merge{tindra::LaneRoutingFields{5, Timing::Stream, PrimitiveType::F32}},
        {a4, a5, half, tenth, rounded});
    const ExprId all =
        builder.bind_variable(emit::leaf(PrimitiveType::F32, Timing::Stream, 5), merged, "all");
    tindra::HirModule module;
    module.define_function(
        tindra::FunctionId{1},
        std::move(builder).finish({emit::leaf(PrimitiveType::F32, Timing::Stream, 5)}, {all}, "f"));
    auto lowered = tindra::lower_module(std::move(module));
    ASSERT_TRUE(lowered.has_value());
    tindra::testing::DifferentialVoices voices(*lowered, tindra::FunctionId{1}, {4, 48000.0f},
                                               {.optimize = true});
    ASSERT_EQ(voices.error(), "");
    const HostValue inputs[] = {HostValue::zero_stream(PrimitiveType::F32, 1, 1),
                                HostValue::zero_stream(PrimitiveType::F64, 1, 1)};
    const OutputSpec outputs[] = {{PrimitiveType::F32, 5, true}};
    const auto [plain, optimised] = voices.run(inputs, outputs, 1);
    EXPECT_EQ(plain.outputs, optimised.outputs);
    // Expected values are computed with the same `std::pow` so the text comparison can be exact;
    // the last three checks pin that those results are the round numbers 440, 880 and 0.5.
    const float two = 2.0f;
    const float expected[] = {440.0f * std::pow(two, (69.0f - 69.0f) / 12.0f),
                              440.0f * std::pow(two, (81.0f - 69.0f) / 12.0f), std::pow(two, -1.0f),
                              5.0f * 0.001f, -3.0f};
    EXPECT_EQ(plain.outputs.at(0),
              tindra::testing::value_text(tindra::ElementVec::from_values<float>(expected)));
    EXPECT_EQ(expected[0], 440.0f);
    EXPECT_EQ(expected[1], 880.0f);
    EXPECT_EQ(expected[2], 0.5f);
}

// The synthesiser's attack in seconds: log2 5 octaves of milliseconds reach it as 0.005.
TEST(DeviceCompile, TheSynthesiserTakesItsTimesInSeconds) {
    // Every synthesiser parameter is 0 except attack, set to log2 5 in engine units. The input is
    // an empty note stream, so the synthesiser's output is silent (0) and the check rests on the
    // attack variable: 2^(log2 5) = 5 milliseconds, times 0.001, gives about 0.005 seconds.
    FunctionBuilder builder;
    builder.add_input(audio_type(false), "input");
    builder.add_input(f64_stream(), "position");
    std::vector<DeviceParamEntry> params;
    for (const DeviceParamId& key : device_param_ids(DeviceKind::Subtractive)) {
        const float engine = key.view() == "attack" ? std::log2(5.0f) : 0.0f;
        params.push_back(
            {key, builder.bind_variable(emit::f32_stream(), emit::f32_literal(builder, engine),
                                        key.view())});
    }
    const ExprId notes =
        emit::push(builder, tindra::expr::EmptyEvent{document_type_to_value_type(DataType::Notes)});
    const DeviceOutput synth = compile_device({SubtractiveDevice{}}, builder, notes,
                                              DataType::Notes, params, std::nullopt, 9);
    const ExprId attack = read_named(builder, "subtractive_attack_s");
    const ExprId merged = emit::apply(
        builder,
        tindra::op::Merge{tindra::LaneRoutingFields{2, Timing::Stream, PrimitiveType::F32}},
        {synth.main_output, attack});
    const ExprId both =
        builder.bind_variable(emit::leaf(PrimitiveType::F32, Timing::Stream, 2), merged, "both");
    tindra::HirModule module;
    module.define_function(tindra::FunctionId{1},
                           std::move(builder).finish(
                               {emit::leaf(PrimitiveType::F32, Timing::Stream, 2)}, {both}, "f"));
    auto lowered = tindra::lower_module(std::move(module));
    ASSERT_TRUE(lowered.has_value()) << support::debug_text(lowered.error());
    tindra::testing::DifferentialVoices voices(*lowered, tindra::FunctionId{1}, {4, 48000.0f},
                                               {.optimize = true});
    ASSERT_EQ(voices.error(), "");
    const HostValue inputs[] = {HostValue::zero_stream(PrimitiveType::F32, 1, 1),
                                HostValue::zero_stream(PrimitiveType::F64, 1, 1)};
    const OutputSpec outputs[] = {{PrimitiveType::F32, 2, true}};
    const auto [plain, optimised] = voices.run(inputs, outputs, 1);
    EXPECT_EQ(plain.outputs, optimised.outputs);
    // Recomputed with the same `pow` so the exact text comparison holds; the near-check then
    // confirms the value is close to 0.005.
    const float ms = std::pow(2.0f, std::log2(5.0f));
    const float expected[] = {0.0f, ms * 0.001f};
    EXPECT_EQ(plain.outputs.at(0),
              tindra::testing::value_text(tindra::ElementVec::from_values<float>(expected)));
    EXPECT_NEAR(expected[1], 0.005f, 1e-9f);
}

// Empty `names` with an empty `result` mean the call must return none and append nothing.
struct ParamRow {
    Device device;
    const char* key;
    std::vector<std::string> names;  // the variables it binds, in order
    std::string result;              // the variable it returns
};

TEST(DeviceCompile, ParamsInDisplayUnitsBecomeEngineUnits) {
    // Names come from the parameter's label, not its key: "filter_env_amount" binds under "filter
    // env amount", spaces kept. A choice ("type") binds an index before clamping; a log-scaled
    // parameter adds "_ln" and sometimes "_scaled" steps. Compressor "mix" is not declared,
    // ToStereo declares nothing, and "Gain" does not match "gain", so those three return none.
    const ParamRow rows[] = {
        {{DistortionDevice{}},
         "type",
         {"distortion_type_operand_index", "distortion_type_operand_clamped"},
         "distortion_type_operand_clamped"},
        {{GainDevice{}}, "gain", {"gain_gain_operand_clamped"}, "gain_gain_operand_clamped"},
        {{FilterDevice{}},
         "cutoff",
         {"filter_cutoff_operand_clamped", "filter_cutoff_operand_ln",
          "filter_cutoff_operand_scaled", "filter_cutoff_operand"},
         "filter_cutoff_operand"},
        {{CompressorDevice{}},
         "threshold",
         {"compressor_threshold_operand_clamped"},
         "compressor_threshold_operand_clamped"},
        {{PanDevice{}}, "pan", {"pan_pan_operand_clamped", "pan_pan_operand"}, "pan_pan_operand"},
        {{SubtractiveDevice{}},
         "filter_env_amount",
         {"subtractive_filter env amount_operand_clamped"},
         "subtractive_filter env amount_operand_clamped"},
        {{DelayDevice{}},
         "delay",
         {"delay_delay_operand_clamped", "delay_delay_operand_ln", "delay_delay_operand"},
         "delay_delay_operand"},
        {{CompressorDevice{}}, "mix", {}, ""},
        {{ToStereoDevice{}}, "gain", {}, ""},
        {{GainDevice{}}, "Gain", {}, ""},
    };
    for (const ParamRow& row : rows) {
        SCOPED_TRACE(row.key);
        FunctionBuilder builder;
        const ExprId value = builder.add_input(emit::f32_stream(), "value");
        // Counted after the input so the rows without a result can prove no node was appended.
        const std::size_t exprs = builder.exprs.size();
        const std::optional<ExprId> result =
            compile_device_param(row.device, *DeviceParamId::from_text(row.key), value, builder);
        std::vector<std::string> names = variable_names(builder);
        // The first variable is the "value" input itself, not something the conversion bound.
        names.erase(names.begin());  // the input
        EXPECT_EQ(names, row.names);
        if (row.result.empty()) {
            EXPECT_FALSE(result.has_value());
            EXPECT_EQ(builder.exprs.size(), exprs);
            continue;
        }
        ASSERT_TRUE(result.has_value());
        // The result must be a read of the variable the row names, not the raw node that computed
        // it.
        const auto* var = builder.exprs[result->value].get_if<tindra::expr::Var>();
        ASSERT_NE(var, nullptr);
        EXPECT_EQ(builder.variables[var->var.value].name, row.result);
    }
}

// Ten audio devices fed `DataType::Notes` each stop with their kind's message. The parameter list
// is empty, so the input check must come before any parameter lookup or the message would name a
// missing key instead.
TEST(DeviceCompile, TheLibrarysOwnDefectsStop) {
    FunctionBuilder builder;
    const ExprId input = builder.add_input(audio_type(false), "input");
    const struct {
        Device device;
        const char* message;
    } notes_rows[] = {
        {{GainDevice{}}, "Gain input must be audio (validated before compilation)"},
        {{CompressorDevice{}}, "Compressor input must be audio (validated before compilation)"},
        {{FilterDevice{}}, "Filter input must be audio (validated before compilation)"},
        {{DistortionDevice{}}, "Distortion input must be audio (validated before compilation)"},
        {{BitcrusherDevice{}}, "Bitcrusher input must be audio (validated before compilation)"},
        {{ChorusDevice{}}, "Chorus input must be audio (validated before compilation)"},
        {{FlangerDevice{}}, "Flanger input must be audio (validated before compilation)"},
        {{DelayDevice{}}, "Delay input must be audio (validated before compilation)"},
        {{TremoloDevice{}}, "Tremolo input must be audio (validated before compilation)"},
        {{PanDevice{}}, "Pan input must be audio (validated before compilation)"},
    };
    for (const auto& row : notes_rows) {
        EXPECT_FATAL(
            compile_device(row.device, builder, input, DataType::Notes, {}, std::nullopt, 1),
            row.message);
    }
    const struct {
        Device device;
        const char* message;
    } position_rows[] = {
        {{ChorusDevice{}}, "the chorus reads the position"},
        {{FlangerDevice{}}, "the flanger reads the position"},
        {{TremoloDevice{}}, "the tremolo reads the position"},
    };
    // Every declared key is supplied (all pointing at the input), so the missing position is the
    // only thing left to stop on.
    for (const auto& row : position_rows) {
        std::vector<DeviceParamEntry> params;
        for (const DeviceParamId& key : device_param_ids(row.device.kind()))
            params.push_back({key, input});
        EXPECT_FATAL(compile_device(row.device, builder, input, DataType::MonoAudio, params,
                                    std::nullopt, 1),
                     row.message);
    }
    // Only "attack" is supplied; the stop names `release`, so the compressor looks up `release`
    // before any of its other missing keys.
    const std::vector<DeviceParamEntry> missing{{DeviceParamId::literal("attack"), input}};
    EXPECT_FATAL(compile_device({CompressorDevice{}}, builder, input, DataType::MonoAudio, missing,
                                std::nullopt, 1),
                 "device compiled against undeclared param `release`");
}

}  // namespace
}  // namespace kalvo::document

namespace kalvo::document {
namespace {

// A display value and the engine value `compile_device_param` must turn it into.
struct EngineRow {
    Device device;
    const char* key;
    float display;
    float expected;
};

// Display values through `compile_device_param` by running them; `Log` against the platform's
// libm.
TEST(DeviceCompile, ParamsByRunning) {
    // Worked rows: pan 50 × 0.01 = 0.5, and 300 is clamped to 100 before scaling, giving 1.0. Gain
    // 20 clamps to 12. Distortion type 2.6 rounds to 3, and 9 clamps to the last index, 5. Cutoff
    // 440 Hz gives 12 × ln 440 × 1.442695 − 36.376312, where 1.442695 turns ln into log2: 12 ×
    // 8.7814 ≈ 105.376, minus 36.376 ≈ 69, the pitch the helper test maps back to 440. Delay 8
    // gives log2 8 = 3.
    const float ln440 = std::log(440.0f);
    const float ln8 = std::log(8.0f);
    const EngineRow rows[] = {
        {{PanDevice{}}, "pan", 50.0f, 50.0f * 0.01f},
        {{PanDevice{}}, "pan", 300.0f, 100.0f * 0.01f},  // clamped first
        {{GainDevice{}}, "gain", 20.0f, 12.0f},
        {{DistortionDevice{}}, "type", 2.6f, 3.0f},  // rounded, then an index
        {{DistortionDevice{}}, "type", 9.0f, 5.0f},
        {{FilterDevice{}}, "cutoff", 440.0f, ln440 * (12.0f * 1.442695f) + -36.376312f},
        {{DelayDevice{}}, "delay", 8.0f, ln8 * 1.442695f},
    };
    FunctionBuilder builder;
    builder.add_input(audio_type(false), "input");
    builder.add_input(f64_stream(), "position");
    std::vector<ExprId> values;
    // All rows share one builder, each display value bound as its own variable, so one lowered run
    // checks every conversion at once.
    for (const EngineRow& row : rows) {
        const ExprId display = builder.bind_variable(
            emit::f32_stream(), emit::f32_literal(builder, row.display), "display");
        values.push_back(*compile_device_param(row.device, *DeviceParamId::from_text(row.key),
                                               display, builder));
    }
    const auto lanes = static_cast<std::uint16_t>(values.size());
    const ExprId merged = emit::apply(
        builder,
        tindra::op::Merge{tindra::LaneRoutingFields{lanes, Timing::Stream, PrimitiveType::F32}},
        values);
    const ExprId all =
        builder.bind_variable(emit::leaf(PrimitiveType::F32, Timing::Stream, lanes), merged, "all");
    tindra::HirModule module;
    module.define_function(
        tindra::FunctionId{1},
        std::move(builder).finish({emit::leaf(PrimitiveType::F32, Timing::Stream, lanes)}, {all},
                                  "f"));
    auto lowered = tindra::lower_module(std::move(module));
    ASSERT_TRUE(lowered.has_value()) << support::debug_text(lowered.error());
    tindra::testing::DifferentialVoices voices(*lowered, tindra::FunctionId{1}, {4, 48000.0f},
                                               {.optimize = true});
    ASSERT_EQ(voices.error(), "");
    const HostValue inputs[] = {HostValue::zero_stream(PrimitiveType::F32, 1, 1),
                                HostValue::zero_stream(PrimitiveType::F64, 1, 1)};
    const OutputSpec outputs[] = {{PrimitiveType::F32, lanes, true}};
    const auto [plain, optimised] = voices.run(inputs, outputs, 1);
    EXPECT_EQ(plain.outputs, optimised.outputs);
    std::vector<float> expected;
    for (const EngineRow& row : rows) expected.push_back(row.expected);
    // Expected values come from the platform's `log`, so the comparison with the run's text is
    // exact, lane by lane in row order.
    EXPECT_EQ(plain.outputs.at(0),
              tindra::testing::value_text(tindra::ElementVec::from_values<float>(expected)));
}

}  // namespace
}  // namespace kalvo::document
