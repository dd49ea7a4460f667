/*
 * Tests the clip compiler one function at a time, mostly by comparing a text dump of the graph
 * nodes it builds with expected text. Each test builds a document with `DocumentBuilder` and wraps
 * one clip in a `ContextFixture` compile context. It then calls a single compiler function and
 * checks the dump. Where numbers matter, it also runs the built function over a few frames with
 * `run_function` or a `ModuleVoice` and checks the values or events it produces. The helpers above
 * the tests give device steps and send steps ids in separate ranges and add unnamed mixer
 * channels.
 */
#include "src/build/clip_compiler.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "src/build/testing/build_fixture.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/lower/lower.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using document::ClipInput;
using testing::add_input;
using testing::channel_id;
using testing::clip_id;
using testing::ContextFixture;
using testing::DocumentBuilder;
using testing::node_dump;
using testing::run_function;
using document::ChannelId;
using document::DataType;
using document::InputPath;
using document::SourceRef;

// The step id is (0, 0x100 + n), so device steps never share an id with send steps, which use
// 0x200 + channel. The low 64 bits are never zero, so `step_seed` in combine.cpp uses them rather
// than the substitute key.
document::Step device_step(std::uint64_t n, document::Device device, bool bypassed = false) {
    return document::Step{document::StepId::from_u64s(0, 0x100 + n), std::nullopt, std::nullopt,
                          bypassed, document::Step::DeviceStep{std::move(device)}};
}
// Send steps are never bypassed, and their id is derived from the target channel. Two sends to the
// same channel would therefore share an id.
document::Step send_step(std::uint64_t channel) {
    return document::Step{document::StepId::from_u64s(0, 0x200 + channel), std::nullopt,
                          std::nullopt, false, document::Step::Send{channel_id(channel)}};
}
// The tail gate test treats the bitcrusher as a ringing device and the gain device as one that
// adds no tail gate.
const document::Device crusher_device{document::BitcrusherDevice{8.0f, 0.5f, 1.0f}};
const document::Device gain_device{document::GainDevice{0.0f}};

// Adds a channel numbered `n` to the clip's mixer, an output when `output` is set.
void add_channel(document::Clip& clip, std::uint64_t n, DataType type,
                 std::vector<document::Step> steps, bool output = true) {
    // The channel has no name (`std::nullopt`), so its variable name falls back to the "channel_"
    // prefix followed by its id.
    clip.mixer.channels[channel_id(n)] =
        document::MixerChannel{std::nullopt, type, std::move(steps)};
    clip.mixer.channel_order.push_back(channel_id(n));
    if (output) clip.mixer.outputs.push_back(channel_id(n));
}

// The nodes of a compiled clip and, after "--", its outputs; or the fault.
std::string compiled_text(const std::expected<CompiledClip, ClipFault>& compiled) {
    // A fault is rendered with `debug_text`, so a test can compare a failed compile against
    // expected fault text such as "DanglingInstanceRef { ... }".
    if (!compiled) return support::debug_text(compiled.error());
    std::string text = node_dump(compiled->builder) + "--\n";
    for (const ExprId output : compiled->outputs)
        text += testing::expr_text(compiled->builder, output) + "\n";
    return text;
}

