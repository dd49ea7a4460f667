// The mixer devices of format-14 clip files, and the picks that devices of every format store
// by name.
//
// A device is a choice of twelve variants whose stored order gives their tags; it differs from
// the model's `DeviceKind` order (`to_stereo` is tag 10 here). Every number field is an f32,
// read without a range check; a pick is one of the model's one-byte options (`FilterMode`,
// `DistortionType`, `OscKind`), written as its bare id or as {"id": null}.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string_view>
#include <tuple>
#include <variant>

#include "src/document/clip/mixer/device/device.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

// The alternatives carry no member initialisers so that the variant stays default-constructible;
// value-initialise them (`DeviceV14::Gain{}`).
struct DeviceV14 {
    // Like every alternative, Gain compares field by field with exact float equality, so 0.0
    // equals -0.0 and a NaN never equals itself.
    struct Gain {
        float db;
        bool operator==(const Gain&) const = default;
    };
    // Stored keys are bound through member pointers in DeviceV14CompressorFields, so this member
    // order does not set the stored order or the field positions; the `fields` tuple does.
    struct Compressor {
        float threshold_db;
        float compression_percent;
        float attack_ms;
        float release_ms;
        float knee_db;
        float makeup_db;
        bool operator==(const Compressor&) const = default;
    };
    // `mode` is a one-byte pick read by FilterModeVariants, the same table that
    // Subtractive::filter_mode uses.
    struct Filter {
        FilterMode mode;
        float cutoff_hz;
        float resonance;
        bool operator==(const Filter&) const = default;
    };
    struct Delay {
        float delay_ms;
        float feedback_percent;
        float mix_percent;
        bool operator==(const Delay&) const = default;
    };
    struct Chorus {
        float delay_ms;
        float depth_ms;
        float rate_hz;
        float mix_percent;
        bool operator==(const Chorus&) const = default;
    };
    // Flanger shares Chorus's first three keys, but its `mix_percent` is at position 4 rather than
    // 3 because `feedback_percent` comes before it.
    struct Flanger {
        float delay_ms;
        float depth_ms;
        float rate_hz;
        float feedback_percent;
        float mix_percent;
        bool operator==(const Flanger&) const = default;
    };
    struct Pan {
        float pan;
        bool operator==(const Pan&) const = default;
    };
    struct Tremolo {
        float depth_percent;
        float rate_hz;
        bool operator==(const Tremolo&) const = default;
    };
    struct Distortion {
        DistortionType type;
        float drive_db;
        float bias_percent;
        float output_db;
        float mix_percent;
        bool operator==(const Distortion&) const = default;
    };
    struct Bitcrusher {
        float bits;
        float rate_hz;
        float mix_percent;
        bool operator==(const Bitcrusher&) const = default;
    };
    // ToStereo has no fields, so any two ToStereo devices compare equal, and it is stored as a
    // unit id with no content.
    struct ToStereo {
        bool operator==(const ToStereo&) const = default;
    };
    // Subtractive has the most fields of the twelve variants (fifteen) and is the only one holding
    // two picks, an oscillator kind and a filter mode.
    struct Subtractive {
        float attack_ms;
        float decay_ms;
        float sustain_percent;
        float release_ms;
        float gain_db;
        // Only the five ids in OscKindVariants are accepted here; any other id fails the read.
        OscKind osc_kind;
        float pulse_width_percent;
        FilterMode filter_mode;
        float cutoff_hz;
        float resonance;
        float filter_env_amount_semitones;
        float filter_attack_ms;
        float filter_decay_ms;
        float filter_sustain_percent;
        float filter_release_ms;
        bool operator==(const Subtractive&) const = default;
    };

    // The alternative index here equals the stored tag, because `variants`, the `content` switch
    // and the debug_fmt list all follow this order. Adding or moving an alternative means changing
    // all four places together.
    std::variant<Gain, Compressor, Filter, Delay, Chorus, Flanger, Pan, Tremolo, Distortion,
                 Bitcrusher, ToStereo, Subtractive>
        value;
    // Equality first compares the alternative held and then its fields, so a Delay and a Chorus
    // with the same delay_ms are never equal.
    bool operator==(const DeviceV14&) const = default;
};

// The variant's name and its fields, Filter { mode: notch, cutoff_hz: 500.0, resonance: 1.0 }
// (a pick by its stored id), or ToStereo.
void debug_fmt(support::DebugFormatter& f, const DeviceV14& device);

// ---- Readers ----

