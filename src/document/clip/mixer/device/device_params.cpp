/*
 * Declares the parameters of each device kind as compile-time tables of rows, and answers three
 * questions about a parameter key: its declaration, its stored value and its engine value. Builder
 * helpers compose rows, and spec_in turns the matching row into a ParamSpec through spec_of.
 * NumberField tables map keys to float members, so values can be read through member pointers and,
 * for the subtractive device, written. engine_value clamps a stored value to the declared
 * quantity, then applies scale and offset, taking log2 first for logarithmic rows. Keys are
 * matched by exact string comparison, and a key with no match gives an empty optional.
 */
#include "src/document/clip/mixer/device/device_params.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace kalvo::document {
namespace {

// One declaration of a device table. A choice has its labels; its default is an index.
struct ParamRow {
    std::string_view key;
    std::string_view label;
    ParamUnit unit = ParamUnit::Decibel;
    std::string_view unit_text;
    float min = 0.0f;
    float max = 0.0f;
    // For a choice row this is cast to an integer index; choice() leaves it at 0, the first label.
    float default_value = 0.0f;
    bool logarithmic = false;
    // Multiplier from document value to engine value; percent rows use 0.01, so a mix of 35
    // becomes 0.35.
    float scale = 1.0f;
    // Added after scaling, so the engine value is value × scale + offset, or log2(value) × scale +
    // offset for logarithmic rows.
    float offset = 0.0f;
    float starting_depth = 0.0f;
    std::optional<DepthBound> depth_bound;
    // A non-empty span makes spec_of declare a Choice with an integer default instead of a Range;
    // it views one of the static label arrays below.
    std::span<const std::string_view> choices;
    bool primary = false;
    // Set by percent, by logarithmic for Hertz and Millisecond rows, and directly on the gain row;
    // left empty on every other row.
    std::optional<std::array<float, 2>> pair;
};

constexpr float percent_scale = 0.01f;
// 12 × log2(f) − 36.376312 is the note number of the frequency f, 69 at 440 Hz.
constexpr float cutoff_scale = 12.0f;
constexpr float cutoff_offset = std::bit_cast<float>(0xC2118158u);  // −36.376312
constexpr float half_root_two = std::bit_cast<float>(0x3F3504F3u);  // 0.70710677
constexpr float tremolo_depth = std::bit_cast<float>(0x42700001u);  // 60.000004, not 60
constexpr std::array<float, 2> percent_pair = {1.0f, 2.0f};
constexpr std::array<float, 2> log_time_pair = {1.0f, 80.0f};  // logarithmic rates and times
constexpr std::array<float, 2> gain_pair = {0.1f, 20.0f};

// Base builder that keeps scale 1 and offset 0, so the engine value equals the clamped document
// value; a knee of 6 dB stays 6.
constexpr ParamRow linear(std::string_view key, std::string_view label, ParamUnit unit, float min,
                          float max, float default_value, float starting_depth) {
    ParamRow row;
    row.key = key;
    row.label = label;
    row.unit = unit;
    row.min = min;
    row.max = max;
    row.default_value = default_value;
    row.starting_depth = starting_depth;
    return row;
}

// Replaces whatever unit the row had with Text and supplies the text shown instead, as for
// resonance ("Q") and bits.
constexpr ParamRow with_text(ParamRow row, std::string_view unit_text) {
    row.unit = ParamUnit::Text;
    row.unit_text = unit_text;
    return row;
}

// Document values run −100..100 or 0..100, and the 0.01 scale hands the engine a fraction: 35
// becomes 0.35.
constexpr ParamRow percent(std::string_view key, std::string_view label, float min, float max,
                           float default_value, float starting_depth) {
    ParamRow row = linear(key, label, ParamUnit::Percent, min, max, default_value, starting_depth);
    row.scale = percent_scale;
    row.pair = percent_pair;
    return row;
}

// A logarithmic parameter whose modulation starts one octave deep.
constexpr ParamRow logarithmic(std::string_view key, std::string_view label, ParamUnit unit,
                               float min, float max, float default_value) {
    ParamRow row = linear(key, label, unit, min, max, default_value, 1.0f);
    row.logarithmic = true;
    // Resonance passes Text here, so it gets no pair even though it is logarithmic.
    if (unit == ParamUnit::Hertz || unit == ParamUnit::Millisecond) row.pair = log_time_pair;
    return row;
}

// Logarithmic without the pair that `logarithmic` gives Hertz rows: built from `linear`, since a
// row whose pair is set and then reset cannot be copied in a constant expression.
constexpr ParamRow cutoff(float default_value) {
    ParamRow row =
        linear("cutoff", "Cutoff", ParamUnit::Hertz, 20.0f, 20000.0f, default_value, 1.0f);
    row.logarithmic = true;
    // Because the scale is 12, a depth of 1 passed to scale_param_depth becomes 12. The default of
    // 500 Hz reaches the engine as about 71.2: log2 500 ≈ 8.966, times 12 ≈ 107.59, plus the
    // offset.
    row.scale = cutoff_scale;
    row.offset = cutoff_offset;
    row.depth_bound = DepthBound{-8.0f, 8.0f};
    return row;
}

// Logarithmic with scale 1, so the default Q of about 0.707 reaches the engine as its log2, −0.5.
constexpr ParamRow resonance() {
    return with_text(
        logarithmic("resonance", "Resonance", ParamUnit::Text, 0.1f, 10.0f, half_root_two), "Q");
}

// Only key, label and choices are set; spec_of reads the choices span and the default, which stays
// 0.
constexpr ParamRow choice(std::string_view key, std::string_view label,
                          std::span<const std::string_view> choices) {
    ParamRow row;
    row.key = key;
    row.label = label;
    row.choices = choices;
    return row;
}

// The flag is copied into ParamSpec::primary; each table in this file marks exactly one row.
constexpr ParamRow primary(ParamRow row) {
    row.primary = true;
    return row;
}

constexpr std::string_view filter_modes[] = {"Low-pass", "High-pass", "Band-pass", "Notch"};
constexpr std::string_view distortion_types[] = {"Soft",       "Gentle",    "Hard",
                                                 "Asymmetric", "Sine Fold", "Triangle Fold"};
constexpr std::string_view osc_kinds[] = {"Sine", "Saw", "Square", "Triangle", "Noise"};

using U = ParamUnit;

// The lambda sets the pair on the finished row inside the constant initializer.
constexpr ParamRow gain_rows[] = {
    [] {
        ParamRow row = primary(linear("gain", "Gain", U::Decibel, -60.0f, 12.0f, 0.0f, 6.0f));
        row.pair = gain_pair;
        return row;
    }(),
};

constexpr ParamRow compressor_rows[] = {
    primary(linear("threshold", "Threshold", U::Decibel, -60.0f, 0.0f, -18.0f, 6.0f)),
    [] {
        // The ratio is stored as 0–100 and scaled by 0.01 like a percent, but it keeps its own
        // unit and has no pair, so the default 75 reaches the engine as 0.75.
        ParamRow row = linear("compression", "Ratio", U::Compression, 0.0f, 100.0f, 75.0f, 25.0f);
        row.scale = percent_scale;
        return row;
    }(),
    linear("knee", "Knee", U::Decibel, 0.0f, 24.0f, 6.0f, 6.0f),
    logarithmic("attack", "Attack", U::Millisecond, 0.1f, 200.0f, 10.0f),
    logarithmic("release", "Release", U::Millisecond, 5.0f, 2000.0f, 120.0f),
    linear("makeup", "Makeup", U::Decibel, -24.0f, 24.0f, 0.0f, 6.0f),
};

// The mode index is read from FilterDevice::mode by device_param_value, not through filter_fields.
constexpr ParamRow filter_rows[] = {
    choice("mode", "Mode", filter_modes),
    primary(cutoff(500.0f)),
    resonance(),
};

constexpr ParamRow distortion_rows[] = {
    choice("type", "Type", distortion_types),
    primary(linear("drive", "Drive", U::Decibel, 0.0f, 36.0f, 12.0f, 6.0f)),
    percent("bias", "Bias", -100.0f, 100.0f, 0.0f, 25.0f),
    linear("output", "Output", U::Decibel, -24.0f, 6.0f, 0.0f, 6.0f),
    percent("mix", "Mix", 0.0f, 100.0f, 100.0f, 25.0f),
};

// Bits is linear with a Text unit, so the default of 8 reaches the engine unchanged.
constexpr ParamRow bitcrusher_rows[] = {
    primary(with_text(linear("bits", "Bits", U::Text, 1.0f, 24.0f, 8.0f, 4.0f), "bits")),
    logarithmic("rate", "Rate", U::Hertz, 200.0f, 48000.0f, 11025.0f),
    percent("mix", "Mix", 0.0f, 100.0f, 100.0f, 25.0f),
};

constexpr ParamRow chorus_rows[] = {
    primary(linear("delay", "Delay", U::Millisecond, 5.0f, 35.0f, 15.0f, 5.0f)),
    linear("depth", "Depth", U::Millisecond, 0.0f, 12.0f, 4.0f, 3.0f),
    logarithmic("rate", "Rate", U::Hertz, 0.1f, 20.0f, 0.5f),
    percent("mix", "Mix", 0.0f, 100.0f, 35.0f, 25.0f),
};

constexpr ParamRow flanger_rows[] = {
    primary(linear("delay", "Delay", U::Millisecond, 0.0f, 20.0f, 1.0f, 2.0f)),
    linear("depth", "Depth", U::Millisecond, 0.0f, 10.0f, 4.0f, 2.5f),
    logarithmic("rate", "Rate", U::Hertz, 0.1f, 5.0f, 0.5f),
    percent("feedback", "Feedback", -95.0f, 95.0f, 0.0f, 25.0f),
    percent("mix", "Mix", 0.0f, 100.0f, 50.0f, 25.0f),
};

// Unlike the chorus and flanger delays, this delay is logarithmic, so 350 ms becomes log2(350) ≈
// 8.45 in the engine.
constexpr ParamRow delay_rows[] = {
    primary(logarithmic("delay", "Delay", U::Millisecond, 1.0f, 2000.0f, 350.0f)),
    percent("feedback", "Feedback", 0.0f, 95.0f, 35.0f, 25.0f),
    percent("mix", "Mix", 0.0f, 100.0f, 35.0f, 25.0f),
};

// The percent scale turns the default depth of about 60 into about 0.6 at the engine.
constexpr ParamRow tremolo_rows[] = {
    primary(percent("depth", "Depth", 0.0f, 100.0f, tremolo_depth, 25.0f)),
    logarithmic("rate", "Rate", U::Hertz, 0.1f, 20.0f, 4.0f),
};

// The document value is a percent from −100 to 100, while PanDevice stores a fraction.
// device_param_value multiplies by 100, and resolve_device_param_value does not use this row.
constexpr ParamRow pan_rows[] = {
    primary(percent("pan", "Pan", -100.0f, 100.0f, 0.0f, 50.0f)),
};

// Without "release", which `release_param_spec` declares.
constexpr ParamRow subtractive_rows[] = {
    logarithmic("attack", "Attack", U::Millisecond, 1.0f, 2000.0f, 5.0f),
    logarithmic("decay", "Decay", U::Millisecond, 1.0f, 2000.0f, 200.0f),
    percent("sustain", "Sustain", 0.0f, 100.0f, 70.0f, 25.0f),
    primary(linear("gain", "Gain", U::Decibel, -60.0f, 6.0f, -9.0f, 6.0f)),
    choice("osc_kind", "Waveform", osc_kinds),
    percent("pulse_width", "Pulse Width", 1.0f, 99.0f, 50.0f, 25.0f),
    choice("filter_mode", "Filter Mode", filter_modes),
    cutoff(2500.0f),
    resonance(),
    linear("filter_env_amount", "Filter Env Amount", U::Semitone, -60.0f, 60.0f, 0.0f, 12.0f),
    logarithmic("filter_attack", "Filter Attack", U::Millisecond, 1.0f, 2000.0f, 5.0f),
    logarithmic("filter_decay", "Filter Decay", U::Millisecond, 1.0f, 2000.0f, 200.0f),
    percent("filter_sustain", "Filter Sustain", 0.0f, 100.0f, 70.0f, 25.0f),
    logarithmic("filter_release", "Filter Release", U::Millisecond, 1.0f, 5000.0f, 300.0f),
};

// The declaration of the row, checked as it is built.
ParamSpec spec_of(const ParamRow& row) {
    // Either branch yields a spec, so primary is set once afterwards on whichever spec was built.
    ParamSpec spec = [&] {
        if (!row.choices.empty())
            return new_param_decl(
                row.label, DocumentValue::integer(static_cast<std::int32_t>(row.default_value)),
                Quantity{Quantity::Choice{row.choices}});
        return new_param_decl(row.label, DocumentValue::decimal(row.default_value),
                              Quantity{Quantity::Range{
                                  .unit = row.unit,
                                  .unit_text = row.unit_text,
                                  .min = row.min,
                                  .max = row.max,
                                  .logarithmic = row.logarithmic,
                                  .scale = row.scale,
                                  .offset = row.offset,
                                  .starting_depth = row.starting_depth,
                                  .depth_bound = row.depth_bound,
                                  .pair = row.pair,
                              }});
    }();
    spec.primary = row.primary;
    return spec;
}

// Scans the rows in table order; the first row whose key equals the id wins, and an empty table or
// unknown key gives nullopt. Each call builds a fresh ParamSpec.
std::optional<ParamSpec> spec_in(std::span<const ParamRow> rows, const DeviceParamId& key) {
    for (const ParamRow& row : rows) {
        if (key.view() == row.key) return spec_of(row);
    }
    return std::nullopt;
}

// The numeric settings of a device kind, by key.
template <typename T>
struct NumberField {
    std::string_view key;
    // A pointer to a float member, so one table serves both reading (number_in) and writing
    // (set_subtractive_param).
    float T::*field;
};

// Returns a pointer into the span's array; the tables passed here are static constexpr arrays, so
// the pointer outlives the call.
template <typename T>
const NumberField<T>* field_in(std::span<const NumberField<T>> fields, const DeviceParamId& key) {
    for (const NumberField<T>& field : fields) {
        if (key.view() == field.key) return &field;
    }
    return nullptr;
}

// Keys missing from the table give nullopt; callers answer choice keys before this is reached,
// since the tables hold only floats.
template <typename T>
std::optional<DocumentValue> number_in(const T& device, std::span<const NumberField<T>> fields,
                                       const DeviceParamId& key) {
    const NumberField<T>* field = field_in(fields, key);
    if (field == nullptr) return std::nullopt;
    return DocumentValue::decimal(device.*(field->field));
}

// The enum's integer value is the choice index; set_subtractive_param casts the index straight
// back to the enum.
template <typename E>
DocumentValue index_of(E choice) {
    return DocumentValue::integer(static_cast<std::int32_t>(choice));
}

constexpr NumberField<CompressorDevice> compressor_fields[] = {
    {"threshold", &CompressorDevice::threshold}, {"compression", &CompressorDevice::compression},
    {"knee", &CompressorDevice::knee},           {"attack", &CompressorDevice::attack},
    {"release", &CompressorDevice::release},     {"makeup", &CompressorDevice::makeup},
};
constexpr NumberField<FilterDevice> filter_fields[] = {
    {"cutoff", &FilterDevice::cutoff},
    {"resonance", &FilterDevice::resonance},
};
constexpr NumberField<DistortionDevice> distortion_fields[] = {
    {"drive", &DistortionDevice::drive},
    {"bias", &DistortionDevice::bias},
    {"output", &DistortionDevice::output},
    {"mix", &DistortionDevice::mix},
};
constexpr NumberField<BitcrusherDevice> bitcrusher_fields[] = {
    {"bits", &BitcrusherDevice::bits},
    {"rate", &BitcrusherDevice::rate},
    {"mix", &BitcrusherDevice::mix},
};
constexpr NumberField<ChorusDevice> chorus_fields[] = {
    {"delay", &ChorusDevice::delay},
    {"depth", &ChorusDevice::depth},
    {"rate", &ChorusDevice::rate},
    {"mix", &ChorusDevice::mix},
};
constexpr NumberField<FlangerDevice> flanger_fields[] = {
    {"delay", &FlangerDevice::delay}, {"depth", &FlangerDevice::depth},
    {"rate", &FlangerDevice::rate},   {"feedback", &FlangerDevice::feedback},
    {"mix", &FlangerDevice::mix},
};
constexpr NumberField<DelayDevice> delay_fields[] = {
    {"delay", &DelayDevice::delay},
    {"feedback", &DelayDevice::feedback},
    {"mix", &DelayDevice::mix},
};
constexpr NumberField<TremoloDevice> tremolo_fields[] = {
    {"depth", &TremoloDevice::depth},
    {"rate", &TremoloDevice::rate},
};
// Includes release, which subtractive_rows omits, so release can be read and written here while
// its declaration comes from release_param_spec.
constexpr NumberField<SubtractiveDevice> subtractive_fields[] = {
    {"attack", &SubtractiveDevice::attack},
    {"decay", &SubtractiveDevice::decay},
    {"sustain", &SubtractiveDevice::sustain},
    {"release", &SubtractiveDevice::release},
    {"gain", &SubtractiveDevice::gain},
    {"pulse_width", &SubtractiveDevice::pulse_width},
    {"cutoff", &SubtractiveDevice::cutoff},
    {"resonance", &SubtractiveDevice::resonance},
    {"filter_env_amount", &SubtractiveDevice::filter_env_amount},
    {"filter_attack", &SubtractiveDevice::filter_attack},
    {"filter_decay", &SubtractiveDevice::filter_decay},
    {"filter_sustain", &SubtractiveDevice::filter_sustain},
    {"filter_release", &SubtractiveDevice::filter_release},
};

// The engine value of a stored value under its declaration: clamped, then converted in f32.
std::optional<float> engine_value(const std::optional<DocumentValue>& value,
                                  const std::optional<ParamSpec>& spec) {
    // A missing value or declaration, such as an unknown key, gives nullopt before any clamping.
    if (!value || !spec) return std::nullopt;
    const std::optional<DocumentValue> clamped = clamp_to_quantity(spec->quantity, *value);
    if (!clamped) return std::nullopt;
    // Integer results are choice indices and skip scale and offset, so index 2 gives 2.0.
    if (const std::int32_t* index = clamped->as_integer()) return static_cast<float>(*index);
    const float v = *clamped->as_decimal();
    // A decimal result is read against the Range alternative of the quantity.
    const auto& range = std::get<Quantity::Range>(spec->quantity.value);
    // Example: an attack of 10 ms gives log2(10) ≈ 3.32 with scale 1 and offset 0.
    if (range.logarithmic) return ::log2f(v) * range.scale + range.offset;
    return v * range.scale + range.offset;
}

}  // namespace

