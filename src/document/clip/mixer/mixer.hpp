// A clip's mixer: channels of steps, and the channels whose signal leaves the clip.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/document/clip/mixer/device/device.hpp"
#include "src/document/data_type.hpp"
#include "src/document/ids.hpp"
#include "support/hash.hpp"

namespace kalvo::document {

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

// Adds the channel under its id, or replaces the channel the id already names; the id joins
// `channel_order` only when it is new, so the order never names a channel twice.
void insert_channel(Mixer& mixer, ChannelId id, MixerChannel channel);

// Appends `id`, which must name a channel of the mixer, to `outputs` and returns its index.
std::size_t append_output(Mixer& mixer, ChannelId id);

}  // namespace kalvo::document
