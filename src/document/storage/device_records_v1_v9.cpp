/*
 * Reads the stored device formats of versions 1, 5, 6, 8 and 9 into their DeviceVn values, and
 * prints those values for debugging. Each variant's content is described by a json::Record field
 * table, templated on a names struct so that one table serves every version that shares its shape.
 * Each version's choice pairs an id list with one record spec per tag. read_device_vN starts just
 * inside the device object's brace and reads the variant key, then that tag's content, and leaves
 * the closing brace to the caller. The id and field matchers expose the same tables to other code.
 */
#include "src/document/storage/device_records_v1_v9.hpp"

#include "src/document/storage/stored_record_debug.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

using json::F32;
using json::required;

// The stored names of one version's variant records: "DeviceV6::Gain" and so on.
#define KALVO_DEVICE_NAMES(Version)                                               \
    struct Version##Names {                                                       \
        static constexpr std::string_view gain = #Version "::Gain";               \
        static constexpr std::string_view compressor = #Version "::Compressor";   \
        static constexpr std::string_view filter = #Version "::Filter";           \
        static constexpr std::string_view delay = #Version "::Delay";             \
        static constexpr std::string_view chorus = #Version "::Chorus";           \
        static constexpr std::string_view flanger = #Version "::Flanger";         \
        static constexpr std::string_view pan = #Version "::Pan";                 \
        static constexpr std::string_view tremolo = #Version "::Tremolo";         \
        static constexpr std::string_view distortion = #Version "::Distortion";   \
        static constexpr std::string_view instrument = #Version "::Instrument";   \
        static constexpr std::string_view subtractive = #Version "::Subtractive"; \
    }

// Each expansion defines a struct such as DeviceV6Names whose members all carry that version's
// prefix, for example DeviceV6::Gain. DeviceV8 gets its own names even though it shares DeviceV6's
// id list.
KALVO_DEVICE_NAMES(DeviceV1);
KALVO_DEVICE_NAMES(DeviceV5);
KALVO_DEVICE_NAMES(DeviceV6);
KALVO_DEVICE_NAMES(DeviceV8);
KALVO_DEVICE_NAMES(DeviceV9);

#undef KALVO_DEVICE_NAMES

// ---- the variant records; a record of one shape in several versions is one template ----

template <typename Names>
struct GainFields : json::Record<GainFields<Names>, DeviceV14::Gain> {
    // Taking the name from Names lets one table be named DeviceV1::Gain, DeviceV9::Gain and so on
    // per version, while its content always fills a DeviceV14::Gain.
    static constexpr std::string_view name = Names::gain;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{required<F32>("db", &DeviceV14::Gain::db)};
};

// Formats 1 to 5: the compressor stores `ratio`.
template <typename Names>
struct CompressorV1Fields : json::Record<CompressorV1Fields<Names>, DeviceV1::Compressor> {
    using C = DeviceV1::Compressor;
    static constexpr std::string_view name = Names::compressor;
    static constexpr bool variant = true;
    // Entries are matched by key in the object form and taken in this order in the array form, so
    // ratio is the second array element; swapping entries would misread stored arrays.
    static constexpr auto fields = std::tuple{
        required<F32>("threshold_db", &C::threshold_db),
        required<F32>("ratio", &C::ratio),
        required<F32>("attack_ms", &C::attack_ms),
        required<F32>("release_ms", &C::release_ms),
        required<F32>("knee_db", &C::knee_db),
        required<F32>("makeup_db", &C::makeup_db),
    };
};

// Used from format 6 on: compression_percent takes the second slot in place of ratio, and the
// table fills DeviceV14::Compressor directly.
template <typename Names>
struct CompressorFields : json::Record<CompressorFields<Names>, DeviceV14::Compressor> {
    using C = DeviceV14::Compressor;
    static constexpr std::string_view name = Names::compressor;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        required<F32>("threshold_db", &C::threshold_db),
        required<F32>("compression_percent", &C::compression_percent),
        required<F32>("attack_ms", &C::attack_ms),
        required<F32>("release_ms", &C::release_ms),
        required<F32>("knee_db", &C::knee_db),
        required<F32>("makeup_db", &C::makeup_db),
    };
};