std::optional<ParamSpec> compressor_param_spec(const DeviceParamId& key) {
    return spec_in(compressor_rows, key);
}
std::optional<ParamSpec> filter_param_spec(const DeviceParamId& key) {
    return spec_in(filter_rows, key);
}
std::optional<ParamSpec> distortion_param_spec(const DeviceParamId& key) {
    return spec_in(distortion_rows, key);
}
std::optional<ParamSpec> bitcrusher_param_spec(const DeviceParamId& key) {
    return spec_in(bitcrusher_rows, key);
}
std::optional<ParamSpec> chorus_param_spec(const DeviceParamId& key) {
    return spec_in(chorus_rows, key);
}
std::optional<ParamSpec> flanger_param_spec(const DeviceParamId& key) {
    return spec_in(flanger_rows, key);
}
std::optional<ParamSpec> delay_param_spec(const DeviceParamId& key) {
    return spec_in(delay_rows, key);
}
std::optional<ParamSpec> tremolo_param_spec(const DeviceParamId& key) {
    return spec_in(tremolo_rows, key);
}
std::optional<ParamSpec> subtractive_param_spec(const DeviceParamId& key) {
    // Release takes the shared declaration from release_param_spec and never reaches the table
    // scan.
    if (key.view() == "release") return release_param_spec();
    return spec_in(subtractive_rows, key);
}

