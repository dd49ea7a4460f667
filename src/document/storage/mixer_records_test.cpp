/*
 * Tests for the format-14 mixer readers, run on JSON texts through read_text and checked either by
 * outcome text or by the value read. Patterns write ids as A and B, and ids() expands them.
 * EdgeCases and the input-type and step-kind tables pin the exact error text of each malformed
 * shape. The other tests check the values read, the whole-list readers, the skipping of unknown
 * keys and truncated input.
 */
#include "src/document/storage/mixer_records.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::outcome;
using support::testing::read_stream;
using support::testing::read_text;

// The texts that patterns write as A and B. ValuesRead expects A to read as channel_a, and B as
// step_b or ChannelId::from_u64s(0, 11), so a changed text needs changed values below.
constexpr std::string_view a = "00000000-0000-0000-0000-00000000000a";
constexpr std::string_view b = "00000000-0000-0000-0000-00000000000b";
// The same two ids as values: a channel id for A and a step id for B.
const ChannelId channel_a = ChannelId::from_u64s(0, 10);
const StepId step_b = StepId::from_u64s(0, 11);

// `pattern` with "A" and "B" replaced by the two ids' texts.
std::string ids(std::string_view pattern) {
    // Every capital A or B is replaced, even inside a key. In the "Bypassed" case the key becomes
    // the B id text followed by "ypassed". That key is still unknown, so the case keeps its
    // missing-field error.
    std::string out;
    for (const char c : pattern) {
        if (c == 'A')
            out += a;
        else if (c == 'B')
            out += b;
        else
            out += c;
    }
    return out;
}

// Each case reads a whole mixer and compares the outcome text, where "ok" means success. Each
// record is tried both as an object and as a positional array whose slots follow the field order.
TEST(MixerV14, EdgeCases) {
    struct Case {
        std::string_view pattern;  // "A" and "B" stand for ids
        std::string_view expected;
    };
    // Together the cases show the rules the readers keep. Keys match case-sensitively, and a
    // repeated key fails. A positional record needs exactly its field count, with an extra element
    // failing as a syntax error. Repeated output ids and repeated channel ids both read. A step's
    // bypassed flag is required in either form.
    const Case cases[] = {
        // mixers
        {R"({"channels": [], "outputs": []})", "ok"},
        {R"([[], []])", "ok"},
        {R"({"channels": []})", "missing field `outputs`"},
        {R"({"outputs": []})", "missing field `channels`"},
        {R"({"Channels": [], "outputs": []})", "missing field `channels`"},
        {R"({"channels": [], "channels": [], "outputs": []})", "duplicate field `channels`"},
        {R"([[]])", "invalid length 1, expected struct MixerV14 with 2 elements"},
        {R"([[], [], []])", "syntax: trailing element"},
        {R"({"channels": {}, "outputs": []})", "invalid type: map, expected a sequence"},
        {R"({"channels": [], "outputs": ["A", "A"]})", "ok"},
        {R"({"channels": [], "outputs": ["x"]})", "UUID parsing failed: invalid length: found 1"},
        {R"("mixer")", "invalid type: string \"mixer\", expected struct MixerV14"},
        // channels
        {R"({"channels": [{"id": "A", "input_type": "notes", "steps": []}], "outputs": []})", "ok"},
        {R"({"channels": [["A", null, "notes", []]], "outputs": []})", "ok"},
        {R"({"channels": [["A", null, "notes"]], "outputs": []})",
         "invalid length 3, expected struct ChannelV14 with 4 elements"},
        // "notes" fills the name slot, so [] is no input type
        {R"({"channels": [["A", "notes", []]], "outputs": []})",
         "syntax: expected a string or an object for an enumeration"},
        {R"({"channels": [{"input_type": "notes", "steps": []}], "outputs": []})",
         "missing field `id`"},
        {R"({"channels": [{"id": "A", "steps": []}], "outputs": []})",
         "missing field `input_type`"},
        {R"({"channels": [{"id": "A", "input_type": "notes"}], "outputs": []})",
         "missing field `steps`"},
        {R"({"channels": [{"id": "A", "name": 3, "input_type": "notes", "steps": []}],
             "outputs": []})",
         "invalid type: integer `3`, expected a string"},
        // two channels with one id are both kept
        {R"({"channels": [["A", null, "notes", []], ["A", null, "notes", []]], "outputs": []})",
         "ok"},
        // input types
        {R"({"channels": [["A", null, "audio", []]], "outputs": []})",
         "invalid type: unit variant, expected newtype variant"},
        {R"({"channels": [["A", null, {"audio": {"layout": "stereo"}}, []]], "outputs": []})",
         "unknown variant `layout`, expected `mono` or `stereo`"},
        {R"({"channels": [["A", null, {"audio": "quad"}, []]], "outputs": []})",
         "unknown variant `quad`, expected `mono` or `stereo`"},
        {R"({"channels": [["A", null, "midi", []]], "outputs": []})",
         "unknown variant `midi`, expected `audio` or `notes`"},
        {R"({"channels": [["A", null, {"notes": 0}, []]], "outputs": []})",
         "invalid type: integer `0`, expected unit variant"},
        // steps
        {R"({"channels": [["A", null, "notes", [{"id": "B", "kind": {"send": "A"}}]]],
             "outputs": []})",
         "missing field `bypassed`"},
        {R"({"channels": [["A", null, "notes", [{"id": "B", "kind": {"send": "A"},
             "Bypassed": false}]]], "outputs": []})",
         "missing field `bypassed`"},
        // missing keys are named in the order id, kind, bypassed
        {R"({"channels": [["A", null, "notes", [{"name": "x"}]]], "outputs": []})",
         "missing field `id`"},
        {R"({"channels": [["A", null, "notes", [{"id": "B", "label": null}]]], "outputs": []})",
         "missing field `kind`"},
        {R"({"channels": [["A", null, "notes", [["B", "Gain", {"device": {"gain": {"db": -6}}},
             false, null]]]], "outputs": []})",
         "ok"},
        // kind and bypassed swapped: the kind's place holds a boolean
        {R"({"channels": [["A", null, "notes", [["B", "Gain", false,
             {"device": {"gain": {"db": -6}}}, null]]]], "outputs": []})",
         "syntax: expected a string or an object for an enumeration"},
        {R"({"channels": [["A", null, "notes", [["B", null, {"send": "A"}, false]]]],
             "outputs": []})",
         "invalid length 4, expected struct StepV14 with 5 elements"},
        {R"({"channels": [["A", null, "notes", [{"id": "B", "kind": {"send": "A"},
             "bypassed": 0}]]], "outputs": []})",
         "invalid type: integer `0`, expected a boolean"},
    };
    for (const Case& c : cases) {
        // The expanded text is printed with any failure, so a failing case shows the ids as they
        // were read.
        const std::string text = ids(c.pattern);
        EXPECT_EQ(outcome(read_text(text, read_mixer_v14)), c.expected) << text;
    }
}

