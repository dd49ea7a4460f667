/*
 * Tests the mixer code: channel insertion and outputs, per-channel type checks, send ordering and
 * cycle detection, and the feed mismatches `walk_mixer` reports. Small helpers turn plain numbers
 * into ids, steps and channels. Most tests are tables of cases, each compared with its expected
 * fault, order or mismatch list. One test covers duplicate asset ids in the registry.
 */
#include "src/document/clip/mixer/mixer.hpp"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/asset.hpp"
#include "src/document/document.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::document {
namespace {

using enum DataType;

// Both ids use a high part of 0, so distinct n give distinct ids.
ChannelId channel(std::uint64_t n) { return ChannelId::from_u64s(0, n); }
StepId step_id(std::uint64_t n) { return StepId::from_u64s(0, n); }

// Any kind other than the four named becomes a FilterDevice.
Device device_of(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Gain: return {GainDevice{}};
        case DeviceKind::Pan: return {PanDevice{}};
        case DeviceKind::ToStereo: return {ToStereoDevice{}};
        case DeviceKind::Subtractive: return {SubtractiveDevice{}};
        default: return {FilterDevice{}};
    }
}

// Step n, a device of `kind`.
Step device(std::uint64_t n, DeviceKind kind, bool bypassed = false) {
    // Test steps carry no name or label.
    return Step{step_id(n), std::nullopt, std::nullopt, bypassed,
                Step::DeviceStep{device_of(kind)}};
}

// Step n, a send into channel `target`.
Step send(std::uint64_t n, std::uint64_t target, bool bypassed = false) {
    return Step{step_id(n), std::nullopt, std::nullopt, bypassed, Step::Send{channel(target)}};
}

MixerChannel channel_of(DataType input, std::vector<Step> steps) {
    return MixerChannel{std::nullopt, input, std::move(steps)};
}

// Channel 2 is inserted first and again later. Its content is replaced, but it stays ahead of
// channel 1.
TEST(MixerInserts, ARepeatedChannelReplacesTheFirstButKeepsItsPlace) {
    Mixer mixer;
    insert_channel(mixer, channel(2), MixerChannel{"first", DataType::MonoAudio, {}});
    insert_channel(mixer, channel(1), MixerChannel{});
    insert_channel(mixer, channel(2), MixerChannel{"second", DataType::Notes, {}});
    EXPECT_EQ(mixer.channel_order, (std::vector<ChannelId>{channel(2), channel(1)}));
    EXPECT_EQ(mixer.channels.at(channel(2)).name, "second");

    // The same channel may be an output twice, at indices 0 and 1.
    EXPECT_EQ(add_output(mixer, channel(1)), 0u);
    EXPECT_EQ(add_output(mixer, channel(1)), 1u);
    // EXPECT_FATAL captures the stop and its message instead of ending the test run.
    EXPECT_FATAL(add_output(mixer, channel(3)), "assertion failed: self.contains(&id)");
}

// A second insert under the same asset id stops with "Duplicate asset ID".
TEST(AssetInserts, AnIdGoesInOnce) {
    AssetRegistry registry;
    insert_asset(registry, AssetId::from_u64s(0, 1), AssetEntry{});
    EXPECT_FATAL(insert_asset(registry, AssetId::from_u64s(0, 1), AssetEntry{}),
                 "Duplicate asset ID");
}

