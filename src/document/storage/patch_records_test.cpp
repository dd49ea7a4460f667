/*
 * Checks the patch readers of formats 1 to 7 against tables of JSON texts. Each row gives the
 * expected debug or error text for three columns: format 1 from the value tree, formats 2 to 4
 * from the stream, and formats 5 to 7 from the stream. An empty cell repeats the nearest filled
 * cell to its left, and "{V}" becomes the column's version, so one cell covers every form that
 * agrees. Single modulators are read as the only entry of a "modulators" object and whole patches
 * as patches, while the content readers and the variant matcher are called directly. Ids appear as
 * tokens such as $A, and both the input and the expected text go through `with_ids`, so the two
 * agree on whatever ids it puts in.
 */
#include "src/document/storage/patch_records.hpp"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "src/document/storage/testing/record_texts.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;
using support::testing::read_text;
using testing::read_outcome;
using testing::with_ids;

// The columns: format 1 from the tree, formats 2 to 4 and 5 to 7 from the stream.
enum PatchColumn { PatchV1Tree, PatchV1, PatchV5, patch_column_count };

// "{V}" in a cell stands for the column's version, 1 or 5; an empty cell is the one before it.
struct PatchRow {
    // The JSON text of one row. `check_modulators` wraps it under an id key, and `Patches` reads
    // it as a whole patch.
    std::string_view text;
    // One expectation per column. The first cell should be filled: the carried cell starts empty,
    // so an empty first cell would expect an empty text.
    std::array<std::string_view, patch_column_count> cells;
};

// Builds one column's expected text. Each "{V}" becomes "5" in the PatchV5 column and "1" in both
// format 1 columns, so "struct ModulatorV{V}" gives "struct ModulatorV5" for PatchV5. The ids are
// then filled in by `with_ids`.
std::string expand(std::string_view cell, PatchColumn column) {
    std::string text;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        // Near the end `substr` returns fewer than three characters, which never equal "{V}", so
        // no bounds check is needed.
        if (cell.substr(i, 3) == "{V}") {
            text += column == PatchV5 ? "5" : "1";
            // With the loop's own increment, this steps past all three characters of the marker.
            i += 2;
        } else {
            text += cell[i];
        }
    }
    return with_ids(text);
}

template <typename Modulators>
std::string modulators_text(const std::expected<Modulators, json::ReadError>& read) {
    // A failed read shows only its error text, so one cell can hold either an outcome or an error.
    if (!read) return error_text(read.error());
    std::string text;
    // The map iterates in id order, so the text lists entries sorted by id and not in file order.
    for (const auto& [id, modulator] : read.value()) {
        // The separator goes only between entries, so an empty map yields an empty text.
        if (!text.empty()) text += "; ";
        text += support::debug_text(id) + " " + support::debug_text(modulator.name) + " " +
                support::debug_text(modulator.content);
    }
    return text;
}

// Reads `text` as a whole "modulators" object in the column's form.
std::string read_modulators(PatchColumn column, const std::string& text) {
    // The tree column parses the whole text first and reports a parse failure as its own error
    // text. The stream columns read the text directly.
    switch (column) {
        case PatchV1Tree: {
            auto tree = json::parse_json(text);
            if (!tree) return error_text(tree.error());
            return modulators_text(modulator_v1_from_value(*tree));
        }
        case PatchV1: return modulators_text(read_text(text, read_modulator_v1));
        // Only PatchV5 reaches this branch, since `patch_column_count` is never passed in as a
        // column.
        default: return modulators_text(read_text(text, read_modulator_v5));
    }
}

// Takes the same three paths as `read_modulators`, but reads the whole patch and shows it through
// `read_outcome`.
std::string read_patch(PatchColumn column, const std::string& text) {
    switch (column) {
        case PatchV1Tree: {
            auto tree = json::parse_json(text);
            if (!tree) return error_text(tree.error());
            return read_outcome(patch_v1_from_value(*tree));
        }
        case PatchV1: return read_outcome(read_text(text, read_patch_v1));
        default: return read_outcome(read_text(text, read_patch_v5));
    }
}

