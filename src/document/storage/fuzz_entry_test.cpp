/*
 * Exercises read_fuzz_input as a fuzzing entry. Fixtures must read on the paths meant for them,
 * and every proper prefix must fail on those paths. Nesting past the bound must stop with a
 * positioned nesting error, and random, mutated and kept inputs must all return. Fixtures are raw
 * string literals viewed as bytes by bytes(). older_records_read folds the seventeen older-format
 * results into one space-separated string of those that read, so a case's expectation is one
 * string. The file-based tests open relative paths, so they need a working directory from which
 * "src/..." and "fuzz/..." resolve.
 */
#include "src/document/storage/fuzz_entry.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace {

using kalvo::document::read_fuzz_input;

// Views the text's own storage without copying. In calls like bytes(clip.substr(0, length)), the
// temporary string lives to the end of the full expression, which covers the read_fuzz_input call
// that uses the span.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Besides the metadata, this carries a "version" member and a nested "extra" holding escapes, an
// exponent, null and true. The wrapper binds neither, so both paths must read past them to reach
// "document".
constexpr std::string_view fixture = R"({
  "version": 13,
  "extra": [1, 2.5e3, {"deep": [[["\u00e9\uD83D\uDE00"]]]}, null, true],
  "document": {
    "id": "{00112233-4455-6677-8899-AABBCCDDEEFF}",
    "name": "caf\u00e9 \u20ac",
    "authors": ["a", "b\n"],
    "description": "",
    "sample_rate": 48000,
    "context_values": {"tempo": {"decimal": 120.5}}
  }
})";

// The tree and stream paths must agree field for field on the same text.
TEST(FuzzEntry, ReadsTheFixtureOnBothPaths) {
    const auto result = read_fuzz_input(bytes(fixture));
    ASSERT_TRUE(result.tree);
    ASSERT_TRUE(result.stream);
    EXPECT_EQ(*result.tree, *result.stream);
    EXPECT_EQ(result.stream->sample_rate, 48000u);
}

// Lengths run from 0, the empty input, to one short of the whole. The fixture ends with its
// closing brace, so every such cut leaves the object open and both paths must fail.
TEST(FuzzEntry, EveryProperPrefixFailsWithoutACrash) {
    for (std::size_t length = 0; length < fixture.size(); ++length) {
        const auto result = read_fuzz_input(bytes(fixture.substr(0, length)));
        EXPECT_FALSE(result.tree) << length;
        EXPECT_FALSE(result.stream) << length;
    }
}

// Lanes appear both as an object with named members and as a positional array holding a null, so
// both lane forms are crossed. The whole text must read as a clip core.
constexpr std::string_view core_fixture = R"({"timeline": {"lanes": [
  {"id": "00000000-0000-0000-0000-000000000001", "name": "a\u00e9",
   "items": {"00000000-0000-0000-0000-0000000000a1": -5, "00000000-0000-0000-0000-0000000000a2": 9}},
  ["00000000-0000-0000-0000-000000000002", null, {"00000000-0000-0000-0000-0000000000a3": 0}]
], "body_length": 1241856000, "x": [{}]}})";

constexpr std::string_view audio_fixture = R"({"audio": ["00000000-0000-0000-0000-0000000000f1",
  {"head_start": 0, "body_start": 10, "tail_start": 20, "tail_end": 30},
  {"stream": {"prefetch_ms": 250}}]})";

constexpr std::string_view instances_fixture = R"({
  "00000000-0000-0000-0000-0000000000a1": {"clip": "00000000-0000-0000-0000-0000000000c1",
    "input_values": {"00000000-0000-0000-0000-0000000000b1": {"decimal": 0.5}},
    "context_values": {"tempo": {"integer": 120}}},
  "00000000-0000-0000-0000-0000000000a2": ["00000000-0000-0000-0000-0000000000c2", {}, {}]
})";

constexpr std::string_view inputs_fixture = R"([
  {"id": "00000000-0000-0000-0000-0000000000b1", "name": "gain", "description": "",
   "kind": {"decimal": {"bipolar": false, "default_value": 0.5, "min": 0, "max": 1}}},
  ["00000000-0000-0000-0000-0000000000b2", null, "d", {"bool": {"default_value": true}}]
])";