// The picks: choices of unit variants whose declared order is the option number.
struct FilterModeVariants : support::json::Enum<FilterModeVariants, FilterMode> {
    static constexpr std::string_view name = "FilterMode";
    // An id's position in this array is the number that `unit` casts to FilterMode, so "low_pass"
    // is 0 and "notch" is 3. Reordering the entries would change the meaning of every stored id.
    static constexpr std::array variants{
        support::json::unit("low_pass"), support::json::unit("high_pass"),
        support::json::unit("band_pass"), support::json::unit("notch")};
    // The cast has no range check and relies on the index coming from a lookup in `variants`,
    // which holds four entries.
    static FilterMode unit(std::size_t index) { return static_cast<FilterMode>(index); }
};

struct DistortionTypeVariants : support::json::Enum<DistortionTypeVariants, DistortionType> {
    static constexpr std::string_view name = "DistortionType";
    // Positions give the option numbers: "soft" is 0 and "triangle_fold" is 5.
    static constexpr std::array variants{
        support::json::unit("soft"),      support::json::unit("gentle"),
        support::json::unit("hard"),      support::json::unit("asymmetric"),
        support::json::unit("sine_fold"), support::json::unit("triangle_fold")};
    // The cast has no range check and relies on the index coming from the six-entry `variants`
    // list.
    static DistortionType unit(std::size_t index) { return static_cast<DistortionType>(index); }
};

struct OscKindVariants : support::json::Enum<OscKindVariants, OscKind> {
    static constexpr std::string_view name = "OscKind";
    // Positions give the option numbers: "sine" is 0, "square" is 2 and "noise" is 4.
    static constexpr std::array variants{
        support::json::unit("sine"), support::json::unit("saw"), support::json::unit("square"),
        support::json::unit("triangle"), support::json::unit("noise")};
    // The cast has no range check and relies on the index coming from the five-entry `variants`
    // list.
    static OscKind unit(std::size_t index) { return static_cast<OscKind>(index); }
};

struct DeviceV14GainFields : support::json::Record<DeviceV14GainFields, DeviceV14::Gain> {
    static constexpr std::string_view name = "DeviceV14::Gain";
    static constexpr bool variant = true;
    // The only field is required, so gain content without "db" fails to read.
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::F32>("db", &DeviceV14::Gain::db),
    };
};

struct DeviceV14CompressorFields
    : support::json::Record<DeviceV14CompressorFields, DeviceV14::Compressor> {
    using C = DeviceV14::Compressor;
    static constexpr std::string_view name = "DeviceV14::Compressor";
    static constexpr bool variant = true;
    // The tuple order gives the positions that positional arrays and compressor_v14_field_id use:
    // threshold_db is 0 and makeup_db is 5, so "knee_db" gives 4 and an unknown key gives 6.
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::F32>("threshold_db", &C::threshold_db),
        support::json::required<support::json::F32>("compression_percent", &C::compression_percent),
        support::json::required<support::json::F32>("attack_ms", &C::attack_ms),
        support::json::required<support::json::F32>("release_ms", &C::release_ms),
        support::json::required<support::json::F32>("knee_db", &C::knee_db),
        support::json::required<support::json::F32>("makeup_db", &C::makeup_db),
    };
};

struct DeviceV14FilterFields : support::json::Record<DeviceV14FilterFields, DeviceV14::Filter> {
    using F = DeviceV14::Filter;
    static constexpr std::string_view name = "DeviceV14::Filter";
    static constexpr bool variant = true;
    // `mode` is read by FilterModeVariants in either pick form, so "mode": "notch" and "mode":
    // {"notch": null} give the same FilterMode 3.
    static constexpr auto fields = std::tuple{
        support::json::required<FilterModeVariants>("mode", &F::mode),
        support::json::required<support::json::F32>("cutoff_hz", &F::cutoff_hz),
        support::json::required<support::json::F32>("resonance", &F::resonance),
    };
};

struct DeviceV14DelayFields : support::json::Record<DeviceV14DelayFields, DeviceV14::Delay> {
    using D = DeviceV14::Delay;
    static constexpr std::string_view name = "DeviceV14::Delay";
    static constexpr bool variant = true;
    // As a positional array this content is [delay_ms, feedback_percent, mix_percent], in this
    // order.
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::F32>("delay_ms", &D::delay_ms),
        support::json::required<support::json::F32>("feedback_percent", &D::feedback_percent),
        support::json::required<support::json::F32>("mix_percent", &D::mix_percent),
    };
};

struct DeviceV14ChorusFields : support::json::Record<DeviceV14ChorusFields, DeviceV14::Chorus> {
    using C = DeviceV14::Chorus;
    static constexpr std::string_view name = "DeviceV14::Chorus";
    static constexpr bool variant = true;
    // Positions are delay_ms 0, depth_ms 1, rate_hz 2 and mix_percent 3. A positional array of
    // four numbers fits this record, while the same values would not line up with Flanger's five.
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::F32>("delay_ms", &C::delay_ms),
        support::json::required<support::json::F32>("depth_ms", &C::depth_ms),
        support::json::required<support::json::F32>("rate_hz", &C::rate_hz),
        support::json::required<support::json::F32>("mix_percent", &C::mix_percent),
    };
};