// Each row's text is one modulator, read as the only entry of a "modulators" object under $A.
void check_modulators(std::span<const PatchRow> rows) {
    for (const PatchRow& row : rows) {
        // The row's modulator becomes the value of key $A, which gives a one-entry modulators
        // object. `with_ids` then turns $A into an id.
        const std::string text = with_ids(R"({"$A": )" + std::string(row.text) + "}");
        // Holds the last filled cell of this row, so an empty cell inherits the cell to its left.
        std::string_view cell;
        for (std::size_t c = 0; c < patch_column_count; ++c) {
            if (!row.cells[c].empty()) cell = row.cells[c];
            const auto column = static_cast<PatchColumn>(c);
            // Expanded per column, so a carried cell containing "{V}" still shows the right
            // version.
            std::string expected = expand(cell, column);
            // A modulator read is shown after its id.
            if (expected.starts_with("None ") || expected.starts_with("Some("))
                expected = with_ids("ModulatorId($A) ") + expected;
            // The column index and row text are printed on failure, so the failing cell can be
            // found.
            EXPECT_EQ(read_modulators(column, text), expected) << c << ": " << row.text;
        }
    }
}

// A nameless LFO of frequency 2 that is not bipolar. Its single cell is carried to all three
// columns.
constexpr std::string_view lfo_2 = "None Lfo(LfoModulatorV1 { frequency: 2.0, bipolar: false })";
// The tree's error when the content of `bool_input` or `random` is an array, since the tree
// accepts only objects there.
constexpr std::string_view sequence = "invalid type: sequence, expected struct variant";

// A modulator may be an object with an optional "name" and a required "content", or a two-element
// array [name, content], on every path. Unknown keys such as "x" are skipped. A bare "random" id
// shows where the paths split: formats 1 to 4 expect a struct variant, while formats 5 to 7 expect
// a newtype variant, because their random content is a `RandomModulatorV5`.
TEST(PatchVersions, ModulatorForms) {
    const PatchRow rows[] = {
        {R"({"content": {"lfo": {"frequency": 2, "bipolar": false}}})", {lfo_2}},
        {R"({"name": null, "content": {"lfo": {"frequency": 2, "bipolar": false}}})", {lfo_2}},
        {R"([null, {"lfo": [2, false]}])", {lfo_2}},
        {R"(["", {"lfo": [2, false]}])",
         {R"(Some("") Lfo(LfoModulatorV1 { frequency: 2.0, bipolar: false }))"}},
        {R"({"name": "wobble", "x": [1], "content": {"lfo": [2, false]}})",
         {R"(Some("wobble") Lfo(LfoModulatorV1 { frequency: 2.0, bipolar: false }))"}},
        // the name's place must stand in the positional form
        {R"([null])", {"invalid length 1, expected struct ModulatorV{V} with 2 elements"}},
        {R"([{"lfo": [2, false]}])",
         {"invalid type: map, expected a string", "", "invalid type: map, expected a string"}},
        {R"({"name": "x"})", {"missing field `content`"}},
        {R"({"name": 5, "content": {"lfo": [2, false]}})",
         {"invalid type: integer `5`, expected a string"}},
        // a bare content id is refused once matched
        {R"({"content": "lfo"})", {"invalid type: unit variant, expected newtype variant"}},
        {R"({"content": "number_input"})",
         {"invalid type: unit variant, expected newtype variant"}},
        {R"({"content": "bool_input"})", {"invalid type: unit variant, expected struct variant"}},
        {R"({"content": "random"})",
         {"invalid type: unit variant, expected struct variant", "",
          "invalid type: unit variant, expected newtype variant"}},
        {R"({"content": {"integer": {}}})",
         {"unknown variant `integer`, expected one of `number_input`, `bool_input`, `random`, "
          "`lfo`"}},
        {R"({"content": {"lfo": 2}})",
         {"invalid type: integer `2`, expected struct LfoModulatorV1"}},
    };
    check_modulators(rows);
}

