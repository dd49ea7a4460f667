/*
 * Tests reading a mixer device in every stored version, row by row from tables. Each row is one
 * JSON text and one expected text per column, a debug text or an error text. check_rows runs each
 * column's reader on the row: format 1 is read both from a parsed value tree and from the stream,
 * then come the stream readers of formats 5, 6, 8, 9 and 14. An empty cell repeats the cell before
 * it, so a row names only the versions where the outcome changes. Separate tests cover deeply
 * nested unknown values, the id and field matchers, and where a stream reader stops.
 */
#include "src/document/storage/device_records_v1_v9.hpp"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "src/document/storage/testing/device_harness.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;

// The columns of the table: each version's reader, format 1 on both paths.
enum Column { V1Tree, V1, V5, V6, V8, V9, V14, column_count };

// The record name of each column, indexed by Column; both format 1 columns are DeviceV1. It fills
// "{V}" in expected texts and labels a failing check.
constexpr std::array<std::string_view, column_count> versions = {
    "DeviceV1", "DeviceV1", "DeviceV5", "DeviceV6", "DeviceV8", "DeviceV9", "DeviceV14"};

// The variant ids of each version in declared order, as an unknown-variant error lists them after
// "expected "; position in the list is the variant's tag.
constexpr std::string_view ids_v1 =
    "one of `gain`, `compressor`, `filter`, `delay`, `chorus`, `flanger`, `pan`, `tremolo`, "
    "`mono_to_stereo`";
constexpr std::string_view ids_v5 =
    "one of `gain`, `compressor`, `filter`, `delay`, `chorus`, `flanger`, `pan`, `tremolo`, "
    "`mono_to_stereo`, `instrument`";
constexpr std::string_view ids_v6 =
    "one of `gain`, `compressor`, `filter`, `delay`, `chorus`, `flanger`, `pan`, `tremolo`, "
    "`to_stereo`, `subtractive`";
constexpr std::string_view ids_v9 =
    "one of `gain`, `compressor`, `filter`, `delay`, `chorus`, `flanger`, `pan`, `tremolo`, "
    "`distortion`, `to_stereo`, `subtractive`";
constexpr std::string_view ids_v14 =
    "one of `gain`, `compressor`, `filter`, `delay`, `chorus`, `flanger`, `pan`, `tremolo`, "
    "`distortion`, `bitcrusher`, `to_stereo`, `subtractive`";
// Indexed by Column like `versions`; DeviceV6 and DeviceV8 share one list because their ids are
// the same.
constexpr std::array<std::string_view, column_count> id_lists = {ids_v1, ids_v1, ids_v5, ids_v6,
                                                                 ids_v6, ids_v9, ids_v14};

// Turns a result into one string either way, so a cell can expect a record or an error with a
// single comparison.
template <typename Device>
std::string text_of(const std::expected<Device, json::ReadError>& device) {
    return device ? support::debug_text(*device) : error_text(device.error());
}

// Device is deduced from the reader's return type, so one template serves every version's stream
// reader.
template <typename Device>
std::string stream_text(std::string_view text,
                        std::expected<Device, json::ReadError> (*read)(json::JsonReader&)) {
    return text_of(support::testing::read_text(text, read));
}

// The tree column parses the whole text before building the device, so a parse failure (a number
// out of range, nesting too deep) appears as that error rather than as a device error. Any column
// past V9 falls to the default, which is V14.
std::string read_column(Column column, std::string_view text) {
    switch (column) {
        case V1Tree: {
            auto tree = json::parse_json(text);
            if (!tree) return error_text(tree.error());
            return text_of(testing::device_v1_from_node(*tree));
        }
        case V1: return stream_text(text, testing::read_device_value_v1);
        case V5: return stream_text(text, testing::read_device_value_v5);
        case V6: return stream_text(text, testing::read_device_value_v6);
        case V8: return stream_text(text, testing::read_device_value_v8);
        case V9: return stream_text(text, testing::read_device_value_v9);
        default: return stream_text(text, testing::read_device_value_v14);
    }
}