// Keys may come in any order: outputs come before channels here, and the second step puts label
// before kind. A positional step and an object step fill the same StepV14.
TEST(MixerV14, ValuesRead) {
    const std::string text = ids(R"({"outputs": ["A", "A"], "channels": [
        {"id": "A", "name": "Drums", "input_type": {"audio": "stereo"}, "steps": [
            ["B", "Gain", {"device": {"gain": {"db": -6}}}, false, null],
            {"id": "B", "label": null, "kind": {"send": "B"}, "bypassed": true}
        ]}]})");
    auto mixer = read_text(text, read_mixer_v14);
    // A failed read stops the test here and prints the error's display text.
    ASSERT_TRUE(mixer.has_value()) << json::display_text(mixer.error());
    // Both steps carry step_b, since the reader does not check step ids. The second step's send
    // target, written B, reads as a channel id parsed from the same text.
    const MixerV14 expected{
        {ChannelV14{channel_a,
                    "Drums",
                    ChannelInputTypeV8::StereoAudio,
                    {StepV14{step_b, "Gain",
                             StepKindV14{StepKindV14::Device{DeviceV14{DeviceV14::Gain{-6}}}},
                             false, std::nullopt},
                     // a send into a channel the mixer lacks is read unchanged
                     StepV14{step_b, std::nullopt,
                             StepKindV14{StepKindV14::Send{ChannelId::from_u64s(0, 11)}}, true,
                             std::nullopt}}}},
        {channel_a, channel_a}};
    EXPECT_EQ(*mixer, expected);
}

// Input types are shown as their byte value, which pins MonoAudio at 0, StereoAudio at 1 and Notes
// at 2. Audio needs its layout as content, and that layout may be a bare id or a one-key object
// holding null.
TEST(ChannelInputTypeV8, OneByte) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {R"({"audio": "mono"})", "0"},
        {R"({"audio": {"mono": null}})", "0"},
        {R"({"audio": "stereo"})", "1"},
        {R"({"audio": {"stereo": null}})", "1"},
        {R"("notes")", "2"},
        {R"({"notes": null})", "2"},
        {R"("audio")", "invalid type: unit variant, expected newtype variant"},
        {R"({"audio": "stereo", "notes": null})", "syntax: expected `}` after the variant"},
        {R"(2)", "syntax: expected a string or an object for an enumeration"},
    };
    for (const Case& c : cases) {
        auto type = read_text(c.text, read_channel_input_type_v8);
        // A success prints the byte through static_cast<int> and an error prints its outcome text,
        // so one expected column covers both.
        EXPECT_EQ(type ? std::to_string(static_cast<int>(*type)) : outcome(type), c.expected)
            << c.text;
    }
    // The layout reader accepts the object form {"stereo": null} as well as the bare id.
    EXPECT_EQ(read_text(R"({"stereo": null})", channel_layout_id), ChannelLayoutV8::Stereo);
    EXPECT_EQ(read_text(R"("mono")", channel_layout_id), ChannelLayoutV8::Mono);
}

