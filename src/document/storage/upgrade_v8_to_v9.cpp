// The step from format 8 to 9, which goes on to format 12: assets state a channel layout and a
// duration, the delay gains a mix, chorus and flanger depths become times, and the modulation
// depths of those parameters follow.
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include "src/document/storage/upgrade_steps.hpp"

namespace kalvo::document {

namespace {

// The chorus and flanger factors turn a depth in percent into milliseconds, for example a chorus
// depth of 50 becomes 50 × 0.12 = 6 ms and a flanger depth of 50 becomes 5 ms. Every upgraded
// delay gets the fixed 35 percent mix. The two delay bounds clamp the delay time a modulation can
// reach in depth_v9.
constexpr float chorus_ms_per_percent = 0.12f;
constexpr float flanger_ms_per_percent = 0.1f;
constexpr float delay_mix_percent = 35.0f;
constexpr float shortest_delay_ms = 1.0f;
constexpr float longest_delay_ms = 2000.0f;

// Converts one asset, or returns the first failed check in this order: zero sample rate, a channel
// count other than 1 or 2 (a count of 6 gives AssetChannelCount carrying 6), no duration, then a
// zero duration. std::get throws std::bad_variant_access if the entry's kind is not
// AudioAssetMetaV1.
std::expected<AssetEntryV9, StorageError> asset_v9_of(AssetId id, AssetEntryV1 entry) {
    AudioAssetMetaV1& meta = std::get<AudioAssetMetaV1>(entry.kind.value);
    // The lambda returns the path text by value, so it is copied only on an error path. Every
    // error returns before entry.path is moved at the end.
    const auto path = [&] { return entry.path.text; };
    if (meta.sample_rate == 0)
        return std::unexpected(StorageError{StorageError::AssetSampleRateZero{path(), id}});
    if (meta.channels != 1 && meta.channels != 2)
        return std::unexpected(
            StorageError{StorageError::AssetChannelCount{path(), id, meta.channels}});
    // A missing duration and a zero duration are reported as two different errors.
    if (!meta.duration_frames)
        return std::unexpected(StorageError{StorageError::AssetDurationUnknown{path(), id}});
    if (*meta.duration_frames == 0)
        return std::unexpected(StorageError{StorageError::AssetDurationZero{path(), id}});
    // The stored "channel_layout" text is dropped unread: the count decides.
    AudioAssetMetaV9 next{.container = std::move(meta.container),
                          .codec = std::move(meta.codec),
                          .sample_format = meta.sample_format,
                          .bits_per_sample = meta.bits_per_sample,
                          .sample_rate = meta.sample_rate,
                          .channel_layout =
                              meta.channels == 1 ? ChannelLayoutV8::Mono : ChannelLayoutV8::Stereo,
                          .duration_frames = *meta.duration_frames};
    // Fields are moved only after every check has passed, so a rejected entry is returned
    // unchanged in its error.
    return AssetEntryV9{.path = std::move(entry.path),
                        .original_filename = std::move(entry.original_filename),
                        .imported_at = entry.imported_at,
                        .content_hash = std::move(entry.content_hash),
                        .file_size_bytes = entry.file_size_bytes,
                        .kind = AssetKindV9{std::move(next)}};
}

// The delay keeps its time and feedback and gains the fixed mix. Chorus and flanger depths are
// scaled into milliseconds, so a chorus depth of 25 becomes 3 ms. Every other alternative is moved
// unchanged into DeviceV9.
DeviceV9 device_v9_of(DeviceV8 device) {
    return std::visit(
        [](auto&& s) -> DeviceV9 {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, DeviceV8::Delay>)
                return DeviceV9{DeviceV9::Delay{.delay_ms = s.delay_ms,
                                                .feedback_percent = s.feedback_percent,
                                                .mix_percent = delay_mix_percent}};
            else if constexpr (std::is_same_v<T, DeviceV8::Chorus>)
                return DeviceV9{
                    DeviceV9::Chorus{.delay_ms = s.delay_ms,
                                     .depth_ms = s.depth_percent * chorus_ms_per_percent,
                                     .rate_hz = s.rate_hz,
                                     .mix_percent = s.mix_percent}};
            else if constexpr (std::is_same_v<T, DeviceV8::Flanger>)
                return DeviceV9{
                    DeviceV9::Flanger{.delay_ms = s.delay_ms,
                                      .depth_ms = s.depth_percent * flanger_ms_per_percent,
                                      .rate_hz = s.rate_hz,
                                      .feedback_percent = s.feedback_percent,
                                      .mix_percent = s.mix_percent}};
            else
                return DeviceV9{std::move(s)};
        },
        std::move(device.value));
}

MixerV9 mixer_v9_of(MixerV8 mixer) {
    // Passes device_v9_of to mixer_with_devices, which builds the format-9 mixer from the
    // converted devices.
    return mixer_with_devices<MixerV9>(std::move(mixer), &device_v9_of);
}

// `depth` of a modulation of `param` on `device` in the format-9 unit. The delay's comparisons
// pass NaN on (no fmaxf/fminf), and a delay time of 0 gives an infinite or NaN depth.
float depth_v9(float depth, std::string_view param, const DeviceV8& device) {
    // Parameters are matched by name. A "depth" modulation is scaled by the same factor as the
    // device's own depth, so it stays in proportion: 10 on a chorus becomes 1.2.
    if (param == "depth") {
        if (std::holds_alternative<DeviceV8::Chorus>(device.value))
            return depth * chorus_ms_per_percent;
        if (std::holds_alternative<DeviceV8::Flanger>(device.value))
            return depth * flanger_ms_per_percent;
    } else if (param == "delay") {
        // An additive offset in milliseconds becomes a log2 ratio of the reached time to the base
        // time. With delay_ms 100 and depth 100, reach is 200 and the result is log2(2) = 1. With
        // depth -150, reach -50 is raised to 1, giving log2(0.01) ≈ -6.64. With depth 5000, reach
        // is cut to 2000, giving log2(20) ≈ 4.32.
        if (const auto* delay = std::get_if<DeviceV8::Delay>(&device.value)) {
            const float time = delay->delay_ms;
            float reach = depth + time;
            reach = reach < shortest_delay_ms ? shortest_delay_ms : reach;
            reach = reach > longest_delay_ms ? longest_delay_ms : reach;
            return std::log2(reach / time);
        }
    }
    // Every other parameter, and "depth" or "delay" on a device of another kind, keeps its depth
    // as it is.
    return depth;
}

// The index is built once per clip. The lookup reads format-8 devices, so this must run while the
// clip still holds its format-8 mixer.
void convert_depths(ConnectionsV8& connections, const MixerV8& mixer) {
    const auto index = first_step_index(mixer);
    for (auto& [path, sources] : connections.inputs) {
        // Only inputs aimed at a device parameter can carry a depth in device units. Other paths
        // are skipped.
        const auto* param = std::get_if<InputPathV5::DeviceParam>(&path.value);
        if (param == nullptr) continue;
        const DeviceV8* device =
            indexed_device(index, StepKey{param->path.channel, param->path.step});
        // If no device is found at the step, the depths stay unconverted.
        if (device == nullptr) continue;
        for (ModulationSourceV8& source : sources) {
            // Only Number mappings have a depth. Other mappings are left as they are.
            if (auto* number = std::get_if<ModulationMappingV1::Number>(&source.mapping.value))
                number->depth = depth_v9(number->depth, param->path.param.view(), *device);
        }
    }
}

}  // namespace