// A cell's expectation: "{V}" stands for the column's record name, and "unknown `x`" for the
// unknown-variant error of the id x with the column's whole id list.
std::string expected_text(std::string_view cell, Column column) {
    std::string text;
    // "unknown `" is nine characters, so substr(9) keeps the id with its closing backtick; for
    // example "unknown `Gain`" in column V5 becomes "unknown variant `Gain`, expected one of
    // `gain`, … `instrument`".
    if (cell.starts_with("unknown `")) {
        text = "unknown variant `";
        text += cell.substr(9);
        text += ", expected ";
        text += id_lists[column];
        return text;
    }
    // Each "{V}" is swapped for the column's record name; the i += 2 plus the loop's ++i steps
    // past all three characters. For example "{V}::Gain" in column V9 gives "DeviceV9::Gain".
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell.substr(i, 3) == "{V}") {
            text += versions[column];
            i += 2;
        } else {
            text += cell[i];
        }
    }
    return text;
}

// A row may give fewer cells than columns; the rest are empty and so repeat the last one given.
struct DeviceRow {
    std::string_view text;
    // V1 tree, V1, V5, V6, V8, V9, V14; an empty cell is the cell before it.
    std::array<std::string_view, column_count> cells;
};

// The first cell of every row must be filled: `cell` starts empty, and an empty expectation would
// expand to "".
void check_rows(std::span<const DeviceRow> rows) {
    for (const DeviceRow& row : rows) {
        std::string_view cell;
        for (std::size_t c = 0; c < column_count; ++c) {
            // `cell` lives across the columns of one row. For example {plain, "", notch} expects
            // plain from V1Tree and V1, then notch from V5 through V14.
            if (!row.cells[c].empty()) cell = row.cells[c];
            const auto column = static_cast<Column>(c);
            // A failure names the column's version, with "tree" for the value-tree path, and the
            // input text.
            EXPECT_EQ(read_column(column, row.text), expected_text(cell, column))
                << versions[c] << (column == V1Tree ? " tree: " : ": ") << row.text;
        }
    }
}

// The tree path's error for a struct variant given as an array; the stream readers accept the
// array as the fields in declared order.
constexpr std::string_view sequence = "invalid type: sequence, expected struct variant";
// The error for a pick given as neither a string nor an object, such as a number.
constexpr std::string_view not_a_pick = "syntax: expected a string or an object for an enumeration";
// The stream readers' error for an array holding more elements than the variant has fields.
constexpr std::string_view trailing = "syntax: trailing element";

TEST(DeviceVersions, CommonVariantsAndForms) {
    // The rows mark where the two format 1 paths differ: the tree keeps the last of two duplicate
    // keys (db 2.0) while the stream refuses the duplicate, and the stream's length and type
    // errors name the version's variant. An unknown key's value is skipped whatever its shape. A
    // second variant key is refused by the tree for the whole map, and by the stream only after it
    // has read the first content, so a bad first content is reported first.
    const DeviceRow rows[] = {
        {R"({"gain": {"db": -6}})", {"Gain { db: -6.0 }"}},
        {R"({"gain": [-6]})", {sequence, "Gain { db: -6.0 }"}},
        {R"({"gain": {}})", {"missing field `db`"}},
        {R"({"gain": {"db": 1, "note": [1, {"x": 2}]}})", {"Gain { db: 1.0 }"}},
        {R"({"gain": {"db": 1, "db": 2}})", {"Gain { db: 2.0 }", "duplicate field `db`"}},
        {R"({"gain": []})",
         {sequence, "invalid length 0, expected struct variant {V}::Gain with 1 element"}},
        {R"({"gain": [1, 2]})", {sequence, trailing}},
        {R"({"gain": 5})",
         {"invalid type: integer `5`, expected struct variant",
          "invalid type: integer `5`, expected struct variant {V}::Gain"}},
        {R"({"gain": "x"})",
         {"invalid type: string \"x\", expected struct variant",
          "invalid type: string \"x\", expected struct variant {V}::Gain"}},
        {R"({"gain": {"db": "loud"}})",
         {"invalid type: string \"loud\", expected a single-precision number"}},
        // a bare data id is matched first, then refused
        {R"("gain")", {"invalid type: unit variant, expected struct variant"}},
        {R"("Gain")", {"unknown `Gain`"}},
        {R"({"Gain": {"db": 0}})", {"unknown `Gain`"}},
        // a second variant key: the tree holds no one-key object, the stream finds it after
        // the first content
        {R"({"gain": {"db": 0}, "pan": {"pan": 0}})",
         {"invalid value: map, expected map with a single key",
          "syntax: expected `}` after the variant"}},
        {R"({"gain": {"db": "x"}, "pan": {"pan": 0}})",
         {"invalid value: map, expected map with a single key",
          "invalid type: string \"x\", expected a single-precision number"}},
        {R"({})",
         {"invalid value: map, expected map with a single key", "syntax: expected a variant key"}},
        {R"({"tremolo": [60, 4]})", {sequence, "Tremolo { depth_percent: 60.0, rate_hz: 4.0 }"}},
        {R"({"tremolo": {"rate_hz": 4, "depth_percent": 60}})",
         {"Tremolo { depth_percent: 60.0, rate_hz: 4.0 }"}},
        {R"({"pan": {"pan": -0.25}})", {"Pan { pan: -0.25 }"}},
        {R"({"pan": [0.5]})", {sequence, "Pan { pan: 0.5 }"}},
    };
    // Runs every row through all seven columns.
    check_rows(rows);
}

