// The mixer devices of formats 1 to 13, one record per stored version:
//
//   DeviceV1  formats 1 to 4   gain … tremolo, mono_to_stereo; the compressor stores `ratio`,
//                              the filter has no mode
//   DeviceV5  format 5         the filter gains a `mode` pick; then `instrument`
//   DeviceV6  formats 6, 7     `compression_percent`; `to_stereo`; `subtractive` of fifteen
//                              numbers (its oscillator and filter picks stored as numbers)
//   DeviceV8  format 8         DeviceV6 with the subtractive picks stored by name
//   DeviceV9  formats 9 to 13  the delay gains a mix, chorus and flanger give their depth in
//                              ms (the chorus without feedback); then `distortion`
//
// Each record is a choice whose declared order gives its tags, so a tag never carries over
// from one version to another (`to_stereo` is tag 8 of DeviceV6 and DeviceV8, 9 of DeviceV9).
// A variant whose fields are the same in several versions is one type (`DeviceV9::Gain` is
// `DeviceV14::Gain`); its stored name is still the version's own ("DeviceV9::Gain"). Every
// number is an f32, read without a range check; a pick is one of the model's options, written
// as its bare id or as {"id": null}. A key of another version is an unknown key and skipped.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <variant>

#include "src/document/storage/device_records.hpp"

namespace kalvo::document {

// The alternatives carry no member initialisers so that the variants stay default-
// constructible; value-initialise them (`DeviceV1::Chorus{}`).
struct DeviceV1 {
    using Gain = DeviceV14::Gain;
    struct Compressor {
        float threshold_db;
        float ratio;
        float attack_ms;
        float release_ms;
        float knee_db;
        float makeup_db;
        bool operator==(const Compressor&) const = default;
    };
    struct Filter {
        float cutoff_hz;
        float resonance;
        bool operator==(const Filter&) const = default;
    };
    struct Delay {
        float delay_ms;
        float feedback_percent;
        bool operator==(const Delay&) const = default;
    };
    // Mix before feedback.
    struct Chorus {
        float delay_ms;
        float depth_percent;
        float rate_hz;
        float mix_percent;
        float feedback_percent;
        bool operator==(const Chorus&) const = default;
    };
    // Feedback before mix.
    struct Flanger {
        float delay_ms;
        float depth_percent;
        float rate_hz;
        float feedback_percent;
        float mix_percent;
        bool operator==(const Flanger&) const = default;
    };
    using Pan = DeviceV14::Pan;
    using Tremolo = DeviceV14::Tremolo;
    struct MonoToStereo {
        bool operator==(const MonoToStereo&) const = default;
    };

    std::variant<Gain, Compressor, Filter, Delay, Chorus, Flanger, Pan, Tremolo, MonoToStereo>
        value;
    bool operator==(const DeviceV1&) const = default;
};

struct DeviceV5 {
    using Gain = DeviceV14::Gain;
    using Compressor = DeviceV1::Compressor;
    using Filter = DeviceV14::Filter;
    using Delay = DeviceV1::Delay;
    using Chorus = DeviceV1::Chorus;
    using Flanger = DeviceV1::Flanger;
    using Pan = DeviceV14::Pan;
    using Tremolo = DeviceV14::Tremolo;
    using MonoToStereo = DeviceV1::MonoToStereo;
    // A five-parameter synthesiser; `sustain` and `gain` carry no unit in their keys.
    struct Instrument {
        float attack_ms;
        float decay_ms;
        float sustain;
        float release_ms;
        float gain;
        bool operator==(const Instrument&) const = default;
    };

    std::variant<Gain, Compressor, Filter, Delay, Chorus, Flanger, Pan, Tremolo, MonoToStereo,
                 Instrument>
        value;
    bool operator==(const DeviceV5&) const = default;
};

struct DeviceV6 {
    using Gain = DeviceV14::Gain;
    using Compressor = DeviceV14::Compressor;
    using Filter = DeviceV14::Filter;
    using Delay = DeviceV1::Delay;
    using Chorus = DeviceV1::Chorus;
    using Flanger = DeviceV1::Flanger;
    using Pan = DeviceV14::Pan;
    using Tremolo = DeviceV14::Tremolo;
    using ToStereo = DeviceV14::ToStereo;
    // The keys and order of `DeviceV14::Subtractive`, the two picks held as the numbers stored:
    // 2.5, -1 or 7 stand as they are (the upgrade to format 8 fits them to an option).
    struct Subtractive {
        float attack_ms;
        float decay_ms;
        float sustain_percent;
        float release_ms;
        float gain_db;
        float osc_kind;
        float pulse_width_percent;
        float filter_mode;
        float cutoff_hz;
        float resonance;
        float filter_env_amount_semitones;
        float filter_attack_ms;
        float filter_decay_ms;
        float filter_sustain_percent;
        float filter_release_ms;
        bool operator==(const Subtractive&) const = default;
    };

