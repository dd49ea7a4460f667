/*
 * Checks that stored version-14 devices read from JSON text into DeviceV14 values, and that bad
 * text is refused with the exact error text. A device is either a bare id string for the data-free
 * to_stereo variant, or an object with one variant key whose content is an object of named fields
 * or an array of values in declared field order. check_devices and the Refusals loop both run
 * read_stream on each text and compare the value or the error. The other tests cover float
 * conversion, the reader position left by read_device_v14, the id matchers and the pick readers.
 */
#include "src/document/storage/device_records.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;
using support::testing::read_stream;

using Expected = std::variant<DeviceV14, std::string_view>;  // the device, or the error text

// ASSERT_ inside a void helper returns from the helper, so a case that reads when it should fail,
// or fails when it should read, ends the loop and skips the later cases.
void check_devices(std::span<const std::pair<std::string_view, Expected>> cases) {
    for (const auto& [text, expected] : cases) {
        const auto read = read_stream<DeviceV14Variants>(text);
        if (const auto* device = std::get_if<DeviceV14>(&expected)) {
            ASSERT_TRUE(read.has_value()) << text << ": " << error_text(read.error());
            EXPECT_EQ(*read, *device) << text;
        } else {
            ASSERT_FALSE(read.has_value()) << text;
            EXPECT_EQ(error_text(read.error()), std::get<std::string_view>(expected)) << text;
        }
    }
}

// The ids are listed in tag order, the same order IdMatchers checks against tags 0 to 11.
constexpr std::string_view twelve_ids =
    "one of `gain`, `compressor`, `filter`, `delay`, `chorus`, `flanger`, `pan`, `tremolo`, "
    "`distortion`, `bitcrusher`, `to_stereo`, `subtractive`";

// Each data variant appears once with an object and once with an array, and both must give the
// same value. The object cases also show three things: field order is free (flanger, tremolo),
// unknown keys such as `note` are skipped with any nested value, and a pick like the filter mode
// may be a bare string or a one-key object with null content.
TEST(DeviceV14, EachVariantInObjectAndArrayForm) {
    using D = DeviceV14;
    // Built once and compared against both subtractive forms; the positional array lists the same
    // fifteen values in this member order.
    const D subtractive{D::Subtractive{5, 200, 70, 300, -9, OscKind::Saw, 50, FilterMode::LowPass,
                                       2500, 0.7071f, 0, 5, 200, 70, 300}};
    // Tremolo's array is [60, 4], depth then rate, because positions follow the field table, while
    // its object lists rate first. The bitcrusher takes 7.5 bits, so these numbers are floats and
    // not integers.
    const std::pair<std::string_view, Expected> cases[] = {
        {R"({"gain": {"db": -6}})", D{D::Gain{-6}}},
        {R"({"gain": [-6]})", D{D::Gain{-6}}},
        {R"({"gain": {"db": 1, "note": [1, {"x": 2}]}})", D{D::Gain{1}}},
        {R"({"compressor": {"threshold_db": -20, "compression_percent": 50, "attack_ms": 10,
             "release_ms": 100, "knee_db": 6, "makeup_db": 2}})",
         D{D::Compressor{-20, 50, 10, 100, 6, 2}}},
        {R"({"compressor": [-20, 50, 10, 100, 6, 2]})", D{D::Compressor{-20, 50, 10, 100, 6, 2}}},
        {R"({"filter": ["band_pass", 1000, 2]})", D{D::Filter{FilterMode::BandPass, 1000, 2}}},
        {R"({"filter": {"mode": {"band_pass": null}, "cutoff_hz": 1000, "resonance": 2}})",
         D{D::Filter{FilterMode::BandPass, 1000, 2}}},
        {R"({"delay": {"delay_ms": 250, "feedback_percent": 40, "mix_percent": 30}})",
         D{D::Delay{250, 40, 30}}},
        {R"({"delay": [250, 40, 30]})", D{D::Delay{250, 40, 30}}},
        {R"({"chorus": {"delay_ms": 15, "depth_ms": 4, "rate_hz": 0.5, "mix_percent": 50}})",
         D{D::Chorus{15, 4, 0.5f, 50}}},
        {R"({"chorus": [15, 4, 0.5, 50]})", D{D::Chorus{15, 4, 0.5f, 50}}},
        {R"({"flanger": [1, 4, 0.5, 20, 50]})", D{D::Flanger{1, 4, 0.5f, 20, 50}}},
        {R"({"flanger": {"mix_percent": 50, "feedback_percent": 20, "rate_hz": 0.5,
             "depth_ms": 4, "delay_ms": 1}})",
         D{D::Flanger{1, 4, 0.5f, 20, 50}}},
        {R"({"pan": {"pan": -0.25}})", D{D::Pan{-0.25f}}},
        {R"({"pan": [-0.25]})", D{D::Pan{-0.25f}}},
        {R"({"tremolo": [60, 4]})", D{D::Tremolo{60, 4}}},
        {R"({"tremolo": {"rate_hz": 4, "depth_percent": 60}})", D{D::Tremolo{60, 4}}},
        {R"({"distortion": {"type": "triangle_fold", "drive_db": 12, "bias_percent": 0,
             "output_db": 0, "mix_percent": 100}})",
         D{D::Distortion{DistortionType::TriangleFold, 12, 0, 0, 100}}},
        {R"({"distortion": [{"hard": null}, 12, 0, 0, 100]})",
         D{D::Distortion{DistortionType::Hard, 12, 0, 0, 100}}},
        {R"({"bitcrusher": {"bits": 7.5, "rate_hz": 11025, "mix_percent": 100}})",
         D{D::Bitcrusher{7.5f, 11025, 100}}},
        {R"({"bitcrusher": [8, 11025, 100]})", D{D::Bitcrusher{8, 11025, 100}}},
        {R"("to_stereo")", D{D::ToStereo{}}},
        {R"({"to_stereo": null})", D{D::ToStereo{}}},
        // picks at places 6 and 8 of the positional form
        {R"({"subtractive": [5, 200, 70, 300, -9, "saw", 50, "low_pass", 2500, 0.7071, 0, 5,
             200, 70, 300]})",
         subtractive},
        {R"({"subtractive": {"attack_ms": 5, "decay_ms": 200, "sustain_percent": 70,
             "release_ms": 300, "gain_db": -9, "osc_kind": {"saw": null},
             "pulse_width_percent": 50, "filter_mode": "low_pass", "cutoff_hz": 2500,
             "resonance": 0.7071, "filter_env_amount_semitones": 0, "filter_attack_ms": 5,
             "filter_decay_ms": 200, "filter_sustain_percent": 70, "filter_release_ms": 300}})",
         subtractive},
    };
    check_devices(cases);
}

