/*
 * Tests the mixer record readers of every stored version side by side. Each table row holds one
 * JSON text pattern and one expected outcome per version column: format 1 is read through the
 * parsed value tree, formats 2 to 13 through the stream readers. row_text expands a pattern for a
 * column, and the read_* dispatchers run that column's reader and reduce the record to a short
 * summary or its error text. expected_text expands a cell into the string to compare, and
 * check_rows ties these together, carrying a filled cell into the empty cells to its right, so a
 * row states only where versions differ. Further tests compare one fully read format 5 mixer with
 * a built record and check the input type id matchers.
 */
#include "src/document/storage/mixer_records_v1_v9.hpp"

#include <array>
#include <span>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/storage/testing/record_texts.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;
using support::testing::read_text;
using testing::with_ids;

// The columns of the tables: format 1 from the value tree, then each stream version.
enum Column { V1, V2, V5, V6, V8, V9, column_count };
// The names label failures in check_rows and, without their leading V, fill "{V}" in
// expected_text: "V5" gives "5", so "StepV{V}" becomes "StepV5".
constexpr std::array<std::string_view, column_count> versions = {"V1", "V2", "V5",
                                                                 "V6", "V8", "V9"};

// The expected-id lists of the unknown-device error, spelled as that error prints them;
// device_lists below lets formats 1 to 4 share this one and formats 6 to 8 share devices_v6.
constexpr std::string_view devices_v1 =
    "one of `gain`, `compressor`, `filter`, `delay`, `chorus`, `flanger`, `pan`, `tremolo`, "
    "`mono_to_stereo`";
constexpr std::string_view devices_v5 =
    "one of `gain`, `compressor`, `filter`, `delay`, `chorus`, `flanger`, `pan`, `tremolo`, "
    "`mono_to_stereo`, `instrument`";
constexpr std::string_view devices_v6 =
    "one of `gain`, `compressor`, `filter`, `delay`, `chorus`, `flanger`, `pan`, `tremolo`, "
    "`to_stereo`, `subtractive`";
constexpr std::string_view devices_v9 =
    "one of `gain`, `compressor`, `filter`, `delay`, `chorus`, `flanger`, `pan`, `tremolo`, "
    "`distortion`, `to_stereo`, `subtractive`";
// Indexed by Column, so V1 and V2 both expect the format 1 list and V6 and V8 both expect the
// format 6 list.
constexpr std::array<std::string_view, column_count> device_lists = {
    devices_v1, devices_v1, devices_v5, devices_v6, devices_v6, devices_v9};

// The input type ids of formats 1 to 4, in index order as the matchers list them.
constexpr std::string_view inputs_v1 =
    "one of `audio_mono`, `audio_stereo`, `modulator_bool`, `modulator_number`";
constexpr std::string_view inputs_v5 =
    "one of `audio_mono`, `audio_stereo`, `notes`, `modulator_bool`, `modulator_number`";
// From format 8 only the two top-level ids are listed; the audio layout is its own choice with its
// own error, as the "quad" row shows.
constexpr std::string_view inputs_v8 = "`audio` or `notes`";
// Indexed by Column, like device_lists: V1 and V2 share one list, V5 and V6 another, V8 and V9 the
// third.
constexpr std::array<std::string_view, column_count> input_lists = {
    inputs_v1, inputs_v1, inputs_v5, inputs_v5, inputs_v8, inputs_v8};

// A valid input type of each column, for the rows about other fields.
constexpr std::array<std::string_view, column_count> some_input_type = {
    R"("audio_stereo")", R"("audio_stereo")",      R"("audio_stereo")",
    R"("audio_stereo")", R"({"audio": "stereo"})", R"({"audio": "stereo"})"};

// A row's text for a column: "$A" … "$F" stand for ids; "@" for the step id that formats 2 to 13
// store first in a positional step ("$B, ", nothing in format 1); "%T" for a valid input type.
std::string row_text(std::string_view pattern, Column column) {
    // Scans the pattern once, copying every character except the two markers into text.
    std::string text;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '@') {
            // Before a closing bracket "@" writes the id without its comma, so "[@]" becomes
            // ["$B"] from format 2 and [] in format 1, while "[@null]" becomes ["$B", null] and
            // [null].
            if (column != V1) text += pattern.substr(i + 1, 1) == "]" ? "\"$B\"" : "\"$B\", ";
        } else if (pattern.substr(i, 2) == "%T") {
            text += some_input_type[column];
            ++i;
        } else {
            text += pattern[i];
        }
    }
    // with_ids runs last, so the "$B" written for "@" is replaced along with the pattern's own
    // placeholders.
    return with_ids(text);
}

