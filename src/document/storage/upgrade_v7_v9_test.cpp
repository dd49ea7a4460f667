// The steps from format 7 to 9 on in-memory records: the patch split, values and sources, the
// mixer's channels and picks with their events, the asset checks, the device and depth
// conversions, and the order in which their faults are reported.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/storage/testing/upgrade_ids.hpp"
#include "src/document/storage/upgrade_steps.hpp"
#include "support/float_text.hpp"
#include "support/testing/log_capture.hpp"
#include "support/testing/uuid_sources.hpp"

namespace kalvo::document {
namespace {

using support::testing::CountingUuidSource;
using support::testing::LogCapture;
using testing::ch1;
using testing::ch2;
using testing::clip_a;
using testing::clip_b;
using testing::inf;
using testing::inst;
using testing::nan;
using testing::step;

// Fixed, distinct modulator ids. mod_c is kept out of every "order" in the split test, so it shows
// an unnamed modulator being dropped.
constexpr ModulatorId mod_a = ModulatorId::from_u64s(0xe1, 1);
constexpr ModulatorId mod_b = ModulatorId::from_u64s(0xe2, 2);
constexpr ModulatorId mod_c = ModulatorId::from_u64s(0xe3, 3);
constexpr ModulatorId mod_n = ModulatorId::from_u64s(0xe4, 4);

// Must match the message that upgrade_v7_to_v8.cpp logs letter for letter, since pick_events keeps
// only events whose first field equals it.
const char* const pick_message =
    "Subtractive pick was not a whole index in range; upgraded to the option it played";

// A connection target on parameter param of modulator id: the kind of target that fails when id
// has become an input.
InputPathV5 modulator_param(ModulatorId id, ModulatorParamId param) {
    return InputPathV5{InputPathV5::ModulatorParam{id, param}};
}

// One source from id with a Number depth of 1, used where only the source's identity matters.
std::vector<ModulationSourceV1> from(ModulatorId id) {
    return {ModulationSourceV1{id, {ModulationMappingV1::Number{1}}}};
}

// Fields follow the order of DeviceV6::Subtractive. Only the oscillator kind (sixth) and the
// filter mode (eighth) vary; the rest are fixed values that pass through unchanged.
DeviceV6::Subtractive subtractive_v6(float osc, float mode) {
    return DeviceV6::Subtractive{1, 2, 50, 3, -6, osc, 50, mode, 2500, 0.7f, 0, 5, 200, 70, 300};
}

StepV6 subtractive_step(StepId id, float osc, float mode) {
    return StepV6{.id = id, .name = {}, .kind = {StepKindV6::Device{{subtractive_v6(osc, mode)}}}, .bypassed = false, .label = {}};
}

ChannelV6 channel_v6(ChannelId id, ChannelInputTypeV5 type, std::vector<StepV6> steps) {
    return ChannelV6{.id = id, .name = {}, .input_type = type, .steps = std::move(steps)};
}

// The pick events captured, as (clip, channel, step, param, stored) texts.
std::vector<std::vector<std::string>> pick_events(const LogCapture& log) {
    std::vector<std::vector<std::string>> events;
    for (const auto& event : log.events()) {
        // Events with another first field, such as other warnings, are skipped rather than failed.
        if (event.fields.empty() || event.fields[0].second != pick_message) continue;
        EXPECT_EQ(event.level, support::LogLevel::Warn);
        EXPECT_EQ(event.target, "kalvo::document::storage");
        std::vector<std::string> row;
        const char* names[] = {"message", "clip", "channel", "step", "param", "stored"};
        // Each pick event must carry exactly the six fields named below, in that order; the
        // message is checked but not copied into the row.
        EXPECT_EQ(event.fields.size(), 6u);
        for (std::size_t i = 0; i < event.fields.size() && i < 6; ++i) {
            EXPECT_EQ(event.fields[i].first, names[i]);
            if (i > 0) row.push_back(event.fields[i].second);
        }
        events.push_back(std::move(row));
    }
    return events;
}

std::string text(support::Uuid id) { return support::uuid_text(id); }

// ---- 7 to 8 ----

TEST(UpgradeV7ToV8, SplitsThePatchByOrderAndSourcesNameInputsOrModulators) {
    // The patch below names mod_a twice and an unknown id in "order", and leaves mod_c out of it.
    // So mod_c is dropped, while the LFO target on mod_b still names it as a source.
    StoredDocumentV7 document;
    ClipV6& clip = document.clips[clip_a];
    clip.patch.modulators[mod_b] = ModulatorV5{"b", {LfoModulatorV1{2, true}}};
    clip.patch.modulators[mod_a] = ModulatorV5{{}, {ModulatorContentV5::BoolInput{true}}};
    clip.patch.modulators[mod_c] = ModulatorV5{"c", {RandomModulatorV5{false, 7}}};
    clip.patch.modulators[mod_n] = ModulatorV5{"n", {DecimalFields{true, 0.5f, 0, 2}}};
    // Expected split: mod_a becomes the first input and mod_b a modulator; the second mod_a and
    // the unknown id are skipped; mod_n becomes the second input; and mod_c disappears from the
    // patch.
    clip.patch.order = {mod_a, mod_b, mod_a, ModulatorId::from_u64s(9, 9), mod_n};
    const InputPathV5 gain{InputPathV5::CoreInput{CoreInputId::literal("gain")}};
    const InputPathV5 lfo_rate = modulator_param(mod_b, ModulatorParamId::literal("frequency"));
    clip.connections.inputs = {{gain, from(mod_n)}, {lfo_rate, from(mod_c)}};
    // The base on gain names mod_a, which must come out as an Input with mod_a's uuid.
    clip.connections.bases = {{gain, mod_a}};

    auto upgraded = upgrade_v7_to_v8(std::move(document));
    ASSERT_TRUE(upgraded);
    const ClipV8& a = upgraded->clips.at(clip_a);
    EXPECT_EQ(a.inputs,
              (std::vector<InputV8>{
                  {ClipInputId{mod_a.uuid}, {}, InputKindV8{InputKindV8::Bool{true}}},
                  {ClipInputId{mod_n.uuid}, "n", InputKindV8{DecimalFields{true, 0.5f, 0, 2}}}}));
    EXPECT_EQ(a.modulators,
              (std::vector<ModulatorV8>{{mod_b, "b", ModulatorContentV8{LfoModulatorV1{2, true}}}}));
    const ModulationMappingV1 one{ModulationMappingV1::Number{1}};
    // The sources keep their mappings. mod_n turns into an input source, while mod_c, though gone
    // from the patch, is still classed as a modulator because it is not a former input.
    EXPECT_EQ(a.connections.inputs,
              (ConnectionInputsV8{
                  {gain, {{SourceKindV8{SourceKindV8::Input{ClipInputId{mod_n.uuid}}}, one}}},
                  {lfo_rate, {{SourceKindV8{SourceKindV8::Modulator{mod_c}}, one}}}}));
    EXPECT_EQ(a.connections.bases,
              (ConnectionBasesV8{{gain, SourceKindV8{SourceKindV8::Input{ClipInputId{mod_a.uuid}}}}}));
}

// One stored value, whether the clip's core is a choice, the core-input key, and the value
// expected after the step.
struct ValueRow {
    float stored;
    bool choice;
    const char* key;
    StoredValueV8 expected;
};

TEST(UpgradeV7ToV8, OnlyAChoicesSelectionBecomesAnIntegerRoundedHalfAwayFromZero) {
    // The rows trace selection_of. 2.5 and −2.5 round away from zero, 2147483648 and 1e10 saturate
    // to the int32 maximum, −2147483648 fits exactly and NaN gives 0. A differing key or a
    // non-choice core leaves 2.5 a float.
    const ValueRow rows[] = {
        {2.5f, true, "selection", {std::int32_t{3}}},
        {-2.5f, true, "selection", {std::int32_t{-3}}},
        {2.4f, true, "selection", {std::int32_t{2}}},
        {1e10f, true, "selection", {std::int32_t{2147483647}}},
        {2147483648.0f, true, "selection", {std::int32_t{2147483647}}},
        {-2147483648.0f, true, "selection", {std::int32_t{-2147483647 - 1}}},
        {-1e10f, true, "selection", {std::int32_t{-2147483647 - 1}}},
        {nan, true, "selection", {std::int32_t{0}}},
        {2.5f, true, "selections", {2.5f}},
        {2.5f, true, "Selection", {2.5f}},
        {2.5f, false, "selection", {2.5f}},
    };
    for (const ValueRow& row : rows) {
        SCOPED_TRACE(row.key);
        SCOPED_TRACE(row.stored);
        StoredDocumentV7 document;
        ClipV6& clip = document.clips[clip_a];
        // A ChoiceCoreV1 with the single option inst; StackCoreV1 serves as a core that is not a
        // choice.
        clip.core = row.choice ? AnyClipCoreV5{ChoiceCoreV1{{inst}}} : AnyClipCoreV5{StackCoreV1{}};
        clip.core_input_values[*CoreInputId::from_text(row.key)] = StoredValueV1{row.stored};
        auto upgraded = upgrade_v7_to_v8(std::move(document));
        ASSERT_TRUE(upgraded);
        // Each document has a single core input, so begin() is the converted value.
        EXPECT_EQ(upgraded->clips.at(clip_a).core_input_values.begin()->second, row.expected);
    }

    StoredDocumentV7 document;
    ClipV6& clip = document.clips[clip_a];
    clip.core = AnyClipCoreV5{ChoiceCoreV1{{inst}}};
    // A bool core value in a choice clip stays a bool, and instance values stay floats even when
    // they are whole, as checked below.
    clip.core_input_values[CoreInputId::literal("flag")] = StoredValueV1{true};
    clip.instances[inst] = InstanceV1{clip_b, {{ClipInputId::from_u64s(1, 1), StoredValueV1{2.0f}},
                                               {ClipInputId::from_u64s(1, 2), StoredValueV1{false}}}};
    auto upgraded = upgrade_v7_to_v8(std::move(document));
    ASSERT_TRUE(upgraded);
    const ClipV8& a = upgraded->clips.at(clip_a);
    EXPECT_EQ(a.core, (AnyClipCoreV8{ChoiceCoreV8{{inst}, ChoiceModeV8{ChoiceModeV8::Selection{}}}}));
    EXPECT_EQ(a.core_input_values.at(CoreInputId::literal("flag")), StoredValueV8{true});
    EXPECT_EQ(a.instances.at(inst),
              (InstanceV8{clip_b, {{ClipInputId::from_u64s(1, 1), StoredValueV8{2.0f}},
                                   {ClipInputId::from_u64s(1, 2), StoredValueV8{false}}}}));
}

// A stored pick, the oscillator it should play, and whether an event is expected for "osc_kind".
struct PickRow {
    float stored;
    OscKind osc;
    bool event;
};

TEST(UpgradeMixerV6ToV8, PicksTheOptionThePickPlayedAndLogsEveryInexactOne) {
    // 2.4 rounds to Square and 2.5 to Triangle, both with an event. 4.6, 7 and +inf are clamped to
    // Noise. −0.4, −3, NaN and −inf become Sine with an event, while −0 and 0 give Sine silently,
    // and an exact 2 or 4 logs nothing.
    const PickRow rows[] = {
        {2, OscKind::Square, false},     {2.4f, OscKind::Square, true},
        {2.5f, OscKind::Triangle, true}, {4.6f, OscKind::Noise, true},
        {7, OscKind::Noise, true},       {-0.4f, OscKind::Sine, true},
        {-0.0f, OscKind::Sine, false},   {-3, OscKind::Sine, true},
        {nan, OscKind::Sine, true},      {-inf, OscKind::Sine, true},
        {inf, OscKind::Noise, true},     {0, OscKind::Sine, false},
        {4, OscKind::Noise, false},
    };
    // The same table for "filter_mode", whose highest index is 3.
    const auto mode_of = [](OscKind osc) {
        // Clamps the expected osc index to 3, so for "filter_mode" the values 4.6, 7, inf and 4
        // all land on index 3.
        return static_cast<FilterMode>(std::min<int>(static_cast<int>(osc), 3));
    };
    for (const PickRow& row : rows) {
        SCOPED_TRACE(row.stored);
        // Each row runs twice: once with the value in osc_kind and the filter mode fixed at 1, and
        // once the other way round, with osc_kind fixed at 1.
        for (const bool osc_key : {true, false}) {
            LogCapture log(support::LogLevel::Warn);
            MixerV6 mixer;
            mixer.channels.push_back(
                channel_v6(ch1, ChannelInputTypeV5::AudioStereo,
                           {osc_key ? subtractive_step(step(1), row.stored, 1)
                                    : subtractive_step(step(1), 1, row.stored)}));
            auto upgraded = upgrade_mixer_v6_to_v8(clip_a, std::move(mixer));
            ASSERT_TRUE(upgraded);
            const auto& device = std::get<StepKindV8::Device>(
                upgraded->channels[0].steps[0].kind.value);
            const auto& synth = std::get<DeviceV8::Subtractive>(device.device.value);
            EXPECT_EQ(upgraded->channels[0].input_type, ChannelInputTypeV8::StereoAudio);
            // The fixed pick of 1 is exact, so it reads as HighPass for the filter mode and Saw
            // for the oscillator, and it never adds an event.
            if (osc_key) {
                EXPECT_EQ(synth.osc_kind, row.osc);
                EXPECT_EQ(synth.filter_mode, FilterMode::HighPass);
            } else {
                EXPECT_EQ(synth.filter_mode, mode_of(row.osc));
                EXPECT_EQ(synth.osc_kind, OscKind::Saw);
            }
            const auto events = pick_events(log);
            // 4 is in range for "osc_kind" only.
            const bool due = row.event || (!osc_key && row.stored == 4.0f);
            if (!due) {
                EXPECT_TRUE(events.empty());
                continue;
            }
            // The event's stored field is float_text of the raw stored value, not of the index
            // chosen.
            EXPECT_EQ(events, (std::vector<std::vector<std::string>>{
                                  {text(clip_a.uuid), text(ch1.uuid), text(step(1).uuid),
                                   osc_key ? "osc_kind" : "filter_mode",
                                   support::float_text(row.stored)}}));
        }
    }

    // Both picks inexact: two events, "osc_kind" first; 3.5 is "notch" with an event.
    LogCapture log(support::LogLevel::Warn);
    // Osc 0.5 rounds up to index 1; filter mode 3.5 rounds to 4 and is clamped to 3. The Notes
    // channel shows that channel type being kept.
    MixerV6 mixer;
    mixer.channels.push_back(channel_v6(ch1, ChannelInputTypeV5::Notes,
                                        {subtractive_step(step(1), 0.5f, 3.5f)}));
    auto upgraded = upgrade_mixer_v6_to_v8(clip_a, std::move(mixer));
    ASSERT_TRUE(upgraded);
    EXPECT_EQ(upgraded->channels[0].input_type, ChannelInputTypeV8::Notes);
    const auto events = pick_events(log);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0][3], "osc_kind");
    EXPECT_EQ(events[1][3], "filter_mode");
    // The stored text is the value as stored, 3.5, even though index 3 is what plays.
    EXPECT_EQ(events[1][4], "3.5");
}

