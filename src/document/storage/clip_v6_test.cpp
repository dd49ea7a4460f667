/*
 * Tests `read_clip_v6` on hand-built text and on fixture files. The cases cover field types and
 * ranges, repeated and unknown keys, the order of missing-field errors, errors from nested
 * readers, the positional array form, content after the record, sources that deliver bytes in
 * pieces or fail, and the nesting limit shared across readers. Most cases build their input with
 * `v6_object`, which fills in the smallest valid members. `clip_v6_outcome` then reduces a read to
 * its error text, or to the name, color and public flag, so each case compares a single string.
 */
#include "src/document/storage/clip_v6.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/testing/byte_sources.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;

// The memory source views the text's bytes without copying them. The read finishes inside this
// call, so the text only has to outlive the call.
std::expected<ClipV6, json::ReadError> read_bytes(std::string_view text) {
    support::MemorySource source(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return read_clip_v6(source);
}

// A successful read of the smallest clip prints "None 0 false": no name, color 0, not public.
std::string clip_v6_outcome(std::string_view text) {
    const auto clip = read_bytes(text);
    if (!clip) return error_text(clip.error());
    return fmt::format("{} {} {}", support::debug_text(clip->name), clip->color, clip->is_public);
}

// A clip object of `members` and then those of the smallest valid clip that `members` does not
// name, in declared order.
std::string v6_object(std::string_view members) {
    // One valid value for each required member, listed in declared order. Struct members use the
    // object form here, while `v6_rest` uses the array form.
    constexpr std::pair<std::string_view, std::string_view> smallest[] = {
        {"color", "0"},
        {"public", "false"},
        {"core", R"({"loop": {}})"},
        {"core_input_values", "{}"},
        {"instances", "{}"},
        {"patch", R"({"modulators": {}, "order": []})"},
        {"mixer", R"({"channels": [], "outputs": []})"},
        {"connections", R"({"inputs": [], "bases": [], "outputs": []})"},
    };
    // The caller's members come first, so a case that names a key overrides that key's default.
    std::string text = "{";
    text += members;
    for (const auto& [key, value] : smallest) {
        // The check is a plain substring search for the quoted key. The quotes keep "core" from
        // matching "core_input_values" or "core_input", but a key mentioned deeper inside
        // `members` also drops its default.
        if (members.find(fmt::format("\"{}\"", key)) != std::string_view::npos) continue;
        // `text` starts as "{", so a size above 1 means a member is already written. With empty
        // `members`, the first default therefore gets no leading comma.
        if (text.size() > 1) text += ", ";
        text += fmt::format(R"("{}": {})", key, value);
    }
    return text + "}";
}

// The positional values after "name".
constexpr std::string_view v6_rest =
    R"(0, false, {"loop": {}}, {}, {}, [{}, []], [[], []], [[], [], []])";

// Each expected string is either the read's summary or its error text without position.
TEST(ReadClipV6, EdgeCases) {
    // 48 bytes, one more than the 47 named in the expected buffer-capacity error.
    const std::string key_48(48, 'k');
    const std::pair<std::string, std::string> cases[] = {
        {v6_object(""), "None 0 false"},
        {v6_object(R"("name": null)"), "None 0 false"},
        {v6_object(R"("name": " Verse ", "color": 255, "public": true)"),
         R"(Some(" Verse ") 255 true)"},
        {v6_object(R"("name": 5)"), "invalid type: integer `5`, expected a string"},
        {v6_object(R"("color": 256)"),
         "invalid value: integer `256`, expected an unsigned 8-bit integer"},
        {v6_object(R"("color": -1)"),
         "invalid value: integer `-1`, expected an unsigned 8-bit integer"},
        {v6_object(R"("color": 3.0)"),
         "invalid type: floating point `3.0`, expected an unsigned 8-bit integer"},
        {v6_object(R"("color": 1e400)"), "syntax: number out of range"},
        {v6_object(R"("public": 1)"), "invalid type: integer `1`, expected a boolean"},
        {v6_object(R"("public": "true")"), "invalid type: string \"true\", expected a boolean"},
        {v6_object(R"("public": null)"), "invalid type: null, expected a boolean"},
        // a repeated key, "name" included and whatever the first value was
        {v6_object(R"("core": {"loop": {}}, "core": {"loop": {}})"), "duplicate field `core`"},
        {v6_object(R"("name": null, "name": "A")"), "duplicate field `name`"},
        // unknown keys are skipped whatever their value
        {v6_object(R"("id": 5, "description": {"x": [1, {"y": null}]})"), "None 0 false"},
        // missing keys in the order color, public, core, core_input_values, instances, patch,
        // mixer, connections
        {R"({"name": "x"})", "missing field `color`"},
        {R"({"mixer": [[], []], "color": 1})", "missing field `public`"},
        {R"({"color": 1, "public": true})", "missing field `core`"},
        {R"({"color": 1, "public": true, "core": {"loop": {}}})",
         "missing field `core_input_values`"},
        {R"({"color": 1, "public": true, "core": {"loop": {}}, "core_input_values": {}})",
         "missing field `instances`"},
        {R"({"color": 1, "public": true, "core": {"loop": {}}, "core_input_values": {},
             "instances": {}, "mixer": [[], []], "connections": [[], [], []]})",
         "missing field `patch`"},
        {R"({"color": 1, "public": true, "core": {"loop": {}}, "core_input_values": {},
             "instances": {}, "patch": [{}, []], "connections": [[], [], []]})",
         "missing field `mixer`"},
        {R"({"color": 1, "public": true, "core": {"loop": {}}, "core_input_values": {},
             "instances": {}, "patch": [{}, []], "mixer": [[], []]})",
         "missing field `connections`"},
        // the fields are the records of formats 6 and 7
        {v6_object(R"("core": {"timeline": {"lanes": [], "body_length": 0}})"),
         "unknown variant `timeline`, expected one of `audio`, `stack`, `sequence`, `choice`, "
         "`loop`, `notes`"},
        {v6_object(R"("core": "loop")"), "invalid type: unit variant, expected struct variant"},
        {v6_object(R"("core_input_values": {"gain": {"integer": 1}})"),
         "unknown variant `integer`, expected `bool` or `number`"},
        {v6_object(R"("core_input_values": {")" + key_48 + R"(": {"bool": true}})"),
         "Exceeds buffer capacity(47 bytes)"},
        {v6_object(
             R"("mixer": [[["00000000-0000-0000-0000-00000000000a", null, "notes", [["00000000-0000-0000-0000-00000000000b", null, {"device": "mono_to_stereo"}]]]], []])"),
         "unknown variant `mono_to_stereo`, expected one of `gain`, `compressor`, `filter`, "
         "`delay`, `chorus`, `flanger`, `pan`, `tremolo`, `to_stereo`, `subtractive`"},
        {v6_object(
             R"("connections": [[[{"core_input": "x"}, []], [{"core_input": "x"}, []]], [], []])"),
         R"(CoreInput(CoreInputId("x")) is listed more than once)"},
        {v6_object(R"("patch": {"modulators": {}})"), "missing field `order`"},
        // the positional form: nine values, the name's place standing
        {fmt::format("[null, {}]", v6_rest), "None 0 false"},
        {fmt::format(R"(["A", {}])", v6_rest), R"(Some("A") 0 false)"},
        {fmt::format("[null, {}]", v6_rest.substr(0, v6_rest.rfind(", [["))),
         "invalid length 8, expected struct ClipV6 with 9 elements"},
        {"[]", "invalid length 0, expected struct ClipV6 with 9 elements"},
        {fmt::format("[null, {}, null]", v6_rest), "syntax: trailing element"},
        // one record and nothing else
        {R"("clip")", "invalid type: string \"clip\", expected struct ClipV6"},
        {"5", "invalid type: integer `5`, expected struct ClipV6"},
        {"null", "invalid type: null, expected struct ClipV6"},
        {v6_object("") + " {}", "syntax: trailing characters"},
        {"\xEF\xBB\xBF" + v6_object(""), "syntax: expected a value"},
        {"", "syntax: unexpected end of input"},
        {" \n\t\r", "syntax: unexpected end of input"},
        {" \n" + v6_object("") + "\r\n\t ", "None 0 false"},
    };
    // The input text is printed with each failing case so the case can be found.
    for (const auto& [text, expected] : cases) EXPECT_EQ(clip_v6_outcome(text), expected) << text;
}