// Formats 1 to 4: no mode.
template <typename Names>
struct FilterV1Fields : json::Record<FilterV1Fields<Names>, DeviceV1::Filter> {
    static constexpr std::string_view name = Names::filter;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        required<F32>("cutoff_hz", &DeviceV1::Filter::cutoff_hz),
        required<F32>("resonance", &DeviceV1::Filter::resonance),
    };
};

template <typename Names>
struct FilterFields : json::Record<FilterFields<Names>, DeviceV14::Filter> {
    using F = DeviceV14::Filter;
    static constexpr std::string_view name = Names::filter;
    static constexpr bool variant = true;
    // mode is a pick read by FilterModeVariants, so it is stored as a name (a string or a one-key
    // object), not a number. Format 5 is the first choice to use this table.
    static constexpr auto fields = std::tuple{
        required<FilterModeVariants>("mode", &F::mode),
        required<F32>("cutoff_hz", &F::cutoff_hz),
        required<F32>("resonance", &F::resonance),
    };
};

// Formats 1 to 8: no mix.
template <typename Names>
struct DelayV1Fields : json::Record<DelayV1Fields<Names>, DeviceV1::Delay> {
    static constexpr std::string_view name = Names::delay;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        required<F32>("delay_ms", &DeviceV1::Delay::delay_ms),
        required<F32>("feedback_percent", &DeviceV1::Delay::feedback_percent),
    };
};

template <typename Names>
struct DelayFields : json::Record<DelayFields<Names>, DeviceV14::Delay> {
    using D = DeviceV14::Delay;
    static constexpr std::string_view name = Names::delay;
    static constexpr bool variant = true;
    // Only DeviceV9Variants uses this table, which adds mix_percent as the third field.
    static constexpr auto fields = std::tuple{
        required<F32>("delay_ms", &D::delay_ms),
        required<F32>("feedback_percent", &D::feedback_percent),
        required<F32>("mix_percent", &D::mix_percent),
    };
};

// Formats 1 to 8: the depth in percent, mix before feedback.
template <typename Names>
struct ChorusV1Fields : json::Record<ChorusV1Fields<Names>, DeviceV1::Chorus> {
    using C = DeviceV1::Chorus;
    static constexpr std::string_view name = Names::chorus;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        required<F32>("delay_ms", &C::delay_ms),
        required<F32>("depth_percent", &C::depth_percent),
        required<F32>("rate_hz", &C::rate_hz),
        required<F32>("mix_percent", &C::mix_percent),
        required<F32>("feedback_percent", &C::feedback_percent),
    };
};

// Formats 9 to 13: the depth in ms, no feedback.
template <typename Names>
struct ChorusFields : json::Record<ChorusFields<Names>, DeviceV14::Chorus> {
    using C = DeviceV14::Chorus;
    static constexpr std::string_view name = Names::chorus;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        required<F32>("delay_ms", &C::delay_ms),
        required<F32>("depth_ms", &C::depth_ms),
        required<F32>("rate_hz", &C::rate_hz),
        required<F32>("mix_percent", &C::mix_percent),
    };
};

// Formats 1 to 8: the depth in percent, feedback before mix.
template <typename Names>
struct FlangerV1Fields : json::Record<FlangerV1Fields<Names>, DeviceV1::Flanger> {
    using F = DeviceV1::Flanger;
    static constexpr std::string_view name = Names::flanger;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        required<F32>("delay_ms", &F::delay_ms),
        required<F32>("depth_percent", &F::depth_percent),
        required<F32>("rate_hz", &F::rate_hz),
        required<F32>("feedback_percent", &F::feedback_percent),
        required<F32>("mix_percent", &F::mix_percent),
    };
};

template <typename Names>
struct FlangerFields : json::Record<FlangerFields<Names>, DeviceV14::Flanger> {
    using F = DeviceV14::Flanger;
    static constexpr std::string_view name = Names::flanger;
    static constexpr bool variant = true;
    // The keys are the same as in FlangerV1Fields, in the same order, except for depth_ms. A
    // format-9 array therefore lines up with an older one, but its second element is a depth in
    // ms.
    static constexpr auto fields = std::tuple{
        required<F32>("delay_ms", &F::delay_ms),
        required<F32>("depth_ms", &F::depth_ms),
        required<F32>("rate_hz", &F::rate_hz),
        required<F32>("feedback_percent", &F::feedback_percent),
        required<F32>("mix_percent", &F::mix_percent),
    };
};