TEST(FuzzEntry, EveryProperPrefixOfAClipPartFails) {
    // Each pair names the part its fixture must read as, an index into ok below: 0 core, 1
    // instances, 2 inputs. The whole text is checked only for that part, but every prefix must
    // fail on all three.
    const auto fixtures = {std::pair{core_fixture, 0}, std::pair{audio_fixture, 0},
                           std::pair{instances_fixture, 1}, std::pair{inputs_fixture, 2}};
    for (const auto& [fixture, part] : fixtures) {
        const auto whole = read_fuzz_input(bytes(fixture));
        const bool ok[] = {whole.core.has_value(), whole.instances.has_value(),
                           whole.inputs.has_value()};
        ASSERT_TRUE(ok[part]) << fixture;
        for (std::size_t length = 0; length < fixture.size(); ++length) {
            const auto result = read_fuzz_input(bytes(fixture.substr(0, length)));
            EXPECT_FALSE(result.core) << length;
            EXPECT_FALSE(result.instances) << length;
            EXPECT_FALSE(result.inputs) << length;
        }
    }
}

// The records of the older formats that read, by name.
std::string older_records_read(const kalvo::document::FuzzReadResult& r) {
    // The order here sets the order of names in the result, and the expected strings in the cases
    // below follow it.
    const std::pair<std::string_view, bool> reads[] = {
        {"device_v1", r.device_v1.has_value()},
        {"device_v5", r.device_v5.has_value()},
        {"device_v6", r.device_v6.has_value()},
        {"device_v8", r.device_v8.has_value()},
        {"device_v9", r.device_v9.has_value()},
        {"patch_v1", r.patch_v1.has_value()},
        {"patch_v5", r.patch_v5.has_value()},
        {"connections_v2", r.connections_v2.has_value()},
        {"connections_v4", r.connections_v4.has_value()},
        {"connections_v5", r.connections_v5.has_value()},
        {"connections_v8", r.connections_v8.has_value()},
        {"connections_v11", r.connections_v11.has_value()},
        {"clip_v6", r.clip_v6.has_value()},
        {"device_v1_tree", r.device_v1_tree.has_value()},
        {"patch_v1_tree", r.patch_v1_tree.has_value()},
        {"connections_v1_tree", r.connections_v1_tree.has_value()},
        {"clips_v1_tree", r.clips_v1_tree.has_value()},
    };
    std::string names;
    for (const auto& [name, read] : reads) {
        if (!read) continue;
        // Spaces go only between names, so an empty string means no older record read.
        if (!names.empty()) names += ' ';
        names += name;
    }
    return names;
}

