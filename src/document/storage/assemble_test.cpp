/*
 * Checks `parse_content_hash` directly and `assemble_read_document` through
 * `testing::open_document` over in-memory projects built by `project`, `clip` and `instances`.
 * Each assembling test installs a `LogCapture` and compares every logged event, with its level,
 * target and fields, against the exact list it expects, so an extra or missing event fails as
 * surely as a wrong result.
 */
#include "src/document/storage/assemble.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/storage/testing/fixtures.hpp"
#include "support/testing/log_capture.hpp"
#include "support/testing/test_file_system.hpp"

namespace kalvo::document {
namespace {

using support::testing::CapturedEvent;
using support::testing::LogCapture;
using support::testing::TestFileSystem;

// The first three pairs, "00", "FF" and "7f", show both cases and the high half first: "FF" gives
// 0xff and "7f" gives 0x7f; the 58 zeros pad the text to exactly 64 digits.
TEST(ParseContentHash, TakesExactlySixtyFourHexDigitsOfEitherCase) {
    const std::string lower(64, 'a');
    const auto parsed = parse_content_hash("00FF7f" + std::string(58, '0'));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)[0], 0x00);
    EXPECT_EQ((*parsed)[1], 0xff);
    EXPECT_EQ((*parsed)[2], 0x7f);
    EXPECT_TRUE(parse_content_hash(lower));
    // Too short, too long, a non-hex digit, a space inside a 64-character text, and the empty
    // text: each must come back unchanged as the error.
    for (const std::string& bad :
         {std::string(63, 'a'), std::string(65, 'a'), "g" + std::string(63, 'a'),
          std::string(62, 'a') + " a", std::string()}) {
        EXPECT_EQ(parse_content_hash(bad), std::unexpected(bad)) << bad;
    }
}

// A format-14 project of one clip file and the given document members.
TestFileSystem project(std::string_view tempo, std::string_view authors,
                       std::vector<std::string> clips = {}) {
    // The doubled braces are fmt escapes for literal JSON braces; `authors` and `tempo` are
    // spliced in as raw JSON, in the order of the two `{}` placeholders.
    TestFileSystem files;
    files.add_file("document.json", fmt::format(R"({{"version": 14, "document": {{
        "id": "d0000000-0000-4000-8000-000000000001", "name": "P", "authors": {},
        "description": "", "sample_rate": 48000, "context_values": {{"tempo": {}}}}}}})",
                                                authors, tempo));
    std::string listed = "[";
    // The index plus one becomes the id's last digit, so the first clip is "...001" and the second
    // "...002", matching the ids the tests expect in events and errors.
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const std::string id = fmt::format("c1000000-0000-4000-8000-00000000000{}", i + 1);
        listed += (i == 0 ? "\"" : ", \"") + id + "\"";
        files.add_file("clips/" + id + ".json", clips[i]);
    }
    // With no clips this writes "[]", an empty list.
    files.add_file("clips.json", listed + "]");
    // Empty assets and an empty clip tree leave only the document and the clips to assemble.
    files.add_file("assets.json", "{}");
    files.add_file("clip_tree.json", "{\"entries\": []}");
    return files;
}

// Comparing the whole debug text checks the error's kind and every field at once.
std::string outcome(const std::expected<Document, StorageError>& result) {
    return result ? "ok" : support::debug_text(result.error());
}

// Both bounds are accepted; 19.999 and 999.0001 fall just outside. A value of -1e39 is reported as
// -inf, and a bool fails as NotDecimal with value 0.0.
TEST(AssembleReadDocument, TheTempoLiesFrom20To999) {
    const std::string out_of_range =
        "ContextValueError { reason: OutOfRange, expected: Decimal, found: Some(Decimal), value: ";
    const std::pair<std::string_view, std::string> cases[] = {
        {R"({"decimal": 20})", "ok"},
        {R"({"decimal": 999})", "ok"},
        {R"({"decimal": 19.999})", out_of_range + "19.999, min: 20.0, max: 999.0 }"},
        {R"({"decimal": 999.0001})", out_of_range + "999.0001, min: 20.0, max: 999.0 }"},
        {R"({"decimal": -1e39})", out_of_range + "-inf, min: 20.0, max: 999.0 }"},
        {R"({"bool": true})",
         "ContextValueError { reason: NotDecimal, expected: Decimal, found: Some(Bool), value: "
         "0.0, min: 20.0, max: 999.0 }"},
    };
    for (const auto& [tempo, expected] : cases) {
        auto files = project(tempo, "[]");
        EXPECT_EQ(outcome(testing::open_document(files)), expected) << tempo;
    }
}

// Unchanged lists log nothing; a dropped blank author or a trimmed one logs a single INFO event
// whose `was` is the stored list.
TEST(AssembleReadDocument, AuthorsAreTrimmedAndEmptyOnesDropped) {
    struct Case {
        std::string_view stored;
        std::vector<std::string> authors;
        const char* was;  // the event's `was`, or nullptr for none
    };
    const Case cases[] = {
        {R"(["Ada", "Bo"])", {"Ada", "Bo"}, nullptr},
        {"[]", {}, nullptr},
        {R"(["Ada", "  "])", {"Ada"}, R"(["Ada", "  "])"},
        {R"([" Ada"])", {"Ada"}, R"([" Ada"])"},
    };
    for (const Case& c : cases) {
        // A fresh capture per case keeps each case's events apart.
        LogCapture capture;
        auto files = project(R"({"decimal": 120})", c.stored);
        const auto document = testing::open_document(files);
        ASSERT_TRUE(document) << c.stored;
        EXPECT_EQ(document->authors, c.authors) << c.stored;
        std::vector<CapturedEvent> expected;
        if (c.was != nullptr) {
            expected.push_back({support::LogLevel::Info,
                                "kalvo::document::storage",
                                {{"message", "Tidied whitespace in a read list"},
                                 {"field", "author"},
                                 {"was", c.was}}});
        }
        EXPECT_EQ(capture.events(), expected) << c.stored;
    }
}

