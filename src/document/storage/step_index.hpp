// The step a device parameter path names, found the way formats 5 to 9 resolve it: the first
// channel with the path's channel id that holds a step with its step id, and the first such
// step in it, sends included. Built once per clip, so that each path costs one lookup.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "src/document/ids.hpp"
#include "src/document/paths.hpp"
#include "support/hash.hpp"

namespace kalvo::document {

// The steps of `mixer` (a `MixerV5` to `MixerV9`) by (channel, step); an earlier entry wins.
// The pointers stay valid while the mixer is neither changed nor moved.
template <typename Mixer>
auto first_step_index(const Mixer& mixer) {
    using Step = typename decltype(mixer.channels.front().steps)::value_type;
    support::HashMap<StepKey, const Step*> index;
    for (const auto& channel : mixer.channels) {
        for (const auto& step : channel.steps) index.try_emplace(StepKey{channel.id, step.id}, &step);
    }
    return index;
}

// The device of the path's step, or null for a send or a step the index lacks.
template <typename Index>
auto indexed_device(const Index& index, const StepKey& key) {
    using Kind = std::remove_cvref_t<decltype(std::declval<typename Index::mapped_type>()->kind)>;
    using Device = decltype(std::declval<typename Kind::Device>().device);
    const Device* device = nullptr;
    const auto found = index.find(key);
    if (found == index.end()) return device;
    if (const auto* held = std::get_if<typename Kind::Device>(&found->second->kind.value))
        device = &held->device;
    return device;
}

// `mixer` (a `MixerV5` to `MixerV8`) as the next format's `MixerTo`: channels, steps, sends and
// outputs moved as they are, each device step's device converted by `device_of`.
template <typename MixerTo, typename MixerFrom, typename DeviceOf>
MixerTo mixer_with_devices(MixerFrom mixer, DeviceOf device_of) {
    using ChannelTo = typename decltype(MixerTo::channels)::value_type;
    using StepTo = typename decltype(ChannelTo::steps)::value_type;
    using KindTo = decltype(StepTo::kind);
    using KindFrom = decltype(mixer.channels.front().steps.front().kind);
    MixerTo upgraded;
    upgraded.channels.reserve(mixer.channels.size());
    for (auto& channel : mixer.channels) {
        ChannelTo& next = upgraded.channels.emplace_back();
        next.id = channel.id;
        next.name = std::move(channel.name);
        next.input_type = channel.input_type;
        next.steps.reserve(channel.steps.size());
        for (auto& step : channel.steps) {
            KindTo kind = std::visit(
                [&](auto&& held) -> KindTo {
                    using T = std::decay_t<decltype(held)>;
                    if constexpr (std::is_same_v<T, typename KindFrom::Send>)
                        return KindTo{held};
                    else
                        return KindTo{typename KindTo::Device{device_of(std::move(held.device))}};
                },
                std::move(step.kind.value));
            next.steps.push_back(StepTo{.id = step.id,
                                        .name = std::move(step.name),
                                        .kind = std::move(kind),
                                        .bypassed = step.bypassed,
                                        .label = std::move(step.label)});
        }
    }
    upgraded.outputs = std::move(mixer.outputs);
    return upgraded;
}

}  // namespace kalvo::document
