// The step from format 4 to 5: parameter indices become keys, connection lists become maps,
// random modulators gain a seed and filters a mode.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "src/document/storage/upgrade_steps.hpp"

namespace kalvo::document {

namespace {

using Keys = std::span<const std::string_view>;

constexpr std::string_view gain_keys[] = {"gain"};
constexpr std::string_view compressor_keys[] = {"threshold", "ratio",  "attack",
                                                "release",   "knee",   "makeup"};
constexpr std::string_view filter_keys[] = {"cutoff", "resonance"};
constexpr std::string_view delay_keys[] = {"delay", "feedback"};
constexpr std::string_view chorus_keys[] = {"delay", "depth", "rate", "mix"};
constexpr std::string_view flanger_keys[] = {"delay", "depth", "rate", "feedback", "mix"};
constexpr std::string_view pan_keys[] = {"pan"};
constexpr std::string_view tremolo_keys[] = {"depth", "rate"};

constexpr std::string_view number_input_keys[] = {"bipolar", "default_value", "min", "max"};
constexpr std::string_view bool_input_keys[] = {"default_value"};
constexpr std::string_view random_keys[] = {"bipolar"};
constexpr std::string_view lfo_keys[] = {"bipolar", "frequency"};

// In `DeviceV1` variant order; mono_to_stereo has none.
constexpr std::array<Keys, 9> device_keys{Keys{gain_keys},   Keys{compressor_keys},
                                          Keys{filter_keys}, Keys{delay_keys},
                                          Keys{chorus_keys}, Keys{flanger_keys},
                                          Keys{pan_keys},    Keys{tremolo_keys},
                                          Keys{}};
static_assert(std::variant_size_v<decltype(DeviceV1::value)> == device_keys.size());

// In `ModulatorContentV1` variant order.
constexpr std::array<Keys, 4> modulator_keys{Keys{number_input_keys}, Keys{bool_input_keys},
                                             Keys{random_keys}, Keys{lfo_keys}};
static_assert(std::variant_size_v<decltype(ModulatorContentV1::value)> == modulator_keys.size());

// The key at `index` of `keys`, or the index in plain decimal; both fit the key's 31 bytes.
template <typename Key>
Key param_key(const Keys* keys, std::uint64_t index) {
    if (keys != nullptr && index < keys->size()) return *Key::from_text((*keys)[index]);
    return *Key::from_text(std::to_string(index));
}

std::uint64_t big_endian_u64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
    return value;
}

DeviceV5 device_v5_of(DeviceV1 device) {
    return std::visit(
        [](auto&& settings) -> DeviceV5 {
            using T = std::decay_t<decltype(settings)>;
            if constexpr (std::is_same_v<T, DeviceV1::Filter>) {
                return DeviceV5{DeviceV5::Filter{.mode = FilterMode::LowPass,
                                                 .cutoff_hz = settings.cutoff_hz,
                                                 .resonance = settings.resonance}};
            } else {
                return DeviceV5{std::move(settings)};
            }
        },
        std::move(device.value));
}

ChannelInputTypeV5 input_type_v5_of(ChannelInputTypeV1 type) {
    switch (type) {
        case ChannelInputTypeV1::AudioMono: return ChannelInputTypeV5::AudioMono;
        case ChannelInputTypeV1::AudioStereo: return ChannelInputTypeV5::AudioStereo;
        case ChannelInputTypeV1::ModulatorBool: return ChannelInputTypeV5::ModulatorBool;
        case ChannelInputTypeV1::ModulatorNumber: break;
    }
    return ChannelInputTypeV5::ModulatorNumber;
}

MixerV5 mixer_v5_of(MixerV2 mixer) {
    MixerV5 upgraded;
    upgraded.channels.reserve(mixer.channels.size());
    for (ChannelV2& channel : mixer.channels) {
        ChannelV5& next = upgraded.channels.emplace_back();
        next.id = channel.id;
        next.name = std::move(channel.name);
        next.input_type = input_type_v5_of(channel.input_type);
        next.steps.reserve(channel.steps.size());
        for (StepV2& step : channel.steps) {
            StepKindV5 kind =
                std::visit(
                    [](auto&& held) -> StepKindV5 {
                        using T = std::decay_t<decltype(held)>;
                        if constexpr (std::is_same_v<T, StepKindV1::Send>)
                            return StepKindV5{held};
                        else
                            return StepKindV5{
                                StepKindV5::Device{device_v5_of(std::move(held.device))}};
                    },
                    std::move(step.kind.value));
            next.steps.push_back(StepV5{.id = step.id,
                                        .name = std::move(step.name),
                                        .kind = std::move(kind),
                                        .bypassed = step.bypassed,
                                        .label = std::move(step.label)});
        }
    }
    upgraded.outputs = std::move(mixer.outputs);
    return upgraded;
}

ModulatorContentV5 content_v5_of(ModulatorContentV1 content, ModulatorId id) {
    return std::visit(
        [id](auto&& held) -> ModulatorContentV5 {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, ModulatorContentV1::Random>)
                return ModulatorContentV5{
                    RandomModulatorV5{.bipolar = held.bipolar, .seed = random_seed_v5(id)}};
            else
                return ModulatorContentV5{std::move(held)};
        },
        std::move(content.value));
}