// A cell's expectation: "{V}" stands for the record's version ("StepV{V}" is "StepV5" in the
// V5 column), "{T}" for the debug text of the column's valid input type (see `row_text`), and
// "devices `x`" and "inputs `x`" for the unknown-variant error of the id x with the column's
// device or input type ids.
std::string expected_text(std::string_view cell, Column column) {
    // The two error shorthands return at once: "devices `gain`" in the V5 column becomes unknown
    // variant `gain`, expected followed by devices_v5. The cell keeps the id's closing backtick,
    // so the format string adds only the opening one.
    for (const auto& [prefix, lists] : {std::pair{std::string_view("devices `"), &device_lists},
                                        std::pair{std::string_view("inputs `"), &input_lists}}) {
        if (cell.starts_with(prefix)) {
            return fmt::format("unknown variant `{}, expected {}", cell.substr(prefix.size()),
                               (*lists)[column]);
        }
    }
    // A cell that is no shorthand is copied with its two three-character markers replaced.
    std::string text;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        // i += 2 plus the loop's ++i steps over all three characters of the marker.
        if (cell.substr(i, 3) == "{V}") {
            text += versions[column].substr(1);
            i += 2;
        } else if (cell.substr(i, 3) == "{T}") {
            // Below format 8 the valid input type is "audio_stereo", whose debug text is its id;
            // from format 8 {"audio": "stereo"} prints as StereoAudio.
            text += column < V8 ? "audio_stereo" : "StereoAudio";
            i += 2;
        } else {
            text += cell[i];
        }
    }
    return text;
}

// One table row: a text pattern for row_text and one expectation per column in Column order.
struct Row {
    // The input text with its markers, expanded per column.
    std::string_view pattern;
    // V1, V2, V5, V6, V8, V9; an empty cell is the cell before it.
    std::array<std::string_view, column_count> cells;
};

using ReadColumn = std::string (*)(Column column, const std::string& text);

// Each column's text is rebuilt from the pattern, since "@" and "%T" expand differently for each
// version.
void check_rows(std::span<const Row> rows, ReadColumn read) {
    for (const Row& row : rows) {
        // cell lives outside the column loop so an empty cell reuses the last filled one to its
        // left; a row with an empty first cell would make V1 expect an empty text.
        std::string_view cell;
        for (std::size_t c = 0; c < column_count; ++c) {
            if (!row.cells[c].empty()) cell = row.cells[c];
            const auto column = static_cast<Column>(c);
            const std::string text = row_text(row.pattern, column);
            // The streamed message names the version and the expanded input, so a failing cell can
            // be found in the table.
            EXPECT_EQ(read(column, text), expected_text(cell, column))
                << versions[c] << ": " << text;
        }
    }
}

// Turns a read into one string either way, so a record's summary and an error text are compared
// against the same kind of cell.
template <typename T>
std::string summary_of(const std::expected<T, json::ReadError>& read,
                       std::string (*summary)(const T&)) {
    return read ? summary(*read) : error_text(read.error());
}

// Format 1 reads the parsed text; the others read the stream.
template <typename T, typename FromValue>
std::expected<T, json::ReadError> from_tree(const std::string& text, FromValue from_value) {
    // A failing parse returns the parser's own error, so V1 cells can show parse faults as well as
    // reader faults.
    auto tree = json::parse_json(text);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return from_value(*tree);
}

// ---- step kinds ----

template <typename Kind>
std::string kind_summary(const Kind& kind) {
    // A send prints its channel's full UUID text; otherwise the two-alternative variant must hold
    // a device, so the std::get below finds its alternative.
    if (const auto* send = std::get_if<typename Kind::Send>(&kind.value))
        return "send " + support::uuid_text(send->channel.uuid);
    return "device " + support::debug_text(std::get<typename Kind::Device>(kind.value).device);
}

std::expected<StepKindV1, json::ReadError> kind_v1_from_value(const json::JsonValue& value) {
    // step_kind_v1_from_value takes the id and optional content already apart, so the value is
    // first split into that pair; a failing split returns its error unchanged.
    auto parts = json::split_tree_choice(json::TreeInput(value));
    if (!parts) return std::unexpected(std::move(parts.error()));
    return step_kind_v1_from_value(parts->first, parts->second);
}