// Gain and Pan read their tables directly, ToStereo has no parameters, and a kind outside the
// listed cases falls through to nullopt.
std::optional<ParamSpec> device_param_spec(const Device& device, const DeviceParamId& key) {
    switch (device.kind()) {
        case DeviceKind::Gain: return spec_in(gain_rows, key);
        case DeviceKind::Compressor: return compressor_param_spec(key);
        case DeviceKind::Filter: return filter_param_spec(key);
        case DeviceKind::Distortion: return distortion_param_spec(key);
        case DeviceKind::Bitcrusher: return bitcrusher_param_spec(key);
        case DeviceKind::Chorus: return chorus_param_spec(key);
        case DeviceKind::Flanger: return flanger_param_spec(key);
        case DeviceKind::Delay: return delay_param_spec(key);
        case DeviceKind::Tremolo: return tremolo_param_spec(key);
        case DeviceKind::Pan: return spec_in(pan_rows, key);
        case DeviceKind::ToStereo: return std::nullopt;
        case DeviceKind::Subtractive: return subtractive_param_spec(key);
    }
    return std::nullopt;
}

std::optional<DocumentValue> compressor_param_value(const CompressorDevice& device,
                                                    const DeviceParamId& key) {
    return number_in<CompressorDevice>(device, compressor_fields, key);
}

