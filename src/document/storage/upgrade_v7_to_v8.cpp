// The step from format 7 to 8: patches split into inputs and modulators, values tell whole
// numbers from decimals, sources say what they name, choices gain a mode, and the mixer's
// channels and subtractive picks take their format-8 forms.
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "src/document/storage/tidy.hpp"
#include "src/document/storage/upgrade_steps.hpp"
#include "support/log.hpp"
#include "support/float_text.hpp"
#include "tindra/data_type/element_cast.hpp"

namespace kalvo::document {

namespace {

using InputIds = support::HashSet<ModulatorId>;

// The result of split_patch, with each list in the order that the patch's "order" gave.
struct SplitPatch {
    std::vector<InputV8> inputs;
    std::vector<ModulatorV8> modulators;
};

// Walks "order": each first occurrence leaves the map for its list; repeats, ids the map lacks
// and modulators "order" never names go.
SplitPatch split_patch(PatchV5 patch) {
    SplitPatch split;
    for (const ModulatorId id : patch.order) {
        auto node = patch.modulators.extract(id);
        // extract returns an empty node for an id the map never had, or for one already taken out
        // earlier in the loop; this is how repeats and unknown ids are dropped.
        if (node.empty()) continue;
        ModulatorV5& modulator = node.mapped();
        std::visit(
            [&](auto&& content) {
                using T = std::decay_t<decltype(content)>;
                // Decimal contents become a decimal input, and BoolInput becomes a bool input with
                // the same default. The input reuses the modulator's uuid as its ClipInputId, so
                // sources and targets naming that uuid can be matched to it later.
                if constexpr (std::is_same_v<T, DecimalFields>) {
                    split.inputs.push_back(InputV8{.id = ClipInputId{id.uuid},
                                                   .name = std::move(modulator.name),
                                                   .kind = InputKindV8{content}});
                } else if constexpr (std::is_same_v<T, ModulatorContentV5::BoolInput>) {
                    split.inputs.push_back(
                        InputV8{.id = ClipInputId{id.uuid},
                                .name = std::move(modulator.name),
                                .kind = InputKindV8{InputKindV8::Bool{content.default_value}}});
                } else {
                    // Every other content, such as an LFO or random modulator, stays a modulator
                    // under its old id.
                    split.modulators.push_back(ModulatorV8{.id = id,
                                                           .name = std::move(modulator.name),
                                                           .content = ModulatorContentV8{content}});
                }
            },
            std::move(modulator.content.value));
    }
    return split;
}

// Classifies by membership alone: any id not among the former inputs, including one that names no
// modulator at all, is treated as a modulator.
SourceKindV8 source_kind_of(ModulatorId id, const InputIds& inputs) {
    if (inputs.contains(id)) return SourceKindV8{SourceKindV8::Input{ClipInputId{id.uuid}}};
    return SourceKindV8{SourceKindV8::Modulator{id}};
}

// The error for a target that is a parameter of a former input, if it is one.
std::optional<StorageError> input_param_error(ClipId clip, const InputPathV5& path,
                                              const InputIds& inputs) {
    // Only a target on a modulator's parameter can point at a former input; core-input and
    // device-parameter targets never fail here.
    const auto* param = std::get_if<InputPathV5::ModulatorParam>(&path.value);
    if (param == nullptr || !inputs.contains(param->modulator)) return std::nullopt;
    return StorageError{StorageError::InputModulatorParam{clip, param->modulator, param->param}};
}

// Walks inputs and then bases, each in key order, and stops at the first faulty target, so an
// input fault is reported before any base fault. Modulation mappings move across unchanged.
std::expected<ConnectionsV8, StorageError> connections_v8_of(ClipId clip,
                                                             ConnectionsV5 connections,
                                                             const InputIds& inputs) {
    ConnectionsV8 upgraded;
    while (!connections.inputs.empty()) {
        auto node = connections.inputs.extract(connections.inputs.begin());
        if (auto error = input_param_error(clip, node.key(), inputs))
            return std::unexpected(std::move(*error));
        std::vector<ModulationSourceV8> sources;
        sources.reserve(node.mapped().size());
        for (ModulationSourceV1& source : node.mapped())
            sources.push_back(ModulationSourceV8{source_kind_of(source.modulator, inputs),
                                                 std::move(source.mapping)});
        // Extraction yields keys in ascending order, so each hint at end inserts in amortized
        // constant time.
        upgraded.inputs.emplace_hint(upgraded.inputs.end(), std::move(node.key()),
                                     std::move(sources));
    }
    while (!connections.bases.empty()) {
        auto node = connections.bases.extract(connections.bases.begin());
        if (auto error = input_param_error(clip, node.key(), inputs))
            return std::unexpected(std::move(*error));
        // A base holds a single modulator id, which is classified the same way as the sources
        // above.
        upgraded.bases.emplace_hint(upgraded.bases.end(), std::move(node.key()),
                                    source_kind_of(node.mapped(), inputs));
    }
    upgraded.outputs = std::move(connections.outputs);
    return upgraded;
}

// A stored choice "selection" rounded half away from zero, saturated to 32 bits; NaN gives 0.
std::int32_t selection_of(float number) {
    // For example, 2.5 gives 3, −2.5 gives −3, 2.4 gives 2, and 1e10 saturates to 2147483647.
    return tindra::cast_element<std::int32_t>(std::round(number));
}

// Bools pass through whatever whole says. A number becomes an int32 only when whole is set;
// otherwise it stays a float, so 2.0 in an instance stays 2.0.
StoredValueV8 value_v8_of(const StoredValueV1& value, bool whole) {
    if (const bool* flag = std::get_if<bool>(&value.value)) return StoredValueV8{*flag};
    const float number = std::get<float>(value.value);
    if (whole) return StoredValueV8{selection_of(number)};
    return StoredValueV8{number};
}

// Choice cores gain the Selection mode with their options carried over; every other core type
// moves across unchanged.
AnyClipCoreV8 core_v8_of(AnyClipCoreV5 core) {
    return std::visit(
        [](auto&& held) -> AnyClipCoreV8 {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, ChoiceCoreV1>)
                return AnyClipCoreV8{ChoiceCoreV8{.options = std::move(held.options),
                                                  .mode = ChoiceModeV8{ChoiceModeV8::Selection{}}}};
            else
                return AnyClipCoreV8{std::move(held)};
        },
        std::move(core.value));
}

// The order decides which fault is reported. The patch split and connections come first, so a bad
// connection target ends the clip before its mixer is upgraded and before any pick event that the
// mixer would log.
std::expected<ClipV8, StorageError> clip_v8_of(ClipId id, ClipV6 clip) {
    SplitPatch split = split_patch(std::move(clip.patch));
    InputIds inputs;
    // The set holds the former inputs' ids as ModulatorIds, so connection targets and sources,
    // which are still in format-5 form, can be tested against it.
    for (const InputV8& input : split.inputs) inputs.insert(ModulatorId{input.id.uuid});
    auto connections = connections_v8_of(id, std::move(clip.connections), inputs);
    if (!connections) return std::unexpected(std::move(connections.error()));

    // Taken before the core is moved out below. Only the exact key "selection" in a choice clip is
    // whole; "Selection" or "selections", or "selection" in another core, stays a float.
    const bool is_choice = std::holds_alternative<ChoiceCoreV1>(clip.core.value);
    CoreInputValuesV8 core_input_values;
    for (const auto& [key, value] : clip.core_input_values)
        core_input_values.emplace_hint(
            core_input_values.end(), key,
            value_v8_of(value, is_choice && key.view() == "selection"));
    AnyClipCoreV8 core = core_v8_of(std::move(clip.core));

    InstancesV8 instances;
    while (!clip.instances.empty()) {
        auto node = clip.instances.extract(clip.instances.begin());
        InputValuesV8 values;
        for (const auto& [input, value] : node.mapped().input_values)
            values.emplace_hint(values.end(), input, value_v8_of(value, false));
        instances.emplace_hint(instances.end(), node.key(),
                               InstanceV8{node.mapped().clip, std::move(values)});
    }

    // Runs last, so a modulator-fed channel error is returned only after the connections have
    // passed.
    auto mixer = upgrade_mixer_v6_to_v8(id, std::move(clip.mixer));
    if (!mixer) return std::unexpected(std::move(mixer.error()));
    return ClipV8{.name = std::move(clip.name),
                  .color = clip.color,
                  .is_public = clip.is_public,
                  .core = std::move(core),
                  .core_input_values = std::move(core_input_values),
                  .instances = std::move(instances),
                  .inputs = std::move(split.inputs),
                  .modulators = std::move(split.modulators),
                  .mixer = std::move(*mixer),
                  .connections = std::move(*connections)};
}

// ---- the mixer ----

struct PickAt {
    // The pick's location, read only to fill the clip, channel and step fields of the warning.
    ClipId clip;
    ChannelId channel;
    StepId step;
};

// The option index a stored pick played: NaN gives 0, otherwise rounded half away from zero
// and clamped to 0..`highest` in float. A pick that was not exactly its index logs a WARN.
std::uint8_t pick_index(float stored, std::uint8_t highest, std::string_view param,
                        const PickAt& at) {
    // With highest 4: 2.4 gives 2, and 2.5 gives 3. 4.6 rounds to 5 and is clamped to 4. −0.4
    // rounds to −0, which the cast makes 0. +inf clamps to 4.
    float rounded = std::isnan(stored) ? 0.0f : std::round(stored);
    if (rounded < 0.0f) rounded = 0.0f;
    if (rounded > static_cast<float>(highest)) rounded = static_cast<float>(highest);
    // The cast is in range because rounded now lies in 0..highest.
    const auto index = static_cast<std::uint8_t>(rounded);
    // Compares the stored value with the index chosen. An exact 2 or −0 logs nothing, while NaN,
    // ±inf and any clamped or rounded value do. The texts are built only when Warn is enabled for
    // the storage target.
    if (stored != static_cast<float>(index) &&
        support::log_enabled(support::LogLevel::Warn, storage_log_target)) {
        const std::string clip = support::uuid_text(at.clip.uuid);
        const std::string channel = support::uuid_text(at.channel.uuid);
        const std::string step = support::uuid_text(at.step.uuid);
        const std::string value = support::float_text(stored);
        support::log_event(
            support::LogLevel::Warn, storage_log_target,
            {{"message",
              "Subtractive pick was not a whole index in range; upgraded to the option it played"},
             {"clip", clip},
             {"channel", channel},
             {"step", step},
             {"param", param},
             {"stored", value}});
    }
    return index;
}

DeviceV8::Subtractive subtractive_v8_of(const DeviceV6::Subtractive& s, const PickAt& at) {
    // The oscillator kind has options 0..4 and the filter mode 0..3. The osc pick is read first,
    // so when both are inexact its event is logged first.
    const auto osc = static_cast<OscKind>(pick_index(s.osc_kind, 4, "osc_kind", at));
    const auto mode = static_cast<FilterMode>(pick_index(s.filter_mode, 3, "filter_mode", at));
    return DeviceV8::Subtractive{.attack_ms = s.attack_ms,
                                 .decay_ms = s.decay_ms,
                                 .sustain_percent = s.sustain_percent,
                                 .release_ms = s.release_ms,
                                 .gain_db = s.gain_db,
                                 .osc_kind = osc,
                                 .pulse_width_percent = s.pulse_width_percent,
                                 .filter_mode = mode,
                                 .cutoff_hz = s.cutoff_hz,
                                 .resonance = s.resonance,
                                 .filter_env_amount_semitones = s.filter_env_amount_semitones,
                                 .filter_attack_ms = s.filter_attack_ms,
                                 .filter_decay_ms = s.filter_decay_ms,
                                 .filter_sustain_percent = s.filter_sustain_percent,
                                 .filter_release_ms = s.filter_release_ms};
}

StepKindV8 step_kind_v8_of(StepKindV6 kind, const PickAt& at) {
    return std::visit(
        [&](auto&& held) -> StepKindV8 {
            using T = std::decay_t<decltype(held)>;
            // Sends hold no device and pass through. Of the devices, only the subtractive
            // synthesiser changes; every other device moves across unchanged.
            if constexpr (std::is_same_v<T, StepKindV6::Send>) {
                return StepKindV8{held};
            } else {
                DeviceV8 device = std::visit(
                    [&](auto&& settings) -> DeviceV8 {
                        using S = std::decay_t<decltype(settings)>;
                        if constexpr (std::is_same_v<S, DeviceV6::Subtractive>)
                            return DeviceV8{subtractive_v8_of(settings, at)};
                        else
                            return DeviceV8{std::move(settings)};
                    },
                    std::move(held.device.value));
                return StepKindV8{StepKindV8::Device{std::move(device)}};
            }
        },
        std::move(kind.value));
}

}  // namespace