// Assets and clips are drained into a format-9 document, which is then taken through steps 9→10
// (which can fail), 10→11 (which draws a new document id from ids) and 11→12.
std::expected<StoredDocumentV12, StorageError> upgrade_v8_to_v9(StoredDocumentV8 document,
                                                                support::UuidSource& ids) {
    StoredDocumentV9 upgraded{.meta = std::move(document.meta),
                              .clips = {},
                              .clip_tree = std::move(document.clip_tree),
                              .assets = {}};
    // Every asset is checked before any clip is looked at.
    while (!document.assets.empty()) {
        // Extracting a node moves an entry out without copying. Because keys come out in ascending
        // order, inserting with the end hint costs little. node.key() is still valid after the
        // mapped value has been moved.
        auto node = document.assets.extract(document.assets.begin());
        auto asset = asset_v9_of(node.key(), std::move(node.mapped()));
        // An asset error stops the upgrade before any clip is converted.
        if (!asset) return std::unexpected(std::move(asset.error()));
        upgraded.assets.emplace_hint(upgraded.assets.end(), node.key(), std::move(*asset));
    }
    while (!document.clips.empty()) {
        auto node = document.clips.extract(document.clips.begin());
        ClipV8& clip = node.mapped();
        // This runs before the designated initializer below converts the mixer. It needs the
        // format-8 devices.
        convert_depths(clip.connections, clip.mixer);
        upgraded.clips.emplace_hint(upgraded.clips.end(), node.key(),
                                    ClipV9{.name = std::move(clip.name),
                                           .color = clip.color,
                                           .is_public = clip.is_public,
                                           .core = std::move(clip.core),
                                           .core_input_values = std::move(clip.core_input_values),
                                           .instances = std::move(clip.instances),
                                           .inputs = std::move(clip.inputs),
                                           .modulators = std::move(clip.modulators),
                                           .mixer = mixer_v9_of(std::move(clip.mixer)),
                                           .connections = std::move(clip.connections)});
    }
    // Only the 9→10 step can fail. The later steps return their documents directly.
    auto fitted = upgrade_v9_to_v10(std::move(upgraded));
    if (!fitted) return std::unexpected(std::move(fitted.error()));
    return upgrade_v11_to_v12(upgrade_v10_to_v11(std::move(*fitted), ids));
}

}  // namespace kalvo::document