std::optional<DocumentValue> distortion_param_value(const DistortionDevice& device,
                                                    const DeviceParamId& key) {
    // The type index is answered first because distortion_fields holds only the float members.
    if (key.view() == "type") return index_of(device.type);
    return number_in<DistortionDevice>(device, distortion_fields, key);
}

std::optional<DocumentValue> delay_param_value(const DelayDevice& device,
                                               const DeviceParamId& key) {
    return number_in<DelayDevice>(device, delay_fields, key);
}

std::optional<DocumentValue> flanger_param_value(const FlangerDevice& device,
                                                 const DeviceParamId& key) {
    return number_in<FlangerDevice>(device, flanger_fields, key);
}

std::optional<DocumentValue> subtractive_param_value(const SubtractiveDevice& device,
                                                     const DeviceParamId& key) {
    if (key.view() == "osc_kind") return index_of(device.osc_kind);
    if (key.view() == "filter_mode") return index_of(device.filter_mode);
    return number_in<SubtractiveDevice>(device, subtractive_fields, key);
}

std::optional<DocumentValue> device_param_value(const Device& device, const DeviceParamId& key) {
    // Each settings alternative gets its own branch at compile time; the final else takes the one
    // remaining type, the subtractive settings.
    return std::visit(
        [&](const auto& settings) -> std::optional<DocumentValue> {
            using T = std::decay_t<decltype(settings)>;
            if constexpr (std::is_same_v<T, GainDevice>) {
                if (key.view() == "gain") return DocumentValue::decimal(settings.gain);
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, CompressorDevice>) {
                return compressor_param_value(settings, key);
            } else if constexpr (std::is_same_v<T, FilterDevice>) {
                if (key.view() == "mode") return index_of(settings.mode);
                return number_in<FilterDevice>(settings, filter_fields, key);
            } else if constexpr (std::is_same_v<T, DistortionDevice>) {
                return distortion_param_value(settings, key);
            } else if constexpr (std::is_same_v<T, BitcrusherDevice>) {
                return number_in<BitcrusherDevice>(settings, bitcrusher_fields, key);
            } else if constexpr (std::is_same_v<T, ChorusDevice>) {
                return number_in<ChorusDevice>(settings, chorus_fields, key);
            } else if constexpr (std::is_same_v<T, FlangerDevice>) {
                return flanger_param_value(settings, key);
            } else if constexpr (std::is_same_v<T, DelayDevice>) {
                return delay_param_value(settings, key);
            } else if constexpr (std::is_same_v<T, TremoloDevice>) {
                return number_in<TremoloDevice>(settings, tremolo_fields, key);
            } else if constexpr (std::is_same_v<T, PanDevice>) {
                if (key.view() != "pan") return std::nullopt;
                // Clamped to −1..1 and then expressed as a percent: 0.25 gives 25 and 1.5 gives
                // 100.
                return DocumentValue::decimal(std::fmin(1.0f, std::fmax(-1.0f, settings.pan)) *
                                              100.0f);
            } else if constexpr (std::is_same_v<T, ToStereoDevice>) {
                return std::nullopt;
            } else {
                return subtractive_param_value(settings, key);
            }
        },
        device.settings);
}

