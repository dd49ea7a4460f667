/*
 * Checks clip_v1_from_value on parsed JSON. clip_v1_outcome prints each clip as its id's last two
 * hex digits, name, color and public flag, or else the error text. one_clip completes the given
 * members with the smallest valid clip, so each case states only what it changes. The cases fix
 * key byte order, repeated keys, id spellings, the color range and the core and core-input rules.
 * Then a complete format-1 project is read through document_v1_from_value and spot-checked.
 */
#include "src/document/storage/clip_v1.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/storage/document_meta.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;

// The id under which one_clip stores its clip, 36 characters long. That is why the spelling case
// replaces exactly 36 characters from position 2, just past the opening {".
constexpr std::string_view id_a = "00000000-0000-0000-0000-00000000000a";

// Each clip read as "<last two digits of its id>: <name> <color> <public>".
std::string clip_v1_outcome(std::string_view clips) {
    // A parse error and a read error both come back as text, so a case can fail at either stage.
    auto tree = json::parse_json(clips);
    if (!tree) return error_text(tree.error());
    const auto read = clip_v1_from_value(*tree);
    if (!read) return error_text(read.error());
    std::string text;
    for (const auto& [id, clip] : *read) {
        if (!text.empty()) text += "; ";
        // substr(34) keeps the last two characters of the 36-character id text, giving "0a" for
        // id_a.
        text += fmt::format("{}: {} {} {}", support::uuid_text(id.uuid).substr(34),
                            support::debug_text(clip.name), clip.color, clip.is_public);
    }
    return text;
}

// The clips map holding one clip under id $A: `members` and then those of the smallest valid
// clip that `members` does not name.
std::string one_clip(std::string_view members) {
    // The smallest accepted value of every required field; "name" is left out because it may be
    // absent.
    constexpr std::pair<std::string_view, std::string_view> smallest[] = {
        {"color", "0"},
        {"public", "false"},
        {"core", R"({"loop": {}})"},
        {"core_input_values", "{}"},
        {"instances", "{}"},
        {"patch", R"({"modulators": {}, "order": []})"},
        {"mixer", R"({"channels": [], "outputs": []})"},
        {"connections", R"({"inputs": [], "outputs": []})"},
    };
    std::string text = "{";
    text += members;
    for (const auto& [key, value] : smallest) {
        // A default is skipped whenever members mentions its quoted key. So "color": 256 replaces
        // the default color, while "name": 5 replaces nothing.
        if (members.find(fmt::format("\"{}\"", key)) != std::string_view::npos) continue;
        // text starts as "{" plus members, so size() > 1 exactly when a member precedes and a
        // comma is needed.
        if (text.size() > 1) text += ", ";
        text += fmt::format(R"("{}": {})", key, value);
    }
    // For empty members this gives {"<id_a>": {"color": 0, "public": false, ... "connections":
    // {...}}}.
    return fmt::format(R"({{"{}": {}}})", id_a, text + "}");
}

// The positional values after "name".
constexpr std::string_view v1_rest =
    R"(0, false, {"loop": {}}, {}, {}, [{}, []], [[], []], [[], []])";

