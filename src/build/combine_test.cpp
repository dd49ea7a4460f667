/*
 * Exercises compile_mixer through a table helper that builds clip 1 with numbered channels, routes
 * placed instances' "out" outputs into them and compares a text dump of the statements the mixer
 * added and its outputs, or the fault's debug text. Further tests check the probe descriptors and
 * probe-statement ids that metering appends, how a device step's id becomes its state key, and
 * that a core output reaches its channel. Each test builds its own document, registry and context,
 * so nothing carries over between rows.
 */
#include "src/build/combine.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/build/testing/build_fixture.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "src/document/clip/mixer/mixer.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using document::ChannelId;
using document::DataType;
using document::OutputPath;
using testing::channel_id;
using testing::clip_id;
using testing::ContextFixture;
using testing::DocumentBuilder;
using testing::instance_id;
using testing::node_dump;

// The step id's low half is 0x100 + n, so send_to(3) gets 0x103. Because the low half is never
// zero here, a device step built with it keeps its own state key rather than the substitute one.
document::StepId step_id(std::uint64_t n) { return document::StepId::from_u64s(0, 0x100 + n); }
// Every feed in the tables comes from this one output id, so feeds differ only by instance.
const document::OutputId out = document::OutputId::literal("out");

// The step id comes from the target channel's number. A bypassed send is not delivered: in the
// "sends" row, channel B stays at F32([0.0]) although A holds send_to(2, true).
document::Step send_to(std::uint64_t channel, bool bypassed = false) {
    return document::Step{step_id(channel), std::nullopt, std::nullopt, bypassed,
                          document::Step::Send{channel_id(channel)}};
}
// Tremolo always uses step_id(7), the step id the probe test expects on device probes.
document::Step tremolo(bool bypassed) {
    return document::Step{step_id(7), std::nullopt, std::nullopt, bypassed,
                          document::Step::DeviceStep{document::Device{document::TremoloDevice{}}}};
}

// Gain always uses step_id(8); `db` is the device's level, which the dump shows as the argument of
// DbToAmp.
document::Step gain(float db) {
    return document::Step{step_id(8), std::nullopt, std::nullopt, false,
                          document::Step::DeviceStep{document::Device{document::GainDevice{db}}}};
}

// One connection from the "out" output of instance `instance` in clip 1 into channel number
// `channel`; `type` is the value type of that output.
struct Feed {
    std::uint64_t instance;  // of clip 1, its output "out"
    DataType type;
    std::uint64_t channel;
};
struct Channel {
    const char* name;
    DataType type;
    std::vector<document::Step> steps;
};
struct MixerRow {
    const char* name;
    std::vector<Feed> feeds;
    std::vector<Channel> channels;  // numbered from 1; each is an output
    std::uint64_t missing_feed;     // an instance fed to channel 1 that the table lacks; 0 for none
    const char* dump;               // the nodes and, after "--", the outputs; or the fault
};

// Gives channel i the id i + 1 and puts every channel both in send order and among the outputs, in
// table order. Feeds become connections, and also matching entries in the context's instance
// outputs and in the core's inputs.
std::string run(const MixerRow& row, ProbeList* probes = nullptr) {
    DocumentBuilder d;
    document::Clip& clip = d.add_clip(1);
    for (std::size_t i = 0; i < row.channels.size(); ++i) {
        const ChannelId id = channel_id(i + 1);
        clip.mixer.channels[id] = document::MixerChannel{row.channels[i].name, row.channels[i].type,
                                                         row.channels[i].steps};
        clip.mixer.channel_order.push_back(id);
        clip.mixer.outputs.push_back(id);
    }
    // Connections are keyed by output path, so a feed listed twice writes the same key twice.
    for (const Feed& feed : row.feeds)
        clip.connections
            .outputs[OutputPath{OutputPath::InstanceOutput{instance_id(1, feed.instance), out}}] =
            channel_id(feed.channel);
    // Routes into channel 1 an instance output that the context's instance outputs never list,
    // which is how the DanglingChannelSource row is produced.
    if (row.missing_feed != 0)
        clip.connections.outputs[OutputPath{
            OutputPath::InstanceOutput{instance_id(1, row.missing_feed), out}}] = channel_id(1);
    LiveParamRegistry registry;
    ContextFixture f(d.document, clip_id(1), registry);
    FunctionBuilder& b = f.context.builder;
    document::CoreBuildResult core;
    for (const Feed& feed : row.feeds) {
        // One entry per feed, duplicates included. In the "entered twice" row, both the mono and
        // the stereo entry of instance 1 are pushed, and the dump shows the first, mono entry
        // feeding the mono channel.
        f.context.instance_outputs.push_back({instance_id(1, feed.instance), out, feed.type});
        core.instance_outputs.push_back(
            b.add_input(document::document_type_to_value_type(feed.type),
                        "in" + std::to_string(feed.instance)));
    }
    f.context.probes = probes;
    // Records the statement count before compiling, so node_dump shows only what the mixer added.
    const std::size_t from = b.stmts.size();
    const auto result = compile_mixer(f.context, core);
    if (!result) {
        // On failure the fault's debug text is the whole result, with no "--" part.
        return support::debug_text(result.error());
    }
    std::string outputs;
    for (const ExprId output : result->outputs) outputs += testing::expr_text(b, output) + "\n";
    return node_dump(b, from) + "--\n" + outputs;
}