// Goes through the gain row, so the stored decibels are clamped to −60..12 with scale 1: 20
// becomes 12, and −9 stays −9.
std::optional<float> resolve_gain_param_value(const GainDevice& device, const DeviceParamId& key) {
    if (key.view() != "gain") return std::nullopt;
    return engine_value(DocumentValue::decimal(device.gain), spec_in(gain_rows, key));
}

std::optional<float> resolve_device_param_value(const Device& device, const DeviceParamId& key) {
    // Pan is answered from storage before any declaration lookup, so the 0.01 scale of the percent
    // row is never applied here.
    if (const auto* pan = std::get_if<PanDevice>(&device.settings)) {
        if (key.view() != "pan") return std::nullopt;
        return pan->pan;  // the stored fraction, unclamped
    }
    // Gain goes through its own resolver, and every other kind is read, declared and converted
    // generically.
    if (const auto* gain = std::get_if<GainDevice>(&device.settings))
        return resolve_gain_param_value(*gain, key);
    // If either lookup gives nullopt, so does the result.
    return engine_value(device_param_value(device, key), device_param_spec(device, key));
}

// Scales a modulation depth by the row's scale alone, with no offset: a percent depth of 25
// becomes 0.25 and a cutoff depth of 1 becomes 12. Choice parameters keep the depth unchanged, and
// unknown keys give nullopt.
std::optional<float> scale_param_depth(const Device& device, const DeviceParamId& key,
                                       float depth) {
    const std::optional<ParamSpec> spec = device_param_spec(device, key);
    if (!spec) return std::nullopt;
    if (const auto* range = std::get_if<Quantity::Range>(&spec->quantity.value))
        return depth * range->scale;
    return depth;
}