// Pan and tremolo keep one shape in every version read here, so each choice uses these tables and
// only the names change.
template <typename Names>
struct PanFields : json::Record<PanFields<Names>, DeviceV14::Pan> {
    static constexpr std::string_view name = Names::pan;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{required<F32>("pan", &DeviceV14::Pan::pan)};
};

template <typename Names>
struct TremoloFields : json::Record<TremoloFields<Names>, DeviceV14::Tremolo> {
    static constexpr std::string_view name = Names::tremolo;
    static constexpr bool variant = true;
    // Depth comes before rate, so the array form is [depth_percent, rate_hz].
    static constexpr auto fields = std::tuple{
        required<F32>("depth_percent", &DeviceV14::Tremolo::depth_percent),
        required<F32>("rate_hz", &DeviceV14::Tremolo::rate_hz),
    };
};

template <typename Names>
struct DistortionFields : json::Record<DistortionFields<Names>, DeviceV14::Distortion> {
    using D = DeviceV14::Distortion;
    static constexpr std::string_view name = Names::distortion;
    static constexpr bool variant = true;
    // type is a pick read by name through DistortionTypeVariants; distortion first appears in
    // format 9's id list, at tag 8.
    static constexpr auto fields = std::tuple{
        required<DistortionTypeVariants>("type", &D::type),
        required<F32>("drive_db", &D::drive_db),
        required<F32>("bias_percent", &D::bias_percent),
        required<F32>("output_db", &D::output_db),
        required<F32>("mix_percent", &D::mix_percent),
    };
};

// Only format 5 has an instrument variant, so this table is not templated and names itself
// DeviceV5::Instrument directly.
struct InstrumentFields : json::Record<InstrumentFields, DeviceV5::Instrument> {
    using I = DeviceV5::Instrument;
    static constexpr std::string_view name = DeviceV5Names::instrument;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        required<F32>("attack_ms", &I::attack_ms), required<F32>("decay_ms", &I::decay_ms),
        required<F32>("sustain", &I::sustain),     required<F32>("release_ms", &I::release_ms),
        required<F32>("gain", &I::gain),
    };
};

// Formats 6 and 7: the two picks as numbers.
struct SubtractiveV6Fields : json::Record<SubtractiveV6Fields, DeviceV6::Subtractive> {
    using S = DeviceV6::Subtractive;
    static constexpr std::string_view name = DeviceV6Names::subtractive;
    static constexpr bool variant = true;
    // osc_kind and filter_mode are read here as plain F32 numbers, like every other field, with no
    // name lookup; from format 8 on, SubtractiveFields reads them by name instead.
    static constexpr auto fields = std::tuple{
        required<F32>("attack_ms", &S::attack_ms),
        required<F32>("decay_ms", &S::decay_ms),
        required<F32>("sustain_percent", &S::sustain_percent),
        required<F32>("release_ms", &S::release_ms),
        required<F32>("gain_db", &S::gain_db),
        required<F32>("osc_kind", &S::osc_kind),
        required<F32>("pulse_width_percent", &S::pulse_width_percent),
        required<F32>("filter_mode", &S::filter_mode),
        required<F32>("cutoff_hz", &S::cutoff_hz),
        required<F32>("resonance", &S::resonance),
        required<F32>("filter_env_amount_semitones", &S::filter_env_amount_semitones),
        required<F32>("filter_attack_ms", &S::filter_attack_ms),
        required<F32>("filter_decay_ms", &S::filter_decay_ms),
        required<F32>("filter_sustain_percent", &S::filter_sustain_percent),
        required<F32>("filter_release_ms", &S::filter_release_ms),
    };
};

