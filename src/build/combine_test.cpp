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
using testing::clip_id;
using testing::ContextFixture;
using testing::DocumentBuilder;
using testing::instance_id;
using testing::node_dump;

ChannelId channel_id(std::uint64_t n) { return ChannelId::from_u64s(0, n); }
document::StepId step_id(std::uint64_t n) { return document::StepId::from_u64s(0, 0x100 + n); }
const document::OutputId out = document::OutputId::literal("out");

document::Step send_to(std::uint64_t channel, bool bypassed = false) {
    return document::Step{step_id(channel), std::nullopt, std::nullopt, bypassed,
                          document::Step::Send{channel_id(channel)}};
}
document::Step tremolo(bool bypassed) {
    return document::Step{step_id(7), std::nullopt, std::nullopt, bypassed,
                          document::Step::DeviceStep{document::Device{document::TremoloDevice{}}}};
}

document::Step gain(float db) {
    return document::Step{step_id(8), std::nullopt, std::nullopt, false,
                          document::Step::DeviceStep{document::Device{document::GainDevice{db}}}};
}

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
    for (const Feed& feed : row.feeds)
        clip.connections
            .outputs[OutputPath{OutputPath::InstanceOutput{instance_id(1, feed.instance), out}}] =
            channel_id(feed.channel);
    if (row.missing_feed != 0)
        clip.connections.outputs[OutputPath{
            OutputPath::InstanceOutput{instance_id(1, row.missing_feed), out}}] = channel_id(1);
    LiveParamRegistry registry;
    ContextFixture f(d.document, clip_id(1), registry);
    FunctionBuilder& b = f.context.builder;
    document::CoreBuildResult core;
    for (const Feed& feed : row.feeds) {
        f.context.instance_outputs.push_back({instance_id(1, feed.instance), out, feed.type});
        core.instance_outputs.push_back(
            b.add_input(document::document_type_to_value_type(feed.type),
                        "in" + std::to_string(feed.instance)));
    }
    f.context.probes = probes;
    const std::size_t from = b.stmts.size();
    const auto result = compile_mixer(f.context, core);
    if (!result) {
        return support::debug_text(result.error());
    }
    std::string outputs;
    for (const ExprId output : result->outputs) outputs += testing::expr_text(b, output) + "\n";
    return node_dump(b, from) + "--\n" + outputs;
}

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
    for (const MixerRow& row : rows) EXPECT_EQ(run(row), row.dump) << row.name;
}

TEST(Mixer, MetersWithProbesOn) {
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
    const std::uint8_t kinds[] = {16, 9, 10, 13, 14, 11, 12, 17};
    ASSERT_EQ(probes.size(), std::size(kinds));
    for (std::size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(probes[i].kind, kinds[i]) << i;
        EXPECT_EQ(probes[i].clip, clip_id(1)) << i;
        EXPECT_EQ(probes[i].channel, channel_id(kinds[i] == 16 || kinds[i] == 17 ? 2 : 1)) << i;
        EXPECT_EQ(probes[i].step,
                  kinds[i] == 13 || kinds[i] == 14 ? step_id(7) : document::StepId{})
            << i;
    }
}

}  // namespace
}  // namespace kalvo::build
