// The steps from format 2 to 6 on in-memory records: load modes and bases, parameter keys and
// seeds, and the device conversions with the modulations they touch.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/storage/testing/upgrade_ids.hpp"
#include "src/document/storage/upgrade_steps.hpp"

namespace kalvo::document {
namespace {

using testing::ch1;
using testing::ch2;
using testing::clip_a;
using testing::clip_b;
using testing::inf;
using testing::inst;
using testing::nan;
using testing::step;

constexpr AssetId asset = AssetId::from_u64s(0xa1, 1);
constexpr ModulatorId lfo = ModulatorId::from_u64s(0xe1, 1);
constexpr ModulatorId number = ModulatorId::from_u64s(0xe2, 2);
constexpr ModulatorId flag = ModulatorId::from_u64s(0xe3, 3);
constexpr ModulatorId random = ModulatorId::from_u64s(0x0000'0000'0000'0001u, 2);

StepV2 device_step_v2(StepId id, DeviceV1 device) {
    return StepV2{.id = id, .name = {}, .kind = {StepKindV1::Device{std::move(device)}}, .bypassed = false, .label = {}};
}

StepV2 send_step_v2(StepId id) {
    return StepV2{.id = id, .name = {}, .kind = {StepKindV1::Send{ch2}}, .bypassed = false, .label = {}};
}

ChannelV2 channel_v2(ChannelId id, std::vector<StepV2> steps,
                     ChannelInputTypeV1 type = ChannelInputTypeV1::AudioStereo) {
    return ChannelV2{.id = id, .name = {}, .input_type = type, .steps = std::move(steps)};
}

InputPathV2 device_path(ChannelId channel, StepId id, std::uint64_t index) {
    return InputPathV2{InputPathV2::DeviceParam{DeviceParamPathV2{channel, id, index}}};
}

InputPathV2 modulator_path(ModulatorId id, std::uint64_t index) {
    return InputPathV2{InputPathV2::ModulatorParam{id, index}};
}

const DeviceV1 compressor_v1{DeviceV1::Compressor{-20, 4, 10, 100, 6, 0}};
const DeviceV1 chorus_v1{DeviceV1::Chorus{20, 50, 1, 50, 10}};

// A format-4 clip holding a device step of every kind on `ch1` (steps 1 to 9 in `DeviceV1`
// order), a send (step 10), and a number input, a bool input, a random and an LFO modulator.
ClipV4 keyed_clip() {
    ClipV4 clip;
    std::vector<StepV2> steps;
    const DeviceV1 devices[] = {
        DeviceV1{DeviceV1::Gain{0}},        compressor_v1,
        DeviceV1{DeviceV1::Filter{1000, 1}}, DeviceV1{DeviceV1::Delay{350, 20}},
        chorus_v1,                           DeviceV1{DeviceV1::Flanger{2, 40, 1, 0, 50}},
        DeviceV1{DeviceV1::Pan{0}},          DeviceV1{DeviceV1::Tremolo{50, 2}},
        DeviceV1{DeviceV1::MonoToStereo{}}};
    for (std::uint64_t i = 0; i < 9; ++i) steps.push_back(device_step_v2(step(i + 1), devices[i]));
    steps.push_back(send_step_v2(step(10)));
    clip.mixer.channels.push_back(channel_v2(ch1, std::move(steps)));
    clip.patch.modulators[number] = ModulatorV1{{}, {DecimalFields{false, 0.5f, 0, 1}}};
    clip.patch.modulators[flag] = ModulatorV1{{}, {ModulatorContentV1::BoolInput{true}}};
    clip.patch.modulators[random] = ModulatorV1{{}, {ModulatorContentV1::Random{true}}};
    clip.patch.modulators[lfo] = ModulatorV1{{}, {LfoModulatorV1{2, false}}};
    clip.patch.order = {number, flag, random, lfo};
    return clip;
}

std::string key_of(const InputPathV5& path) {
    if (const auto* device = std::get_if<InputPathV5::DeviceParam>(&path.value))
        return std::string(device->path.param.view());
    return std::string(std::get<InputPathV5::ModulatorParam>(path.value).param.view());
}

// ---- 2 to 4 ----

TEST(UpgradeV2ToV4, AudioCoresLoadInMemoryAndConnectionsGainEmptyBases) {
    StoredDocumentV2 document;
    document.meta.name = "P";
    ClipV2& audio = document.clips[clip_a];
    audio.core = AnyClipCoreV1{AudioCoreV1{asset, ClipRange{1, 2, 3, 4}}};
    audio.connections.inputs.emplace_back(InputPathV2{InputPathV2::CoreInput{}},
                                          std::vector<ModulationSourceV1>{});
    document.clips[clip_b].core = AnyClipCoreV1{StackCoreV1{{inst, inst}}};

    StoredDocumentV4 upgraded = upgrade_v3_to_v4(upgrade_v2_to_v3(std::move(document)));
    EXPECT_EQ(upgraded.meta.name, "P");
    const ClipV4& a = upgraded.clips.at(clip_a);
    EXPECT_EQ(a.core, (AnyClipCoreV3{AudioCoreV3{asset, ClipRange{1, 2, 3, 4},
                                                 LoadModeV3{LoadModeV3::InMemory{}}}}));
    EXPECT_EQ(a.connections.inputs.size(), 1u);
    EXPECT_TRUE(a.connections.bases.empty());
    EXPECT_EQ(upgraded.clips.at(clip_b).core, (AnyClipCoreV3{StackCoreV1{{inst, inst}}}));

    // A stored stream mode passes 3 to 4 as it is.
    StoredDocumentV3 streamed;
    const AnyClipCoreV3 stream{
        AudioCoreV3{asset, ClipRange{}, LoadModeV3{LoadModeV3::Stream{250}}}};
    streamed.clips[clip_a].core = stream;
    EXPECT_EQ(upgrade_v3_to_v4(std::move(streamed)).clips.at(clip_a).core, stream);
}

// ---- 4 to 5 ----

struct KeyRow {
    InputPathV2 path;
    const char* key;
};

TEST(UpgradeV4ToV5, TurnsEachIndexIntoItsOwnersKeyOrItsDecimalText) {
    const ClipV4 clip = keyed_clip();
    const ParamKeyLookupsV4 lookups = param_key_lookups_v4(clip);
    const KeyRow rows[] = {
        {device_path(ch1, step(1), 0), "gain"},
        {device_path(ch1, step(2), 1), "ratio"},
        {device_path(ch1, step(2), 5), "makeup"},
        {device_path(ch1, step(2), 6), "6"},
        {device_path(ch1, step(3), 0), "cutoff"},
        {device_path(ch1, step(4), 0), "delay"},
        {device_path(ch1, step(5), 3), "mix"},
        {device_path(ch1, step(5), 4), "4"},  // five values, four keys
        {device_path(ch1, step(6), 4), "mix"},
        {device_path(ch1, step(7), 0), "pan"},
        {device_path(ch1, step(8), 1), "rate"},
        {device_path(ch1, step(9), 0), "0"},   // mono_to_stereo
        {device_path(ch1, step(10), 0), "0"},  // a send
        {device_path(ch1, step(11), 2), "2"},  // no such step
        {device_path(ch2, step(1), 0), "0"},   // no such channel
        {device_path(ch1, step(2), std::numeric_limits<std::uint64_t>::max()),
         "18446744073709551615"},
        {modulator_path(lfo, 1), "frequency"},
        {modulator_path(lfo, 0), "bipolar"},
        {modulator_path(number, 3), "max"},
        {modulator_path(number, 1), "default_value"},
        {modulator_path(flag, 0), "default_value"},
        {modulator_path(flag, 1), "1"},
        {modulator_path(random, 0), "bipolar"},
        {modulator_path(ModulatorId::from_u64s(0xee, 0), 10), "10"},
    };
    for (const KeyRow& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(key_of(upgrade_input_path_v2(row.path, lookups)), row.key);
    }
}

TEST(UpgradeV4ToV5, TheLastDeviceStepWithTheIdsDecidesAndASendChangesNothing) {
    ClipV4 clip;
    clip.mixer.channels.push_back(channel_v2(ch1, {device_step_v2(step(1), compressor_v1)}));
    clip.mixer.channels.push_back(channel_v2(ch2, {device_step_v2(step(1), compressor_v1)}));
    clip.mixer.channels.push_back(
        channel_v2(ch1, {device_step_v2(step(1), DeviceV1{DeviceV1::Filter{1, 1}}),
                         send_step_v2(step(1))}));
    const ParamKeyLookupsV4 lookups = param_key_lookups_v4(clip);
    EXPECT_EQ(key_of(upgrade_input_path_v2(device_path(ch1, step(1), 1), lookups)), "resonance");
    EXPECT_EQ(key_of(upgrade_input_path_v2(device_path(ch2, step(1), 1), lookups)), "ratio");
}

TEST(UpgradeV4ToV5, PathsResolveInTheirOwnClipAndMapsKeepTheLaterOfEqualKeys) {
    StoredDocumentV4 document;
    document.clips[clip_a] = keyed_clip();
    ClipV4& other = document.clips[clip_b];
    const ModulationSourceV1 first{lfo, {ModulationMappingV1::Number{1}}};
    const ModulationSourceV1 later{lfo, {ModulationMappingV1::Number{2}}};
    // Step 2 of ch1 is a compressor only in clip A.
    other.connections.inputs = {{device_path(ch1, step(2), 1), {first}},
                                {InputPathV2{InputPathV2::CoreInput{CoreInputId::literal("g")}},
                                 {first}},
                                {device_path(ch1, step(2), 1), {later}}};
    other.connections.bases = {{modulator_path(lfo, 0), number}, {modulator_path(lfo, 0), flag}};
    const OutputPath core{OutputPath::CoreOutput{OutputId::literal("out")}};
    const OutputPath instance{OutputPath::InstanceOutput{inst, OutputId::literal("out")}};
    other.connections.outputs = {{ch1, instance}, {ch2, core}, {ch1, core}};
    other.mixer.channels.push_back(channel_v2(ch1, {}, ChannelInputTypeV1::ModulatorBool));

    const StoredDocumentV5 upgraded = upgrade_v4_to_v5(std::move(document));
    const ClipV5& b = upgraded.clips.at(clip_b);
    const InputPathV5 decimal{InputPathV5::DeviceParam{
        DeviceParamPathV5{ch1, step(2), DeviceParamId::literal("1")}}};
    ASSERT_EQ(b.connections.inputs.size(), 2u);
    EXPECT_EQ(b.connections.inputs.at(decimal), std::vector{later});
    EXPECT_TRUE(std::holds_alternative<InputPathV5::CoreInput>(
        b.connections.inputs.begin()->first.value));
    // No modulator of clip B: the index's text.
    const InputPathV5 base{InputPathV5::ModulatorParam{lfo, ModulatorParamId::literal("0")}};
    EXPECT_EQ(b.connections.bases, (ConnectionBasesV5{{base, flag}}));
    EXPECT_EQ(b.connections.outputs, (ConnectionOutputs{{core, ch1}, {instance, ch1}}));
    EXPECT_EQ(b.mixer.channels[0].input_type, ChannelInputTypeV5::ModulatorBool);

    const ClipV5& a = upgraded.clips.at(clip_a);
    const auto& filter = std::get<StepKindV5::Device>(a.mixer.channels[0].steps[2].kind.value);
    EXPECT_EQ(filter.device, (DeviceV5{DeviceV5::Filter{FilterMode::LowPass, 1000, 1}}));
    const auto& chorus = std::get<StepKindV5::Device>(a.mixer.channels[0].steps[4].kind.value);
    EXPECT_EQ(chorus.device, (DeviceV5{std::get<DeviceV1::Chorus>(chorus_v1.value)}));
    EXPECT_EQ(a.patch.order, (std::vector{number, flag, random, lfo}));
    EXPECT_EQ(a.patch.modulators.at(random).content,
              (ModulatorContentV5{RandomModulatorV5{true, 3}}));
    EXPECT_EQ(a.patch.modulators.at(lfo).content, (ModulatorContentV5{LfoModulatorV1{2, false}}));
}

TEST(UpgradeV4ToV5, SeedsXorTheBigEndianHalvesOfTheId) {
    EXPECT_EQ(random_seed_v5(ModulatorId::from_u64s(1, 2)), 3u);
    EXPECT_EQ(random_seed_v5(ModulatorId::from_u64s(0x0123'4567'89ab'cdefu, 0x0123'4567'89ab'cdefu)),
              0u);
    EXPECT_EQ(random_seed_v5(ModulatorId::from_u64s(0xff00'0000'0000'0000u, 0x0f)),
              0xff00'0000'0000'000fu);
}

// ---- 5 to 6 ----

StepV5 device_step_v5(StepId id, DeviceV5 device) {
    return StepV5{.id = id, .name = {}, .kind = {StepKindV5::Device{std::move(device)}}, .bypassed = false, .label = {}};
}

DeviceV6 only_device(const StoredDocumentV6& document) {
    return std::get<StepKindV6::Device>(
               document.clips.at(clip_a).mixer.channels.at(0).steps.at(0).kind.value)
        .device;
}

DeviceV6 device_v6_of(DeviceV5 device) {
    StoredDocumentV5 document;
    document.clips[clip_a].mixer.channels.push_back(
        ChannelV5{ch1, {}, ChannelInputTypeV5::AudioMono, {device_step_v5(step(1), device)}});
    return only_device(upgrade_v5_to_v6(std::move(document)));
}

struct InstrumentRow {
    float gain;
    float sustain;
    float gain_db;
    float sustain_percent;
};

TEST(UpgradeV5ToV6, ConvertsCompressorsInstrumentsAndMonoToStereo) {
    EXPECT_EQ(device_v6_of(DeviceV5{DeviceV5::Compressor{-20, 2, 10, 100, 6, 1}}),
              (DeviceV6{DeviceV6::Compressor{-20, 50, 10, 100, 6, 1}}));
    const auto percent_of = [](float ratio) {
        return std::get<DeviceV6::Compressor>(
                   device_v6_of(DeviceV5{DeviceV5::Compressor{0, ratio, 0, 0, 0, 0}}).value)
            .compression_percent;
    };
    EXPECT_EQ(percent_of(1), 0.0f);
    EXPECT_EQ(percent_of(4), 75.0f);
    EXPECT_EQ(percent_of(0.5f), -100.0f);
    EXPECT_EQ(percent_of(0), -inf);
    EXPECT_EQ(percent_of(inf), 100.0f);
    EXPECT_EQ(device_v6_of(DeviceV5{DeviceV5::MonoToStereo{}}), (DeviceV6{DeviceV6::ToStereo{}}));
    const DeviceV5 filter{DeviceV5::Filter{FilterMode::Notch, 100, 2}};
    EXPECT_EQ(device_v6_of(filter), (DeviceV6{DeviceV6::Filter{FilterMode::Notch, 100, 2}}));

    volatile float half = 0.5f;  // the platform's libm, at run time
    const InstrumentRow rows[] = {
        {1, 0.7f, 0, 100.0f * 0.7f},
        {half, 1.5f, 20.0f * std::log10(static_cast<float>(half)), 100},
        {0, -1, -60, 0},
        {-1, 0, -60, 0},
        {0.0001f, 1, -60, 100},
        {nan, nan, -60, 0},  // a NaN sustain gives 0 %
    };
    for (const InstrumentRow& row : rows) {
        SCOPED_TRACE(row.gain);
        const DeviceV6 device =
            device_v6_of(DeviceV5{DeviceV5::Instrument{1, 2, row.sustain, 3, row.gain}});
        EXPECT_EQ(device, (DeviceV6{DeviceV6::Subtractive{1, 2, row.sustain_percent, 3,
                                                          row.gain_db, 0, 50, 0, 2500,
                                                          0.70710677f, 0, 5, 200, 70, 300}}));
    }
}

InputPathV5 param_v5(StepId id, DeviceParamId param, ChannelId channel = ch1) {
    return InputPathV5{InputPathV5::DeviceParam{DeviceParamPathV5{channel, id, param}}};
}

std::vector<ModulationSourceV1> depths(std::vector<float> values) {
    std::vector<ModulationSourceV1> sources;
    for (float v : values) sources.push_back({lfo, {ModulationMappingV1::Number{v}}});
    sources.push_back({lfo, {ModulationMappingV1::Bool{}}});
    return sources;
}

TEST(UpgradeV5ToV6, RewritesCutoffDepthsAndRatioKeysOfTheStepTheFirstMatchingChannelHolds) {
    const DeviceParamId cutoff = DeviceParamId::literal("cutoff");
    const DeviceParamId ratio = DeviceParamId::literal("ratio");
    const DeviceParamId compression = DeviceParamId::literal("compression");
    StoredDocumentV5 document;
    ClipV5& clip = document.clips[clip_a];
    const DeviceV5 compressor{DeviceV5::Compressor{0, 2, 0, 0, 0, 0}};
    const DeviceV5 filter{DeviceV5::Filter{FilterMode::LowPass, 1000, 1}};
    const DeviceV5 gain{DeviceV5::Gain{0}};
    // ch1 first without step 1, then with filter 1 and compressor 2, then again with step 2 a
    // gain (not found: the first ch1 holding step 2 decides); ch2 holds step 3 as a send.
    clip.mixer.channels = {
        ChannelV5{ch1, {}, ChannelInputTypeV5::AudioMono, {device_step_v5(step(9), gain)}},
        ChannelV5{ch1,
                  {},
                  ChannelInputTypeV5::AudioMono,
                  {device_step_v5(step(1), filter), device_step_v5(step(2), compressor),
                   device_step_v5(step(4), DeviceV5{DeviceV5::Instrument{1, 1, 1, 1, 1}})}},
        ChannelV5{ch1, {}, ChannelInputTypeV5::AudioMono, {device_step_v5(step(2), gain)}},
        ChannelV5{ch2, {}, ChannelInputTypeV5::AudioMono,
                  {StepV5{.id = step(3), .name = {}, .kind = {StepKindV5::Send{ch1}}, .bypassed = false, .label = {}}}},
    };
    clip.connections.inputs = {
        {param_v5(step(1), cutoff), depths({1200, -600})},
        {param_v5(step(2), cutoff), depths({1200})},        // a compressor
        {param_v5(step(3), cutoff, ch2), depths({1200})},   // a send
        {param_v5(step(4), cutoff), depths({1200})},        // an instrument
        {param_v5(step(7), cutoff), depths({1200})},        // no step
        {param_v5(step(2), compression), depths({7})},
        {param_v5(step(2), ratio), depths({9})},            // wins over the "compression" entry
        {param_v5(step(1), ratio), depths({5})},            // a filter keeps "ratio"
    };
    clip.connections.bases = {{param_v5(step(2), ratio), lfo}, {param_v5(step(1), ratio), lfo}};

    const StoredDocumentV6 upgraded = upgrade_v5_to_v6(std::move(document));
    const ConnectionsV5& connections = upgraded.clips.at(clip_a).connections;
    EXPECT_EQ(connections.inputs,
              (ConnectionInputsV5{
                  {param_v5(step(1), cutoff), depths({1, -0.5f})},
                  {param_v5(step(2), cutoff), depths({1200})},
                  {param_v5(step(3), cutoff, ch2), depths({1200})},
                  {param_v5(step(4), cutoff), depths({1200})},
                  {param_v5(step(7), cutoff), depths({1200})},
                  {param_v5(step(2), compression), depths({9})},
                  {param_v5(step(1), ratio), depths({5})},
              }));
    EXPECT_EQ(connections.bases, (ConnectionBasesV5{{param_v5(step(2), compression), lfo},
                                                    {param_v5(step(1), ratio), lfo}}));
    const auto& send = upgraded.clips.at(clip_a).mixer.channels[3].steps[0].kind.value;
    EXPECT_EQ(std::get<StepKindV6::Send>(send).channel, ch1);
}

}  // namespace
}  // namespace kalvo::document