// `connections` is a pair of lists, modulations first and outputs second; the name defaults to
// JSON null, so no name is tidied.
std::string clip(std::string_view core, std::string_view instances,
                 std::string_view core_input_values = "{}",
                 std::string_view connections = "[[], []]", std::string_view name = "null") {
    return fmt::format(R"({{"name": {}, "description": "", "color": 0, "public": false,
        "core": {}, "core_input_values": {}, "instances": {}, "inputs": [], "modulators": [],
        "mixer": [[], []], "connections": {}}})",
                       name, core, core_input_values, instances, connections);
}

// Numbers fill the id's last digit in the order given, and every instance plays the first clip.
std::string instances(std::initializer_list<int> numbers) {
    std::string text = "{";
    for (const int n : numbers) {
        if (text.size() > 1) text += ", ";
        text += fmt::format(R"("b1000000-0000-4000-8000-00000000000{}": {{
            "clip": "c1000000-0000-4000-8000-000000000001", "input_values": {{}},
            "context_values": {{}}}})",
                            n);
    }
    return text + "}";
}

// Every expected warning names the first clip and one more field.
CapturedEvent warning(std::string message, std::string name, std::string value) {
    return {support::LogLevel::Warn,
            "kalvo::document::storage",
            {{"message", std::move(message)},
             {"clip", "c1000000-0000-4000-8000-000000000001"},
             {std::move(name), std::move(value)}}};
}

// A sequence with no stages names no instance, so all three are dropped; they are given as 3, 1, 2
// yet logged in ascending order, and the output of instance 2 goes with it.
TEST(AssembleReadDocument, InstancesTheCoreDoesNotNameGoWithTheirOutputs) {
    const std::string outputs = R"([[], [
        ["ca000000-0000-4000-8000-000000000001",
         {"instance_output": {"instance": "b1000000-0000-4000-8000-000000000002", "output": "o"}}],
        ["ca000000-0000-4000-8000-000000000001", {"core_output": "o"}]]])";
    auto files =
        project(R"({"decimal": 120})", "[]",
                {clip(R"({"sequence": {"stages": []}})", instances({3, 1, 2}), "{}", outputs)});
    LogCapture capture;
    const auto document = testing::open_document(files);
    ASSERT_TRUE(document) << outcome(document);
    const Clip& only = document->clips.begin()->second;
    EXPECT_TRUE(only.instances.empty());
    EXPECT_EQ(only.connections.outputs.size(), 1u);  // the core's own output stays
    const std::string dropped = "Dropped an instance its clip's core doesn't name";
    EXPECT_EQ(capture.events(),
              (std::vector<CapturedEvent>{
                  warning(dropped, "instance", "b1000000-0000-4000-8000-000000000001"),
                  warning(dropped, "instance", "b1000000-0000-4000-8000-000000000002"),
                  warning(dropped, "instance", "b1000000-0000-4000-8000-000000000003")}));
}

// By the expected counts, only "condition" survives, both as a value and as a modulation. "count"
// is held in both places yet logs one event, and the events come in byte order: alpha, count,
// zeta.
TEST(AssembleReadDocument, WhatIsHeldForUndeclaredCoreInputsGoesWithOneEventEach) {
    const std::string connections = R"([[
        [{"core_input": "count"}, {"base": {"context": "tempo"}, "sources": []}],
        [{"core_input": "zeta"}, {"base": {"context": "tempo"}, "sources": []}],
        [{"core_input": "condition"}, {"base": {"context": "tempo"}, "sources": []}]], []])";
    auto files = project(
        R"({"decimal": 120})", "[]",
        {clip(R"({"loop": {"child": null, "mode": "forever"}})", "{}",
              R"({"count": {"integer": 2}, "alpha": {"bool": true}, "condition": {"bool": true}})",
              connections)});
    LogCapture capture;
    const auto document = testing::open_document(files);
    ASSERT_TRUE(document) << outcome(document);
    const Clip& only = document->clips.begin()->second;
    EXPECT_EQ(only.core_input_values.size(), 1u);
    EXPECT_EQ(only.connections.modulations.size(), 1u);
    const std::string dropped =
        "Dropped what a clip held for a core input its core doesn't declare";
    EXPECT_EQ(capture.events(), (std::vector<CapturedEvent>{warning(dropped, "input", "alpha"),
                                                            warning(dropped, "input", "count"),
                                                            warning(dropped, "input", "zeta")}));
}

// The first clip's name " A " is tidied and logged; the second clip's stack layer names an
// instance it does not hold, so assembly fails.
TEST(AssembleReadDocument, EventsBeforeAFailureStand) {
    auto files =
        project(R"({"decimal": 120})", "[]",
                {clip(R"({"stack": {"layers": []}})", "{}", "{}", "[[], []]", R"(" A ")"),
                 clip(R"({"stack": {"layers": ["b1000000-0000-4000-8000-000000000001"]}})", "{}")});
    LogCapture capture;
    EXPECT_EQ(outcome(testing::open_document(files)),
              "NamedInstanceError { reason: Missing, clip: "
              "ClipId(c1000000-0000-4000-8000-000000000002), instance: "
              "InstanceId(b1000000-0000-4000-8000-000000000001) }");
    // The tidy event logged before the failure still stands.
    ASSERT_EQ(capture.events().size(), 1u);
    // Field 0 is the message, so field 1 carries the field that was tidied.
    EXPECT_EQ(capture.events()[0].fields[1].second, "clip name");
}

}  // namespace
}  // namespace kalvo::document