// Each case lists the exact older records that accept its whole text, so a reader accepting too
// much or too little shows up. For example, the chorus device reads as devices 1, 5, 6 and 8 and
// through format 1's tree, but not as device 9.
TEST(FuzzEntry, EveryProperPrefixOfAnOlderRecordFails) {
    struct Case {
        std::string_view text;
        std::string_view reads;  // the records that read the whole text
    };
    const Case cases[] = {
        {R"({"chorus": {"delay_ms": 15, "depth_percent": 50, "rate_hz": 0.5, "mix_percent": 35,
            "feedback_percent": 10}})",
         "device_v1 device_v5 device_v6 device_v8 device_v1_tree"},
        {R"({"subtractive": [5, 200, 70, 300, -9, "saw", 50, {"notch": null}, 2500, 0.7071, 0,
            5, 200, 70, 300]})",
         "device_v8 device_v9"},
        {R"({"modulators": {"00000000-0000-0000-0000-0000000000a1": {"name": "x",
            "content": {"number_input": [false, 0.5, 0, 1]}}}, "order": []})",
         "patch_v1 patch_v5 patch_v1_tree"},
        {R"({"inputs": [[{"core_input": "x"}, [["00000000-0000-0000-0000-0000000000a1",
            ["bool"]]]]], "bases": [], "outputs": [["00000000-0000-0000-0000-0000000000d1",
            {"core_output": "o"}]]})",
         "connections_v2 connections_v4 connections_v5 connections_v1_tree"},
        {R"([[[{"instance_context": ["00000000-0000-0000-0000-0000000000b1", "tempo"]},
            [[{"context": "tempo"}, ["bool"]]]]], [[{"core_input": "x"}, {"input":
            "00000000-0000-0000-0000-0000000000c1"}]], []])",
         "connections_v11"},
        {R"(["Vérse", 255, true, {"notes": [{"00000000-0000-0000-0000-0000000000a1":
            [0, 1, 60, 1]}, [0, 0, 10, 10]]}, {"gain": {"number": 0.5}}, {}, [{}, []],
            [[["00000000-0000-0000-0000-0000000000d1", null, "notes", [[
            "00000000-0000-0000-0000-0000000000e1", "x", {"device": {"subtractive": [5, 200, 70,
            300, -9, 2.5, 50, 7, 2500, 0.7071, 0, 5, 200, 70, 300]}}]]]], []],
            [[[{"core_input": "gain"}, [["00000000-0000-0000-0000-0000000000a2", ["bool"]]]]],
            [], []]])",
         "clip_v6"},
        {R"({"00000000-0000-0000-0000-000000000071": {"color": 1, "public": false,
            "core": {"audio": {"asset_id": "00000000-0000-0000-0000-0000000000f1",
            "range": [0, 0, 1, 1]}}, "core_input_values": {}, "instances": {},
            "patch": {"modulators": {}, "order": []}, "mixer": {"channels": [{"id":
            "00000000-0000-0000-0000-0000000000d1", "input_type": "audio_mono", "steps":
            [{"kind": {"device": "mono_to_stereo"}}]}], "outputs": []},
            "connections": {"inputs": [], "outputs": []}}})",
         "clips_v1_tree"},
    };
    // Every proper prefix must leave all seventeen older records failing, which older_records_read
    // shows as an empty string.
    for (const Case& c : cases) {
        EXPECT_EQ(older_records_read(read_fuzz_input(bytes(c.text))), c.reads) << c.text;
        for (std::size_t length = 0; length < c.text.size(); ++length) {
            EXPECT_EQ(older_records_read(read_fuzz_input(bytes(c.text.substr(0, length)))), "")
                << length << ": " << c.text;
        }
    }
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened yields an empty string
// rather than an error, which is why callers assert the text is not empty.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Trailing newlines are stripped first, because a prefix that drops only white space would still
// hold the whole clip and read. After stripping, every proper prefix cuts into the value itself.
TEST(FuzzEntry, ReadsAWholeClipFileOfFormat14AndNoProperPrefixOfIt) {
    // A notes clip with an instrument on a notes channel (project Q of the corpus).
    std::string clip = file_text(
        "src/document/storage/testdata/corpus/q/v14/clips/c1000000-0000-4000-8000-000000000005.json");
    while (!clip.empty() && clip.back() == '\n') clip.pop_back();
    ASSERT_FALSE(clip.empty());
    const auto whole = read_fuzz_input(bytes(clip));
    ASSERT_TRUE(whole.clip_v14) << whole.clip_v14.error().message_text();
    EXPECT_EQ(whole.clip_v14->name, "Tune");
    EXPECT_EQ(whole.clip_v14->mixer.channels.size(), 1u);
    // The whole clip file is not a bare clip core, so the core path rejects it.
    EXPECT_FALSE(whole.core);
    for (std::size_t length = 0; length < clip.size(); ++length)
        EXPECT_FALSE(read_fuzz_input(bytes(clip.substr(0, length))).clip_v14) << length;
}

// Every input that the fuzzer once found a fault with, kept under fuzz/regressions/ beside the
// folder's README.
TEST(FuzzEntry, ReplaysEveryKeptRegression) {
    // The path is relative, so the folder must exist from the working directory; otherwise the
    // test fails rather than passing with nothing replayed.
    const std::filesystem::path folder = "fuzz/regressions/fuzz_json_record";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() == "README.md") continue;
        // Only returning is checked, and the trace names the file if a crash or assertion stops
        // the run.
        SCOPED_TRACE(entry.path().string());
        (void)read_fuzz_input(bytes(file_text(entry.path())));
    }
}

// True only for a syntax error whose code is the nesting bound.
bool is_nesting_error(const support::json::ReadError& error) {
    return error.kind() == support::json::ReadErrorKind::Syntax &&
           error.syntax_code() == support::json::SyntaxCode::NestingTooDeep;
}