struct DeviceV14FlangerFields : support::json::Record<DeviceV14FlangerFields, DeviceV14::Flanger> {
    using F = DeviceV14::Flanger;
    static constexpr std::string_view name = "DeviceV14::Flanger";
    static constexpr bool variant = true;
    // Positions run from delay_ms at 0 to mix_percent at 4, so flanger_v14_field_id("mix_percent")
    // gives 4 and an unknown key gives 5.
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::F32>("delay_ms", &F::delay_ms),
        support::json::required<support::json::F32>("depth_ms", &F::depth_ms),
        support::json::required<support::json::F32>("rate_hz", &F::rate_hz),
        support::json::required<support::json::F32>("feedback_percent", &F::feedback_percent),
        support::json::required<support::json::F32>("mix_percent", &F::mix_percent),
    };
};

struct DeviceV14PanFields : support::json::Record<DeviceV14PanFields, DeviceV14::Pan> {
    static constexpr std::string_view name = "DeviceV14::Pan";
    static constexpr bool variant = true;
    // The single required key is "pan", so a positional form holds one number.
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::F32>("pan", &DeviceV14::Pan::pan),
    };
};

struct DeviceV14TremoloFields : support::json::Record<DeviceV14TremoloFields, DeviceV14::Tremolo> {
    using T = DeviceV14::Tremolo;
    static constexpr std::string_view name = "DeviceV14::Tremolo";
    static constexpr bool variant = true;
    // Positions are depth_percent 0 and rate_hz 1.
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::F32>("depth_percent", &T::depth_percent),
        support::json::required<support::json::F32>("rate_hz", &T::rate_hz),
    };
};

struct DeviceV14DistortionFields
    : support::json::Record<DeviceV14DistortionFields, DeviceV14::Distortion> {
    using D = DeviceV14::Distortion;
    static constexpr std::string_view name = "DeviceV14::Distortion";
    static constexpr bool variant = true;
    // `type` is position 0 and is read by DistortionTypeVariants. distortion_v14_field_id("type")
    // gives 0, "mix_percent" gives 4, and an unknown key gives 5.
    static constexpr auto fields = std::tuple{
        support::json::required<DistortionTypeVariants>("type", &D::type),
        support::json::required<support::json::F32>("drive_db", &D::drive_db),
        support::json::required<support::json::F32>("bias_percent", &D::bias_percent),
        support::json::required<support::json::F32>("output_db", &D::output_db),
        support::json::required<support::json::F32>("mix_percent", &D::mix_percent),
    };
};

struct DeviceV14BitcrusherFields
    : support::json::Record<DeviceV14BitcrusherFields, DeviceV14::Bitcrusher> {
    using B = DeviceV14::Bitcrusher;
    static constexpr std::string_view name = "DeviceV14::Bitcrusher";
    static constexpr bool variant = true;
    // `bits` is read as an f32 like the other fields, with no rounding to a whole number.
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::F32>("bits", &B::bits),
        support::json::required<support::json::F32>("rate_hz", &B::rate_hz),
        support::json::required<support::json::F32>("mix_percent", &B::mix_percent),
    };
};

struct DeviceV14SubtractiveFields
    : support::json::Record<DeviceV14SubtractiveFields, DeviceV14::Subtractive> {
    using S = DeviceV14::Subtractive;
    static constexpr std::string_view name = "DeviceV14::Subtractive";
    static constexpr bool variant = true;
    // There are fifteen entries: osc_kind is position 5 and filter_mode is position 7, both picks.
    // So subtractive_v14_field_id("filter_mode") gives 7 and an unknown key gives 15.
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::F32>("attack_ms", &S::attack_ms),
        support::json::required<support::json::F32>("decay_ms", &S::decay_ms),
        support::json::required<support::json::F32>("sustain_percent", &S::sustain_percent),
        support::json::required<support::json::F32>("release_ms", &S::release_ms),
        support::json::required<support::json::F32>("gain_db", &S::gain_db),
        support::json::required<OscKindVariants>("osc_kind", &S::osc_kind),
        support::json::required<support::json::F32>("pulse_width_percent", &S::pulse_width_percent),
        support::json::required<FilterModeVariants>("filter_mode", &S::filter_mode),
        support::json::required<support::json::F32>("cutoff_hz", &S::cutoff_hz),
        support::json::required<support::json::F32>("resonance", &S::resonance),
        support::json::required<support::json::F32>("filter_env_amount_semitones",
                                                    &S::filter_env_amount_semitones),
        support::json::required<support::json::F32>("filter_attack_ms", &S::filter_attack_ms),
        support::json::required<support::json::F32>("filter_decay_ms", &S::filter_decay_ms),
        support::json::required<support::json::F32>("filter_sustain_percent",
                                                    &S::filter_sustain_percent),
        support::json::required<support::json::F32>("filter_release_ms", &S::filter_release_ms),
    };
};