// Formats 8 to 13: the picks by name.
template <typename Names>
struct SubtractiveFields : json::Record<SubtractiveFields<Names>, DeviceV14::Subtractive> {
    using S = DeviceV14::Subtractive;
    static constexpr std::string_view name = Names::subtractive;
    static constexpr bool variant = true;
    // The fifteen entries are in the same order as in SubtractiveV6Fields, so only the two pick
    // slots, indices 5 and 7, read differently.
    static constexpr auto fields = std::tuple{
        required<F32>("attack_ms", &S::attack_ms),
        required<F32>("decay_ms", &S::decay_ms),
        required<F32>("sustain_percent", &S::sustain_percent),
        required<F32>("release_ms", &S::release_ms),
        required<F32>("gain_db", &S::gain_db),
        required<OscKindVariants>("osc_kind", &S::osc_kind),
        required<F32>("pulse_width_percent", &S::pulse_width_percent),
        required<FilterModeVariants>("filter_mode", &S::filter_mode),
        required<F32>("cutoff_hz", &S::cutoff_hz),
        required<F32>("resonance", &S::resonance),
        required<F32>("filter_env_amount_semitones", &S::filter_env_amount_semitones),
        required<F32>("filter_attack_ms", &S::filter_attack_ms),
        required<F32>("filter_decay_ms", &S::filter_decay_ms),
        required<F32>("filter_sustain_percent", &S::filter_sustain_percent),
        required<F32>("filter_release_ms", &S::filter_release_ms),
    };
};

// ---- the choices ----

using json::record_variant;

// Each entry's position in the list is the variant's tag and must match the position of its spec
// in that version's DeviceChoice. Here the unit id sits at index 8, and the static_assert in unit
// checks that the tag constant points at a unit entry.
inline constexpr std::array device_v1_variants{
    record_variant("gain"),  record_variant("compressor"), record_variant("filter"),
    record_variant("delay"), record_variant("chorus"),     record_variant("flanger"),
    record_variant("pan"),   record_variant("tremolo"),    json::unit("mono_to_stereo")};

// Format 5 keeps format 1's nine ids and appends instrument at index 9.
inline constexpr std::array device_v5_variants{
    record_variant("gain"),      record_variant("compressor"), record_variant("filter"),
    record_variant("delay"),     record_variant("chorus"),     record_variant("flanger"),
    record_variant("pan"),       record_variant("tremolo"),    json::unit("mono_to_stereo"),
    record_variant("instrument")};

// Format 6 renames the unit id to to_stereo and puts subtractive where instrument was.
// DeviceV8Variants reuses this list.
inline constexpr std::array device_v6_variants{
    record_variant("gain"),       record_variant("compressor"), record_variant("filter"),
    record_variant("delay"),      record_variant("chorus"),     record_variant("flanger"),
    record_variant("pan"),        record_variant("tremolo"),    json::unit("to_stereo"),
    record_variant("subtractive")};

// Format 9 inserts distortion at tag 8, which moves to_stereo to 9 and subtractive to 10, so it
// needs its own unit tag.
inline constexpr std::array device_v9_variants{
    record_variant("gain"),  record_variant("compressor"), record_variant("filter"),
    record_variant("delay"), record_variant("chorus"),     record_variant("flanger"),
    record_variant("pan"),   record_variant("tremolo"),    record_variant("distortion"),
    json::unit("to_stereo"), record_variant("subtractive")};

// The choice of one device version, whose spec adds its stored name and ids: one variant
// spec per tag, a placeholder at the tag of the unit variant.
template <typename Spec, typename Device, std::size_t UnitTag, typename... Specs>
struct DeviceChoice : json::Enum<Spec, Device>, json::VariantReaders<Device, Specs...> {
    // Builds the data-free variant: the size_t argument is ignored and the alternative at UnitTag
    // is default-constructed in place. This compiles only if Spec::variants marks that tag as a
    // unit, which the static_assert checks when the function is instantiated.
    static Device unit(std::size_t) {
        static_assert(Spec::variants[UnitTag].shape == json::VariantShape::Unit);
        return Device{decltype(Device::value)(std::in_place_index<UnitTag>)};
    }
    // Prints a device using the Specs' record names. The unit variant has no record, so each
    // version's debug_fmt passes in its printed name.
    static void debug(support::DebugFormatter& f, const Device& device,
                      std::string_view unit_name) {
        stored_debug::choice<Specs...>(f, device, unit_name);
    }
};