// Converts channels in order and returns at the first modulator-fed channel. Channels before it
// have already been converted and have logged their pick events, and those events stay logged even
// though the whole result is dropped.
std::expected<MixerV8, StorageError> upgrade_mixer_v6_to_v8(ClipId clip, MixerV6 mixer) {
    MixerV8 upgraded;
    upgraded.channels.reserve(mixer.channels.size());
    for (ChannelV6& channel : mixer.channels) {
        ChannelInputTypeV8 input_type = ChannelInputTypeV8::MonoAudio;
        // Each listed case either sets the format-8 type or ends the upgrade; AudioMono and
        // AudioStereo are renamed to MonoAudio and StereoAudio.
        switch (channel.input_type) {
            case ChannelInputTypeV5::AudioMono: input_type = ChannelInputTypeV8::MonoAudio; break;
            case ChannelInputTypeV5::AudioStereo:
                input_type = ChannelInputTypeV8::StereoAudio;
                break;
            case ChannelInputTypeV5::Notes: input_type = ChannelInputTypeV8::Notes; break;
            case ChannelInputTypeV5::ModulatorBool:
            case ChannelInputTypeV5::ModulatorNumber:
                return std::unexpected(StorageError{StorageError::ModulatorChannel{clip, channel.id}});
        }
        ChannelV8& next = upgraded.channels.emplace_back();
        next.id = channel.id;
        next.name = std::move(channel.name);
        next.input_type = input_type;
        next.steps.reserve(channel.steps.size());
        for (StepV6& step : channel.steps) {
            next.steps.push_back(
                StepV8{.id = step.id,
                       .name = std::move(step.name),
                       .kind = step_kind_v8_of(std::move(step.kind), {clip, channel.id, step.id}),
                       .bypassed = step.bypassed,
                       .label = std::move(step.label)});
        }
    }
    upgraded.outputs = std::move(mixer.outputs);
    return upgraded;
}

// Clips are upgraded in key order, and the first failing clip ends the step; events logged by the
// clips before it remain.
std::expected<StoredDocumentV8, StorageError> upgrade_v7_to_v8(StoredDocumentV7 document) {
    StoredDocumentV8 upgraded{.meta = std::move(document.meta),
                              .clips = {},
                              .clip_tree = std::move(document.clip_tree),
                              .assets = std::move(document.assets)};
    while (!document.clips.empty()) {
        auto node = document.clips.extract(document.clips.begin());
        // node.key() stays valid after its mapped value is moved out, and it is used again below.
        auto clip = clip_v8_of(node.key(), std::move(node.mapped()));
        if (!clip) return std::unexpected(std::move(clip.error()));
        upgraded.clips.emplace_hint(upgraded.clips.end(), node.key(), std::move(*clip));
    }
    return upgraded;
}

}  // namespace kalvo::document