TEST(DeviceVersions, NumbersAreF32WithoutChecks) {
    // 1e39 is beyond the f32 range and reads as infinity, while 1e400 is beyond double range and
    // is a syntax error. 1e-400 underflows to zero and keeps its sign. 16777217 is 2^24 + 1, which
    // f32 cannot hold, so it rounds to 16777216.
    const DeviceRow rows[] = {
        {R"({"gain": {"db": 1e39}})", {"Gain { db: inf }"}},
        {R"({"gain": {"db": -1e39}})", {"Gain { db: -inf }"}},
        {R"({"gain": {"db": 1e400}})", {"syntax: number out of range"}},
        {R"({"gain": {"db": 1e-400}})", {"Gain { db: 0.0 }"}},
        {R"({"gain": {"db": -1e-400}})", {"Gain { db: -0.0 }"}},
        {R"({"gain": {"db": -0}})", {"Gain { db: -0.0 }"}},
        {R"({"gain": {"db": 16777217}})", {"Gain { db: 16777216.0 }"}},
        {R"({"gain": {"db": 0.1}})", {"Gain { db: 0.1 }"}},
    };
    check_rows(rows);
}

TEST(DeviceVersions, Compressor) {
    constexpr std::string_view with_ratio =
        "Compressor { threshold_db: -18.0, ratio: 4.0, attack_ms: 10.0, release_ms: 120.0, "
        "knee_db: 6.0, makeup_db: 0.0 }";
    constexpr std::string_view with_percent =
        "Compressor { threshold_db: -18.0, compression_percent: 4.0, attack_ms: 10.0, "
        "release_ms: 120.0, knee_db: 6.0, makeup_db: 0.0 }";
    // With cells {with_ratio, "", "", X}, V1Tree, V1 and V5 read `ratio`, while V6 onward read
    // `compression_percent` and skip `ratio`. In the row missing attack_ms and knee_db, every
    // version reports attack_ms, since it comes earlier in declared order. The tree reads keys in
    // byte order, so "attack_ms" ("y") fails before "threshold_db" ("x"), whereas the stream meets
    // "x" first.
    const DeviceRow rows[] = {
        {R"({"compressor": {"threshold_db": -18, "ratio": 4, "attack_ms": 10, "release_ms": 120,
             "knee_db": 6, "makeup_db": 0}})",
         {with_ratio, "", "", "missing field `compression_percent`"}},
        // an escaped key matches
        {R"({"compressor": {"threshold_db": -18, "\u0072atio": 4, "attack_ms": 10,
             "release_ms": 120, "knee_db": 6, "makeup_db": 0}})",
         {with_ratio, "", "", "missing field `compression_percent`"}},
        {R"({"compressor": {"threshold_db": -18, "compression_percent": 4, "attack_ms": 10,
             "release_ms": 120, "knee_db": 6, "makeup_db": 0}})",
         {"missing field `ratio`", "", "", with_percent}},
        {R"({"compressor": {"threshold_db": -18, "ratio": 4, "attack_ms": 10, "release_ms": 120,
             "knee_db": 6}})",
         {"missing field `makeup_db`", "", "", "missing field `compression_percent`"}},
        // the first absent field in declared order
        {R"({"compressor": {"threshold_db": -18, "ratio": 4, "compression_percent": 4,
             "release_ms": 120, "makeup_db": 0}})",
         {"missing field `attack_ms`"}},
        // of two bad fields the tree reports the key that sorts first, the stream the first in
        // the file
        {R"({"compressor": {"threshold_db": "x", "ratio": 4, "compression_percent": 4,
             "attack_ms": "y", "release_ms": 120, "knee_db": 6, "makeup_db": 0}})",
         {"invalid type: string \"y\", expected a single-precision number",
          "invalid type: string \"x\", expected a single-precision number"}},
        {R"({"compressor": [-18, 4, 10, 120, 6, 0]})", {sequence, with_ratio, "", with_percent}},
        {R"({"compressor": [-18, 75, 10, 120, 6]})",
         {sequence, "invalid length 5, expected struct variant {V}::Compressor with 6 elements"}},
        {R"({"compressor": [-18, 75, 10, 120, 6, 0, 1]})", {sequence, trailing}},
    };
    check_rows(rows);
}

