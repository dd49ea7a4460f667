// A clip's mixer: channels of steps, and the channels whose signal leaves the clip.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/document/clip/mixer/device/device.hpp"
#include "src/document/data_type.hpp"
#include "src/document/ids.hpp"
#include "support/hash.hpp"

namespace kalvo::document {

struct AssetRegistry;
struct Clip;
class ClipLookups;
struct Document;

struct Step {
    // Sends the signal into another channel.
    struct Send {
        ChannelId channel;
        bool operator==(const Send&) const = default;
    };
    struct DeviceStep {
        Device device;
        bool operator==(const DeviceStep&) const = default;
    };

    StepId id;
    std::optional<std::string> name;
    std::optional<std::string> label;
    bool bypassed = false;
    std::variant<Send, DeviceStep> kind;
    bool operator==(const Step&) const = default;
};

struct MixerChannel {
    std::optional<std::string> name;
    DataType input_type = DataType::MonoAudio;
    std::vector<Step> steps;  // in processing order
    bool operator==(const MixerChannel&) const = default;
};

struct Mixer {
    support::HashMap<ChannelId, MixerChannel> channels;
    std::vector<ChannelId> channel_order;  // in the order the channels were added, each once
    // The channels whose signal leaves the clip, in stored order; each is an output of the clip
    // whose `OutputId` is the channel id's text.
    std::vector<ChannelId> outputs;
    bool operator==(const Mixer&) const = default;
};

// The channel that `id` names, which must be one of the mixer's ("no entry found for key").
const MixerChannel& channel_of(const Mixer& mixer, ChannelId id);

// Adds the channel under its id, or replaces the channel the id already names; the id joins
// `channel_order` only when it is new, so the order never names a channel twice.
void insert_channel(Mixer& mixer, ChannelId id, MixerChannel channel);

// Appends `id`, which must name a channel of the mixer ("assertion failed: self.contains(&id)"),
// to `outputs` and returns its index.
std::size_t add_output(Mixer& mixer, ChannelId id);

// What a device of `kind` makes of `input`, or nothing when it rejects it: the effects take mono
// and stereo and keep them, Pan takes both and gives stereo, ToStereo takes mono and gives
// stereo, the subtractive synthesiser takes notes and gives mono.
std::optional<DataType> device_output_type(DeviceKind kind, DataType input);

// Whether a channel taking `input` can be fed `fed` by a connection or a send: notes only into
// notes, mono into mono or stereo, stereo only into stereo.
bool channel_accepts(DataType input, DataType fed);

// A device step that cannot process what reaches it: an active one rejects it, or a bypassed one
// would change it (a rejection counts as a change).
struct StepFault {
    bool bypassed = false;
    DataType current = DataType::MonoAudio;  // what reaches the step
    DeviceKind kind = DeviceKind::Gain;
    StepId step;
    bool operator==(const StepFault&) const = default;
};

// The first step of the channel, from its input type on, that cannot process what reaches it.
std::optional<StepFault> check_mixer_channel_steps(const MixerChannel& channel);

// What leaves the channel: its input type changed by every active device that accepts it.
DataType mixer_channel_output_type(const MixerChannel& channel);

// The channels in send order, every channel before the channels it sends into (bypassed sends
// too), or a channel on a send cycle: one that sends into itself, or the second channel that
// the cycle check reaches. A send target that is no channel of the mixer stays a node. Every id
// of `channel_order` must name a channel ("no entry found for key").
std::expected<std::vector<ChannelId>, ChannelId> mixer_send_graph(const Mixer& mixer);

// A channel fed a type it cannot take.
struct FeedMismatch {
    DataType fed = DataType::MonoAudio;
    DataType input = DataType::MonoAudio;  // the channel's input type
    ChannelId channel;
    bool operator==(const FeedMismatch&) const = default;
};

// The feeds of the clip's mixer that its channels cannot take, channel by channel in send order
// and within a channel connections (in map order) before active sends (in channel and step
// order). Nothing when a channel has a step fault or the sends have a cycle, which are reported
// on their own; a feed into a channel the mixer lacks is passed over.
std::vector<FeedMismatch> walk_mixer(const Clip& clip, const Document& document,
                                     const AssetRegistry& assets);
// The same through `lookups`, of the clip's document.
std::vector<FeedMismatch> walk_mixer(const Clip& clip, const ClipLookups& lookups,
                                     const AssetRegistry& assets);

}  // namespace kalvo::document
