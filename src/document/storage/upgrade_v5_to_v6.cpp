// The step from format 5 to 6: the compressor stores a compression amount, the instrument
// becomes the subtractive synthesiser, mono_to_stereo becomes to_stereo, and the modulations
// these touch follow.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include "src/document/storage/upgrade_steps.hpp"

namespace kalvo::document {

namespace {

constexpr float cents_per_octave = 1200.0f;

// A ratio r becomes 100 × (1 − 1/r) percent: ratio 4 gives 75, ratio 1 gives 0 and ratio 0.5 gives
// −100. Every other field is copied as it stands.
DeviceV6::Compressor compressor_v6_of(const DeviceV5::Compressor& c) {
    // 1 / 0 gives +inf and so -inf %: IEEE division, kept as it comes.
    return DeviceV6::Compressor{.threshold_db = c.threshold_db,
                                .compression_percent = 100.0f * (1.0f - 1.0f / c.ratio),
                                .attack_ms = c.attack_ms,
                                .release_ms = c.release_ms,
                                .knee_db = c.knee_db,
                                .makeup_db = c.makeup_db};
}

// `value` clamped to 0..1; NaN gives 0.
float unit_clamped(float value) { return value >= 0.0f ? std::min(value, 1.0f) : 0.0f; }

// Carries the four envelope values over and fills each field that format 5 had no counterpart for
// with a fixed default. Only gain and sustain change scale.
DeviceV6::Subtractive subtractive_of(const DeviceV5::Instrument& instrument) {
    // Linear gain in 0..1 becomes decibels: 0.5 gives about −6.02 dB, 1 gives 0 dB, and 0 gives
    // −inf, which the next line raises to −60.
    float gain_db = 20.0f * std::log10(std::clamp(instrument.gain, 0.0f, 1.0f));
    if (!(gain_db >= -60.0f)) gain_db = -60.0f;  // below -60, or NaN
    return DeviceV6::Subtractive{.attack_ms = instrument.attack_ms,
                                 .decay_ms = instrument.decay_ms,
                                 .sustain_percent = 100.0f * unit_clamped(instrument.sustain),
                                 .release_ms = instrument.release_ms,
                                 .gain_db = gain_db,
                                 .osc_kind = 0.0f,
                                 .pulse_width_percent = 50.0f,
                                 .filter_mode = 0.0f,
                                 .cutoff_hz = 2500.0f,
                                 .resonance = 0.70710677f,
                                 .filter_env_amount_semitones = 0.0f,
                                 .filter_attack_ms = 5.0f,
                                 .filter_decay_ms = 200.0f,
                                 .filter_sustain_percent = 70.0f,
                                 .filter_release_ms = 300.0f};
}

// Switches on which settings the device holds. Compressors and instruments are rebuilt,
// mono_to_stereo becomes a default-constructed ToStereo that carries nothing from its format-5
// settings, and every other device is moved across unchanged.
DeviceV6 device_v6_of(DeviceV5 device) {
    return std::visit(
        [](auto&& settings) -> DeviceV6 {
            using T = std::decay_t<decltype(settings)>;
            if constexpr (std::is_same_v<T, DeviceV5::Compressor>)
                return DeviceV6{compressor_v6_of(settings)};
            else if constexpr (std::is_same_v<T, DeviceV5::MonoToStereo>)
                return DeviceV6{DeviceV6::ToStereo{}};
            else if constexpr (std::is_same_v<T, DeviceV5::Instrument>)
                return DeviceV6{subtractive_of(settings)};
            else
                return DeviceV6{std::move(settings)};
        },
        std::move(device.value));
}

// Hands the mixer to mixer_with_devices with device_v6_of as the conversion for its devices.
MixerV6 mixer_v6_of(MixerV5 mixer) {
    return mixer_with_devices<MixerV6>(std::move(mixer), &device_v6_of);
}

using StepIndexV5 = decltype(first_step_index(std::declval<const MixerV5&>()));

// A null device counts as not a compressor.
bool is_compressor(const DeviceV5* device) {
    return device != nullptr && std::holds_alternative<DeviceV5::Compressor>(device->value);
}

// A "ratio" path on a compressor becomes "compression"; every other path stays.
InputPathV5 renamed_path(InputPathV5 path, const StepIndexV5& index) {
    // Only device-parameter targets can be renamed; core inputs and other kinds of path return
    // untouched.
    auto* param = std::get_if<InputPathV5::DeviceParam>(&path.value);
    if (param == nullptr || param->path.param.view() != "ratio") return path;
    // The index is built from the format-5 mixer, so the device at this channel and step is seen
    // in its format-5 form. A path for which no device is indexed keeps "ratio".
    if (is_compressor(indexed_device(index, StepKey{param->path.channel, param->path.step})))
        param->path.param = DeviceParamId::literal("compression");
    return path;
}

ConnectionsV5 connections_v6_of(ConnectionsV5 connections, const StepIndexV5& index) {
    ConnectionsV5 upgraded;
    // In stored key order, so that of two paths that meet the later stays.
    while (!connections.inputs.empty()) {
        // Extracting the front node moves the key and its sources out without copying, and empties
        // the old map as the loop goes.
        auto node = connections.inputs.extract(connections.inputs.begin());
        std::vector<ModulationSourceV1>& sources = node.mapped();
        // Number depths on a filter's "cutoff" are rescaled from cents to octaves: a depth of 1200
        // becomes 1 and 600 becomes 0.5. Bool mappings, and the cutoffs of other devices, keep
        // their values.
        if (const auto* param = std::get_if<InputPathV5::DeviceParam>(&node.key().value);
            param != nullptr && param->path.param.view() == "cutoff") {
            const DeviceV5* device =
                indexed_device(index, StepKey{param->path.channel, param->path.step});
            if (device != nullptr && std::holds_alternative<DeviceV5::Filter>(device->value)) {
                for (ModulationSourceV1& source : sources) {
                    if (auto* number = std::get_if<ModulationMappingV1::Number>(&source.mapping.value))
                        number->depth /= cents_per_octave;
                }
            }
        }
        // The cutoff check above runs on the key before renaming; a filter's "cutoff" is never
        // renamed, since only "ratio" is.
        upgraded.inputs.insert_or_assign(renamed_path(std::move(node.key()), index),
                                         std::move(sources));
    }
    // Bases are only renamed, not rescaled, so a base on a filter's cutoff keeps its source as it
    // was.
    for (auto& [path, base] : connections.bases)
        upgraded.bases.insert_or_assign(renamed_path(path, index), base);
    upgraded.outputs = std::move(connections.outputs);
    return upgraded;
}

}  // namespace

// Clips are converted one at a time in key order; meta, the clip tree and assets move across
// untouched.
StoredDocumentV6 upgrade_v5_to_v6(StoredDocumentV5 document) {
    StoredDocumentV6 upgraded{.meta = std::move(document.meta),
                              .clips = {},
                              .clip_tree = std::move(document.clip_tree),
                              .assets = std::move(document.assets)};
    while (!document.clips.empty()) {
        auto node = document.clips.extract(document.clips.begin());
        ClipV5& clip = node.mapped();
        // Converted before the ClipV6 is built because the step index is read from clip.mixer,
        // which the initializer below moves from for mixer_v6_of.
        ConnectionsV5 connections =
            connections_v6_of(std::move(clip.connections), first_step_index(clip.mixer));
        // Keys come out in ascending order, so hinting at end places each clip in amortized
        // constant time.
        upgraded.clips.emplace_hint(upgraded.clips.end(), node.key(),
                                    ClipV6{.name = std::move(clip.name),
                                           .color = clip.color,
                                           .is_public = clip.is_public,
                                           .core = std::move(clip.core),
                                           .core_input_values = std::move(clip.core_input_values),
                                           .instances = std::move(clip.instances),
                                           .patch = std::move(clip.patch),
                                           .mixer = mixer_v6_of(std::move(clip.mixer)),
                                           .connections = std::move(connections)});
    }
    return upgraded;
}

}  // namespace kalvo::document