// A device with no settings, to_stereo, reads either as a bare id or as an object with null. A
// send needs a channel id as its content.
TEST(StepKindV14, SendsAndDevices) {
    const StepKindV14 to_stereo{StepKindV14::Device{DeviceV14{DeviceV14::ToStereo{}}}};
    EXPECT_EQ(read_text(R"({"device": "to_stereo"})", read_step_kind_v14), to_stereo);
    EXPECT_EQ(read_text(R"({"device": {"to_stereo": null}})", read_step_kind_v14), to_stereo);
    EXPECT_EQ(read_text(ids(R"({"send": "A"})"), read_step_kind_v14),
              StepKindV14{StepKindV14::Send{channel_a}});
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // A device that has settings, such as gain, is refused when written bare. A kind object or
    // device object holding a second key fails at the closing brace expected after the first
    // variant.
    const Case cases[] = {
        {R"({"send": null})", "invalid type: null, expected a formatted UUID string"},
        {R"({"device": "gain"})", "invalid type: unit variant, expected struct variant"},
        {R"("send")", "invalid type: unit variant, expected newtype variant"},
        {R"("device")", "invalid type: unit variant, expected newtype variant"},
        {R"({"effect": null})", "unknown variant `effect`, expected `send` or `device`"},
        // the closing brace of the device object, then that of the kind
        {R"({"device": {"pan": [0], "gain": [0]}})", "syntax: expected `}` after the variant"},
        {R"({"device": {"pan": [0]}, "send": null})", "syntax: expected `}` after the variant"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(read_text(c.text, read_step_kind_v14)), c.expected) << c.text;
}

// The list readers consume the whole array, here one step and then two channels. They refuse an
// object where the list should start.
TEST(MixerV14, ListReadersReadWholeLists) {
    auto steps = read_text(ids(R"([["B", null, {"send": "A"}, false, null]])"), read_step_v14);
    ASSERT_TRUE(steps.has_value());
    EXPECT_EQ(steps->size(), 1u);
    auto channels =
        read_text(ids(R"([["A", null, "notes", []], ["B", null, "notes", []]])"), read_channel_v14);
    ASSERT_TRUE(channels.has_value());
    EXPECT_EQ(channels->size(), 2u);
    EXPECT_EQ(outcome(read_text("{}", read_channel_v14)), "invalid type: map, expected a sequence");
}

// The unknown key "x" holds 200 nested arrays. It is skipped and the mixer still reads, so
// skipping a value must not fail at that depth.
TEST(MixerV14, SkippedValuesTakeNoNesting) {
    std::string deep(200, '[');
    deep += std::string(200, ']');
    const std::string text = R"({"x": )" + deep + R"(, "channels": [], "outputs": []})";
    EXPECT_EQ(outcome(read_text(text, read_mixer_v14)), "ok");
}

// Every proper prefix of a valid mixer fails with an error, never a stop.
TEST(MixerV14, EveryProperPrefixFails) {
    const std::string text = ids(R"({"channels": [{"id": "A", "name": "x\u00e9",
        "input_type": {"audio": {"stereo": null}}, "steps": [
        ["B", null, {"device": {"subtractive": [5, 200, 70, 300, -9, {"saw": null}, 50,
          "low_pass", 2500, 0.7071, 0, 5, 200, 70, 300]}}, false, "l"],
        {"id": "B", "kind": {"send": "A"}, "bypassed": true}]}], "outputs": ["A"]})");
    // The full text must read, so each failure below comes only from the cut.
    ASSERT_TRUE(read_text(text, read_mixer_v14).has_value());
    // n runs from 0, the empty text, to one short of the full length.
    for (std::size_t n = 0; n < text.size(); ++n) {
        // Each prefix is read as a fresh text, and any value read counts as a failure of the test.
        EXPECT_FALSE(read_text(std::string_view(text).substr(0, n), read_mixer_v14).has_value())
            << n;
    }
}

}  // namespace
}  // namespace kalvo::document