// Fills the Specs list at the unit tag so that every spec's position equals its tag. It names the
// alternative type at that tag but has no fields to read.
template <typename Device, std::size_t Tag>
using NoContentAt =
    json::NoContent<std::variant_alternative_t<Tag, decltype(std::declval<Device>().value)>>;

struct DeviceV1Variants
    : DeviceChoice<DeviceV1Variants, DeviceV1, device_v1_unit_tag, GainFields<DeviceV1Names>,
                   CompressorV1Fields<DeviceV1Names>, FilterV1Fields<DeviceV1Names>,
                   DelayV1Fields<DeviceV1Names>, ChorusV1Fields<DeviceV1Names>,
                   FlangerV1Fields<DeviceV1Names>, PanFields<DeviceV1Names>,
                   TremoloFields<DeviceV1Names>, NoContentAt<DeviceV1, device_v1_unit_tag>> {
    static constexpr std::string_view name = "DeviceV1";
    static constexpr auto variants = device_v1_variants;
};

// Format 5 differs from format 1 only in its filter, which now has a mode, and in the appended
// instrument. Because its unit id stays at the same index, it can reuse device_v1_unit_tag.
struct DeviceV5Variants
    : DeviceChoice<DeviceV5Variants, DeviceV5, device_v1_unit_tag, GainFields<DeviceV5Names>,
                   CompressorV1Fields<DeviceV5Names>, FilterFields<DeviceV5Names>,
                   DelayV1Fields<DeviceV5Names>, ChorusV1Fields<DeviceV5Names>,
                   FlangerV1Fields<DeviceV5Names>, PanFields<DeviceV5Names>,
                   TremoloFields<DeviceV5Names>, NoContentAt<DeviceV5, device_v1_unit_tag>,
                   InstrumentFields> {
    static constexpr std::string_view name = "DeviceV5";
    static constexpr auto variants = device_v5_variants;
};

// Format 6 takes the compression_percent compressor and the subtractive with numeric picks.
struct DeviceV6Variants
    : DeviceChoice<DeviceV6Variants, DeviceV6, device_v6_unit_tag, GainFields<DeviceV6Names>,
                   CompressorFields<DeviceV6Names>, FilterFields<DeviceV6Names>,
                   DelayV1Fields<DeviceV6Names>, ChorusV1Fields<DeviceV6Names>,
                   FlangerV1Fields<DeviceV6Names>, PanFields<DeviceV6Names>,
                   TremoloFields<DeviceV6Names>, NoContentAt<DeviceV6, device_v6_unit_tag>,
                   SubtractiveV6Fields> {
    static constexpr std::string_view name = "DeviceV6";
    static constexpr auto variants = device_v6_variants;
};

// Format 8 shares format 6's ids and unit tag; only its subtractive reads the picks by name.
struct DeviceV8Variants
    : DeviceChoice<DeviceV8Variants, DeviceV8, device_v6_unit_tag, GainFields<DeviceV8Names>,
                   CompressorFields<DeviceV8Names>, FilterFields<DeviceV8Names>,
                   DelayV1Fields<DeviceV8Names>, ChorusV1Fields<DeviceV8Names>,
                   FlangerV1Fields<DeviceV8Names>, PanFields<DeviceV8Names>,
                   TremoloFields<DeviceV8Names>, NoContentAt<DeviceV8, device_v6_unit_tag>,
                   SubtractiveFields<DeviceV8Names>> {
    static constexpr std::string_view name = "DeviceV8";
    static constexpr auto variants = device_v6_variants;
};

// Format 9 brings in the delay with mix, the chorus and flanger with depth in ms, and distortion.
// Its Specs follow device_v9_variants, with the placeholder at position 9.
struct DeviceV9Variants
    : DeviceChoice<DeviceV9Variants, DeviceV9, device_v9_unit_tag, GainFields<DeviceV9Names>,
                   CompressorFields<DeviceV9Names>, FilterFields<DeviceV9Names>,
                   DelayFields<DeviceV9Names>, ChorusFields<DeviceV9Names>,
                   FlangerFields<DeviceV9Names>, PanFields<DeviceV9Names>,
                   TremoloFields<DeviceV9Names>, DistortionFields<DeviceV9Names>,
                   NoContentAt<DeviceV9, device_v9_unit_tag>, SubtractiveFields<DeviceV9Names>> {
    static constexpr std::string_view name = "DeviceV9";
    static constexpr auto variants = device_v9_variants;
};