TEST(ClipV1FromValue, EdgeCases) {
    // Forty-seven and forty-eight bytes straddle the 47-byte limit on core input keys.
    const std::string key_47(47, 'k');
    const std::string key_48(48, 'k');
    // "color" sorts before "name", so with both faulty the color error wins. A clip that has every
    // field but connections reads all its present values before reporting the missing one. Of two
    // "mixer" values only the last is read, so the faulty first one passes.
    const std::pair<std::string, std::string> cases[] = {
        {"{}", ""},
        {"[]", "invalid type: sequence, expected a map"},
        {"null", "invalid type: null, expected a map"},
        {one_clip(""), "0a: None 0 false"},
        {one_clip(R"("name": null)"), "0a: None 0 false"},
        {one_clip(R"("name": "  Kick ", "color": 255, "public": true)"),
         R"(0a: Some("  Kick ") 255 true)"},
        {one_clip(R"("name": 5)"), "invalid type: integer `5`, expected a string"},
        {one_clip(R"("color": 256)"),
         "invalid value: integer `256`, expected an unsigned 8-bit integer"},
        {one_clip(R"("color": -1)"),
         "invalid value: integer `-1`, expected an unsigned 8-bit integer"},
        {one_clip(R"("color": 3.0)"),
         "invalid type: floating point `3.0`, expected an unsigned 8-bit integer"},
        {one_clip(R"("color": "3")"),
         "invalid type: string \"3\", expected an unsigned 8-bit integer"},
        {one_clip(R"("color": 1e400)"), "syntax: number out of range"},
        {one_clip(R"("public": 1)"), "invalid type: integer `1`, expected a boolean"},
        // fields are read in the byte order of their keys: color before name
        {one_clip(R"("name": 5, "color": 256)"),
         "invalid value: integer `256`, expected an unsigned 8-bit integer"},
        // an error in a field's value comes before a missing field
        {fmt::format(R"({{"{}": {{"name": 5}}}})", id_a),
         "invalid type: integer `5`, expected a string"},
        {fmt::format(R"({{"{}": {{"color": 1, "public": true, "core": {{"loop": {{}}}},
             "core_input_values": {{}}, "instances": {{}}, "patch": [{{}}, []],
             "mixer": [[], []]}}}})",
                     id_a),
         "missing field `connections`"},
        {fmt::format(R"({{"{}": {{"public": true}}}})", id_a), "missing field `color`"},
        // a repeated key keeps its last value
        {one_clip(R"("mixer": [[], [5]], "mixer": [[], []])"), "0a: None 0 false"},
        {one_clip(R"("mixer": [[], []], "mixer": [[], [5]])"),
         "invalid type: integer `5`, expected a formatted UUID string"},
        // the array form
        {fmt::format(R"({{"{}": [null, {}]}})", id_a, v1_rest), "0a: None 0 false"},
        {fmt::format(R"({{"{}": [null, {}]}})", id_a, v1_rest.substr(0, v1_rest.rfind(", [["))),
         "invalid length 8, expected struct ClipV1 with 9 elements"},
        {fmt::format(R"({{"{}": [null, {}, 1]}})", id_a, v1_rest),
         "invalid length 10, expected fewer elements in array"},
        {fmt::format(R"({{"{}": "clip"}})", id_a),
         "invalid type: string \"clip\", expected struct ClipV1"},
        // ids: any accepted text; two spellings of one id keep the later in byte order
        {R"({"x": {}})", "UUID parsing failed: invalid length: found 1"},
        {one_clip("").replace(2, 36, "0000000000000000000000000000000A"), "0a: None 0 false"},
        // the core: a string or a one-key object, its content an object
        {one_clip(R"("core": "loop")"), "invalid type: unit variant, expected struct variant"},
        {one_clip(R"("core": 5)"), "invalid type: integer `5`, expected string or map"},
        {one_clip(R"("core": {"loop": {}, "stack": {"layers": []}})"),
         "invalid value: map, expected map with a single key"},
        {one_clip(R"("core": {"loop": [null]})"),
         "invalid type: sequence, expected struct variant"},
        {one_clip(R"("core": {"notes": {}})"),
         "unknown variant `notes`, expected one of `audio`, `stack`, `sequence`, `choice`, "
         "`loop`"},
        // core input values: keys of at most 47 bytes, stored values of formats 1 to 7
        {one_clip(R"("core_input_values": {")" + key_47 + R"(": {"number": 1}})"),
         "0a: None 0 false"},
        {one_clip(R"("core_input_values": {")" + key_48 + R"(": {"number": 1}})"),
         "Exceeds buffer capacity(47 bytes)"},
        {one_clip(R"("core_input_values": {"gain": "bool"})"),
         "invalid type: unit variant, expected newtype variant"},
        {one_clip(R"("core_input_values": {"gain": {"bool": 1}})"),
         "invalid type: integer `1`, expected a boolean"},
        {one_clip(R"("core_input_values": [])"), "invalid type: sequence, expected a map"},
        // the other fields by their readers
        {one_clip(R"("instances": {"x": {}})"), "UUID parsing failed: invalid length: found 1"},
        {one_clip(R"("patch": {"modulators": {}})"), "missing field `order`"},
        {one_clip(R"("mixer": {"channels": [{}], "outputs": []})"), "missing field `id`"},
        {one_clip(R"("connections": {"inputs": []})"), "missing field `outputs`"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(clip_v1_outcome(text), expected) << text;
}