// An unfed channel yields silence of its width: F32([0.0]) for mono, two zeros for stereo. A
// single feed passes through with no node. Two or more feeds become one Add over all of them. A
// mono feed into a stereo channel becomes Merge(in, in). A stereo feed into a mono channel, or a
// stereo send into a mono channel, fails with ChannelInputTypeMismatch. A send to channel 9, which
// does not exist, produces neither a node nor a fault.
TEST(Mixer, FeedsMixesSendsAndThePosition) {
    const MixerRow rows[] = {
        {"nothing feeds",
         {},
         {{"Dry", DataType::MonoAudio, {}}, {"Wide", DataType::StereoAudio, {}}},
         0,
         "--\nF32([0.0])\nF32([0.0, 0.0])\n"},
        {"two feeds",
         {{1, DataType::MonoAudio, 1}, {2, DataType::MonoAudio, 1}},
         {{"Bus", DataType::MonoAudio, {}}},
         0,
         "bus_mix = Add(in1, in2)\n--\nbus_mix\n"},
        {"three feeds",
         {{1, DataType::MonoAudio, 1}, {2, DataType::MonoAudio, 1}, {3, DataType::MonoAudio, 1}},
         {{"Bus", DataType::MonoAudio, {}}},
         0,
         "bus_mix = Add(in1, in2, in3)\n--\nbus_mix\n"},
        {"mono into stereo",
         {{1, DataType::MonoAudio, 1}},
         {{"Bus", DataType::StereoAudio, {}}},
         0,
         "upmix = Merge(in1, in1)\n--\nupmix\n"},
        {"stereo into mono",
         {{1, DataType::StereoAudio, 1}},
         {{"Bus", DataType::MonoAudio, {}}},
         0,
         "ChannelInputTypeMismatch { channel: ChannelId(00000000-0000-0000-0000-000000000001) }"},
        {"a placed clip's output entered twice: its first entry feeds",
         {{1, DataType::MonoAudio, 1}, {1, DataType::StereoAudio, 1}},
         {{"Bus", DataType::MonoAudio, {}}},
         0,
         "--\nin1\n"},
        {"a missing instance output",
         {},
         {{"Bus", DataType::MonoAudio, {}}},
         5,
         "DanglingChannelSource { channel: ChannelId(00000000-0000-0000-0000-000000000001) }"},
        {"sends",
         {{1, DataType::MonoAudio, 1}},
         {{"A", DataType::MonoAudio, {send_to(9), send_to(2, true), send_to(3)}},
          {"B", DataType::MonoAudio, {}},
          {"C", DataType::StereoAudio, {}}},
         0,
         "upmix = Merge(in1, in1)\n--\nin1\nF32([0.0])\nupmix\n"},
        {"a bypassed tremolo",
         {{1, DataType::MonoAudio, 1}},
         {{"A", DataType::MonoAudio, {tremolo(true)}}},
         0,
         "--\nin1\n"},
        {"a tremolo",
         {{1, DataType::MonoAudio, 1}},
         {{"A", DataType::MonoAudio, {tremolo(false)}}},
         0,
         "own_head_dur = F32([0.0])\nposition = Position(body_dist, own_head_dur)\ntremolo_rate_hz "
         "= Pow(F32([2.0]), F32([-3.321928]))\ntremolo = Tremolo(in1, F32([0.0]), tremolo_rate_hz, "
         "position)\n--\ntremolo\n"},
        {"a send after a device",
         {{1, DataType::MonoAudio, 1}},
         {{"A", DataType::MonoAudio, {gain(6.0f), send_to(2)}}, {"B", DataType::MonoAudio, {}}},
         0,
         "gain_amp = DbToAmp(F32([6.0]))\ngain = Mul(in1, gain_amp)\n--\ngain\ngain\n"},
        {"a mismatching send into a later channel",
         {{1, DataType::StereoAudio, 1}},
         {{"A", DataType::StereoAudio, {send_to(2)}}, {"B", DataType::MonoAudio, {}}},
         0,
         "ChannelInputTypeMismatch { channel: ChannelId(00000000-0000-0000-0000-000000000002) }"},
    };
    // The row's name labels a failing comparison.
    for (const MixerRow& row : rows) EXPECT_EQ(run(row), row.dump) << row.name;
}