// Inside `core_input_values` a repeated key is accepted and the later value replaces the earlier
// one. A repeated key at the clip's own level fails instead.
TEST(ReadClipV6, CoreInputValuesKeepTheLaterOfARepeatedKey) {
    const auto clip = read_bytes(
        v6_object(R"("core_input_values": {"gain": {"number": 1}, "gain": {"bool": true}})"));
    ASSERT_TRUE(clip) << error_text(clip.error());
    ASSERT_EQ(clip->core_input_values.size(), 1u);
    EXPECT_EQ(clip->core_input_values.begin()->second, StoredValueV1{true});
}

TEST(ReadClipV6, ErrorsCarryTheirPosition) {
    const auto clip = read_bytes("{\n  \"color\": 300}");
    ASSERT_FALSE(clip);
    EXPECT_EQ(json::display_text(clip.error()),
              "invalid value: integer `300`, expected an unsigned 8-bit integer at line 2 column "
              "15");
}

// The path is relative to the working directory. A file that does not open leaves the text empty,
// so the failure shows up later as a read error.
std::string fixture_text(std::string_view name) {
    std::ifstream file(std::string("src/document/storage/testdata/records/") + std::string(name),
                       std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The object and array fixtures must decode to the same record. The counts after that confirm the
// fixture's nested content was read rather than defaulted.
TEST(ReadClipV6, TheObjectAndPositionalFixturesReadEqual) {
    const auto from_object = read_bytes(fixture_text("clip_v6.json"));
    const auto from_array = read_bytes(fixture_text("clip_v6_array.json"));
    ASSERT_TRUE(from_object) << error_text(from_object.error());
    ASSERT_TRUE(from_array) << error_text(from_array.error());
    EXPECT_EQ(*from_object, *from_array);
    EXPECT_EQ(from_object->name, "Verse");
    EXPECT_EQ(from_object->color, 12);
    EXPECT_EQ(from_object->core.kind(), ClipKind::Stack);
    EXPECT_EQ(from_object->core_input_values.size(), 2u);
    EXPECT_EQ(from_object->instances.size(), 2u);
    EXPECT_EQ(from_object->patch.modulators.size(), 4u);
    EXPECT_EQ(from_object->mixer.channels.size(), 5u);
    EXPECT_EQ(from_object->connections.inputs.size(), 5u);
    EXPECT_EQ(from_object->connections.bases.size(), 2u);
    EXPECT_EQ(from_object->connections.outputs.size(), 2u);
}

// Sources that hand out their bytes one at a time or with interruptions read as memory does; a
// failing read is the reading error, wherever it falls; reading asks for 64 KiB at a time.
TEST(ReadClipV6, SourcesBehaveAsPlainReadsDo) {
    const std::string text = fixture_text("clip_v6.json");
    const auto expected = read_bytes(text);
    ASSERT_TRUE(expected);

    support::testing::OneByteSource one_byte(text);
    EXPECT_EQ(read_clip_v6(one_byte), expected);
    support::testing::InterruptingSource interrupting(text);
    EXPECT_EQ(read_clip_v6(interrupting), expected);
    support::testing::RecordingSource recording(text);
    EXPECT_EQ(read_clip_v6(recording), expected);
    ASSERT_FALSE(recording.requests().empty());
    EXPECT_EQ(recording.requests().front(), 64u * 1024u);

    // A limit of `text.size()` still fails: every byte arrives, but reading must ask once more to
    // see the end of the stream, and that request fails. An error raised before any record byte is
    // read still carries a position.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, text.size() / 2, text.size()}) {
        support::testing::FailingSource failing(text, limit, {support::IoErrorKind::Other, "disk"});
        const auto clip = read_clip_v6(failing);
        ASSERT_FALSE(clip) << limit;
        EXPECT_EQ(clip.error().kind(), json::ReadErrorKind::Io) << limit;
        EXPECT_TRUE(clip.error().position()) << limit;
    }
    // With the limit one past the text's length, the failure is never reached, so the read matches
    // the plain one.
    support::testing::FailingSource whole(text, text.size() + 1);
    EXPECT_EQ(read_clip_v6(whole), expected);
}

// One budget of 127 open containers for the whole file, through every nested reader: the clip
// (1), "connections" (2), "inputs" (3), a pair (4), its sources (5), a source (6) and its mapping
// (7), whose other members are held as value trees. A skipped value takes none.
TEST(ReadClipV6, OneNestingBudgetAcrossNestedReaders) {
    // The seven containers up to the mapping plus 120 brackets make 127, the most allowed. With
    // 121 brackets the count reaches 128 and fails, while 1000 brackets under an unknown key are
    // skipped and count for nothing.
    const auto with_held_depth = [](std::size_t depth) {
        return v6_object(fmt::format(
            R"("connections": {{"inputs": [[{{"core_input": "x"}}, [{{"modulator":
               "00000000-0000-0000-0000-00000000000a", "mapping": {{"type": "bool", "x": {}{}}}}}]]],
               "bases": [], "outputs": []}})",
            std::string(depth, '['), std::string(depth, ']')));
    };
    EXPECT_EQ(clip_v6_outcome(with_held_depth(120)), "None 0 false");
    EXPECT_EQ(clip_v6_outcome(with_held_depth(121)), "syntax: nesting too deep");
    EXPECT_EQ(clip_v6_outcome(v6_object(fmt::format(R"("skipped": {}{})", std::string(1000, '['),
                                                    std::string(1000, ']')))),
              "None 0 false");
}

}  // namespace
}  // namespace kalvo::document