PatchV5 patch_v5_of(PatchV1 patch) {
    PatchV5 upgraded;
    while (!patch.modulators.empty()) {
        auto node = patch.modulators.extract(patch.modulators.begin());
        ModulatorV1& modulator = node.mapped();
        upgraded.modulators.emplace_hint(
            upgraded.modulators.end(), node.key(),
            ModulatorV5{.name = std::move(modulator.name),
                        .content = content_v5_of(std::move(modulator.content), node.key())});
    }
    upgraded.order = std::move(patch.order);
    return upgraded;
}

ConnectionsV5 connections_v5_of(ConnectionsV4 connections, const ParamKeyLookupsV4& lookups) {
    ConnectionsV5 upgraded;
    // Entries go in in stored order, so that of equal keys the later one stays.
    for (auto& [path, sources] : connections.inputs)
        upgraded.inputs.insert_or_assign(upgrade_input_path_v2(path, lookups), std::move(sources));
    for (auto& [path, base] : connections.bases)
        upgraded.bases.insert_or_assign(upgrade_input_path_v2(path, lookups), base);
    for (auto& [channel, source] : connections.outputs)
        upgraded.outputs.insert_or_assign(std::move(source), channel);
    return upgraded;
}

}  // namespace

std::span<const std::string_view> device_param_keys_v1(const DeviceV1& device) {
    return device_keys[device.value.index()];
}

std::span<const std::string_view> modulator_param_keys_v1(const ModulatorContentV1& content) {
    return modulator_keys[content.value.index()];
}

std::uint64_t random_seed_v5(ModulatorId id) {
    return big_endian_u64(id.uuid.bytes.data()) ^ big_endian_u64(id.uuid.bytes.data() + 8);
}

ParamKeyLookupsV4 param_key_lookups_v4(const ClipV4& clip) {
    ParamKeyLookupsV4 lookups;
    for (const ChannelV2& channel : clip.mixer.channels) {
        for (const StepV2& step : channel.steps) {
            if (const auto* device = std::get_if<StepKindV1::Device>(&step.kind.value))
                lookups.steps.insert_or_assign(StepKey{channel.id, step.id},
                                               device_param_keys_v1(device->device));
        }
    }
    for (const auto& [id, modulator] : clip.patch.modulators)
        lookups.modulators.insert_or_assign(id, modulator_param_keys_v1(modulator.content));
    return lookups;
}

InputPathV5 upgrade_input_path_v2(const InputPathV2& path, const ParamKeyLookupsV4& lookups) {
    return std::visit(
        [&](const auto& target) -> InputPathV5 {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, InputPathV2::DeviceParam>) {
                const DeviceParamPathV2& at = target.path;
                const auto found = lookups.steps.find(StepKey{at.channel, at.step});
                const Keys* keys = found != lookups.steps.end() ? &found->second : nullptr;
                return InputPathV5{InputPathV5::DeviceParam{DeviceParamPathV5{
                    at.channel, at.step, param_key<DeviceParamId>(keys, at.param_index)}}};
            } else if constexpr (std::is_same_v<T, InputPathV2::ModulatorParam>) {
                const auto found = lookups.modulators.find(target.modulator);
                const Keys* keys = found != lookups.modulators.end() ? &found->second : nullptr;
                return InputPathV5{InputPathV5::ModulatorParam{
                    target.modulator, param_key<ModulatorParamId>(keys, target.param_index)}};
            } else {
                return InputPathV5{target};
            }
        },
        path.value);
}

StoredDocumentV5 upgrade_v4_to_v5(StoredDocumentV4 document) {
    StoredDocumentV5 upgraded{.meta = std::move(document.meta),
                              .clips = {},
                              .clip_tree = std::move(document.clip_tree),
                              .assets = std::move(document.assets)};
    while (!document.clips.empty()) {
        auto node = document.clips.extract(document.clips.begin());
        ClipV4& clip = node.mapped();
        const ParamKeyLookupsV4 lookups = param_key_lookups_v4(clip);
        ConnectionsV5 connections = connections_v5_of(std::move(clip.connections), lookups);
        upgraded.clips.emplace_hint(
            upgraded.clips.end(), node.key(),
            ClipV5{.name = std::move(clip.name),
                   .color = clip.color,
                   .is_public = clip.is_public,
                   .core = std::visit([](auto&& core) { return AnyClipCoreV5{std::move(core)}; },
                                      std::move(clip.core.value)),
                   .core_input_values = std::move(clip.core_input_values),
                   .instances = std::move(clip.instances),
                   .patch = patch_v5_of(std::move(clip.patch)),
                   .mixer = mixer_v5_of(std::move(clip.mixer)),
                   .connections = std::move(connections)});
    }
    return upgraded;
}

}  // namespace kalvo::document