TEST(DeviceVersions, FilterAndDelay) {
    constexpr std::string_view plain = "Filter { cutoff_hz: 500.0, resonance: 0.7071 }";
    constexpr std::string_view notch =
        "Filter { mode: notch, cutoff_hz: 500.0, resonance: 0.7071 }";
    constexpr std::string_view delay_v1 = "Delay { delay_ms: 350.0, feedback_percent: 35.0 }";
    // Up to format 4 the filter has two fields and skips `mode` in any form. From format 5 the
    // pick leads, so a two-number array fails at its first number, and ["notch", 500] is one
    // element short. Pick ids are case-sensitive, so "Notch" is an unknown variant. The delay's
    // third field, mix, is read only from format 9, which V14 repeats.
    const DeviceRow rows[] = {
        // formats 1 to 4 have no mode: the key is skipped
        {R"({"filter": {"mode": "notch", "cutoff_hz": 500, "resonance": 0.7071}})",
         {plain, "", notch}},
        {R"({"filter": {"mode": 3, "cutoff_hz": 500, "resonance": 0.7071}})",
         {plain, "", not_a_pick}},
        {R"({"filter": {"mode": {"notch": null}, "cutoff_hz": 500, "resonance": 0.7071}})",
         {plain, "", notch}},
        {R"({"filter": [500, 0.7071]})", {sequence, plain, not_a_pick}},
        {R"({"filter": ["notch", 500]})",
         {sequence, "invalid type: string \"notch\", expected a single-precision number",
          "invalid length 2, expected struct variant {V}::Filter with 3 elements"}},
        {R"({"filter": ["notch", 500, 0.7071]})",
         {sequence, "invalid type: string \"notch\", expected a single-precision number", notch}},
        {R"({"filter": ["Notch", 500, 0.7071]})",
         {sequence, "invalid type: string \"Notch\", expected a single-precision number",
          "unknown variant `Notch`, expected one of `low_pass`, `high_pass`, `band_pass`, "
          "`notch`"}},
        // the delay has two fields up to format 8, three from format 9
        {R"({"delay": [350, 35]})",
         {sequence, delay_v1, "", "", "",
          "invalid length 2, expected struct variant {V}::Delay with 3 elements"}},
        {R"({"delay": [350, 35, 30]})",
         {sequence, trailing, "", "", "",
          "Delay { delay_ms: 350.0, feedback_percent: 35.0, mix_percent: 30.0 }"}},
        {R"({"delay": {"delay_ms": 0, "feedback_percent": 35, "mix_percent": 30}})",
         {"Delay { delay_ms: 0.0, feedback_percent: 35.0 }", "", "", "", "",
          "Delay { delay_ms: 0.0, feedback_percent: 35.0, mix_percent: 30.0 }"}},
        {R"({"delay": {"delay_ms": 350, "feedback_percent": 35}})",
         {delay_v1, "", "", "", "", "missing field `mix_percent`"}},
    };
    check_rows(rows);
}

