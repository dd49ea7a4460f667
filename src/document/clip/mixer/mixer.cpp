/*
 * Checks how data types flow through a clip's mixer. Each channel starts at its input type. Its
 * active device steps change that type, or leave it when they reject it, and its sends carry the
 * type reached so far into other channels. `walk_mixer` runs three passes in order. It checks
 * every channel's steps, then orders the channels by their sends, then collects each channel's
 * feeds from the clip's connections and active sends and compares them with that channel's input
 * type. `channel_order` decides the iteration order and `channels` holds the content, so every id
 * in the order must be in the map.
 */
#include "src/document/clip/mixer/mixer.hpp"

#include "src/document/document.hpp"
#include "src/document/target_declaration.hpp"
#include "support/fatal.hpp"
#include "support/graph.hpp"

namespace kalvo::document {
namespace {

// The type after one step that is neither bypassed nor a send; a rejection keeps the type.
DataType type_after(const Step::DeviceStep& device, DataType current) {
    // A rejection yields nullopt, and `value_or` turns it into the unchanged type. For example,
    // Subtractive on MonoAudio gives nullopt, so the type stays MonoAudio.
    return device_output_type(device.device.kind(), current).value_or(current);
}

}  // namespace

const MixerChannel& channel_of(const Mixer& mixer, ChannelId id) {
    const auto found = mixer.channels.find(id);
    if (found == mixer.channels.end()) support::fatal("no entry found for key");
    return found->second;
}

void insert_channel(Mixer& mixer, ChannelId id, MixerChannel channel) {
    // `second` is true only when the key was new. A replaced channel keeps its first place in
    // `channel_order`.
    if (mixer.channels.insert_or_assign(id, std::move(channel)).second)
        mixer.channel_order.push_back(id);
}

std::size_t add_output(Mixer& mixer, ChannelId id) {
    if (!mixer.channels.contains(id)) support::fatal("assertion failed: self.contains(&id)");
    mixer.outputs.push_back(id);
    // Duplicates are allowed: adding the same channel twice returns 0 and then 1.
    return mixer.outputs.size() - 1;
}

std::optional<DataType> device_output_type(DeviceKind kind, DataType input) {
    switch (kind) {
        case DeviceKind::Pan:
            if (input == DataType::Notes) return std::nullopt;
            return DataType::StereoAudio;
        case DeviceKind::ToStereo:
            if (input != DataType::MonoAudio) return std::nullopt;
            return DataType::StereoAudio;
        case DeviceKind::Subtractive:
            if (input != DataType::Notes) return std::nullopt;
            return DataType::MonoAudio;
        // Every kind not named above is handled as an effect that rejects notes and keeps any
        // audio type.
        default:  // the effects
            if (input == DataType::Notes) return std::nullopt;
            return input;
    }
}

bool channel_accepts(DataType input, DataType fed) {
    switch (fed) {
        case DataType::Notes: return input == DataType::Notes;
        case DataType::MonoAudio:
            return input == DataType::MonoAudio || input == DataType::StereoAudio;
        case DataType::StereoAudio: return input == DataType::StereoAudio;
    }
    // Reached only for a DataType value outside the three enumerators.
    return false;
}

std::optional<StepFault> check_mixer_channel_steps(const MixerChannel& channel) {
    DataType current = channel.input_type;
    for (const Step& step : channel.steps) {
        const auto* device = std::get_if<Step::DeviceStep>(&step.kind);
        // Sends are skipped whether or not they are bypassed.
        if (device == nullptr) continue;  // a send passes the type on
        const DeviceKind kind = device->device.kind();
        const std::optional<DataType> outcome = device_output_type(kind, current);
        if (step.bypassed) {
            // A bypassed device must accept the type and keep it, because nullopt never equals
            // `current`. For example, a bypassed Pan on MonoAudio yields StereoAudio, which
            // differs from MonoAudio, so it faults with bypassed true. A bypassed step never
            // advances `current`.
            if (outcome != current) return StepFault{true, current, kind, step.id};
        } else {
            if (!outcome) return StepFault{false, current, kind, step.id};
            current = *outcome;
        }
    }
    return std::nullopt;
}

DataType mixer_channel_output_type(const MixerChannel& channel) {
    DataType current = channel.input_type;
    for (const Step& step : channel.steps) {
        const auto* device = std::get_if<Step::DeviceStep>(&step.kind);
        // Faults are not checked here, so a rejecting active device leaves the type as it was.
        if (device != nullptr && !step.bypassed) current = type_after(*device, current);
    }
    return current;
}

std::expected<std::vector<ChannelId>, ChannelId> mixer_send_graph(const Mixer& mixer) {
    support::DirectedGraph<ChannelId> sends;
    // Every channel becomes a node first, so channels without sends still appear in the order.
    for (const ChannelId id : mixer.channel_order) sends.add_node(id);
    for (const ChannelId id : mixer.channel_order) {
        // There is no bypass check here, so bypassed sends add edges and can form cycles.
        for (const Step& step : channel_of(mixer, id).steps) {
            if (const auto* send = std::get_if<Step::Send>(&step.kind))
                sends.add_edge(id, send->channel);
        }
    }
    return support::topological_order(sends);
}

std::vector<FeedMismatch> walk_mixer(const Clip& clip, const Document& document,
                                     const AssetRegistry& assets) {
    // Builds a fresh ClipLookups from the document on each call.
    return walk_mixer(clip, ClipLookups(document), assets);
}

std::vector<FeedMismatch> walk_mixer(const Clip& clip, const ClipLookups& lookups,
                                     const AssetRegistry& assets) {
    const Mixer& mixer = clip.mixer;
    for (const ChannelId id : mixer.channel_order) {
        // A single faulty channel anywhere empties the result, even if other channels are fine.
        if (check_mixer_channel_steps(channel_of(mixer, id))) return {};
    }
    const auto order = mixer_send_graph(mixer);
    // A send cycle also empties the result.
    if (!order) return {};

    support::HashMap<ChannelId, std::vector<DataType>> feeds;
    for (const auto& [source, channel] : clip.connections.outputs) {
        // A source whose type lookup yields nothing feeds nothing.
        if (const auto type = lookups.channel_source_type(clip, assets, source))
            feeds[channel].push_back(*type);
    }
    for (const ChannelId id : mixer.channel_order) {
        const MixerChannel& channel = channel_of(mixer, id);
        DataType current = channel.input_type;
        for (const Step& step : channel.steps) {
            // Bypassed sends feed nothing here, unlike in the send graph, and bypassed devices
            // leave the type alone.
            if (step.bypassed) continue;
            if (const auto* send = std::get_if<Step::Send>(&step.kind)) {
                // The fed type is the one reached at the send. For example, a mono channel with
                // ToStereo before the send feeds StereoAudio.
                feeds[send->channel].push_back(current);
            } else {
                // A step that is not a Send must hold a DeviceStep, since the variant has only
                // those two.
                current = type_after(std::get<Step::DeviceStep>(step.kind), current);
            }
        }
    }

    std::vector<FeedMismatch> mismatches;
    // Walking in send order groups mismatches by channel in topological order.
    for (const ChannelId id : *order) {
        const auto fed = feeds.find(id);
        const auto channel = mixer.channels.find(id);
        // A send into a channel the mixer lacks feeds nothing that could be checked.
        if (fed == feeds.end() || channel == mixer.channels.end()) continue;
        const DataType input = channel->second.input_type;
        for (const DataType type : fed->second) {
            // One mismatch is recorded per offending feed, so two bad feeds into one channel give
            // two entries.
            if (!channel_accepts(input, type)) mismatches.push_back({type, input, id});
        }
    }
    return mismatches;
}

}  // namespace kalvo::document