TEST(Mixer, MetersWithProbesOn) {
    // Channel A holds a bypassed tremolo and a send to a channel that does not exist. Keys is an
    // unfed notes channel, so its value is the bare expression expr5. The dump shows the device
    // meters still reading in1 although the tremolo is bypassed.
    const MixerRow row{
        "probes",
        {{1, DataType::MonoAudio, 1}},
        {{"A", DataType::MonoAudio, {tremolo(true), send_to(9)}}, {"Keys", DataType::Notes, {}}},
        0,
        ""};
    ProbeList probes;
    // The notes channel comes first in send order; the output meters follow in channel order.
    EXPECT_EQ(run(row, &probes),
              "note_activity = NoteActivityMeter(expr5)\nchannel_input_rms = Rms(in1)\n"
              "channel_input_peak = Peak(in1)\ndevice_rms = Rms(in1)\ndevice_peak = Peak(in1)\n"
              "a_rms = Rms(in1)\na_peak = Peak(in1)\nnote_activity = NoteActivityMeter(expr5)\n"
              "--\nin1\nexpr5\n");
    // Listed in the same order as the metering statements in the dump above.
    const std::uint8_t kinds[] = {16, 9, 10, 13, 14, 11, 12, 17};
    ASSERT_EQ(probes.size(), std::size(kinds));
    for (std::size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(probes[i].kind, kinds[i]) << i;
        EXPECT_EQ(probes[i].clip, clip_id(1)) << i;
        // Kinds 16 and 17 must point at channel 2, the Keys channel. All other kinds point at
        // channel 1, and only 13 and 14 carry the tremolo's step id.
        EXPECT_EQ(probes[i].channel, channel_id(kinds[i] == 16 || kinds[i] == 17 ? 2 : 1)) << i;
        EXPECT_EQ(probes[i].step,
                  kinds[i] == 13 || kinds[i] == 14 ? step_id(7) : document::StepId{})
            << i;
    }
}

// The state key of the first application of the operator named `name`.
std::optional<std::uint64_t> state_key_of(const FunctionBuilder& builder, std::string_view name) {
    // Scans expressions in creation order and returns the first match. It gives nullopt when no
    // application has that operator, which then fails the comparison.
    for (const tindra::Expr& expr : builder.exprs) {
        const auto* apply = expr.get_if<tindra::expr::Apply>();
        if (apply != nullptr && tindra::operator_name(apply->op.index()) == name)
            return apply->state_key;
    }
    return std::nullopt;
}

// The probe ids the function's probe statements report, in statement order.
std::vector<std::int32_t> probe_ids(const FunctionBuilder& builder) {
    std::vector<std::int32_t> ids;
    for (const tindra::Stmt& stmt : builder.stmts) {
        const auto* event = stmt.get_if<tindra::stmt::EmitEvent>();
        if (event == nullptr) continue;
        const auto* literal = builder.exprs.at(event->code.value).get_if<tindra::expr::Literal>();
        // A probe code that is not a literal is recorded as -1 rather than skipped, so a wrong
        // code still shifts the list and shows up in the comparison.
        ids.push_back(literal == nullptr ? -1 : literal->value.values<std::int32_t>()[0]);
    }
    return ids;
}

TEST(Mixer, ADeviceStepIsSeededByItsStepIdOrTheSubstituteForZero) {
    struct Row {
        document::StepId step;
        std::uint64_t key;
    };
    // Traced: a step id of (0x77, 0x1234) yields key 0x1234, so the high half plays no part. A
    // zero low half yields substitute_state_key whether the high half is 0x77 or zero.
    const Row rows[] = {
        {document::StepId::from_u64s(0x77, 0x1234), 0x1234},
        {document::StepId::from_u64s(0x77, 0), document::substitute_state_key},
        {document::StepId{}, document::substitute_state_key},
    };
    for (const Row& row : rows) {
        DocumentBuilder d;
        document::Clip& clip = d.add_clip(1);
        clip.mixer.channels[channel_id(1)] = document::MixerChannel{
            "A", DataType::MonoAudio,
            {document::Step{row.step, std::nullopt, std::nullopt, false,
                            document::Step::DeviceStep{document::Device{document::FilterDevice{}}}}}};
        clip.mixer.channel_order.push_back(channel_id(1));
        clip.mixer.outputs.push_back(channel_id(1));
        LiveParamRegistry registry;
        ContextFixture f(d.document, clip_id(1), registry);
        // An empty core result is enough here, because channel A has no feeds.
        ASSERT_TRUE(compile_mixer(f.context, {}).has_value());
        EXPECT_EQ(state_key_of(f.context.builder, "Filter"), row.key) << row.key;
    }
}

