/*
 * Tests the three list readers through read_stream, turning each result or error into one line of
 * text so that cases fit in tables. The Lists table runs every text through both input formats,
 * and "=" marks a format-14 outcome that equals the format-8 one. The other tests cover
 * modulators, where a repeat error is placed, that kinds and contents reach the records, and that
 * faults inside a record come ahead of a repeated id.
 */
#include "src/document/storage/clip_inputs.hpp"

#include <gtest/gtest.h>

#include "src/document/storage/stream_field.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;
using support::testing::read_stream;

// These ids differ only in their last byte, so list_text can show them as aa and bb from the low
// 64 bits in hex. aa_upper is aa written in upper case, so it is the same id.
const std::string aa = "00000000-0000-0000-0000-0000000000aa";
const std::string aa_upper = "00000000-0000-0000-0000-0000000000AA";
const std::string bb = "00000000-0000-0000-0000-0000000000bb";
const std::string kind = R"({"bool": {"default_value": true}})";
const std::string content = R"({"lfo": {"frequency": 2, "bipolar": true}})";

// Renders a result as the error text, or, for each record, the low id bits in hex, a quoted name
// when there is one, and a parenthesised description when the type has one, followed by "; ".
template <typename T>
std::string list_text(const std::expected<std::vector<T>, json::ReadError>& list) {
    if (!list) return error_text(list.error());
    std::string text;
    for (const T& record : *list) {
        text += fmt::format("{:x}", record.id.uuid.low_u64());
        if (record.name) text += fmt::format(" \"{}\"", *record.name);
        // The requires test lets this compile for InputV8 and ModulatorV8, which have no
        // description.
        if constexpr (requires { record.description; })
            text += fmt::format(" ({})", record.description);
        text += "; ";
    }
    return text;
}

std::string inputs_v8(std::string_view text) {
    return list_text(read_stream<StreamField<std::vector<InputV8>, &read_inputs_v8>>(text));
}
std::string inputs_v14(std::string_view text) {
    return list_text(read_stream<StreamField<std::vector<InputV14>, &read_inputs_v14>>(text));
}
std::string modulators(std::string_view text) {
    return list_text(read_stream<StreamField<std::vector<ModulatorV8>, &read_modulators_v8>>(text));
}

// Builds an input object. The extra keys, each ending in a comma and a space, are spliced between
// the id and the kind.
std::string input(std::string_view id, std::string_view more = "") {
    return fmt::format(R"({{"id": "{}", {}"kind": {}}})", id, more, kind);
}

TEST(ClipInputs, Lists) {
    struct Row {
        std::string text;
        std::string v8, v14;
    };
    // A description key with its trailing comma, ready to splice into input().
    const std::string d = R"("description": "d", )";
    const Row rows[] = {
        {"[]", "", ""},
        {"{}", "invalid type: map, expected a sequence", "="},
        {"[" + input(aa, R"("name": "x", )" + d) + ", " + input(bb, d) + "]", "aa \"x\"; bb; ",
         "aa \"x\" (d); bb (d); "},
        // a format-13 input with a "description" reads, the key skipped
        {"[" + input(aa, d) + "]", "aa; ", "aa (d); "},
        {"[" + input(aa) + "]", "aa; ", "missing field `description`"},
        // one id in two hex cases, reported in lower case
        {"[" + input(aa, d) + ", " + input(aa_upper, d) + "]",
         "input " + aa + " is listed more than once", "="},
        // a malformed record anywhere beats a repeated id
        {"[" + input(aa, d) + ", " + input(aa, d) + ", " + R"({"id": 5})" + "]",
         "invalid type: integer `5`, expected a formatted UUID string", "="},
        // missing fields in declared order; a missing name is no name
        {R"([{"name": "x"}])", "missing field `id`", "="},
        {fmt::format(R"([{{"id": "{}", "description": "d"}}])", aa), "missing field `kind`", "="},
        {fmt::format(R"([{{"id": "{}"}}])", aa), "missing field `kind`",
         "missing field `description`"},
        // positional: every element stands
        {fmt::format(R"([["{}", null, {}]])", aa, kind), "aa; ",
         "invalid type: map, expected a string"},
        // in format 8 to 13 the third place is the kind
        {fmt::format(R"([["{}", null, "d"]])", aa),
         "unknown variant `d`, expected one of `bool`, `integer`, `decimal`",
         "invalid length 3, expected struct InputV14 with 4 elements"},
        {fmt::format(R"([["{}", "n", {}, {}]])", aa, kind, kind), "syntax: trailing element",
         "invalid type: map, expected a string"},
        {fmt::format(R"([["{}", "n", "d", {}]])", aa, kind),
         "unknown variant `d`, expected one of `bool`, `integer`, `decimal`", "aa \"n\" (d); "},
        {fmt::format(R"([["{}", null]])", aa),
         "invalid length 2, expected struct InputV8 with 3 elements",
         "invalid length 2, expected struct InputV14 with 4 elements"},
        {fmt::format(R"([{{"id": "{}", "id": "{}", "kind": 1}}])", aa, bb), "duplicate field `id`",
         "="},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(inputs_v8(row.text), row.v8) << row.text;
        // A format-14 expectation of "=" stands for the format-8 one, so outcomes both formats
        // share are written once.
        EXPECT_EQ(inputs_v14(row.text), row.v14 == "=" ? row.v8 : row.v14) << row.text;
    }
}