// A device: "to_stereo" alone or {"to_stereo": null}, or {"<id>": content} with the content an
// object or a positional array of the variant's fields.
struct DeviceV14Variants : support::json::Enum<DeviceV14Variants, DeviceV14> {
    static constexpr std::string_view name = "DeviceV14";
    // An id's position is the device tag that device_v14_variant_id returns and that `content`
    // switches on: "gain" is 0, "to_stereo" is 10 and "subtractive" is 11. Only "to_stereo" is
    // declared as a unit here.
    static constexpr std::array variants{
        support::json::record_variant("gain"),
        support::json::record_variant("compressor"),
        support::json::record_variant("filter"),
        support::json::record_variant("delay"),
        support::json::record_variant("chorus"),
        support::json::record_variant("flanger"),
        support::json::record_variant("pan"),
        support::json::record_variant("tremolo"),
        support::json::record_variant("distortion"),
        support::json::record_variant("bitcrusher"),
        support::json::unit("to_stereo"),
        support::json::record_variant("subtractive"),
    };
    // The index is ignored because "to_stereo" is the only unit entry in `variants`, so every unit
    // result is a ToStereo device.
    static DeviceV14 unit(std::size_t) { return DeviceV14{DeviceV14::ToStereo{}}; }
    // Reads the field record that matches a tag already taken from the variant key, from an input
    // placed at the content.
    template <support::json::ValueInput In>
    static std::expected<DeviceV14, support::json::ReadError> content(std::size_t index, In in);
};

// Just inside a device object's opening brace (its nesting unit taken): reads the variant key,
// its colon and the content, and stops before the closing brace.
std::expected<DeviceV14, support::json::ReadError> read_device_v14(
    support::json::JsonReader& reader);

// The tag 0 to 11 of a device id, or the unknown-variant error listing the twelve ids.
std::expected<std::size_t, support::json::ReadError> device_v14_variant_id(std::string_view id);

// The position of a key in its variant's declared fields, or the field count (6, 5, 5, 15) for
// a key to skip.
std::size_t compressor_v14_field_id(std::string_view key);
std::size_t flanger_v14_field_id(std::string_view key);
std::size_t distortion_v14_field_id(std::string_view key);
std::size_t subtractive_v14_field_id(std::string_view key);

// One pick in either form, positioned before it.
std::expected<FilterMode, support::json::ReadError> read_filter_mode(
    support::json::JsonReader& reader);
std::expected<DistortionType, support::json::ReadError> read_distortion_type(
    support::json::JsonReader& reader);
std::expected<OscKind, support::json::ReadError> read_osc_kind(support::json::JsonReader& reader);

// The option an id names, or the unknown-variant error listing the choice's ids.
std::expected<FilterMode, support::json::ReadError> filter_mode_id(std::string_view id);
std::expected<DistortionType, support::json::ReadError> distortion_type_id(std::string_view id);
std::expected<OscKind, support::json::ReadError> osc_kind_id(std::string_view id);

// ---- implementation ----

template <support::json::ValueInput In>
std::expected<DeviceV14, support::json::ReadError> DeviceV14Variants::content(std::size_t index,
                                                                              In in) {
    using support::json::Wrap;
    // Cases 0 to 9 follow the order of `variants`; each reads its alternative's record and wraps
    // the result as a DeviceV14.
    switch (index) {
        case 0: return Wrap<DeviceV14, DeviceV14GainFields>::read(in);
        case 1: return Wrap<DeviceV14, DeviceV14CompressorFields>::read(in);
        case 2: return Wrap<DeviceV14, DeviceV14FilterFields>::read(in);
        case 3: return Wrap<DeviceV14, DeviceV14DelayFields>::read(in);
        case 4: return Wrap<DeviceV14, DeviceV14ChorusFields>::read(in);
        case 5: return Wrap<DeviceV14, DeviceV14FlangerFields>::read(in);
        case 6: return Wrap<DeviceV14, DeviceV14PanFields>::read(in);
        case 7: return Wrap<DeviceV14, DeviceV14TremoloFields>::read(in);
        case 8: return Wrap<DeviceV14, DeviceV14DistortionFields>::read(in);
        case 9: return Wrap<DeviceV14, DeviceV14BitcrusherFields>::read(in);
        // Every index not listed above, including tag 11 ("subtractive"), reads the Subtractive
        // record.
        default: return Wrap<DeviceV14, DeviceV14SubtractiveFields>::read(in);
    }
}

}  // namespace kalvo::document