// Wherever an expected text is given, the whole error text must match, so a change of wording in
// the reader breaks these cases.
TEST(DeviceV14, Refusals) {
    // A short array reports `invalid length` with the expected count, while a long array fails at
    // the first extra element as a syntax error. An array whose first slot is a pick, as for
    // `filter`, fails on that slot's type before any length check. A second variant key only
    // counts once the first content has read; an error inside that content comes first.
    const std::pair<std::string_view, Expected> cases[] = {
        {R"({"gain": {}})", "missing field `db`"},
        // the first absent field in declared order
        {R"({"compressor": {"threshold_db": -20, "compression_percent": 50, "release_ms": 100,
             "makeup_db": 2}})",
         "missing field `attack_ms`"},
        {R"({"gain": {"db": 1, "db": 2}})", "duplicate field `db`"},
        // short and long arrays
        {R"({"gain": []})",
         "invalid length 0, expected struct variant DeviceV14::Gain with 1 element"},
        {R"({"chorus": [15, 4, 0.5]})",
         "invalid length 3, expected struct variant DeviceV14::Chorus with 4 elements"},
        {R"({"chorus": [1, 4, 0.5, 20, 50]})", "syntax: trailing element"},
        {R"({"subtractive": [5]})",
         "invalid length 1, expected struct variant DeviceV14::Subtractive with 15 elements"},
        {R"({"compressor": [1, 2]})",
         "invalid length 2, expected struct variant DeviceV14::Compressor with 6 elements"},
        {R"({"filter": [1000]})", "syntax: expected a string or an object for an enumeration"},
        // the content is an object or an array
        {R"({"gain": 5})", "invalid type: integer `5`, expected struct variant DeviceV14::Gain"},
        {R"({"tremolo": "x"})",
         "invalid type: string \"x\", expected struct variant DeviceV14::Tremolo"},
        // a bare id of a data variant
        {R"("gain")", "invalid type: unit variant, expected struct variant"},
        {R"("subtractive")", "invalid type: unit variant, expected struct variant"},
        // unknown, wrong-case and older ids
        {R"({"Gain": {"db": 0}})", std::string_view()},
        {R"({"mono_to_stereo": null})", std::string_view()},
        {R"("mono_to_stereo")", std::string_view()},
        // the unit variant's content is null
        {R"({"to_stereo": 1})", "invalid type: integer `1`, expected unit variant"},
        {R"({"to_stereo": {}})", "invalid type: map, expected unit variant"},
        // a second variant key fails after the first content has been read
        {R"({"gain": {"db": 0}, "pan": {"pan": 0}})", "syntax: expected `}` after the variant"},
        {R"({"gain": {"db": x}, "pan": {"pan": 0}})", "syntax: expected a value"},
        {R"({})", "syntax: expected a variant key"},
        {R"(5)", "syntax: expected a string or an object for an enumeration"},
        {R"(["gain"])", "syntax: expected a string or an object for an enumeration"},
        // picks: choices, never numbers
        {R"({"filter": {"mode": 2, "cutoff_hz": 1, "resonance": 1}})",
         "syntax: expected a string or an object for an enumeration"},
        {R"({"filter": {"mode": "Notch", "cutoff_hz": 1, "resonance": 1}})",
         "unknown variant `Notch`, expected one of `low_pass`, `high_pass`, `band_pass`, `notch`"},
        {R"({"distortion": {"type": {"hard": 1}, "drive_db": 0, "bias_percent": 0,
             "output_db": 0, "mix_percent": 0}})",
         "invalid type: integer `1`, expected unit variant"},
        {R"({"distortion": [{"hard": null, "soft": null}, 0, 0, 0, 0]})",
         "syntax: expected `}` after the variant"},
        {R"({"subtractive": [5, 200, 70, 300, -9, "pulse", 50, "low_pass", 2500, 0.7, 0, 5,
             200, 70, 300]})",
         "unknown variant `pulse`, expected one of `sine`, `saw`, `square`, `triangle`, `noise`"},
        {R"({"gain": {"db": "loud"}})",
         "invalid type: string \"loud\", expected a single-precision number"},
        {R"({"gain": {"db": 1e400}})", "syntax: number out of range"},
    };
    for (const auto& [text, expected] : cases) {
        const auto read = read_stream<DeviceV14Variants>(text);
        ASSERT_FALSE(read.has_value()) << text;
        const std::string_view wanted = std::get<std::string_view>(expected);
        // An empty expected text marks the unknown-id cases. For those, only the error kind and
        // the list of expected ids are checked.
        if (wanted.empty()) {
            EXPECT_EQ(read.error().kind(), json::ReadErrorKind::UnknownVariant) << text;
            EXPECT_EQ(read.error().expected(), twelve_ids) << text;
        } else {
            EXPECT_EQ(error_text(read.error()), wanted) << text;
        }
    }
}