TEST(ClipInputs, Modulators) {
    // Builds a modulator object the same way input() builds an input object.
    const auto modulator = [](std::string_view id, std::string_view more = "") {
        return fmt::format(R"({{"id": "{}", {}"content": {}}})", id, more, content);
    };
    EXPECT_EQ(modulators("[]"), "");
    EXPECT_EQ(modulators("[" + modulator(aa, R"("name": null, )") + ", " + modulator(bb) + "]"),
              "aa; bb; ");
    EXPECT_EQ(modulators(fmt::format(R"([["{}", "m", {}]])", aa, content)), "aa \"m\"; ");
    EXPECT_EQ(modulators(fmt::format(R"([["{}", "m"]])", aa)),
              "invalid length 2, expected struct ModulatorV8 with 3 elements");
    EXPECT_EQ(modulators(fmt::format(R"([{{"id": "{}"}}])", aa)), "missing field `content`");
    // The first and last entries are one id in two cases, so the reported repeat comes after bb
    // and is named in lower case.
    EXPECT_EQ(
        modulators("[" + modulator(aa_upper) + ", " + modulator(bb) + ", " + modulator(aa) + "]"),
        "modulator " + aa + " is listed more than once");
    // the two lists are checked apart: an input and a modulator may share an id
    EXPECT_EQ(modulators("[" + modulator(aa) + "]"), "aa; ");
    // An empty description still counts as present, and it shows as ().
    EXPECT_EQ(inputs_v14("[" + input(aa, R"("description": "", )") + "]"), "aa (); ");
}

TEST(ClipInputs, TheRepeatIsFoundAfterTheList) {
    const std::string text = "[" + input(aa) + ",\n" + input(aa) + "\n]";
    const auto list = read_stream<StreamField<std::vector<InputV8>, &read_inputs_v8>>(text);
    ASSERT_FALSE(list);
    EXPECT_EQ(json::display_text(list.error()),
              "input " + aa + " is listed more than once at line 3 column 2");
}

TEST(ClipInputs, KindsAndContentsAreRead) {
    // Checks the parsed kind and content values themselves, which list_text does not show.
    const auto inputs =
        read_stream<StreamField<std::vector<InputV8>, &read_inputs_v8>>("[" + input(aa) + "]");
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->front().kind, (InputKindV8{InputKindV8::Bool{true}}));
    const auto mods = read_stream<StreamField<std::vector<ModulatorV8>, &read_modulators_v8>>(
        fmt::format(R"([["{}", null, {}]])", aa, content));
    ASSERT_TRUE(mods);
    EXPECT_EQ(mods->front().content, (ModulatorContentV8{LfoModulatorV1{2.0f, true}}));
}

// A fault inside a kind or a content, the input kinds' own checks included, is a fault of the
// record and so comes before a repeated id.
TEST(ClipInputs, KindFaultsBeatRepeatedIds) {
    const std::string d = R"("description": "d", )";
    // An integer kind whose min is one past the ±16777216 bound that the reported message names.
    const std::string wide =
        R"({"integer": {"bipolar": false, "default_value": 0, "min": -16777217, "max": 0}})";
    // An open list whose first two records share aa. Each case appends a faulty third record and
    // the closing bracket, so the record fault is reported instead of the repeat.
    const std::string repeated = "[" + input(aa, d) + ", " + input(aa, d) + ", ";
    EXPECT_EQ(inputs_v14(repeated + fmt::format(R"({{"id": "{}", "description": "", "kind": {}}}])",
                                                bb, wide)),
              "expected a whole number within \u00b116777216, got -16777217");
    EXPECT_EQ(inputs_v8(repeated + fmt::format(R"({{"id": "{}", "kind": "bool"}}])", bb)),
              "invalid type: unit variant, expected struct variant");
    EXPECT_EQ(inputs_v8(repeated + fmt::format(R"({{"id": "{}", "kind": {{"text": {{}}}}}}])", bb)),
              "unknown variant `text`, expected one of `bool`, `integer`, `decimal`");
    // Here the repeated aa comes before the unknown content variant in the same record, and the
    // variant error still wins.
    EXPECT_EQ(
        modulators(fmt::format(R"([["{}", null, {}], ["{}", null, {{"number_input": {{}}}}]])", aa,
                               content, aa)),
        "unknown variant `number_input`, expected `random` or `lfo`");
    // A negative number sits where the random content expects an unsigned 64-bit integer.
    EXPECT_EQ(modulators(fmt::format(R"([["{}", null, {{"random": [true, -1]}}]])", aa)),
              "invalid value: integer `-1`, expected an unsigned 64-bit integer");
}

}  // namespace
}  // namespace kalvo::document