// The default branch serves V9, the last column; check_rows never passes column_count.
std::string read_kind(Column column, const std::string& text) {
    switch (column) {
        case V1: return summary_of(from_tree<StepKindV1>(text, kind_v1_from_value), kind_summary);
        case V2: return summary_of(read_text(text, read_step_kind_v2), kind_summary);
        case V5: return summary_of(read_text(text, read_step_kind_v5), kind_summary);
        case V6: return summary_of(read_text(text, read_step_kind_v6), kind_summary);
        case V8: return summary_of(read_text(text, read_step_kind_v8), kind_summary);
        default: return summary_of(read_text(text, read_step_kind_v9), kind_summary);
    }
}

// $A expands to the id ending in a, the ChannelId::from_u64s(0, 10) that ValuesRead builds for the
// same placeholder.
constexpr std::string_view to_a = "send 00000000-0000-0000-0000-00000000000a";
// Where tree and stream report one fault differently, the tree's text fills V1 and these stream
// texts fill V2 onward, as the paired cells show.
constexpr std::string_view not_a_choice =
    "syntax: expected a string or an object for an enumeration";
constexpr std::string_view no_variant_key = "syntax: expected a variant key";
// The tree's text for an object without exactly one key, for an empty object and a two-key object
// alike.
constexpr std::string_view one_key = "invalid value: map, expected map with a single key";
// The stream's text when a second key follows a kind's or device's content, where the object must
// close.
constexpr std::string_view not_closed = "syntax: expected `}` after the variant";

// Cells run in version order with carries: the mono_to_stereo rows read in V1, V2 and V5, then
// fail from V6, where the unit device is to_stereo. The two-key row with "x" shows the stream
// reads the first content before it sees the second key, so its UUID error comes first.
TEST(StepKindVersions, SendsDevicesAndTheirForms) {
    const Row rows[] = {
        {R"({"send": "$A"})", {to_a}},
        {R"({"send": "x"})", {"UUID parsing failed: invalid length: found 1"}},
        {R"({"send": null})", {"invalid type: null, expected a formatted UUID string"}},
        // a kind always carries content; the id is matched before anything else
        {R"("send")", {"invalid type: unit variant, expected newtype variant"}},
        {R"("device")", {"invalid type: unit variant, expected newtype variant"}},
        {R"("effect")", {"unknown variant `effect`, expected `send` or `device`"}},
        {R"({"effect": 5})", {"unknown variant `effect`, expected `send` or `device`"}},
        {R"(5)", {"invalid type: integer `5`, expected string or map", not_a_choice}},
        {R"({})", {one_key, no_variant_key}},
        {R"({"send": "$A", "device": "mono_to_stereo"})", {one_key, not_closed}},
        {R"({"send": "x", "device": "mono_to_stereo"})",
         {one_key, "UUID parsing failed: invalid length: found 1"}},
        // devices: the unit variant of the version is the only id alone
        {R"({"device": "mono_to_stereo"})",
         {"device MonoToStereo", "", "", "devices `mono_to_stereo`"}},
        {R"({"device": {"mono_to_stereo": null}})",
         {"device MonoToStereo", "", "", "devices `mono_to_stereo`"}},
        {R"({"device": "to_stereo"})", {"devices `to_stereo`", "", "", "device ToStereo"}},
        {R"({"device": {"to_stereo": null}})", {"devices `to_stereo`", "", "", "device ToStereo"}},
        {R"({"device": {"to_stereo": 1}})",
         {"devices `to_stereo`", "", "", "invalid type: integer `1`, expected unit variant"}},
        {R"({"device": "gain"})", {"invalid type: unit variant, expected struct variant"}},
        {R"({"device": "Gain"})", {"devices `Gain`"}},
        {R"({"device": {"gain": {"db": -6}}})", {"device Gain { db: -6.0 }"}},
        {R"({"device": {"gain": [-6]}})",
         {"invalid type: sequence, expected struct variant", "device Gain { db: -6.0 }"}},
        {R"({"device": {"instrument": [5, 200, 0.7, 300, 1]}})",
         {"devices `instrument`", "",
          "device Instrument { attack_ms: 5.0, decay_ms: 200.0, sustain: 0.7, release_ms: "
          "300.0, gain: 1.0 }",
          "devices `instrument`"}},
        {R"({"device": "distortion"})",
         {"devices `distortion`", "", "", "", "",
          "invalid type: unit variant, expected struct variant"}},
        {R"({"device": {"distortion": ["hard", 12, 0, 0, 100]}})",
         {"devices `distortion`", "", "", "", "",
          "device Distortion { type: hard, drive_db: 12.0, bias_percent: 0.0, output_db: 0.0, "
          "mix_percent: 100.0 }"}},
        // the device object closes after its content, then the kind's
        {R"({"device": {"pan": {"pan": 0}, "gain": {"db": 0}}})", {one_key, not_closed}},
        {R"({"device": {"pan": {"pan": 0}}, "send": "$A"})", {one_key, not_closed}},
        {R"({"device": {}})", {one_key, no_variant_key}},
        {R"({"device": 5})", {"invalid type: integer `5`, expected string or map", not_a_choice}},
        {R"({"device": null})", {"invalid type: null, expected string or map", not_a_choice}},
    };
    // Every row is checked in all six columns.
    check_rows(rows, read_kind);
}