// Just inside the device object's brace: the variant key, its colon and the content.
template <typename Variants>
std::expected<typename Variants::Value, json::ReadError> read_inner(json::JsonReader& reader) {
    // Maps the key to a tag through the version's id list; an unknown key returns its error here,
    // before any content is read.
    auto index = Variants::read_variant_key(reader);
    if (!index) return std::unexpected(std::move(index.error()));
    // Reads the content for that tag only; the spec at that tag decides which object or array form
    // is accepted. The closing brace is left for the caller.
    return Variants::read_content(*index, json::StreamInput(reader));
}

}  // namespace

// MonoToStereo is the printed name of the unit variant in formats 1 and 5. From format 6 on it is
// ToStereo, matching the id change in the lists.
void debug_fmt(support::DebugFormatter& f, const DeviceV1& device) {
    DeviceV1Variants::debug(f, device, "MonoToStereo");
}
void debug_fmt(support::DebugFormatter& f, const DeviceV5& device) {
    DeviceV5Variants::debug(f, device, "MonoToStereo");
}
void debug_fmt(support::DebugFormatter& f, const DeviceV6& device) {
    DeviceV6Variants::debug(f, device, "ToStereo");
}
void debug_fmt(support::DebugFormatter& f, const DeviceV8& device) {
    DeviceV8Variants::debug(f, device, "ToStereo");
}
void debug_fmt(support::DebugFormatter& f, const DeviceV9& device) {
    DeviceV9Variants::debug(f, device, "ToStereo");
}

// Each reader expects the caller to have already consumed the opening brace of the device object,
// and to read the closing brace after it returns.
std::expected<DeviceV1, json::ReadError> read_device_v1(json::JsonReader& reader) {
    return read_inner<DeviceV1Variants>(reader);
}
std::expected<DeviceV5, json::ReadError> read_device_v5(json::JsonReader& reader) {
    return read_inner<DeviceV5Variants>(reader);
}
std::expected<DeviceV6, json::ReadError> read_device_v6(json::JsonReader& reader) {
    return read_inner<DeviceV6Variants>(reader);
}
std::expected<DeviceV8, json::ReadError> read_device_v8(json::JsonReader& reader) {
    return read_inner<DeviceV8Variants>(reader);
}
std::expected<DeviceV9, json::ReadError> read_device_v9(json::JsonReader& reader) {
    return read_inner<DeviceV9Variants>(reader);
}

// Builds a DeviceV1 from an id and content that have already been parsed into a JsonValue, instead
// of reading from the stream.
std::expected<DeviceV1, json::ReadError> device_v1_from_value(std::string_view id,
                                                              const json::JsonValue* content) {
    return DeviceV1Variants::from_parts(id, content);
}

// Returns the id's tag in that version's list, or a read error if the id is not in the list.
std::expected<std::size_t, json::ReadError> device_v1_variant_id(std::string_view id) {
    return DeviceV1Variants::variant_index(id);
}
std::expected<std::size_t, json::ReadError> device_v5_variant_id(std::string_view id) {
    return DeviceV5Variants::variant_index(id);
}
std::expected<std::size_t, json::ReadError> device_v6_variant_id(std::string_view id) {
    return DeviceV6Variants::variant_index(id);
}
std::expected<std::size_t, json::ReadError> device_v9_variant_id(std::string_view id) {
    return DeviceV9Variants::variant_index(id);
}

// Returns the key's position in the format-1 field table. DeviceV1Names is used here, but the
// field list is the same for every Names argument.
std::size_t compressor_v1_field_id(std::string_view key) {
    return CompressorV1Fields<DeviceV1Names>::field_id(key);
}
std::size_t chorus_v1_field_id(std::string_view key) {
    return ChorusV1Fields<DeviceV1Names>::field_id(key);
}
std::size_t flanger_v1_field_id(std::string_view key) {
    return FlangerV1Fields<DeviceV1Names>::field_id(key);
}

}  // namespace kalvo::document