TEST(MixerChannelTypes, StepsCheckAndChangeTheType) {
    using K = DeviceKind;
    struct Case {
        const char* what;
        MixerChannel channel;
        std::optional<StepFault> fault;
        DataType output;
    };
    // In the first case, Pan turns mono into stereo and ToStereo then rejects stereo. The fault is
    // at step 2 with StereoAudio reaching it, and the output stays StereoAudio. In the last case,
    // the send is skipped and the filter rejects notes.
    const Case cases[] = {
        {"Pan then ToStereo on mono faults at ToStereo",
         channel_of(MonoAudio, {device(1, K::Pan), device(2, K::ToStereo)}),
         StepFault{false, StereoAudio, K::ToStereo, step_id(2)}, StereoAudio},
        {"Subtractive on notes gives mono, a Gain after it passes",
         channel_of(Notes, {device(1, K::Subtractive), device(2, K::Gain)}), std::nullopt,
         MonoAudio},
        {"a bypassed Pan on mono would give stereo",
         channel_of(MonoAudio, {device(1, K::Pan, true)}),
         StepFault{true, MonoAudio, K::Pan, step_id(1)}, MonoAudio},
        {"a bypassed Gain on mono passes", channel_of(MonoAudio, {device(1, K::Gain, true)}),
         std::nullopt, MonoAudio},
        {"a bypassed Subtractive on notes would give mono",
         channel_of(Notes, {device(1, K::Subtractive, true)}),
         StepFault{true, Notes, K::Subtractive, step_id(1)}, Notes},
        {"a bypassed Subtractive on mono would reject it",
         channel_of(MonoAudio, {device(1, K::Subtractive, true)}),
         StepFault{true, MonoAudio, K::Subtractive, step_id(1)}, MonoAudio},
        {"an active ToStereo on mono", channel_of(MonoAudio, {device(1, K::ToStereo)}),
         std::nullopt, StereoAudio},
        {"a bypassed ToStereo on mono", channel_of(MonoAudio, {device(1, K::ToStereo, true)}),
         StepFault{true, MonoAudio, K::ToStereo, step_id(1)}, MonoAudio},
        {"an active Subtractive rejects mono, which stays",
         channel_of(MonoAudio, {device(1, K::Subtractive)}),
         StepFault{false, MonoAudio, K::Subtractive, step_id(1)}, MonoAudio},
        {"a filter rejects notes after a send",
         channel_of(Notes, {send(1, 9), device(2, K::Filter)}),
         StepFault{false, Notes, K::Filter, step_id(2)}, Notes},
    };
    // The output type is checked even for faulty channels: bypassed and rejecting steps leave the
    // type as it was.
    for (const Case& c : cases) {
        EXPECT_EQ(check_mixer_channel_steps(c.channel), c.fault) << c.what;
        EXPECT_EQ(mixer_channel_output_type(c.channel), c.output) << c.what;
    }
}

// A mixer of channels 1, 2, … in `order`, each of `input` type with its steps.
struct ChannelSpec {
    std::uint64_t id;
    DataType input;
    std::vector<Step> steps;
};

// Channels go in in spec order, so `channel_order` follows the list.
Mixer mixer_of(const std::vector<ChannelSpec>& channels) {
    Mixer mixer;
    for (const ChannelSpec& spec : channels)
        insert_channel(mixer, channel(spec.id), channel_of(spec.input, spec.steps));
    return mixer;
}

TEST(MixerSendGraph, OrdersChannelsBeforeTheirTargetsOrNamesACycle) {
    struct Case {
        const char* what;
        std::vector<ChannelSpec> channels;
        std::vector<std::uint64_t> order;       // without a cycle
        std::optional<std::uint64_t> cycle_at;  // otherwise
    };
    // The first case expects 1, 2, 3 whatever the storage order. In the bypassed-send case, the
    // bypassed send from 1 still closes the cycle with 2.
    const Case cases[] = {
        {"1 → 2 → 3 stored as 3, 1, 2",
         {{3, MonoAudio, {}}, {1, MonoAudio, {send(1, 2)}}, {2, MonoAudio, {send(2, 3)}}},
         {1, 2, 3},
         std::nullopt},
        {"a send to a channel the mixer lacks keeps it as a node",
         {{1, MonoAudio, {send(1, 7)}}},
         {1, 7},
         std::nullopt},
        {"a self-send", {{1, MonoAudio, {}}, {2, MonoAudio, {send(1, 2)}}}, {}, 2},
        // The check walks back from 1 over 3 → 1: 3 is the second channel it reaches.
        {"a ring of three",
         {{1, MonoAudio, {send(1, 2)}}, {2, MonoAudio, {send(2, 3)}}, {3, MonoAudio, {send(3, 1)}}},
         {},
         3},
        {"a bypassed send counts",
         {{1, MonoAudio, {send(1, 2, true)}}, {2, MonoAudio, {send(2, 1)}}},
         {},
         2},
    };
    // Cycle cases check only the named channel. The other cases check the whole order.
    for (const Case& c : cases) {
        const auto order = mixer_send_graph(mixer_of(c.channels));
        if (c.cycle_at) {
            ASSERT_FALSE(order.has_value()) << c.what;
            EXPECT_EQ(order.error(), channel(*c.cycle_at)) << c.what;
            continue;
        }
        ASSERT_TRUE(order.has_value()) << c.what;
        std::vector<ChannelId> expected;
        for (const std::uint64_t n : c.order) expected.push_back(channel(n));
        EXPECT_EQ(*order, expected) << c.what;
    }
}