// Formats 2 to 4 read their step kind under either name.
TEST(StepKindVersions, FormatsTwoToFourUnderEitherName) {
    // read_step_kind_v1 refers to read_step_kind_v2, so this read must give what the V2 column
    // gives for the same text.
    const auto kind = read_text(with_ids(R"({"send": "$A"})"), read_step_kind_v1);
    // On failure the error text is printed before the dereference below could touch an empty
    // result.
    ASSERT_TRUE(kind.has_value()) << error_text(kind.error());
    EXPECT_EQ(kind_summary(*kind), to_a);
}

// ---- steps ----

template <typename Step>
std::string steps_summary(const std::vector<Step>& steps) {
    // Steps are joined with "; " and each printed as name, kind, bypassed and label.
    std::string text;
    for (const Step& step : steps) {
        if (!text.empty()) text += "; ";
        // Index 0 of the kind's variant is the send alternative, so only "send" or "device" is
        // printed, enough for rows about the other fields.
        text += fmt::format("{} {} {} {}", support::debug_text(step.name),
                            step.kind.value.index() == 0 ? "send" : "device", step.bypassed,
                            support::debug_text(step.label));
    }
    return text;
}

std::string read_steps(Column column, const std::string& step) {
    // The readers take a whole steps list, so the row's step text is wrapped in brackets.
    const std::string text = "[" + step + "]";
    switch (column) {
        case V1:
            return summary_of(from_tree<std::vector<StepV1>>(text, step_v1_from_value),
                              steps_summary);
        case V2: return summary_of(read_text(text, read_step_v2), steps_summary);
        case V5: return summary_of(read_text(text, read_step_v5), steps_summary);
        case V6: return summary_of(read_text(text, read_step_v6), steps_summary);
        case V8: return summary_of(read_text(text, read_step_v8), steps_summary);
        default: return summary_of(read_text(text, read_step_v9), steps_summary);
    }
}

// A step with no name, a send, bypassed false and no label: what formats 1 to 7 give when only the
// kind and, from format 2, the id are stored.
constexpr std::string_view plain = "None send false None";
// From format 8 "bypassed" has no default, so its absence fails there.
constexpr std::string_view no_bypassed = "missing field `bypassed`";
// Shared by object and positional rows: null fails even in formats that default an absent
// "bypassed".
constexpr std::string_view not_a_boolean = "invalid type: null, expected a boolean";

// The "Bypassed" row shows keys match by case: the key is skipped as unknown, so formats 1 to 7
// default it and formats 8 on report it missing. The name-and-kind row shows the tree reporting
// "kind" first, sorting before "name", while the stream meets "name" first in the file.
TEST(StepVersions, ObjectForm) {
    const Row rows[] = {
        // "bypassed" and "label" default up to format 7; format 1 skips an "id" key
        {R"({"id": "$B", "kind": {"send": "$A"}})", {plain, "", "", "", no_bypassed}},
        {R"({"kind": {"send": "$A"}})", {plain, "missing field `id`"}},
        {R"({"id": "x", "kind": {"send": "$A"}, "bypassed": false})",
         {plain, "UUID parsing failed: invalid length: found 1"}},
        {R"({"id": "$B", "kind": {"send": "$A"}, "bypassed": true})", {"None send true None"}},
        {R"({"id": "$B", "name": null, "kind": {"send": "$A"}, "bypassed": false,
             "label": null})",
         {plain}},
        {R"({"label": " l ", "bypassed": true, "name": " x ", "kind": {"send": "$A"},
             "id": "$B"})",
         {R"(Some(" x ") send true Some(" l "))"}},
        // null is no boolean, even where an absent "bypassed" reads false
        {R"({"id": "$B", "kind": {"send": "$A"}, "bypassed": null})", {not_a_boolean}},
        {R"({"id": "$B", "kind": {"send": "$A"}, "bypassed": 0})",
         {"invalid type: integer `0`, expected a boolean"}},
        {R"({"id": "$B", "kind": {"send": "$A"}, "bypassed": false, "name": 5})",
         {"invalid type: integer `5`, expected a string"}},
        {R"({"id": "$B", "kind": {"send": "$A"}, "bypassed": false, "label": true})",
         {"invalid type: boolean `true`, expected a string"}},
        // the tree holds the last of a repeated key; the stream refuses it
        {R"({"id": "$B", "kind": {"send": "$A"}, "bypassed": false, "label": "a",
             "label": "b"})",
         {R"(None send false Some("b"))", "duplicate field `label`"}},
        {R"({"id": "$B", "kind": {"send": "$A"}, "kind": {"send": "$A"}, "bypassed": false})",
         {plain, "duplicate field `kind`"}},
        // missing fields in declared order
        {R"({"name": "x"})", {"missing field `kind`", "missing field `id`"}},
        {R"({"id": "$B", "label": null})", {"missing field `kind`"}},
        {R"({"id": "$B", "kind": {"send": "$A"}, "Bypassed": false})",
         {plain, "", "", "", no_bypassed}},
        // of two faulty fields: the tree's key order, the stream's file order
        {R"({"name": 5, "kind": "send"})",
         {"invalid type: unit variant, expected newtype variant",
          "invalid type: integer `5`, expected a string"}},
        {R"({"id": "$B", "kind": {"send": "$A"}, "bypassed": false, "extra": [[{"x": 1}]]})",
         {plain}},
    };
    // Every row is checked in all six columns.
    check_rows(rows, read_steps);
}