TEST(PatchVersions, Contents) {
    // The expected texts for the same random modulator in each content type. The formats 1 to 4
    // form carries no seed.
    constexpr std::string_view random_v1 = "None Random { bipolar: true }";
    constexpr std::string_view random_v5 =
        "None Random(RandomModulatorV5 { bipolar: true, seed: 7 })";
    constexpr std::string_view bool_input = "None BoolInput { default_value: true }";
    // The three paths part in these ways. An array [true, 7] for `random` has one element too many
    // for formats 1 to 4 but is right for 5 to 7, and [true] is the reverse. A seed of -1 or -0
    // passes in formats 1 to 4 because the seed is never read there. Number inputs accept a min
    // above the max (10 and 0). An LFO frequency of 1e39 is kept as inf, while a number input
    // rejects the same value.
    const PatchRow rows[] = {
        // formats 1 to 4 store the random modulator's flag alone: the seed is skipped
        {R"({"content": {"random": {"bipolar": true, "seed": 7}}})", {random_v1, "", random_v5}},
        {R"({"content": {"random": {"bipolar": true}}})", {random_v1, "", "missing field `seed`"}},
        {R"({"content": {"random": [true, 7]}})",
         {sequence, "syntax: trailing element", random_v5}},
        {R"({"content": {"random": [true]}})",
         {sequence, random_v1,
          "invalid length 1, expected struct RandomModulatorV5 with 2 elements"}},
        {R"({"content": {"random": {"bipolar": true, "seed": -1}}})",
         {random_v1, "", "invalid value: integer `-1`, expected an unsigned 64-bit integer"}},
        {R"({"content": {"random": {"bipolar": true, "seed": -0}}})",
         {random_v1, "",
          "invalid type: floating point `-0.0`, expected an unsigned 64-bit integer"}},
        // the tree wants an object for the inline fields of bool_input and random
        {R"({"content": {"bool_input": [true]}})", {sequence, bool_input}},
        {R"({"content": {"bool_input": {"default_value": true}}})", {bool_input}},
        {R"({"content": {"bool_input": {}}})", {"missing field `default_value`"}},
        {R"({"content": {"bool_input": {"default_value": 1}}})",
         {"invalid type: integer `1`, expected a boolean"}},
        {R"({"content": {"bool_input": []}})",
         {sequence,
          "invalid length 0, expected struct variant ModulatorContentV{V}::BoolInput with 1 "
          "element"}},
        // number inputs and LFOs may be arrays in every form
        {R"({"content": {"number_input": [false, 0.5, 0, 1]}})",
         {"None NumberInput(Fields { bipolar: false, default_value: 0.5, min: 0.0, max: 1.0 })"}},
        {R"({"content": {"number_input": [true, 7.5, 10, 0]}})",
         {"None NumberInput(Fields { bipolar: true, default_value: 7.5, min: 10.0, max: 0.0 })"}},
        {R"({"content": {"number_input": [false, 0.5, 0]}})",
         {"invalid length 3, expected struct Fields with 4 elements"}},
        {R"({"content": {"lfo": {"frequency": -1, "bipolar": true}}})",
         {"None Lfo(LfoModulatorV1 { frequency: -1.0, bipolar: true })"}},
        {R"({"content": {"lfo": [1e39, true]}})",
         {"None Lfo(LfoModulatorV1 { frequency: inf, bipolar: true })"}},
        {R"({"content": {"lfo": [0.25]}})",
         {"invalid length 1, expected struct LfoModulatorV1 with 2 elements"}},
        // the number input's own checks, after the missing-field check
        {R"({"content": {"number_input": {"bipolar": false, "default_value": 0, "min": 0,
             "max": 1e39}}})",
         {"expected a finite number within f32 range"}},
        {R"({"content": {"number_input": {"bipolar": false, "default_value": -1e39, "min": 0,
             "max": 1}}})",
         {"expected a finite number within f32 range"}},
        {R"({"content": {"number_input": {"bipolar": false, "default_value": 0, "min": -3e38,
             "max": 3e38}}})",
         {"the span between `min` and `max` overflows f32"}},
        {R"({"content": {"number_input": [false, 0, 3e38, -3e38]}})",
         {"the span between `min` and `max` overflows f32"}},
        {R"({"content": {"number_input": {"default_value": 1e39, "min": 0, "max": 1}}})",
         {"missing field `bipolar`"}},
    };
    check_modulators(rows);
}

