/*
 * Builds the model mixer from a stored format-14 mixer. Each stored channel gets its name tidied,
 * its input type mapped to a data type and its steps rebuilt in stored order before it is inserted
 * under its id. A step is either a send that keeps its target channel or a device turned into its
 * model device by `read_device`; most device overloads clamp their settings into fixed ranges on
 * the way. Outputs are added only after every channel is in, so an output can name any channel of
 * the record, and outputs naming no channel are dropped with a warning.
 */
#include "src/document/storage/mixer_from_record.hpp"

#include <algorithm>

#include "src/document/clip/mixer/device/device_params.hpp"
#include "src/document/storage/tidy.hpp"
#include "support/log.hpp"

namespace kalvo::document {
namespace {

// max(min, v) first, then min(max, ·).
float clamp_setting(float value, float min, float max) {
    // A NaN value comes out as `min`, since `std::max(min, NaN)` keeps `min`; a compressor
    // threshold of 5 dB becomes max(-60, 5) = 5, then min(0, 5) = 0.
    return std::min(max, std::max(min, value));
}

DataType data_type_of(ChannelInputTypeV8 type) {
    switch (type) {
        case ChannelInputTypeV8::MonoAudio: return DataType::MonoAudio;
        case ChannelInputTypeV8::StereoAudio: return DataType::StereoAudio;
        case ChannelInputTypeV8::Notes: return DataType::Notes;
    }
    // Reached only for a value outside the three enumerators; such a channel is read as mono
    // audio.
    return DataType::MonoAudio;
}

// One overload per stored device, each naming its model device: the stored order of the
// kinds is not the model's.
Device device_of(const DeviceV14::Gain& d) { return {GainDevice{d.db}}; }
Device device_of(const DeviceV14::Compressor& d) {
    return {CompressorDevice{
        .threshold = clamp_setting(d.threshold_db, -60.0f, 0.0f),
        .compression = clamp_setting(d.compression_percent, 0.0f, 100.0f),
        .knee = clamp_setting(d.knee_db, 0.0f, 24.0f),
        .attack = clamp_setting(d.attack_ms, 0.1f, 200.0f),
        .release = clamp_setting(d.release_ms, 5.0f, 2000.0f),
        .makeup = clamp_setting(d.makeup_db, -24.0f, 24.0f),
    }};
}
Device device_of(const DeviceV14::Filter& d) {
    return {FilterDevice{d.mode, d.cutoff_hz, d.resonance}};
}
Device device_of(const DeviceV14::Delay& d) {
    return {DelayDevice{d.delay_ms, d.feedback_percent, d.mix_percent}};
}
Device device_of(const DeviceV14::Chorus& d) {
    return {ChorusDevice{
        .delay = clamp_setting(d.delay_ms, 5.0f, 35.0f),
        .depth = clamp_setting(d.depth_ms, 0.0f, 12.0f),
        .rate = clamp_setting(d.rate_hz, 0.1f, 20.0f),
        .mix = clamp_setting(d.mix_percent, 0.0f, 100.0f),
    }};
}
Device device_of(const DeviceV14::Flanger& d) {
    return {FlangerDevice{
        .delay = clamp_setting(d.delay_ms, 0.0f, 20.0f),
        .depth = clamp_setting(d.depth_ms, 0.0f, 10.0f),
        .rate = clamp_setting(d.rate_hz, 0.1f, 5.0f),
        .feedback = clamp_setting(d.feedback_percent, -95.0f, 95.0f),
        .mix = clamp_setting(d.mix_percent, 0.0f, 100.0f),
    }};
}
Device device_of(const DeviceV14::Pan& d) { return {PanDevice{d.pan}}; }
Device device_of(const DeviceV14::Tremolo& d) {
    return {TremoloDevice{
        .depth = clamp_setting(d.depth_percent, 0.0f, 100.0f),
        .rate = clamp_setting(d.rate_hz, 0.1f, 20.0f),
    }};
}
Device device_of(const DeviceV14::Distortion& d) {
    return {DistortionDevice{
        .type = d.type,
        .drive = clamp_setting(d.drive_db, 0.0f, 36.0f),
        .bias = clamp_setting(d.bias_percent, -100.0f, 100.0f),
        .output = clamp_setting(d.output_db, -24.0f, 6.0f),
        .mix = clamp_setting(d.mix_percent, 0.0f, 100.0f),
    }};
}
Device device_of(const DeviceV14::Bitcrusher& d) {
    return {BitcrusherDevice{
        .bits = clamp_setting(d.bits, 1.0f, 24.0f),
        .rate = clamp_setting(d.rate_hz, 200.0f, 48000.0f),
        .mix = clamp_setting(d.mix_percent, 0.0f, 100.0f),
    }};
}
Device device_of(const DeviceV14::ToStereo&) { return {ToStereoDevice{}}; }
// Every setting of the synthesiser, read and written back through its declaration, which clamps
// it into its range.
Device device_of(const DeviceV14::Subtractive& d) {
    SubtractiveDevice device{
        .attack = d.attack_ms,
        .decay = d.decay_ms,
        .sustain = d.sustain_percent,
        .release = d.release_ms,
        .gain = d.gain_db,
        .osc_kind = d.osc_kind,
        .pulse_width = d.pulse_width_percent,
        .filter_mode = d.filter_mode,
        .cutoff = d.cutoff_hz,
        .resonance = d.resonance,
        .filter_env_amount = d.filter_env_amount_semitones,
        .filter_attack = d.filter_attack_ms,
        .filter_decay = d.filter_decay_ms,
        .filter_sustain = d.filter_sustain_percent,
        .filter_release = d.filter_release_ms,
    };
    // Setting each parameter to the value just read from it sends every setting through the
    // parameter declaration's clamping.
    for (const DeviceParamId& key : device_param_ids(DeviceKind::Subtractive)) {
        if (const auto value = subtractive_param_value(device, key))
            set_subtractive_param(device, key, *value);
    }
    return {device};
}

Step step_of(StepV14 stored) {
    Step step;
    step.id = stored.id;
    step.name = tidy_read_name("step name", std::move(stored.name));
    // Any kind other than a send is taken as a device; `std::get` throws if the kind is neither.
    if (auto* send = std::get_if<StepKindV14::Send>(&stored.kind.value)) {
        step.kind = Step::Send{send->channel};
    } else {
        step.kind =
            Step::DeviceStep{read_device(std::get<StepKindV14::Device>(stored.kind.value).device)};
    }
    step.label = tidy_read_name("step label", std::move(stored.label));
    step.bypassed = stored.bypassed;
    return step;
}

}  // namespace

Device read_device(const DeviceV14& device) {
    // Picks the `device_of` overload by the stored alternative's type, so the stored index of a
    // kind never matters.
    return std::visit([](const auto& settings) { return device_of(settings); }, device.value);
}

Mixer tidy_mixer_names(ClipId clip, MixerV14 stored) {
    Mixer mixer;
    for (ChannelV14& channel : stored.channels) {
        MixerChannel built;
        built.name = tidy_read_name("channel name", std::move(channel.name));
        built.input_type = data_type_of(channel.input_type);
        built.steps.reserve(channel.steps.size());
        for (StepV14& step : channel.steps) built.steps.push_back(step_of(std::move(step)));
        insert_channel(mixer, channel.id, std::move(built));
    }
    // Runs only after every channel is inserted, so an output may name a channel that is stored
    // after it.
    for (const ChannelId output : stored.outputs) {
        if (mixer.channels.contains(output)) {
            add_output(mixer, output);
            continue;
        }
        // The check keeps both id texts from being formatted when warnings for the storage target
        // are off.
        if (support::log_enabled(support::LogLevel::Warn, storage_log_target)) {
            const std::string clip_text = support::uuid_text(clip.uuid);
            const std::string channel_text = support::uuid_text(output.uuid);
            support::log_event(
                support::LogLevel::Warn, storage_log_target,
                {{"message", "Dropped a mixer output that names no channel of its mixer"},
                 {"clip", clip_text},
                 {"channel", channel_text}});
        }
    }
    return mixer;
}

}  // namespace kalvo::document