// Lengths differ by one between V1 and the later columns because "@" adds the id; the full forms
// have 4 and 5 elements. A step may stop after its kind up to format 7, so a three-element list
// reads in V2 to V6 and fails from V8.
TEST(StepVersions, PositionalForm) {
    const Row rows[] = {
        {R"([])",
         {"invalid length 0, expected struct StepV1 with 4 elements",
          "invalid length 0, expected struct StepV{V} with 5 elements"}},
        {R"([@])",
         {"invalid length 0, expected struct StepV1 with 4 elements",
          "invalid length 1, expected struct StepV{V} with 5 elements"}},
        {R"([@null])",
         {"invalid length 1, expected struct StepV1 with 4 elements",
          "invalid length 2, expected struct StepV{V} with 5 elements"}},
        // trailing defaulted fields may be left out up to format 7
        {R"([@null, {"send": "$A"}])",
         {plain, "", "", "", "invalid length 3, expected struct StepV{V} with 5 elements"}},
        {R"([@"x", {"send": "$A"}, true])",
         {R"(Some("x") send true None)", "", "", "",
          "invalid length 4, expected struct StepV{V} with 5 elements"}},
        {R"([@null, {"send": "$A"}, false, null])", {plain}},
        {R"([@null, {"send": "$A"}, false, "l"])", {R"(None send false Some("l"))"}},
        {R"([@null, {"send": "$A"}, null, "l"])", {not_a_boolean}},
        {R"([@null, {"send": "$A"}, false, null, 1])",
         {"invalid length 5, expected fewer elements in array", "syntax: trailing element"}},
        // the name's place must stand
        {R"([@{"send": "$A"}, false])",
         {"invalid type: map, expected a string", "invalid type: map, expected a string"}},
        {R"(5)", {"invalid type: integer `5`, expected struct StepV{V}"}},
        {R"("step")", {R"(invalid type: string "step", expected struct StepV{V})"}},
    };
    // Every row is checked in all six columns.
    check_rows(rows, read_steps);
}

// ---- channels ----

template <typename Channel>
std::string channels_summary(const std::vector<Channel>& channels) {
    // Channels are joined with "; " and each printed as id, name, input type and step count.
    std::string text;
    for (const Channel& channel : channels) {
        if (!text.empty()) text += "; ";
        // substr(34) keeps the last two characters of the 36-character UUID text, e.g. "0a" for
        // $A, enough to tell the test ids apart.
        text += fmt::format("{} {} {} {} steps", support::uuid_text(channel.id.uuid).substr(34),
                            support::debug_text(channel.name),
                            support::debug_text(channel.input_type), channel.steps.size());
    }
    return text;
}

std::string read_channels(Column column, const std::string& channel) {
    // The readers take a whole channels list, so the row's text is wrapped; a row may hold several
    // channels separated by commas.
    const std::string text = "[" + channel + "]";
    switch (column) {
        case V1:
            return summary_of(from_tree<std::vector<ChannelV1>>(text, channel_v1_from_value),
                              channels_summary);
        case V2: return summary_of(read_text(text, read_channel_v2), channels_summary);
        case V5: return summary_of(read_text(text, read_channel_v5), channels_summary);
        case V6: return summary_of(read_text(text, read_channel_v6), channels_summary);
        case V8: return summary_of(read_text(text, read_channel_v8), channels_summary);
        default: return summary_of(read_text(text, read_channel_v9), channels_summary);
    }
}