// Number text reaches the float field as the nearest float, with no range or finiteness check:
// values beyond float range become infinities, tiny ones become zero, and negative zero keeps its
// sign.
TEST(DeviceV14, NumbersAreF32WithoutChecks) {
    // Reads a notch filter whose cutoff is the given number text and returns that cutoff. If the
    // text does not read, it records a failure and returns 0.
    const auto cutoff = [](std::string_view number) {
        const std::string text = fmt::format(
            R"({{"filter": {{"mode": "notch", "cutoff_hz": {}, "resonance": 1}}}})", number);
        auto device = read_stream<DeviceV14Variants>(text);
        EXPECT_TRUE(device.has_value()) << text;
        return device ? std::get<DeviceV14::Filter>(device->value).cutoff_hz : 0.0f;
    };
    // 1e39 is above the largest float (about 3.4e38) but, unlike 1e400 in Refusals, it is not
    // refused; it becomes infinity.
    EXPECT_EQ(cutoff("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(cutoff("-1e39"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(cutoff("1e-400"), 0.0f);
    EXPECT_TRUE(std::signbit(cutoff("-0")));
    // 16777217 is 2^24 + 1, the first integer a float cannot hold, so it rounds to 16777216.
    EXPECT_EQ(cutoff("16777217"), 16777216.0f);
    EXPECT_EQ(cutoff("0.1"), static_cast<float>(0.1));
}

// The caller opens the device object itself. read_device_v14 reads the key, colon and content and
// leaves the closing brace, which the caller ends with the variant-end code; finish must then
// accept the trailing space.
TEST(DeviceV14, ReadDeviceStopsBeforeTheClosingBrace) {
    support::testing::TextReader in(R"({"pan": [0.5]} )");
    json::JsonReader& reader = in.reader();
    ASSERT_TRUE(reader.begin_object().has_value());
    auto device = read_device_v14(reader);
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(*device, DeviceV14{DeviceV14::Pan{0.5f}});
    EXPECT_TRUE(reader.end_object(json::SyntaxCode::ExpectedVariantEnd).has_value());
    EXPECT_TRUE(reader.finish().has_value());
}

// Variant ids map to tags in declared order and field keys to their index in the field table. An
// unknown or wrong-case key maps to one past the last field: 6 for the compressor, 15 for
// subtractive. The pick matchers return the enumerator, or an unknown-variant error that names
// every choice.
TEST(DeviceV14, IdMatchers) {
    const std::string_view ids[] = {"gain",       "compressor", "filter",    "delay",
                                    "chorus",     "flanger",    "pan",       "tremolo",
                                    "distortion", "bitcrusher", "to_stereo", "subtractive"};
    for (std::size_t tag = 0; tag < std::size(ids); ++tag)
        EXPECT_EQ(device_v14_variant_id(ids[tag]), tag) << ids[tag];
    EXPECT_EQ(device_v14_variant_id("Gain").error().expected(), twelve_ids);

    EXPECT_EQ(compressor_v14_field_id("threshold_db"), 0u);
    EXPECT_EQ(compressor_v14_field_id("makeup_db"), 5u);
    EXPECT_EQ(compressor_v14_field_id("knee"), 6u);
    EXPECT_EQ(flanger_v14_field_id("feedback_percent"), 3u);
    EXPECT_EQ(flanger_v14_field_id("Mix_percent"), 5u);
    EXPECT_EQ(distortion_v14_field_id("type"), 0u);
    EXPECT_EQ(distortion_v14_field_id(""), 5u);
    EXPECT_EQ(subtractive_v14_field_id("osc_kind"), 5u);
    EXPECT_EQ(subtractive_v14_field_id("filter_mode"), 7u);
    EXPECT_EQ(subtractive_v14_field_id("filter_release_ms"), 14u);
    EXPECT_EQ(subtractive_v14_field_id("mode"), 15u);

    EXPECT_EQ(filter_mode_id("notch"), FilterMode::Notch);
    EXPECT_EQ(distortion_type_id("sine_fold"), DistortionType::SineFold);
    EXPECT_EQ(osc_kind_id("noise"), OscKind::Noise);
    EXPECT_EQ(error_text(filter_mode_id("lowpass").error()),
              "unknown variant `lowpass`, expected one of `low_pass`, `high_pass`, `band_pass`, "
              "`notch`");
    EXPECT_EQ(error_text(distortion_type_id("Soft").error()),
              "unknown variant `Soft`, expected one of `soft`, `gentle`, `hard`, `asymmetric`, "
              "`sine_fold`, `triangle_fold`");
}

// A pick reads from a bare string or from an object whose single key has null content. A number,
// null, an array, non-null content or a second key is refused.
TEST(DevicePicks, BothFormsAndRefusals) {
    const auto pick = [](std::string_view text) {
        auto mode = support::testing::read_text(text, read_filter_mode);
        // Turns a pick into its enumerator number, so `notch` gives 3, its place in low_pass,
        // high_pass, band_pass, notch; a failure gives the error text.
        return mode ? std::to_string(static_cast<int>(*mode)) : error_text(mode.error());
    };
    EXPECT_EQ(pick(R"("notch")"), "3");
    EXPECT_EQ(pick(R"( { "notch" : null } )"), "3");
    EXPECT_EQ(pick(R"({"notch": 0})"), "invalid type: integer `0`, expected unit variant");
    EXPECT_EQ(pick(R"(3)"), "syntax: expected a string or an object for an enumeration");
    EXPECT_EQ(pick(R"(null)"), "syntax: expected a string or an object for an enumeration");
    EXPECT_EQ(pick(R"(["notch"])"), "syntax: expected a string or an object for an enumeration");
    EXPECT_EQ(pick(R"({"notch": null, "x": 1})"), "syntax: expected `}` after the variant");
    EXPECT_EQ(support::testing::read_text(R"({"square": null})", read_osc_kind), OscKind::Square);
    EXPECT_EQ(support::testing::read_text(R"("asymmetric")", read_distortion_type),
              DistortionType::Asymmetric);
}

}  // namespace
}  // namespace kalvo::document