std::optional<DocumentValue> set_subtractive_param(SubtractiveDevice& settings,
                                                   const DeviceParamId& key, DocumentValue value) {
    // For an unknown key, nothing changes and nullopt is returned.
    const std::optional<ParamSpec> spec = subtractive_param_spec(key);
    if (!spec) return std::nullopt;
    // A value the quantity rejects also leaves the settings untouched.
    const std::optional<DocumentValue> clamped = clamp_to_quantity(spec->quantity, value);
    if (!clamped) return std::nullopt;
    // Read before writing, so the caller receives the value as it was before this change.
    const std::optional<DocumentValue> previous = subtractive_param_value(settings, key);
    // Integer results are written only for the two choice keys, cast straight to the enum.
    if (const std::int32_t* index = clamped->as_integer()) {
        if (key.view() == "osc_kind") settings.osc_kind = static_cast<OscKind>(*index);
        if (key.view() == "filter_mode") settings.filter_mode = static_cast<FilterMode>(*index);
    } else if (const NumberField<SubtractiveDevice>* field =
                   field_in<SubtractiveDevice>(subtractive_fields, key)) {
        // The clamped decimal is stored in document units, not engine units: a sustain of 70 is
        // stored as 70, not 0.7.
        settings.*(field->field) = *clamped->as_decimal();
    }
    return previous;
}

}  // namespace kalvo::document