// Adjacent literal concatenation builds a channel object around the input type text, so the
// argument must itself be a string literal; the macro is undefined after its one test.
#define KALVO_CHANNEL(input_type) R"({"id": "$A", "input_type": )" input_type R"(, "steps": []})"

// The filled cells sit at V1, V5 and V8, the three input type lists, with carries covering the
// rest. In the last row format 8 refuses the id audio_stereo before it reaches the second key,
// since the id is matched before the content.
TEST(ChannelVersions, EveryInputTypeOfEveryVersion) {
    const Row rows[] = {
        {KALVO_CHANNEL(R"("audio_mono")"),
         {"0a None audio_mono 0 steps", "", "", "", "inputs `audio_mono`"}},
        {KALVO_CHANNEL(R"({"audio_mono": null})"),
         {"0a None audio_mono 0 steps", "", "", "", "inputs `audio_mono`"}},
        {KALVO_CHANNEL(R"({"audio_mono": 1})"),
         {"invalid type: integer `1`, expected unit variant", "", "", "", "inputs `audio_mono`"}},
        {KALVO_CHANNEL(R"("audio_stereo")"),
         {"0a None audio_stereo 0 steps", "", "", "", "inputs `audio_stereo`"}},
        {KALVO_CHANNEL(R"("modulator_bool")"),
         {"0a None modulator_bool 0 steps", "", "", "", "inputs `modulator_bool`"}},
        {KALVO_CHANNEL(R"({"modulator_number": null})"),
         {"0a None modulator_number 0 steps", "", "", "", "inputs `modulator_number`"}},
        // notes from format 5, at index 2
        {KALVO_CHANNEL(R"("notes")"),
         {"inputs `notes`", "", "0a None notes 0 steps", "", "0a None Notes 0 steps"}},
        {KALVO_CHANNEL(R"({"notes": null})"),
         {"inputs `notes`", "", "0a None notes 0 steps", "", "0a None Notes 0 steps"}},
        // from format 8: audio with its layout
        {KALVO_CHANNEL(R"({"audio": "stereo"})"),
         {"inputs `audio`", "", "", "", "0a None StereoAudio 0 steps"}},
        {KALVO_CHANNEL(R"({"audio": {"mono": null}})"),
         {"inputs `audio`", "", "", "", "0a None MonoAudio 0 steps"}},
        {KALVO_CHANNEL(R"("audio")"),
         {"inputs `audio`", "", "", "", "invalid type: unit variant, expected newtype variant"}},
        {KALVO_CHANNEL(R"({"audio": "quad"})"),
         {"inputs `audio`", "", "", "", "unknown variant `quad`, expected `mono` or `stereo`"}},
        {KALVO_CHANNEL(R"("Audio_mono")"), {"inputs `Audio_mono`"}},
        {KALVO_CHANNEL("5"), {"invalid type: integer `5`, expected string or map", not_a_choice}},
        {KALVO_CHANNEL("{}"), {one_key, no_variant_key}},
        {KALVO_CHANNEL(R"({"audio_stereo": null, "notes": null})"),
         {one_key, not_closed, "", "", "inputs `audio_stereo`"}},
    };
    // Every row is checked in all six columns.
    check_rows(rows, read_channels);
}

#undef KALVO_CHANNEL