// A patch is an object with "modulators" and "order" or an array [modulators, order], and both
// fields are required. A key that is not an id fails the whole patch: "x" gives the UUID length
// error.
TEST(PatchVersions, Patches) {
    const PatchRow rows[] = {
        {R"({"modulators": {}, "order": []})", {"PatchV{V} { modulators: [], order: [] }"}},
        {R"([{}, []])", {"PatchV{V} { modulators: [], order: [] }"}},
        {R"({"modulators": {}})", {"missing field `order`"}},
        {R"({"order": []})", {"missing field `modulators`"}},
        {R"([{}])", {"invalid length 1, expected struct PatchV{V} with 2 elements"}},
        {R"({"modulators": [], "order": []})", {"invalid type: sequence, expected a map"}},
        {R"({"modulators": {}, "order": {}})", {"invalid type: map, expected a sequence"}},
        // the order is read unchanged: missing ids, repeats and unlisted modulators stand
        {R"({"modulators": {"$B": {"content": {"lfo": [1, true]}}}, "order": ["$A", "$A"]})",
         {"PatchV{V} { modulators: [(ModulatorId($B), ModulatorV{V} { name: None, content: "
          "Lfo(LfoModulatorV1 { frequency: 1.0, bipolar: true }) })], order: [ModulatorId($A), "
          "ModulatorId($A)] }"}},
        {R"({"modulators": {"x": {"content": {"lfo": [1, true]}}}, "order": []})",
         {"UUID parsing failed: invalid length: found 1"}},
    };
    // Carries cells the same way as `check_modulators`, but adds no id prefix, since the patch's
    // own text already shows its ids.
    for (const PatchRow& row : rows) {
        const std::string text = with_ids(row.text);
        std::string_view cell;
        for (std::size_t c = 0; c < patch_column_count; ++c) {
            if (!row.cells[c].empty()) cell = row.cells[c];
            const auto column = static_cast<PatchColumn>(c);
            EXPECT_EQ(read_patch(column, text), expand(cell, column)) << c << ": " << row.text;
        }
    }
}

// The map is ordered by id, and of one id given twice the later modulator stays: later in the
// file on the stream, later in key byte order on the tree (lower-case hex after upper-case).
TEST(PatchVersions, ARepeatedIdKeepsTheLaterModulator) {
    // The last two keys give one id, once as $A and once spelled out in upper case, so only one of
    // the two survives in each read. Which one survives shows how each path resolves a repeat.
    const std::string text = with_ids(
        R"({"$B": {"name": "b", "content": {"lfo": [1, true]}},
            "$A": {"name": "lower", "content": {"lfo": [1, true]}},
            "00000000-0000-0000-0000-00000000000A": {"name": "upper", "content": {"lfo": [1, true]}}})");
    // Pulls out the quoted text after each `Some("`, one per named modulator, in map order, each
    // followed by a space.
    const auto names = [](PatchColumn column, const std::string& text) {
        std::string out = read_modulators(column, text);
        std::string kept;
        for (std::size_t at = out.find("Some(\""); at != std::string::npos;
             at = out.find("Some(\"", at + 1)) {
            // at + 6 skips the six characters of `Some("`, and the name runs up to the next quote.
            kept += out.substr(at + 6, out.find('"', at + 6) - at - 6) + " ";
        }
        return kept;
    };
    // The tree keeps "lower" and the streams keep "upper", the later one in the file. In every
    // path "b" comes last, since its id sorts after the other.
    EXPECT_EQ(names(PatchV1Tree, text), "lower b ");
    EXPECT_EQ(names(PatchV1, text), "upper b ");
    EXPECT_EQ(names(PatchV5, text), "upper b ");
}

// Calls the content readers with one content given directly rather than inside a modulator, and
// calls the id-to-tag matcher.
TEST(PatchVersions, ContentReadersAndMatcher) {
    EXPECT_EQ(read_outcome(read_text(R"({"random": [false, 3]})", read_modulator_content_v5)),
              "Random(RandomModulatorV5 { bipolar: false, seed: 3 })");
    EXPECT_EQ(
        read_outcome(read_text(R"({"random": {"bipolar": false}})", read_modulator_content_v1)),
        "Random { bipolar: false }");
    // A content object must hold exactly one variant, so a second key fails with a syntax error
    // once the first has been read.
    EXPECT_EQ(read_outcome(
                  read_text(R"({"lfo": [1, true], "random": [true]})", read_modulator_content_v1)),
              "syntax: expected `}` after the variant");
    const auto content = json::parse_json(R"({"default_value": false})");
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(read_outcome(modulator_content_v1_from_value("bool_input", &*content)),
              "BoolInput { default_value: false }");
    // A null content is an id written alone, which is refused as a unit variant.
    EXPECT_EQ(read_outcome(modulator_content_v1_from_value("bool_input", nullptr)),
              "invalid type: unit variant, expected struct variant");
    EXPECT_EQ(modulator_content_v1_variant_id("number_input"), 0u);
    EXPECT_EQ(modulator_content_v1_variant_id("lfo"), 3u);
    // The match is case sensitive: "Lfo" does not match "lfo".
    EXPECT_EQ(error_text(modulator_content_v1_variant_id("Lfo").error()),
              "unknown variant `Lfo`, expected one of `number_input`, `bool_input`, `random`, "
              "`lfo`");
}

}  // namespace
}  // namespace kalvo::document