// Names are trimmed, runs of spaces collapse, camelCase and hyphens become underscores, and
// non-ASCII letters are kept. A missing name gives the prefix followed by the id's hex groups
// joined by underscores.
TEST(ClipCompiler, NamesAreSnakeCaseOfTheNameOrOfThePrefixAndId) {
    struct Row {
        std::optional<std::string> name;
        const char* prefix;
        const char* variable;
    };
    // This id prints as 0000000a-0000-00b0-0000-000000000001, which gives the fallback names in
    // the last three rows.
    const support::Uuid id = support::Uuid::from_u64s(0x0000000a000000b0, 1);
    const Row rows[] = {
        {"Big Kick", "input_", "big_kick"},
        {"  Big  Kick ", "input_", "big_kick"},
        {"bigKick", "input_", "big_kick"},
        {"Bass-2", "channel_", "bass_2"},
        {"Wärme", "modulator_", "wärme"},
        {std::nullopt, "input_", "input_0000000a_0000_00b0_0000_000000000001"},
        {std::nullopt, "modulator_", "modulator_0000000a_0000_00b0_0000_000000000001"},
        {std::nullopt, "channel_", "channel_0000000a_0000_00b0_0000_000000000001"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(item_variable_name(row.name, row.prefix, id), row.variable) << row.variable;
}

// One clip with two decimal inputs, so that a head function can take them.
struct PositionFixture {
    // The defaults are 0.25 for "a" and 0.5 for "b". The run below passes the same two values as
    // the extra inputs.
    PositionFixture() {
        document::Clip& clip = d.add_clip(1);
        add_input(clip, 1, ClipInput{"a", "", ClipInput::Decimal{0.0f, 1.0f, 0.25f, false}});
        add_input(clip, 2, ClipInput{"b", "", ClipInput::Decimal{0.0f, 1.0f, 0.5f, false}});
    }
    DocumentBuilder d;
    LiveParamRegistry registry;
};

TEST(ClipCompiler, PositionFollowsTheOwnHeadAndIsMadeOnce) {
    struct Row {
        const char* what;
        HeadDuration head;
        const char* dump;
    };
    const Row rows[] = {
        {"no head", {HeadDuration::Zero{}},
         "a = in_a\nb = in_b\n"
         "own_head_dur = F32([0.0])\n"
         "position = Position(body_dist, own_head_dur)\n"},
        // 0.7 rounds to the float above it, not to the nearest (0.69999999).
        {"a constant head, rounded up", {HeadDuration::Constant{0.7}},
         "a = in_a\nb = in_b\n"
         "own_head_dur_block = Mul(F32([0.70000005]), SampleRate)\n"
         "own_head_dur = ToStream(own_head_dur_block)\n"
         "position = Position(body_dist, own_head_dur)\n"},
        {"a head function reading the inputs at the positions it lists",
         {HeadDuration::Function{std::nullopt, {1, 0}, tindra::FunctionId{7}}},
         "a = in_a\nb = in_b\n"
         "own_neg_distance = Negate(body_dist)\n"
         "own_head_seconds = Call#7(own_neg_distance, trigger_key, instance_key, tempo, b, a)\n"
         "own_head_dur = Mul(own_head_seconds, SampleRate)\n"
         "position = Position(body_dist, own_head_dur)\n"},
    };
    // Each row builds a fresh fixture, because the context's builder is moved into `run_function`
    // at the end of the row.
    for (const Row& row : rows) {
        PositionFixture p;
        ContextFixture f(p.d.document, clip_id(1), p.registry);
        ClipCompileContext& context = f.context;
        context.own_head = row.head;
        // The clip's two inputs are bound by hand, as compile_patch would bind them. Setting
        // `inputs_bound` lets `clip_input_variables` return them instead of failing.
        const ExprId a = context.builder.add_input(emit::f32_stream(), "in_a");
        const ExprId b = context.builder.add_input(emit::f32_stream(), "in_b");
        context.input_variables[testing::input_id(1)] =
            context.builder.bind_variable(emit::f32_stream(), a, "a");
        context.input_variables[testing::input_id(2)] =
            context.builder.bind_variable(emit::f32_stream(), b, "b");
        context.inputs_bound = true;
        // A second call returns the same expression and adds no nodes, which shows the position is
        // cached in the context after it is first built.
        const ExprId position = clip_position(context);
        const std::size_t exprs = context.builder.exprs.size();
        EXPECT_EQ(clip_position(context), position) << row.what;
        EXPECT_EQ(context.builder.exprs.size(), exprs) << row.what;
        EXPECT_EQ(node_dump(context.builder), row.dump) << row.what;

        // The head function of the third row: its sixth argument, "b" (0.5 s).
        tindra::HirModule others;
        // Only the third row calls a function, so function 7 is defined only for that row.
        // `Call#7` passes the negated distance, trigger_key, instance_key and tempo, then the
        // inputs at the listed positions {1, 0}, which are "b" and then "a".
        if (std::holds_alternative<HeadDuration::Function>(row.head.value)) {
            FunctionBuilder head;
            head.add_input(emit::f32_stream(), "pos");
            head.add_input(emit::i64_stream(), "trigger_key");
            head.add_input(emit::i64_stream(), "instance_key");
            head.add_input(emit::f32_stream(), "tempo");
            const ExprId b_seconds = head.add_input(emit::f32_stream(), "b");
            head.add_input(emit::f32_stream(), "a");
            // The function returns its "b" argument unchanged, so this head lasts 0.5 s.
            const ExprId seconds = head.bind_variable(emit::f32_stream(), b_seconds, "seconds");
            others.define_function(tindra::FunctionId{7},
                                   std::move(head).finish({emit::f32_stream()}, {seconds}, "head"));
        }
        // Frames at body distances 2, 1, 0, −1, all at or inside the head: the position counts on
        // from −2.
        const auto run = run_function(std::move(context.builder), {position}, 4,
                                      {.body_dist = 2.0f, .extra = {0.25f, 0.5f}}, {},
                                      std::move(others));
        ASSERT_EQ(run.error, "") << row.what;
        // Every row expects the same values, the negated body distances 2, 1, 0 and −1. Over these
        // frames, then, a head of 0 s, 0.7 s or 0.5 s does not change the position.
        EXPECT_EQ(run.values[0], (std::vector<double>{-2.0, -1.0, 0.0, 1.0})) << row.what;
    }
}

// Input 2 is inserted before input 1, yet the result lists input 1 first, so the order comes from
// the clip's declarations and not from the map. `body_dist` and `tempo` serve only as two
// expressions that can be told apart.
TEST(ClipCompiler, InputVariablesComeInDeclarationOrderOnceBound) {
    PositionFixture p;
    ContextFixture f(p.d.document, clip_id(1), p.registry);
    EXPECT_FATAL(clip_input_variables(f.context),
                 "the own head duration routes the clip's inputs, which compile_patch binds first");
    f.context.input_variables[testing::input_id(2)] = f.context.tempo;
    f.context.input_variables[testing::input_id(1)] = f.context.body_dist;
    f.context.inputs_bound = true;
    EXPECT_EQ(clip_input_variables(f.context),
              (std::vector<ExprId>{f.context.body_dist, f.context.tempo}));
}

TEST(ClipCompiler, ALiveParameterIsAStreamNamedAfterItsSlot) {
    FunctionBuilder builder;
    // The builder declares the same four leading inputs as the head function above, before the
    // slot is bound.
    builder.add_input(emit::f32_stream(), "body_dist");
    builder.add_input(emit::i64_stream(), "trigger_key");
    builder.add_input(emit::i64_stream(), "instance_key");
    builder.add_input(emit::f32_stream(), "tempo");
    const ExprId slot = bind_live_param(builder, 12);
    EXPECT_EQ(node_dump(builder), "slot_12 = ToStream(Param(12))\n");
    // Slot 12 is given 0.75, so every one of the two frames reads 0.75.
    const auto run = run_function(std::move(builder), {slot}, 2, {}, {{12, tindra::ScalarValue::of(0.75f)}});
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.values[0], (std::vector<double>{0.75, 0.75}));
}

TEST(ClipCompiler, InputsTempoAndModulatorsBecomeSourceValues) {
    DocumentBuilder d;
    document::Clip& clip = d.add_clip(1);
    // This decimal input lists its ends as 1 then 0 and has a default of 0.5. Its normalising
    // scale is 1.0, because the ends are one apart.
    add_input(clip, 1, ClipInput{"Level", "", ClipInput::Decimal{1.0f, 0.0f, 0.5f, false}});
    // The integer input has no name, so it is named after its id, with ends 10 and 0 and a default
    // of 3. It is widened to F32, clamped to 0..10 and scaled by 0.1 = 1 / 10.
    add_input(clip, 2, ClipInput{std::nullopt, "", ClipInput::Integer{10, 0, 3}});
    add_input(clip, 3, ClipInput{"Gate", "", ClipInput::Bool{true}});
    const document::ModulatorId random = testing::modulator_id(1);
    clip.modulators[random] =
        document::ClipModulator{std::nullopt, document::ClipModulator::Random{77, true}};
    clip.modulator_order.push_back(random);
    // A modulation names the bases and sources; its target is never bound here.
    clip.connections.modulations[InputPath{InputPath::CoreInput{document::CoreInputId::literal("x")}}] =
        document::Modulation{SourceRef{SourceRef::Input{testing::input_id(2)}},
                             {{SourceRef{SourceRef::Context{}}, {document::ModulationMapping::Number{1.0f}}},
                              {SourceRef{SourceRef::Input{testing::input_id(1)}}, {document::ModulationMapping::Number{1.0f}}}}};
    clip.connections.modulations[InputPath{InputPath::CoreInput{document::CoreInputId::literal("y")}}] =
        document::Modulation{SourceRef{SourceRef::Input{testing::input_id(1)}}, {}};
    LiveParamRegistry registry;
    ContextFixture f(d.document, clip_id(1), registry);
    const auto compiled = compile_clip(f.context);
    // The tempo is clamped to 20..999 and normalised. Its scale is 1 / 979 ≈ 0.0010214505 and its
    // shift is −20 / 979 ≈ −0.02042901, so 20 maps to 0 and 999 maps to 1.
    EXPECT_EQ(compiled_text(compiled),
              // Level: normalised over its ends taken in order, and clamped as a base.
              "clamped = Clamp(level, F32([0.0]), F32([1.0]))\n"
              "normalized_scaled = Mul(clamped, F32([1.0]))\n"
              "clamped = Clamp(level, F32([0.0]), F32([1.0]))\n"
              // The unnamed whole number: widened and normalised, clamped as a base.
              "integer_widened = Cast<F32>(input_00000000_0000_001b_0000_000000000002)\n"
              "clamped = Clamp(integer_widened, F32([0.0]), F32([10.0]))\n"
              "normalized_scaled = Mul(clamped, F32([0.1]))\n"
              "clamped = Clamp(input_00000000_0000_001b_0000_000000000002, I32([0]), I32([10]))\n"
              // The tempo is a source, not a base; the on/off input makes no nodes.
              "clamped = Clamp(tempo, F32([20.0]), F32([999.0]))\n"
              "normalized_scaled = Mul(clamped, F32([0.0010214505]))\n"
              "normalized_shifted = Add(normalized_scaled, F32([-0.02042901]))\n"
              "modulator_00000000_0000_0030_0000_000000000001 = HashFloatUniform(trigger_key, "
              "instance_key)\n"
              "playing = Equal(I32([0]), I32([2]))\n"
              "stopped_playing_before = expr48\n"
              "playing_or_stopped = Any(playing, stopped_playing_before)\n"
              "newly_stopped_playing = Not(playing_or_stopped)\n"
              "--\nF32([0.0])\nI32([0])\n");
    EXPECT_EQ(compiled->builder.inputs.size(), 7u);
    ASSERT_TRUE(compiled.has_value());
    // There is one default per input, in declaration order and each with its input's scalar type:
    // F32 0.5, I32 3 and bool true.
    EXPECT_EQ(compiled->input_defaults,
              (std::vector<tindra::ScalarValue>{tindra::ScalarValue::of(0.5f),
                                                tindra::ScalarValue::of(std::int32_t{3}),
                                                tindra::ScalarValue::of(true)}));
    EXPECT_EQ(compiled->symbols, (document::AnyClipCoreSymbols{document::ClipKind::Stack, 0}));
    // The clip has no LFO, and the random modulator adds no live parameter.
    EXPECT_TRUE(compiled->live_params.empty());
}

TEST(ClipCompiler, AnLfoFrequencyIsALiveParameterUnlessBaked) {
    // Both modes are run on an otherwise identical clip. The only differences expected are where
    // the LFO rate comes from and whether slots are recorded.
    for (const bool bake : {false, true}) {
        DocumentBuilder d;
        document::Clip& clip = d.add_clip(1);
        const document::ModulatorId lfo = testing::modulator_id(1);
        clip.modulators[lfo] =
            document::ClipModulator{"Wobble", document::ClipModulator::Lfo{2.5f, false}};
        clip.modulator_order.push_back(lfo);
        LiveParamRegistry registry;
        // A depth slot is taken first for an unrelated clip (9), so the LFO frequency receives
        // slot 1.
        registry.depth_slot(clip_id(9), InputPath{InputPath::CoreInput{}}, SourceRef{});
        ContextFixture f(d.document, clip_id(1), registry, bake);
        const auto compiled = compile_clip(f.context);
        ASSERT_TRUE(compiled.has_value()) << bake;
        const std::string dump = node_dump(compiled->builder);
        // In both modes, the LFO's unipolar output is cast to F32 and named after "Wobble" in
        // snake case.
        EXPECT_NE(dump.find("wobble = Cast<F32>(lfo_unipolar_f64)"), std::string::npos) << dump;
        if (bake) {
            EXPECT_TRUE(compiled->live_params.empty());
            EXPECT_TRUE(compiled->modulator_param_slots.empty());
            // When baked, the frequency 2.5 is a literal in the graph, so no slot or live
            // parameter is recorded.
            EXPECT_NE(dump.find("lfo_rate_f64 = Cast<F64>(F32([2.5]))"), std::string::npos) << dump;
        } else {
            EXPECT_EQ(compiled->live_params,
                      (std::vector<LiveParam>{{1, tindra::ScalarValue::of(2.5f)}}));
            // The slot is keyed by clip, modulator and the parameter id "frequency", and the key
            // maps to the same slot number the live parameter uses.
            const ModulatorSlotKey key{clip_id(1), lfo,
                                       document::ModulatorParamId::literal("frequency")};
            ASSERT_EQ(compiled->modulator_param_slots.size(), 1u);
            EXPECT_EQ(compiled->modulator_param_slots.at(key), 1u);
            EXPECT_NE(dump.find("lfo_rate_f64 = Cast<F64>(Param(1))"), std::string::npos) << dump;
        }
    }
}

// A clip with the faults a row gives; the earliest step's fault is reported.
TEST(ClipCompiler, TheFirstStepThatFailsGivesTheFault) {
    struct Row {
        const char* what;
        bool step_fault;        // channel 1 runs a synthesiser over audio
        bool feed_mismatch;     // a stereo output of clip 2 feeds mono channel 2
        bool missing_instance;  // an instance of clip 9, which the document lacks
        bool dangling_source;   // an instance input modulated by a missing modulator
        bool dangling_feed;     // channel 2 fed by a core output the core lacks
        const char* fault;
    };
    const char* const channel_type =
        "ChannelType { channel: ChannelId(00000000-0000-0000-0000-000000000001) }";
    const char* const mismatch =
        "ChannelInputTypeMismatch { channel: ChannelId(00000000-0000-0000-0000-000000000002) }";
    const char* const missing =
        "DanglingInstanceRef { instance: InstanceId(00000000-0000-0000-0000-000000000009) }";
    // Each row turns off the fault reported by the row before it. The rows therefore set the order
    // of precedence: step type, feed type, missing instance, dangling modulation source, and
    // dangling channel feed.
    const Row rows[] = {
        {"a step fault first", true, true, true, true, true, channel_type},
        {"a feed mismatch next", false, true, true, true, true, mismatch},
        {"a missing instance next", false, false, true, true, true, missing},
        {"a dangling source", false, false, false, true, true,
         "DanglingSource(Modulator(ModulatorId(00000000-0000-0030-0000-000000000063)))"},
        {"a dangling channel source", false, false, false, false, true,
         "DanglingChannelSource { channel: ChannelId(00000000-0000-0000-0000-000000000002) }"},
    };
    for (const Row& row : rows) {
        DocumentBuilder d;
        // Clip 2 is the placed child. Its stereo output channel 5 is the output that the mismatch
        // row feeds into mono channel 2.
        document::Clip& child = d.add_clip(2);
        add_input(child, 1, ClipInput{"Amount", "", ClipInput::Decimal{0.0f, 1.0f, 0.5f, false}});
        add_channel(child, 5, DataType::StereoAudio, {});
        document::Clip& clip = d.add_clip(1, {2});
        const document::InstanceId placed = testing::instance_id(1, 1);
        // A subtractive synthesiser on a mono audio channel gives the `ChannelType` fault for
        // channel 1. Otherwise a gain device keeps the chain valid.
        add_channel(clip, 1, DataType::MonoAudio,
                    {device_step(1, row.step_fault ? document::Device{document::SubtractiveDevice{}}
                                                   : gain_device)});
        add_channel(clip, 2, DataType::MonoAudio, {});
        if (row.feed_mismatch) {
            // The output id ending in 5 is the child's stereo channel 5. It feeds mono channel 2,
            // a type pair that `compile_mixer` does not convert.
            clip.connections.outputs[document::OutputPath{document::OutputPath::InstanceOutput{
                placed, *document::OutputId::from_text("00000000-0000-0000-0000-000000000005")}}] =
                channel_id(2);
        }
        if (row.missing_instance) {
            // Before the placed instance in id order.
            clip.instances[testing::instance_id(0, 9)] = document::Instance{clip_id(9), {}, {}};
        }
        if (row.dangling_source) {
            clip.connections.modulations[InputPath{
                InputPath::InstanceInput{placed, testing::input_id(1)}}] = document::Modulation{
                std::nullopt,
                {{SourceRef{SourceRef::Modulator{testing::modulator_id(0x63)}},
                  {document::ModulationMapping::Number{0.5f}}}}};
        }
        if (row.dangling_feed) {
            clip.connections.outputs[document::OutputPath{
                document::OutputPath::CoreOutput{document::OutputId::literal("nope")}}] =
                channel_id(2);
        }
        LiveParamRegistry registry;
        ContextFixture f(d.document, clip_id(1), registry);
        // Clip 2 receives a zero head record and function id 22 so that the placed instance can
        // compile. Clip 9 is given neither.
        f.head_records[clip_id(2)] = HeadRecord{{HeadDuration::Zero{}}, false};
        f.function_ids[clip_id(2)] = FunctionId{22};
        EXPECT_EQ(compiled_text(compile_clip(f.context)), row.fault) << row.what;
    }
}

TEST(ClipCompiler, TheTailGateWatchesAudioOutputsBehindRingingDevices) {
    struct Row {
        const char* what;
        std::vector<DataType> outputs;  // channel n + 1 of each type, all outputs
        std::vector<document::Step> first_steps;
        const char* dump;
    };
    // A row gets a gate only when some audio output lies behind an active ringing device.
    // Otherwise the stage comes back unchanged, as the rows ending in "--\nstage\n" show.
    const Row rows[] = {
        {"no outputs", {}, {device_step(1, crusher_device)}, "--\nstage\n"},
        {"only a gain", {DataType::MonoAudio}, {device_step(1, gain_device)}, "--\nstage\n"},
        {"a bypassed ringing device", {DataType::MonoAudio}, {device_step(1, crusher_device, true)},
         "--\nstage\n"},
        {"a send", {DataType::MonoAudio, DataType::MonoAudio}, {send_step(2)}, "--\nstage\n"},
        {"only notes outputs", {DataType::Notes}, {}, "--\nstage\n"},
        {"one audio output", {DataType::MonoAudio}, {device_step(1, crusher_device)},
         "tail_gate = ActivityDetector(o1)\ntail_gate_stage = Cast<I32>(tail_gate)\n"
         "clip_stage = Max(stage, tail_gate_stage)\n--\nclip_stage\n"},
        {"a notes output is passed over", {DataType::Notes, DataType::StereoAudio, DataType::MonoAudio},
         {},
         "tail_gate = ActivityDetector(o2)\ntail_gate = ActivityDetector(o3)\n"
         "tail_gate_any = Any(tail_gate, tail_gate)\n"
         "tail_gate_stage = Cast<I32>(tail_gate_any)\n"
         "clip_stage = Max(stage, tail_gate_stage)\n--\nclip_stage\n"},
    };
    for (const Row& row : rows) {
        DocumentBuilder d;
        document::Clip& clip = d.add_clip(1);
        // Output channels are numbered 1, 2, 3 in the order of `row.outputs`, and their steps are
        // empty.
        for (std::size_t i = 0; i < row.outputs.size(); ++i)
            add_channel(clip, i + 1, row.outputs[i], {});
        // The ringing device of the notes rows sits on a channel that is no output.
        add_channel(clip, 9, DataType::MonoAudio,
                    row.first_steps.empty() ? std::vector{device_step(1, crusher_device)} : row.first_steps,
                    false);
        LiveParamRegistry registry;
        ContextFixture f(d.document, clip_id(1), registry);
        FunctionBuilder& b = f.context.builder;
        // The stage is a uniform I32 input. The outputs follow as inputs o1, o2, … with the value
        // type of each channel's data type.
        const ExprId stage = b.add_input(emit::i32_uniform(), "stage");
        std::vector<ExprId> outputs;
        for (std::size_t i = 0; i < row.outputs.size(); ++i)
            outputs.push_back(b.add_input(document::document_type_to_value_type(row.outputs[i]),
                                          "o" + std::to_string(i + 1)));
        // With several audio outputs, one detector is built per output and they are joined with
        // `Any`. Notes outputs get no detector.
        const ExprId result = compile_tail_gate(f.context, stage, outputs);
        EXPECT_EQ(node_dump(b) + "--\n" + testing::expr_text(b, result) + "\n", row.dump)
            << row.what;
    }
}

TEST(ClipCompiler, StoppedPlayingFiresOncePerVoice) {
    FunctionBuilder builder;
    const ExprId stage = builder.add_input(emit::i32_uniform(), "stage");
    compile_play_state(builder, stage);
    // Stage 2 counts as playing. `stopped_playing_before` reads a state, and the event fires only
    // when the voice is neither playing nor has stopped before.
    EXPECT_EQ(node_dump(builder),
              "playing = Equal(stage, I32([2]))\n"
              "stopped_playing_before = expr4\n"
              "playing_or_stopped = Any(playing, stopped_playing_before)\n"
              "newly_stopped_playing = Not(playing_or_stopped)\n");
    const ExprId out = builder.bind_variable(emit::i32_uniform(), stage, "out");
    tindra::HirModule module;
    module.define_function(FunctionId{1},
                           std::move(builder).finish({emit::i32_uniform()}, {out}, "clip"));
    auto lowered = tindra::lower_module(std::move(module));
    ASSERT_TRUE(lowered.has_value()) << support::debug_text(lowered.error());
    testing::ModuleVoice voice(*lowered, FunctionId{1}, {emit::i32_uniform()}, 48000.0f, 16);
    ASSERT_EQ(voice.error(), "");
    // Trace: block 0 plays; block 1 leaves play and fires; block 2 plays again; blocks 3 and 4
    // leave play (stages 0 and 1) but do not fire. The event thus fires once per voice.
    const std::int32_t stages[] = {2, 0, 2, 0, 1};
    const std::size_t fired[] = {0, 1, 0, 0, 0};
    for (std::size_t i = 0; i < std::size(stages); ++i) {
        std::vector<tindra::testing::HostValue> inputs;
        inputs.push_back(tindra::testing::HostValue::uniform(
            tindra::ElementVec::from_values<std::int32_t>({stages[i]})));
        // Each block runs 4 frames with the stage held uniform across them.
        const auto block = voice.run(inputs, 4);
        ASSERT_EQ(block.error, "") << i;
        // A firing emits exactly one `stopped_playing_probe` code and one event whose text
        // contains " bare". A block that does not fire emits neither.
        EXPECT_EQ(block.codes, std::vector<std::int32_t>(fired[i], stopped_playing_probe)) << i;
        EXPECT_EQ(block.events.size(), fired[i]) << i;
        if (fired[i] == 1) {
            EXPECT_NE(block.events[0].find(" bare"), std::string::npos) << block.events[0];
        }
    }
}

}  // namespace
}  // namespace kalvo::build