TEST(FuzzEntry, DeepNestingStopsAtTheBoundWithTheNestingError) {
    // 127 open containers read; the 128th is refused where it opens, however deep the text goes.
    const auto arrays = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    struct Case {
        std::string text;
        std::optional<support::json::TextPosition> nesting;  // on the tree path
    };
    // arrays(128) opens its 128th bracket at column 128, and the 100,000-deep cases check that
    // this position holds however long the text runs. Unclosed runs of 127 fail at the end of
    // input instead, without a nesting error.
    const Case cases[] = {
        {arrays(127), std::nullopt},
        {arrays(128), support::json::TextPosition{1, 128}},
        {arrays(100'000), support::json::TextPosition{1, 128}},
        {std::string(127, '['), std::nullopt},
        {std::string(128, '['), support::json::TextPosition{1, 128}},
        {std::string(100'000, '['), support::json::TextPosition{1, 128}},
        // The object is one level: its 127th array is the 128th container, at column 7 + 126.
        {R"({"x": )" + arrays(126) + "}", std::nullopt},
        {R"({"x": )" + arrays(127) + "}", support::json::TextPosition{1, 133}},
        {R"({"x": )" + arrays(100'000) + "}", support::json::TextPosition{1, 133}},
        // The second brace stands where a key must.
        {std::string(127, '{'), std::nullopt},
        {std::string(128, '{'), std::nullopt},
        {std::string(100'000, '{'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 16) + "… of " + std::to_string(c.text.size()) + " bytes");
        const auto result = read_fuzz_input(bytes(c.text));
        // The tree path fails in every case. arrays(127) parses but is an array, not a metadata
        // object, so its error need not be a parse error; the else branch therefore accepts a
        // non-parse error and only forbids a nesting one.
        ASSERT_FALSE(result.tree);
        const auto* parse =
            std::get_if<kalvo::document::StorageError::Parse>(&result.tree.error().value);
        if (c.nesting) {
            ASSERT_NE(parse, nullptr);
            EXPECT_EQ(parse->file, "document.json");
            EXPECT_TRUE(is_nesting_error(parse->error)) << parse->error.message_text();
            EXPECT_EQ(parse->error.position(), c.nesting);
        } else if (parse != nullptr) {
            EXPECT_FALSE(is_nesting_error(parse->error));
        }
        EXPECT_FALSE(result.stream);
        EXPECT_FALSE(result.clip_v14);
        EXPECT_FALSE(result.core);
        EXPECT_FALSE(result.instances);
        EXPECT_FALSE(result.inputs);
        // No older record reads any of these texts either.
        EXPECT_EQ(older_records_read(result), "");
    }
}

// A fixed seed makes every run draw the same inputs, so a failure can be replayed. Lengths run
// from 0 to 63. Even rounds use any byte value, while odd rounds draw from the alphabet of JSON
// punctuation, literal letters, digits and a few non-ASCII bytes.
TEST(FuzzEntry, RandomBytesAndMutationsReturn) {
    std::mt19937_64 random(12345);
    const std::string alphabet = "{}[]\":,0123456789-+.eEtrufalsn \\u\xC3\xA9\x80\xFF";
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const std::size_t length = random() % 64;
        for (std::size_t i = 0; i < length; ++i) {
            text += round % 2 == 0 ? static_cast<char>(random() & 0xFF)
                                   : alphabet[random() % alphabet.size()];
        }
        (void)read_fuzz_input(bytes(text));
        // A mutated fixture: one byte replaced.
        std::string mutated(fixture);
        // One byte of the fixture is replaced. The result may still be valid, so nothing is
        // asserted beyond the call returning.
        mutated[random() % mutated.size()] = alphabet[random() % alphabet.size()];
        (void)read_fuzz_input(bytes(mutated));
        // The same one-byte change is applied to each of these three clip-part fixtures.
        for (const std::string_view part : {core_fixture, instances_fixture, inputs_fixture}) {
            std::string changed(part);
            changed[random() % changed.size()] = alphabet[random() % alphabet.size()];
            (void)read_fuzz_input(bytes(changed));
        }
    }
}

}  // namespace