// "%T" fills each column's valid input type and "{T}" its debug text, so one row checks all six
// versions. In the last row the channel fails from format 8 because its one step lacks "bypassed":
// the channel reports its step's error.
TEST(ChannelVersions, FieldsAndForms) {
    const Row rows[] = {
        {R"({"id": "$A", "input_type": %T, "steps": []})", {"0a None {T} 0 steps"}},
        {R"(["$A", null, %T, []])", {"0a None {T} 0 steps"}},
        {R"({"id": "$A", "name": " Drums ", "input_type": %T, "steps": [], "x": {}})",
         {R"(0a Some(" Drums ") {T} 0 steps)"}},
        {R"({"id": "$A", "name": null, "name": "B", "input_type": %T, "steps": []})",
         {R"(0a Some("B") {T} 0 steps)", "duplicate field `name`"}},
        {R"({"id": "$A", "name": 3, "input_type": %T, "steps": []})",
         {"invalid type: integer `3`, expected a string"}},
        {R"({"id": "$A", "input_type": %T, "steps": null})",
         {"invalid type: null, expected a sequence"}},
        {R"({"id": "$A", "input_type": %T, "steps": {}})",
         {"invalid type: map, expected a sequence"}},
        // missing fields in declared order: id, input_type, steps
        {R"({"name": "x"})", {"missing field `id`"}},
        {R"({"id": "$A"})", {"missing field `input_type`"}},
        {R"({"id": "$A", "input_type": %T})", {"missing field `steps`"}},
        // exactly four elements, the name's place standing
        {R"(["$A", null, %T])", {"invalid length 3, expected struct ChannelV{V} with 4 elements"}},
        {R"([])", {"invalid length 0, expected struct ChannelV{V} with 4 elements"}},
        {R"(["$A", null, %T, [], 1])",
         {"invalid length 5, expected fewer elements in array", "syntax: trailing element"}},
        {R"("channel")", {R"(invalid type: string "channel", expected struct ChannelV{V})"}},
        {R"(["x", null, %T, []])", {"UUID parsing failed: invalid length: found 1"}},
        // repeated ids are kept
        {R"(["$A", null, %T, []], ["$A", null, %T, []])",
         {"0a None {T} 0 steps; 0a None {T} 0 steps"}},
        // the steps are the version's
        {R"(["$A", null, %T, [[@null, {"send": "$B"}, false, null], {"id": "$B", "kind":
             {"send": "$C"}, "bypassed": true}]])",
         {"0a None {T} 2 steps"}},
        {R"(["$A", null, %T, [{"id": "$B", "kind": {"send": "$C"}}]])",
         {"0a None {T} 1 steps", "", "", "", no_bypassed}},
    };
    // Every row is checked in all six columns.
    check_rows(rows, read_channels);
}

// ---- mixers ----

template <typename Mixer>
std::string mixer_summary(const Mixer& mixer) {
    // Each output id prints its last two characters followed by a space, so an empty list leaves
    // "outputs " with its trailing space, as the cells spell it.
    std::string outputs;
    for (const ChannelId id : mixer.outputs)
        outputs += support::uuid_text(id.uuid).substr(34) + " ";
    return fmt::format("{} channels, outputs {}", mixer.channels.size(), outputs);
}

// A mixer is one value, so the text is read as given, without the wrapping the list readers need.
std::string read_mixer(Column column, const std::string& text) {
    switch (column) {
        case V1: return summary_of(from_tree<MixerV1>(text, mixer_v1_from_value), mixer_summary);
        case V2: return summary_of(read_text(text, read_mixer_v2), mixer_summary);
        case V5: return summary_of(read_text(text, read_mixer_v5), mixer_summary);
        case V6: return summary_of(read_text(text, read_mixer_v6), mixer_summary);
        case V8: return summary_of(read_text(text, read_mixer_v8), mixer_summary);
        default: return summary_of(read_text(text, read_mixer_v9), mixer_summary);
    }
}

// Outputs keep repeats and order, and a send to $F, a channel the mixer lacks, reads without
// error. "[{}, [], []]" fails on its channels value in every column before the extra element is
// reached.
TEST(MixerVersions, EdgeCases) {
    const Row rows[] = {
        {R"({"channels": [], "outputs": []})", {"0 channels, outputs "}},
        {R"([[], []])", {"0 channels, outputs "}},
        {R"({"outputs": ["$A", "$A"], "channels": [["$A", null, %T, []]]})",
         {"1 channels, outputs 0a 0a "}},
        // a send into a channel the mixer lacks is read
        {R"([[["$A", null, %T, [[@null, {"send": "$F"}, false, null]]]], ["$F"]])",
         {"1 channels, outputs 0f "}},
        {R"([])", {"invalid length 0, expected struct MixerV{V} with 2 elements"}},
        {R"([[]])", {"invalid length 1, expected struct MixerV{V} with 2 elements"}},
        // the tree finds a third element after both fields are read
        {R"([[], [], []])",
         {"invalid length 3, expected fewer elements in array", "syntax: trailing element"}},
        {R"([{}, [], []])", {"invalid type: map, expected a sequence"}},
        {R"({"channels": []})", {"missing field `outputs`"}},
        {R"({"outputs": []})", {"missing field `channels`"}},
        {R"({})", {"missing field `channels`"}},
        {R"({"channels": [], "outputs": ["$A"], "outputs": ["$B"]})",
         {"0 channels, outputs 0b ", "duplicate field `outputs`"}},
        {R"({"channels": [], "outputs": ["x"]})", {"UUID parsing failed: invalid length: found 1"}},
        {R"({"channels": [], "outputs": [5]})",
         {"invalid type: integer `5`, expected a formatted UUID string"}},
        {R"("mixer")", {R"(invalid type: string "mixer", expected struct MixerV{V})"}},
        {R"(null)", {R"(invalid type: null, expected struct MixerV{V})"}},
    };
    // Every row is checked in all six columns.
    check_rows(rows, read_mixer);
}