TEST(DeviceVersions, ChorusAndFlanger) {
    constexpr std::string_view chorus_v1 =
        "Chorus { delay_ms: 15.0, depth_percent: 40.0, rate_hz: 0.5, mix_percent: 35.0, "
        "feedback_percent: 10.0 }";
    constexpr std::string_view chorus_v9 =
        "Chorus { delay_ms: 15.0, depth_ms: 40.0, rate_hz: 0.5, mix_percent: 35.0 }";
    // Arrays are positional: under the chorus of format 1 the fourth number is mix and the fifth
    // feedback, under the flanger the reverse. From format 9 the chorus has four fields, so a
    // five-element array is trailing. In object form, depth_ms and depth_percent each belong to
    // one version only; the other key is skipped and the depth is then missing.
    const DeviceRow rows[] = {
        // mix 35 under the chorus, feedback 35 under the flanger
        {R"({"chorus": [15, 40, 0.5, 35, 10]})", {sequence, chorus_v1, "", "", "", trailing}},
        {R"({"flanger": [15, 40, 0.5, 35, 10]})",
         {sequence,
          "Flanger { delay_ms: 15.0, depth_percent: 40.0, rate_hz: 0.5, feedback_percent: "
          "35.0, mix_percent: 10.0 }",
          "", "", "",
          "Flanger { delay_ms: 15.0, depth_ms: 40.0, rate_hz: 0.5, feedback_percent: 35.0, "
          "mix_percent: 10.0 }"}},
        {R"({"chorus": [15, 40, 0.5, 35]})",
         {sequence, "invalid length 4, expected struct variant {V}::Chorus with 5 elements", "", "",
          "", chorus_v9}},
        // a depth under the other version's key is skipped; the depth is then missing
        {R"({"chorus": {"delay_ms": 15, "depth_ms": 40, "rate_hz": 0.5, "mix_percent": 35,
             "feedback_percent": 10}})",
         {"missing field `depth_percent`", "", "", "", "", chorus_v9}},
        {R"({"chorus": {"delay_ms": 15, "depth_percent": 40, "rate_hz": 0.5, "mix_percent": 35,
             "feedback_percent": 10}})",
         {chorus_v1, "", "", "", "", "missing field `depth_ms`"}},
        {R"({"flanger": {"delay_ms": 15, "depth_ms": 40, "rate_hz": 0.5, "mix_percent": 10,
             "feedback_percent": 35}})",
         {"missing field `depth_percent`", "", "", "", "",
          "Flanger { delay_ms: 15.0, depth_ms: 40.0, rate_hz: 0.5, feedback_percent: 35.0, "
          "mix_percent: 10.0 }"}},
    };
    check_rows(rows);
}

TEST(DeviceVersions, UnitVariantAndVersionedIds) {
    constexpr std::string_view instrument =
        "Instrument { attack_ms: 5.0, decay_ms: 200.0, sustain: 70.0, release_ms: 300.0, gain: "
        "-9.0 }";
    constexpr std::string_view distortion =
        "Distortion { type: hard, drive_db: 12.0, bias_percent: 0.0, output_db: 0.0, "
        "mix_percent: 100.0 }";
    // The unit variant is the only one that may be a bare string or carry null; any other content
    // is refused. `instrument` exists only in format 5, so V1 and V6 onward list it as unknown.
    // `distortion` starts at format 9 and `bitcrusher` at 14; a distortion type given as a number
    // is not a pick.
    const DeviceRow rows[] = {
        // only the unit variant may stand alone: mono_to_stereo up to format 5, to_stereo after
        {R"("mono_to_stereo")", {"MonoToStereo", "", "", "unknown `mono_to_stereo`"}},
        {R"({"mono_to_stereo": null})", {"MonoToStereo", "", "", "unknown `mono_to_stereo`"}},
        {R"({"mono_to_stereo": {}})",
         {"invalid type: map, expected unit variant", "", "", "unknown `mono_to_stereo`"}},
        {R"("to_stereo")", {"unknown `to_stereo`", "", "", "ToStereo"}},
        {R"({"to_stereo": null})", {"unknown `to_stereo`", "", "", "ToStereo"}},
        {R"({"to_stereo": 1})",
         {"unknown `to_stereo`", "", "", "invalid type: integer `1`, expected unit variant"}},
        {R"({"to_stereo": {}})",
         {"unknown `to_stereo`", "", "", "invalid type: map, expected unit variant"}},
        // the instrument of format 5; `gain` is its key and a variant id
        {R"({"instrument": {"attack_ms": 5, "decay_ms": 200, "sustain": 70, "release_ms": 300,
             "gain": -9}})",
         {"unknown `instrument`", "", instrument, "unknown `instrument`"}},
        {R"({"instrument": {"attack_ms": 5, "decay_ms": 200, "sustain": 70, "release_ms": 300,
             "gain_db": -9}})",
         {"unknown `instrument`", "", "missing field `gain`", "unknown `instrument`"}},
        {R"({"instrument": [5, 200, 70, 300, -9]})",
         {"unknown `instrument`", "", instrument, "unknown `instrument`"}},
        {R"({"instrument": [5, 200, 70, 300]})",
         {"unknown `instrument`", "",
          "invalid length 4, expected struct variant DeviceV5::Instrument with 5 elements",
          "unknown `instrument`"}},
        {R"("instrument")",
         {"unknown `instrument`", "", "invalid type: unit variant, expected struct variant",
          "unknown `instrument`"}},
        {R"({"distortion": {"type": "hard", "drive_db": 12, "bias_percent": 0, "output_db": 0,
             "mix_percent": 100}})",
         {"unknown `distortion`", "", "", "", "", distortion}},
        {R"({"distortion": [{"hard": null}, 12, 0, 0, 100]})",
         {"unknown `distortion`", "", "", "", "", distortion}},
        {R"({"distortion": [2, 12, 0, 0, 100]})",
         {"unknown `distortion`", "", "", "", "", not_a_pick}},
        {R"({"bitcrusher": {"bits": 8, "rate_hz": 11025, "mix_percent": 100}})",
         {"unknown `bitcrusher`", "", "", "", "", "",
          "Bitcrusher { bits: 8.0, rate_hz: 11025.0, mix_percent: 100.0 }"}},
    };
    check_rows(rows);
}