// ch1 holds an inexact pick (1.5) and a send to ch2. ch2 is modulator-fed and holds another
// inexact pick that must never be reached.
TEST(UpgradeMixerV6ToV8, AModulatorFedChannelFailsAfterTheEventsOfTheChannelsBeforeIt) {
    for (const ChannelInputTypeV5 type :
         {ChannelInputTypeV5::ModulatorBool, ChannelInputTypeV5::ModulatorNumber}) {
        LogCapture log(support::LogLevel::Warn);
        MixerV6 mixer;
        mixer.channels.push_back(channel_v6(ch1, ChannelInputTypeV5::AudioMono,
                                            {subtractive_step(step(1), 1.5f, 0),
                                             StepV6{.id = step(2), .name = {},
                                                    .kind = {StepKindV6::Send{ch2}}, .bypassed = false, .label = {}}}));
        mixer.channels.push_back(channel_v6(ch2, type, {subtractive_step(step(3), 1.5f, 0)}));
        auto upgraded = upgrade_mixer_v6_to_v8(clip_a, std::move(mixer));
        ASSERT_FALSE(upgraded);
        EXPECT_EQ(upgraded.error(), (StorageError{StorageError::ModulatorChannel{clip_a, ch2}}));
        const auto events = pick_events(log);
        // Only ch1's event is logged: ch2 fails before its steps are converted, yet ch1's event is
        // not taken back.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0][2], text(step(1).uuid));
    }
}