// In byte order the upper-case key sorts before the lower-case one. The lower-case clip, given in
// array form, is therefore read last and kept.
TEST(ClipV1FromValue, OneIdInTwoCasesKeepsTheLowerCaseSpelling) {
    const std::string text = fmt::format(
        R"({{"00000000-0000-0000-0000-0000000000AB": {{"name": "upper", "color": 0,
             "public": false, "core": {{"loop": {{}}}}, "core_input_values": {{}},
             "instances": {{}}, "patch": [{{}}, []], "mixer": [[], []],
             "connections": [[], []]}},
            "00000000-0000-0000-0000-0000000000ab": ["lower", {}]}})",
        v1_rest);
    EXPECT_EQ(clip_v1_outcome(text), R"(ab: Some("lower") 0 false)");
}

// The complete format-1 project reads whole, every record by its reader.
TEST(ClipV1FromValue, TheFormatOneProjectReadsWhole) {
    // The path is relative to the working directory the test runs in.
    std::ifstream file("src/document/storage/testdata/v01/complete/document.json",
                       std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    auto tree = json::parse_json(text.str());
    ASSERT_TRUE(tree) << error_text(tree.error());
    const auto document = document_v1_from_value(*tree);
    ASSERT_TRUE(document) << support::debug_text(document.error());
    EXPECT_EQ(document->name, "Complete");
    EXPECT_EQ(document->assets.entries.size(), 2u);
    EXPECT_EQ(document->clip_tree.nodes.size(), 3u);
    EXPECT_EQ(document->clip_tree.top_level.size(), 2u);
    ASSERT_EQ(document->clips.size(), 2u);

    // clips is a std::map ordered by ClipId, so begin() and rbegin() pick the two clips by id, not
    // by their order in the file.
    const ClipV1& kick = document->clips.begin()->second;
    EXPECT_EQ(kick.name, "Kick");
    EXPECT_EQ(kick.core.kind(), ClipKind::Audio);
    EXPECT_EQ(
        support::debug_text(kick.mixer),
        "MixerV1 { channels: [ChannelV1 { id: ChannelId(00000000-0000-4000-8000-0000000000d1), "
        "name: Some(\"Out\"), input_type: audio_mono, steps: [StepV1 { name: None, kind: "
        "Device(Gain { db: -3.0 }), bypassed: false, label: None }] }], outputs: "
        "[ChannelId(00000000-0000-4000-8000-0000000000d1)] }");

    const ClipV1& layered = document->clips.rbegin()->second;
    EXPECT_EQ(layered.name, "Layered");
    EXPECT_FALSE(layered.is_public);
    EXPECT_EQ(layered.core.kind(), ClipKind::Stack);
    EXPECT_EQ(layered.instances.size(), 1u);
    EXPECT_EQ(layered.patch.modulators.size(), 4u);
    EXPECT_EQ(layered.connections.inputs.size(), 5u);
    ASSERT_EQ(layered.mixer.channels.size(), 3u);
    // Names keep their surrounding spaces, so the stored text is not trimmed.
    EXPECT_EQ(layered.mixer.channels[0].name, " Drums ");
    EXPECT_EQ(support::debug_text(layered.mixer.channels[0].steps[1]),
              "StepV1 { name: None, kind: Device(Chorus { delay_ms: 15.0, depth_percent: 50.0, "
              "rate_hz: 0.5, mix_percent: 35.0, feedback_percent: 10.0 }), bypassed: true, "
              "label: None }");
    EXPECT_EQ(support::debug_text(layered.mixer.channels[0].steps[2].kind), "Device(MonoToStereo)");
    EXPECT_EQ(support::debug_text(layered.mixer.channels[0].steps[3].kind),
              "Send(ChannelId(00000000-0000-4000-8000-0000000000d2))");
    // The last channel's input type is read from its stored enum name into ChannelInputTypeV1.
    EXPECT_EQ(layered.mixer.channels[2].input_type, ChannelInputTypeV1::ModulatorNumber);
}

}  // namespace
}  // namespace kalvo::document