TEST(DeviceVersions, Subtractive) {
    constexpr std::string_view numbered =
        "Subtractive { attack_ms: 5.0, decay_ms: 200.0, sustain_percent: 70.0, release_ms: "
        "300.0, gain_db: -9.0, osc_kind: {osc}, pulse_width_percent: 50.0, filter_mode: {mode}, "
        "cutoff_hz: 2500.0, resonance: 0.7071, filter_env_amount_semitones: 0.0, "
        "filter_attack_ms: 5.0, filter_decay_ms: 200.0, filter_sustain_percent: 70.0, "
        "filter_release_ms: 300.0 }";
    // Fills the two placeholders; "{osc}" is five characters and "{mode}" six, matching the counts
    // passed to replace.
    const auto with = [&](std::string_view osc, std::string_view mode) {
        std::string text(numbered);
        text.replace(text.find("{osc}"), 5, osc);
        text.replace(text.find("{mode}"), 6, mode);
        return text;
    };
    // For formats 6 and 7, 2.5 and 7 are outside any option, yet they stand as stored because
    // those picks are plain numbers.
    const std::string decimal_and_beyond = with("2.5", "7.0");
    const std::string negative = with("-1.0", "0.0");
    const std::string named = with("triangle", "band_pass");
    // With five cells, V9 and V14 repeat V8. V6 accepts any number for osc_kind and filter_mode
    // but refuses a name. V8 onward take names (bare or {"band_pass": null}) and refuse a number
    // as not_a_pick. The object form behaves like the array form.
    const DeviceRow rows[] = {
        // formats 6 and 7 hold the picks as the numbers stored; from format 8 they are names
        {R"({"subtractive": [5, 200, 70, 300, -9, 2.5, 50, 7, 2500, 0.7071, 0, 5, 200, 70,
             300]})",
         {"unknown `subtractive`", "", "", decimal_and_beyond, not_a_pick}},
        {R"({"subtractive": [5, 200, 70, 300, -9, -1, 50, 0, 2500, 0.7071, 0, 5, 200, 70,
             300]})",
         {"unknown `subtractive`", "", "", negative, not_a_pick}},
        {R"({"subtractive": [5, 200, 70, 300, -9, "triangle", 50, {"band_pass": null}, 2500,
             0.7071, 0, 5, 200, 70, 300]})",
         {"unknown `subtractive`", "", "",
          "invalid type: string \"triangle\", expected a single-precision number", named}},
        {R"({"subtractive": {"attack_ms": 5, "decay_ms": 200, "sustain_percent": 70,
             "release_ms": 300, "gain_db": -9, "osc_kind": "triangle", "pulse_width_percent": 50,
             "filter_mode": "band_pass", "cutoff_hz": 2500, "resonance": 0.7071,
             "filter_env_amount_semitones": 0, "filter_attack_ms": 5, "filter_decay_ms": 200,
             "filter_sustain_percent": 70, "filter_release_ms": 300}})",
         {"unknown `subtractive`", "", "",
          "invalid type: string \"triangle\", expected a single-precision number", named}},
        {R"({"subtractive": [5]})",
         {"unknown `subtractive`", "", "",
          "invalid length 1, expected struct variant {V}::Subtractive with 15 elements"}},
    };
    check_rows(rows);
}