TEST(UpgradeV7ToV8, FaultsEndTheStepInClipOrderConnectionsBeforeTheMixer) {
    const ModulatorParamId default_value = ModulatorParamId::literal("default_value");
    // Clip A: an inexact pick; clip B: a modulation of a former input's parameter and/or a
    // modulator-fed channel.
    struct Row {
        bool input_param;
        bool in_bases;
        bool modulator_channel;
        std::size_t events;
        StorageError error;
    };
    // The expected counts take clip A to be upgraded first, so its 0.5 pick always logs one event.
    // A target on mod_a's parameter, whether in inputs or bases, fails clip B's connections before
    // its mixer runs, so nothing more is logged. With only the modulator channel, clip B's step 2
    // pick logs a second event before ch2 fails. With both faults, the connection fault wins.
    const Row rows[] = {
        {true, false, false, 1,
         StorageError{StorageError::InputModulatorParam{clip_b, mod_a, default_value}}},
        {true, true, false, 1,
         StorageError{StorageError::InputModulatorParam{clip_b, mod_a, default_value}}},
        {false, false, true, 2, StorageError{StorageError::ModulatorChannel{clip_b, ch2}}},
        {true, false, true, 1,
         StorageError{StorageError::InputModulatorParam{clip_b, mod_a, default_value}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.events);
        LogCapture log(support::LogLevel::Warn);
        StoredDocumentV7 document;
        document.clips[clip_a].mixer.channels.push_back(
            channel_v6(ch1, ChannelInputTypeV5::AudioMono, {subtractive_step(step(1), 0.5f, 0)}));
        ClipV6& b = document.clips[clip_b];
        // mod_a is a BoolInput, so it becomes an input and its parameters can no longer be
        // targets; mod_b stays a modulator.
        b.patch.modulators[mod_a] = ModulatorV5{{}, {ModulatorContentV5::BoolInput{false}}};
        b.patch.modulators[mod_b] = ModulatorV5{{}, {LfoModulatorV1{1, false}}};
        b.patch.order = {mod_a, mod_b};
        // The same target on the LFO is kept.
        b.connections.inputs[modulator_param(mod_b, default_value)] = from(mod_b);
        if (row.input_param) {
            if (row.in_bases)
                b.connections.bases[modulator_param(mod_a, default_value)] = mod_b;
            else
                b.connections.inputs[modulator_param(mod_a, default_value)] = from(mod_b);
        }
        b.mixer.channels.push_back(
            channel_v6(ch1, ChannelInputTypeV5::AudioMono, {subtractive_step(step(2), 0.5f, 0)}));
        if (row.modulator_channel)
            b.mixer.channels.push_back(channel_v6(ch2, ChannelInputTypeV5::ModulatorNumber, {}));
        auto upgraded = upgrade_v7_to_v8(std::move(document));
        ASSERT_FALSE(upgraded);
        EXPECT_EQ(upgraded.error(), row.error);
        EXPECT_EQ(pick_events(log).size(), row.events);
    }
}

// ---- 8 to 9 ----

constexpr AssetId asset_1 = AssetId::from_u64s(0xa1, 1);
// In the expectations, asset_1 is the smaller id and is checked first.
constexpr AssetId asset_2 = AssetId::from_u64s(0xa1, 2);

// Builds a format-8 audio asset entry whose layout text is "mono" whatever channels says, so the
// layout test can show the layout being recomputed.
AssetEntryV1 asset_v1(std::string path, std::uint32_t rate, std::uint16_t channels,
                      std::optional<std::uint64_t> duration) {
    AssetEntryV1 entry;
    entry.path = BundlePath{std::move(path)};
    entry.content_hash = "hash";
    entry.kind = AssetKindV1{AudioAssetMetaV1{.container = "wav",
                                              .codec = {},
                                              .sample_format = {},
                                              .bits_per_sample = 16,
                                              .sample_rate = rate,
                                              .channels = channels,
                                              .channel_layout = "mono",
                                              .duration_frames = duration}};
    return entry;
}

struct AssetRow {
    std::uint32_t rate;
    std::uint16_t channels;
    std::optional<std::uint64_t> duration;
    StorageError error;
};

TEST(UpgradeV8ToV9, ChecksEveryAssetInIdOrderBeforeAnyClip) {
    // The rows vary asset_2 while asset_1 stays valid. A zero rate, 6 or 0 channels, an unknown
    // duration and a zero duration each fail. The last row is bad in three ways and shows that the
    // sample rate is checked before channels and duration.
    const AssetRow rows[] = {
        {0, 2, 10, StorageError{StorageError::AssetSampleRateZero{"b.wav", asset_2}}},
        {48000, 6, 10, StorageError{StorageError::AssetChannelCount{"b.wav", asset_2, 6}}},
        {48000, 0, 10, StorageError{StorageError::AssetChannelCount{"b.wav", asset_2, 0}}},
        {48000, 2, {}, StorageError{StorageError::AssetDurationUnknown{"b.wav", asset_2}}},
        {48000, 2, 0, StorageError{StorageError::AssetDurationZero{"b.wav", asset_2}}},
        {0, 6, {}, StorageError{StorageError::AssetSampleRateZero{"b.wav", asset_2}}},
    };
    for (const AssetRow& row : rows) {
        SCOPED_TRACE(row.error.tag());
        LogCapture log(support::LogLevel::Warn);
        StoredDocumentV8 document;
        document.assets[asset_1] = asset_v1("a.wav", 44100, 1, 5);
        document.assets[asset_2] = asset_v1("b.wav", row.rate, row.channels, row.duration);
        CountingUuidSource ids;
        auto upgraded = upgrade_v8_to_v9(std::move(document), ids);
        ASSERT_FALSE(upgraded);
        EXPECT_EQ(upgraded.error(), row.error);
        // The check fails before any uuid is drawn from the source.
        EXPECT_EQ(ids.drawn(), 0u);
    }
    // Of two bad assets the smaller id is reported.
    StoredDocumentV8 two;
    // asset_2 has a zero rate and asset_1 has six channels; they are inserted in the reverse of id
    // order, and the report names asset_1.
    two.assets[asset_2] = asset_v1("b.wav", 0, 2, 1);
    two.assets[asset_1] = asset_v1("a.wav", 44100, 6, 1);
    CountingUuidSource ids;
    auto upgraded = upgrade_v8_to_v9(std::move(two), ids);
    ASSERT_FALSE(upgraded);
    EXPECT_EQ(upgraded.error(), (StorageError{StorageError::AssetChannelCount{"a.wav", asset_1, 6}}));
}

StepV8 device_step_v8(StepId id, DeviceV8 device) {
    return StepV8{.id = id, .name = {}, .kind = {StepKindV8::Device{std::move(device)}}, .bypassed = false, .label = {}};
}

// A target on parameter param of step id, on ch1 unless another channel is given; the text must
// parse as a DeviceParamId.
InputPathV5 param_v5(StepId id, const char* param, ChannelId channel = ch1) {
    return InputPathV5{InputPathV5::DeviceParam{
        DeviceParamPathV5{channel, id, *DeviceParamId::from_text(param)}}};
}

// Two sources from mod_b: a Number mapping carrying depth, which the upgrade may convert, and a
// Bool mapping that depth_of checks is left in second place.
std::vector<ModulationSourceV8> depth_sources(float depth) {
    return {ModulationSourceV8{{SourceKindV8::Modulator{mod_b}}, {ModulationMappingV1::Number{depth}}},
            ModulationSourceV8{{SourceKindV8::Modulator{mod_b}}, {ModulationMappingV1::Bool{}}}};
}

// Looks up the same device path in the format-11 connections, checks that the Bool source is still
// second, and returns the first source's depth.
float depth_of(const ConnectionInputsV11& inputs, const InputPathV5& path) {
    const auto& device = std::get<InputPathV5::DeviceParam>(path.value);
    const InputPathV11 key{InputPathV11::DeviceParam{device.path}};
    const auto& sources = inputs.at(key);
    EXPECT_EQ(sources.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ModulationMappingV1::Bool>(sources.at(1).mapping.value));
    return std::get<ModulationMappingV1::Number>(sources.at(0).mapping.value).depth;
}

struct DepthRow {
    InputPathV5 path;
    float depth;
    float expected;
};

TEST(UpgradeV8ToV9, ConvertsDevicesAndTheDepthsOfTheirTimesThenGoesOnToFormat12) {
    volatile float d = 350;  // the platform's libm, at run time
    const float delay = d;
    // Step 1 a delay of 350 ms, 2 a chorus, 3 a flanger, 4 a tremolo, 5 a send, 6 a delay of
    // 0 ms; ch1 first without step 1, then holding it; ch2 a delay under step 1 too.
    StoredDocumentV8 document;
    ClipV8& clip = document.clips[clip_a];
    // Two channels share ch1 and only the second holds step 1, so the depth rows on ch1's step 1
    // must resolve to the 350 ms delay in that channel rather than stop at the first ch1.
    clip.mixer.channels = {
        ChannelV8{ch1, {}, ChannelInputTypeV8::MonoAudio, {device_step_v8(step(9), {DeviceV8::Gain{0}})}},
        ChannelV8{ch1,
                  {},
                  ChannelInputTypeV8::StereoAudio,
                  {device_step_v8(step(1), {DeviceV8::Delay{delay, 20}}),
                   device_step_v8(step(2), {DeviceV8::Chorus{20, 50, 1, 60, 10}}),
                   device_step_v8(step(3), {DeviceV8::Flanger{2, 40, 1, 5, 50}}),
                   device_step_v8(step(4), {DeviceV8::Tremolo{50, 2}}),
                   StepV8{.id = step(5), .name = {}, .kind = {StepKindV8::Send{ch2}}, .bypassed = false, .label = {}},
                   device_step_v8(step(6), {DeviceV8::Delay{0, 20}})}},
        ChannelV8{ch2, {}, ChannelInputTypeV8::MonoAudio, {device_step_v8(step(1), {DeviceV8::Delay{100, 0}})}},
    };
    // A depth of 100 on the 350 ms delay gives log2(450/350). 100 on ch2's 100 ms delay gives
    // log2(200/100) = 1. Chorus depth scales by 0.12 (50 → 6) and flanger depth by 0.1 (40 → 4).
    // The chorus delay, the tremolo, the send and the missing step 7 keep their depth. 100 on the
    // 0 ms delay gives log2(100/0) = inf.
    const DepthRow rows[] = {
        {param_v5(step(1), "delay"), 100, std::log2((100 + delay) / delay)},
        {param_v5(step(1), "delay", ch2), 100, 1},
        {param_v5(step(2), "depth"), 50, 50 * 0.12f},
        {param_v5(step(2), "delay"), 50, 50},
        {param_v5(step(3), "depth"), 40, 40 * 0.1f},
        {param_v5(step(4), "depth"), 50, 50},
        {param_v5(step(5), "depth"), 50, 50},
        {param_v5(step(7), "delay"), 50, 50},
        {param_v5(step(6), "delay"), 100, inf},
    };
    for (const DepthRow& row : rows) clip.connections.inputs[row.path] = depth_sources(row.depth);
    // One clip per capped depth: each path holds one entry.
    const float capped[] = {5000, -1000, nan};
    const float capped_expected[] = {std::log2(2000 / delay), std::log2(1 / delay), nan};
    for (std::uint64_t i = 0; i < 3; ++i) {
        ClipV8& other = document.clips[ClipId::from_u64s(0xc2, i)];
        // Each copy gets the same mixer, so its step 1 is the same 350 ms delay.
        other.mixer = clip.mixer;
        other.connections.inputs[param_v5(step(1), "delay")] = depth_sources(capped[i]);
    }
    // A notes clip the step 9 to 10 fits, once.
    NotesCoreV5 notes;
    // With this clip included, the whole run must draw exactly one id and log exactly one event at
    // Info or above, as checked below.
    notes.range = ClipRangeBeats{Beats{0}, Beats{0}, Beats{100}, Beats{100}};
    notes.notes[support::Uuid::from_u64s(1, 1)] = NoteV5{Beats{200}, Beats{1}, 60, 1};
    document.clips[clip_b].core = AnyClipCoreV8{std::move(notes)};

    LogCapture log(support::LogLevel::Info);
    CountingUuidSource ids;
    auto upgraded = upgrade_v8_to_v9(std::move(document), ids);
    ASSERT_TRUE(upgraded);
    EXPECT_EQ(ids.drawn(), 1u);
    EXPECT_EQ(log.events().size(), 1u);
    const ClipV12& a = upgraded->clips.at(clip_a);
    for (const DepthRow& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(depth_of(a.connections.inputs, row.path), row.expected);
    }
    for (std::uint64_t i = 0; i < 3; ++i) {
        const float depth = depth_of(upgraded->clips.at(ClipId::from_u64s(0xc2, i)).connections.inputs,
                                     param_v5(step(1), "delay"));
        // NaN never compares equal, so the NaN case is checked with isnan.
        if (std::isnan(capped_expected[i]))
            EXPECT_TRUE(std::isnan(depth));
        else
            EXPECT_EQ(depth, capped_expected[i]);
    }
    const auto device = [&](std::size_t at) {
        return std::get<StepKindV9::Device>(a.mixer.channels[1].steps.at(at).kind.value).device;
    };
    // The delay gains a third field (35 for a 350 ms delay), the chorus drops its fifth field and
    // scales its depth, the flanger scales its depth, and the tremolo is unchanged.
    EXPECT_EQ(device(0), (DeviceV9{DeviceV9::Delay{delay, 20, 35}}));
    EXPECT_EQ(device(1), (DeviceV9{DeviceV9::Chorus{20, 50 * 0.12f, 1, 60}}));
    EXPECT_EQ(device(2), (DeviceV9{DeviceV9::Flanger{2, 40 * 0.1f, 1, 5, 50}}));
    EXPECT_EQ(device(3), (DeviceV9{DeviceV9::Tremolo{50, 2}}));
    // The channel type is still the format-8 enum after the later steps.
    EXPECT_EQ(a.mixer.channels[1].input_type, ChannelInputTypeV8::StereoAudio);
}

TEST(UpgradeV8ToV9, PassesOnTheRefusalOfNoteTimesThatOverflowWhenFitted) {
    // A range whose values reach the int64 maximum makes fitting the note times overflow. The step
    // must fail with a parse error naming this clip's file, before drawing any id.
    StoredDocumentV8 document;
    NotesCoreV5 notes;
    notes.range = ClipRangeBeats{Beats{0}, Beats{-1}, Beats{std::numeric_limits<std::int64_t>::max()},
                                 Beats{std::numeric_limits<std::int64_t>::max()}};
    document.clips[clip_b].core = AnyClipCoreV8{std::move(notes)};
    CountingUuidSource ids;
    auto upgraded = upgrade_v8_to_v9(std::move(document), ids);
    ASSERT_FALSE(upgraded);
    const auto* parse = std::get_if<StorageError::Parse>(&upgraded.error().value);
    ASSERT_NE(parse, nullptr);
    EXPECT_EQ(parse->file, clip_file_name(clip_b));
    EXPECT_EQ(parse->error.message_text(),
              "a notes clip's note times overflow when fitted to its range");
    EXPECT_EQ(ids.drawn(), 0u);
}

TEST(UpgradeV8ToV9, AssetsStateTheLayoutTheirChannelCountGives) {
    StoredDocumentV8 document;
    document.assets[asset_1] = asset_v1("a.wav", 44100, 2, 7);  // stores "mono"
    document.assets[asset_2] = asset_v1("b.wav", 48000, 1, 9);
    CountingUuidSource ids;
    auto upgraded = upgrade_v8_to_v9(std::move(document), ids);
    // Two channels give Stereo even though the entry stored "mono", and one channel gives Mono;
    // the path and the other fields carry over.
    ASSERT_TRUE(upgraded);
    const auto& stereo = std::get<AudioAssetMetaV9>(upgraded->assets.at(asset_1).kind.value);
    EXPECT_EQ(stereo, (AudioAssetMetaV9{"wav", {}, {}, 16, 44100, ChannelLayoutV8::Stereo, 7}));
    EXPECT_EQ(upgraded->assets.at(asset_1).path.text, "a.wav");
    EXPECT_EQ(std::get<AudioAssetMetaV9>(upgraded->assets.at(asset_2).kind.value).channel_layout,
              ChannelLayoutV8::Mono);
}

}  // namespace
}  // namespace kalvo::document