TEST(MixerWalk, FindsFeedsAChannelCannotTake) {
    struct Case {
        const char* what;
        std::vector<ChannelSpec> channels;
        std::vector<FeedMismatch> mismatches;
    };
    // Mono into stereo passes because `channel_accepts` lets mono feed a stereo channel. In the
    // step-fault case, Subtractive on mono in channel 3 hides the stereo-into-mono mismatch on
    // channel 2.
    const Case cases[] = {
        {"stereo into mono",
         {{1, StereoAudio, {send(1, 2)}}, {2, MonoAudio, {}}},
         {{StereoAudio, MonoAudio, channel(2)}}},
        {"mono into stereo", {{1, MonoAudio, {send(1, 2)}}, {2, StereoAudio, {}}}, {}},
        {"the type at the send, after the steps before it",
         {{1, MonoAudio, {device(1, DeviceKind::ToStereo), send(2, 2), send(3, 3)}},
          {2, MonoAudio, {}},
          {3, Notes, {}}},
         {{StereoAudio, MonoAudio, channel(2)}, {StereoAudio, Notes, channel(3)}}},
        {"a bypassed send feeds nothing",
         {{1, StereoAudio, {send(1, 2, true)}}, {2, MonoAudio, {}}},
         {}},
        {"a send into a channel the mixer lacks", {{1, StereoAudio, {send(1, 5)}}}, {}},
        {"nothing with a step fault anywhere",
         {{1, StereoAudio, {send(1, 2)}},
          {2, MonoAudio, {}},
          {3, MonoAudio, {device(2, DeviceKind::Subtractive)}}},
         {}},
        {"nothing with a send cycle",
         {{1, StereoAudio, {send(1, 2)}}, {2, MonoAudio, {send(2, 1)}}},
         {}},
    };
    for (const Case& c : cases) {
        Clip clip;
        clip.mixer = mixer_of(c.channels);
        // An empty Document and AssetRegistry are enough here, as these clips have no connections
        // and every feed comes from a send.
        EXPECT_EQ(walk_mixer(clip, Document{}, AssetRegistry{}), c.mismatches) << c.what;
    }
}

TEST(MixerWalk, ConnectionsFeedBeforeSends) {
    Clip clip;
    clip.core = AnyClipCore{NotesCore{}};
    clip.mixer = mixer_of({{1, StereoAudio, {send(1, 2)}}, {2, MonoAudio, {}}});
    // The notes core's own output, and an instance output of a clip the document lacks.
    clip.connections.outputs[OutputPath{OutputPath::CoreOutput{OutputId::literal("output")}}] =
        channel(2);
    const InstanceId instance = InstanceId::from_u64s(1, 1);
    clip.instances[instance] = Instance{ClipId::from_u64s(2, 2), {}, {}};
    clip.connections
        .outputs[OutputPath{OutputPath::InstanceOutput{instance, OutputId::literal("output")}}] =
        channel(2);
    // The connection's Notes feed comes before the send's StereoAudio feed, though both go into
    // channel 2.
    EXPECT_EQ(walk_mixer(clip, Document{}, AssetRegistry{}),
              (std::vector<FeedMismatch>{{Notes, MonoAudio, channel(2)},
                                         {StereoAudio, MonoAudio, channel(2)}}));
}

}  // namespace
}  // namespace kalvo::document