// The stream skips an unknown key's value whatever its depth; the tree holds every value under
// the nesting budget.
TEST(DeviceVersions, DeepUnknownValues) {
    // 200 nested arrays as the value of an unknown key: the stream columns skip it and read the
    // gain, while the tree must hold the whole value and hits its nesting budget.
    const std::string deep =
        R"({"gain": {"db": 1, "x": )" + std::string(200, '[') + std::string(200, ']') + "}}";
    // Checked across every column, so each version's skipping of unknown values is covered.
    for (std::size_t c = 0; c < column_count; ++c) {
        const auto column = static_cast<Column>(c);
        EXPECT_EQ(read_column(column, deep),
                  column == V1Tree ? "syntax: nesting too deep" : "Gain { db: 1.0 }")
            << versions[c];
    }
}

TEST(DeviceVersions, IdAndFieldMatchers) {
    // These tags agree with the unit-tag constants: mono_to_stereo is 8 in formats 1 and 5, and
    // to_stereo is 8 in formats 6 and 8 and 9 from format 9, where distortion takes 8.
    EXPECT_EQ(device_v1_variant_id("mono_to_stereo"), 8u);
    EXPECT_EQ(device_v5_variant_id("mono_to_stereo"), 8u);
    EXPECT_EQ(device_v5_variant_id("instrument"), 9u);
    EXPECT_EQ(device_v6_variant_id("to_stereo"), 8u);
    EXPECT_EQ(device_v6_variant_id("subtractive"), 9u);
    EXPECT_EQ(device_v9_variant_id("distortion"), 8u);
    EXPECT_EQ(device_v9_variant_id("to_stereo"), 9u);
    EXPECT_EQ(device_v9_variant_id("subtractive"), 10u);
    // The error's expected text is exactly the version's id list, the same one the table builds
    // its unknown-variant errors from.
    EXPECT_EQ(device_v1_variant_id("instrument").error().expected(), ids_v1);
    EXPECT_EQ(device_v6_variant_id("distortion").error().expected(), ids_v6);
    EXPECT_EQ(device_v9_variant_id("bitcrusher").error().expected(), ids_v9);

    // A key outside the record gives the field count, the value meaning "skip".
    // `compression_percent` gives 6 for the format 1 compressor, `depth_ms` gives 5 for its
    // chorus, and "Mix_percent" gives 5 because matching is case-sensitive.
    EXPECT_EQ(compressor_v1_field_id("threshold_db"), 0u);
    EXPECT_EQ(compressor_v1_field_id("ratio"), 1u);
    EXPECT_EQ(compressor_v1_field_id("makeup_db"), 5u);
    EXPECT_EQ(compressor_v1_field_id("compression_percent"), 6u);
    EXPECT_EQ(chorus_v1_field_id("mix_percent"), 3u);
    EXPECT_EQ(chorus_v1_field_id("feedback_percent"), 4u);
    EXPECT_EQ(chorus_v1_field_id("depth_ms"), 5u);
    EXPECT_EQ(flanger_v1_field_id("feedback_percent"), 3u);
    EXPECT_EQ(flanger_v1_field_id("mix_percent"), 4u);
    EXPECT_EQ(flanger_v1_field_id("Mix_percent"), 5u);
}

TEST(DeviceVersions, TheStreamReadersStopBeforeTheClosingBrace) {
    // The trailing space checks that finish accepts whitespace after the object.
    support::testing::TextReader in(R"({"delay": [350, 35]} )");
    json::JsonReader& reader = in.reader();
    // The caller takes the opening brace before calling the reader, as the readers' contract
    // requires.
    ASSERT_TRUE(reader.begin_object().has_value());
    auto device = read_device_v8(reader);
    ASSERT_TRUE(device.has_value());
    // DeviceV8's delay is the two-field delay of format 1, so [350, 35] fills it exactly.
    EXPECT_EQ(*device, (DeviceV8{DeviceV8::Delay{350, 35}}));
    // The closing brace must still be unread here; if the reader had consumed it, end_object would
    // fail.
    EXPECT_TRUE(reader.end_object(json::SyntaxCode::ExpectedVariantEnd).has_value());
    EXPECT_TRUE(reader.finish().has_value());
}

}  // namespace
}  // namespace kalvo::document