// The stream skips an unknown key's value at any depth; the tree holds every value under the
// nesting budget.
TEST(MixerVersions, DeepUnknownValues) {
    // Two hundred nested empty arrays under an unknown key: the stream skips them at any depth,
    // while the tree must hold them, so only V1 fails.
    const std::string deep =
        R"({"x": )" + std::string(200, '[') + std::string(200, ']') + R"(, "channels": [],
            "outputs": []})";
    for (std::size_t c = 0; c < column_count; ++c) {
        const auto column = static_cast<Column>(c);
        // V1 expects the nesting error and every stream column the empty mixer.
        EXPECT_EQ(read_mixer(column, deep),
                  column == V1 ? "syntax: nesting too deep" : "0 channels, outputs ")
            << versions[c];
    }
}

TEST(MixerVersions, ValuesRead) {
    // The first step is positional and stops after its kind, so "bypassed" and "label" take their
    // format 5 defaults; the second is an object in its own key order. with_ids gives $A to $D the
    // ids from_u64s(0, 10) to (0, 13) used below.
    const std::string text = with_ids(R"({"outputs": ["$A"], "channels": [
        {"id": "$A", "name": "Drums", "input_type": "notes", "steps": [
            ["$B", "Gain", {"device": {"gain": {"db": -6}}}],
            {"id": "$C", "label": "l", "kind": {"send": "$D"}, "bypassed": true}]}]})");
    // One version read in full, to check every field rather than the summaries the tables use.
    const auto mixer = read_text(text, read_mixer_v5);
    ASSERT_TRUE(mixer.has_value()) << error_text(mixer.error());
    // Built by aggregate initialization in field order and compared through the defaulted
    // operator== of each record.
    const MixerV5 expected{
        {ChannelV5{ChannelId::from_u64s(0, 10),
                   "Drums",
                   ChannelInputTypeV5::Notes,
                   {StepV5{StepId::from_u64s(0, 11), "Gain",
                           StepKindV5{StepKindV5::Device{DeviceV5{DeviceV5::Gain{-6}}}}, false,
                           std::nullopt},
                    StepV5{StepId::from_u64s(0, 12), std::nullopt,
                           StepKindV5{StepKindV5::Send{ChannelId::from_u64s(0, 13)}}, true, "l"}}}},
        {ChannelId::from_u64s(0, 10)}};
    EXPECT_EQ(*mixer, expected);
    // The debug text of the second step shows each field in declared order, with its optional
    // label printed as Some.
    EXPECT_EQ(support::debug_text(mixer->channels[0].steps[1]),
              "StepV5 { id: StepId(00000000-0000-0000-0000-00000000000c), name: None, kind: "
              "Send(ChannelId(00000000-0000-0000-0000-00000000000d)), bypassed: true, label: "
              "Some(\"l\") }");
}

// The matchers compare byte for byte, so "Notes" fails in format 5, and their error's expected()
// is the same id list the unknown-variant cells use.
TEST(ChannelInputTypes, IdMatchers) {
    EXPECT_EQ(channel_input_type_v1_variant_id("modulator_number"),
              ChannelInputTypeV1::ModulatorNumber);
    EXPECT_EQ(channel_input_type_v5_variant_id("notes"), ChannelInputTypeV5::Notes);
    EXPECT_EQ(channel_input_type_v5_variant_id("modulator_bool"),
              ChannelInputTypeV5::ModulatorBool);
    // Notes takes index 2 in format 5, pushing ModulatorBool to index 3, where format 1 has it at
    // 2.
    EXPECT_EQ(static_cast<int>(ChannelInputTypeV5::ModulatorBool), 3);
    EXPECT_EQ(channel_input_type_v1_variant_id("notes").error().expected(), inputs_v1);
    EXPECT_EQ(channel_input_type_v5_variant_id("Notes").error().expected(), inputs_v5);
    // The stream reader takes the one-key object form with null content as well as the bare id.
    EXPECT_EQ(read_text(R"({"notes": null})", read_channel_input_type_v5),
              ChannelInputTypeV5::Notes);
    EXPECT_EQ(read_text(R"("audio_stereo")", read_channel_input_type_v1),
              ChannelInputTypeV1::AudioStereo);
    // The tree form of the same choice goes through channel_input_type_v1_from_value on a parsed
    // value.
    auto tree = json::parse_json(R"({"modulator_bool": null})");
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(channel_input_type_v1_from_value(*tree), ChannelInputTypeV1::ModulatorBool);
}

}  // namespace
}  // namespace kalvo::document