    std::variant<Gain, Compressor, Filter, Delay, Chorus, Flanger, Pan, Tremolo, ToStereo,
                 Subtractive>
        value;
    bool operator==(const DeviceV6&) const = default;
};

// The ids and tags of DeviceV6.
struct DeviceV8 {
    using Gain = DeviceV14::Gain;
    using Compressor = DeviceV14::Compressor;
    using Filter = DeviceV14::Filter;
    using Delay = DeviceV1::Delay;
    using Chorus = DeviceV1::Chorus;
    using Flanger = DeviceV1::Flanger;
    using Pan = DeviceV14::Pan;
    using Tremolo = DeviceV14::Tremolo;
    using ToStereo = DeviceV14::ToStereo;
    using Subtractive = DeviceV14::Subtractive;

    std::variant<Gain, Compressor, Filter, Delay, Chorus, Flanger, Pan, Tremolo, ToStereo,
                 Subtractive>
        value;
    bool operator==(const DeviceV8&) const = default;
};

// Every variant of DeviceV14 but the bitcrusher.
struct DeviceV9 {
    using Gain = DeviceV14::Gain;
    using Compressor = DeviceV14::Compressor;
    using Filter = DeviceV14::Filter;
    using Delay = DeviceV14::Delay;
    using Chorus = DeviceV14::Chorus;
    using Flanger = DeviceV14::Flanger;
    using Pan = DeviceV14::Pan;
    using Tremolo = DeviceV14::Tremolo;
    using Distortion = DeviceV14::Distortion;
    using ToStereo = DeviceV14::ToStereo;
    using Subtractive = DeviceV14::Subtractive;

    std::variant<Gain, Compressor, Filter, Delay, Chorus, Flanger, Pan, Tremolo, Distortion,
                 ToStereo, Subtractive>
        value;
    bool operator==(const DeviceV9&) const = default;
};

// Debug texts: the variant's name and its fields, Chorus { delay_ms: 15.0, … }, a pick by its
// stored id (Filter { mode: notch, … }), the unit variant by its name alone.
void debug_fmt(support::DebugFormatter& f, const DeviceV1& device);
void debug_fmt(support::DebugFormatter& f, const DeviceV5& device);
void debug_fmt(support::DebugFormatter& f, const DeviceV6& device);
void debug_fmt(support::DebugFormatter& f, const DeviceV8& device);
void debug_fmt(support::DebugFormatter& f, const DeviceV9& device);

// ---- Readers ----

// Each reads one device from a clip file's stream, just inside the device object's opening
// brace (its nesting unit taken): the variant key, its colon and the content, stopping before
// the closing brace, which the caller reads.
std::expected<DeviceV1, support::json::ReadError> read_device_v1(support::json::JsonReader& reader);
std::expected<DeviceV5, support::json::ReadError> read_device_v5(support::json::JsonReader& reader);
std::expected<DeviceV6, support::json::ReadError> read_device_v6(support::json::JsonReader& reader);
std::expected<DeviceV8, support::json::ReadError> read_device_v8(support::json::JsonReader& reader);
std::expected<DeviceV9, support::json::ReadError> read_device_v9(support::json::JsonReader& reader);

// Format 1, from the value tree: the device's id and its content, as a one-key object or a
// string delivers them (`content` null for an id written alone, which only `mono_to_stereo`
// may be). A data variant's content must be an object; its keys come in byte order.
std::expected<DeviceV1, support::json::ReadError> device_v1_from_value(
    std::string_view id, const support::json::JsonValue* content);

// The tag of a device id, or the unknown-variant error listing the version's ids in declared
// order: 0 to 8 of DeviceV1, 0 to 9 of DeviceV5, 0 to 9 of DeviceV6 and DeviceV8 (the same
// ids), 0 to 10 of DeviceV9.
std::expected<std::size_t, support::json::ReadError> device_v1_variant_id(std::string_view id);
std::expected<std::size_t, support::json::ReadError> device_v5_variant_id(std::string_view id);
std::expected<std::size_t, support::json::ReadError> device_v6_variant_id(std::string_view id);
std::expected<std::size_t, support::json::ReadError> device_v9_variant_id(std::string_view id);

// The tags of the unit variant: a device given as a bare string is that variant or refused.
inline constexpr std::size_t device_v1_unit_tag = 8;  // mono_to_stereo, also of DeviceV5
inline constexpr std::size_t device_v6_unit_tag = 8;  // to_stereo, also of DeviceV8
inline constexpr std::size_t device_v9_unit_tag = 9;  // to_stereo

// The position of a key among the fields of DeviceV1::Compressor (0 to 5), DeviceV1::Chorus
// and DeviceV1::Flanger (0 to 4), or the field count (6, 5, 5) for a key to skip.
std::size_t compressor_v1_field_id(std::string_view key);
std::size_t chorus_v1_field_id(std::string_view key);
std::size_t flanger_v1_field_id(std::string_view key);

}  // namespace kalvo::document