TEST(Mixer, TheCoreOutputFeedsItsChannel) {
    DocumentBuilder d;
    d.add_asset(1, 48000, 100);
    document::Clip& clip = d.add_audio_clip(1, 1, {0, 0, 100, 100});
    clip.mixer.channels[channel_id(1)] = document::MixerChannel{"Main", DataType::MonoAudio, {}};
    clip.mixer.channel_order.push_back(channel_id(1));
    clip.mixer.outputs.push_back(channel_id(1));
    // Routes the core's "output" output into channel 1 through a CoreOutput path rather than an
    // instance output.
    clip.connections.outputs[OutputPath{OutputPath::CoreOutput{document::OutputId::literal("output")}}] =
        channel_id(1);
    LiveParamRegistry registry;
    ContextFixture f(d.document, clip_id(1), registry);
    document::CoreBuildResult core;
    core.core_outputs[document::OutputId::literal("output")] =
        f.context.builder.add_input(emit::f32_stream(), "core_out");
    const auto result = compile_mixer(f.context, core);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->outputs.size(), 1u);
    // A single feed of the channel's own type passes through unchanged.
    EXPECT_EQ(testing::expr_text(f.context.builder, result->outputs[0]), "core_out");
}

TEST(Mixer, ADeviceMeterComesBetweenTheStepsInputAndOutputMeters) {
    DocumentBuilder d;
    document::Clip& clip = d.add_clip(1);
    const document::StepId step = step_id(3);
    clip.mixer.channels[channel_id(1)] = document::MixerChannel{
        "A", DataType::MonoAudio,
        {document::Step{step, std::nullopt, std::nullopt, false,
                        document::Step::DeviceStep{document::Device{document::CompressorDevice{}}}}}};
    clip.mixer.channel_order.push_back(channel_id(1));
    clip.mixer.outputs.push_back(channel_id(1));
    LiveParamRegistry registry;
    ContextFixture f(d.document, clip_id(1), registry);
    ProbeList probes;
    // Two descriptors already in the list: this clip's ids follow them.
    probes.resize(2);
    f.context.probes = &probes;
    ASSERT_TRUE(compile_mixer(f.context, {}).has_value());
    // Seven descriptors for one compressor step. Kind 15 sits between 9, 10 and 13, 14, and is the
    // only one with a meter key ("gain_reduction"). Kinds 13 to 15 carry the step id.
    const std::uint8_t kinds[] = {9, 10, 15, 13, 14, 11, 12};
    ASSERT_EQ(probes.size(), 2 + std::size(kinds));
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const ProbeDescriptor& probe = probes[2 + i];
        EXPECT_EQ(probe.kind, kinds[i]) << i;
        EXPECT_EQ(probe.channel, channel_id(1)) << i;
        EXPECT_EQ(probe.step, kinds[i] >= 13 && kinds[i] <= 15 ? step : document::StepId{}) << i;
        EXPECT_EQ(probe.meter_key, kinds[i] == 15 ? document::DeviceParamId::literal("gain_reduction")
                                                  : document::DeviceParamId{})
            << i;
    }
    // Seven consecutive ids, one per probe statement, matching the seven descriptors appended
    // after the two placeholders.
    EXPECT_EQ(probe_ids(f.context.builder),
              (std::vector<std::int32_t>{1026, 1027, 1028, 1029, 1030, 1031, 1032}));
    // The device meter is a Peak over the compressor's gain-reduction signal, not over the channel
    // audio.
    EXPECT_NE(node_dump(f.context.builder).find("device_meter = Peak(compressor_gain_reduction_db)"),
              std::string::npos);
}

TEST(Mixer, NoteActivityProbesTakeTheirOwnIdRange) {
    DocumentBuilder d;
    document::Clip& clip = d.add_clip(1);
    clip.mixer.channels[channel_id(1)] = document::MixerChannel{"Keys", DataType::Notes, {}};
    clip.mixer.channel_order.push_back(channel_id(1));
    clip.mixer.outputs.push_back(channel_id(1));
    LiveParamRegistry registry;
    ContextFixture f(d.document, clip_id(1), registry);
    ProbeList probes;
    f.context.probes = &probes;
    ASSERT_TRUE(compile_mixer(f.context, {}).has_value());
    // A single notes channel still emits two probe statements. Their ids are consecutive and lie
    // far from the consecutive ids that the other meters get in the test above.
    EXPECT_EQ(probe_ids(f.context.builder), (std::vector<std::int32_t>{16777216, 16777217}));
}

}  // namespace
}  // namespace kalvo::build
