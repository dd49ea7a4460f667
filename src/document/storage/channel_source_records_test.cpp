/*
 * Checks channel-source reading two ways. Whole lists are read from a stream and printed as
 * "channel <- source" pairs. Single sources are read from a variant id plus an optional parsed
 * content. The stream accepts an instance output as an object or as an array, while the tree
 * accepts only the object and ignores extra keys in it.
 */
#include "src/document/storage/channel_source_records.hpp"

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

// Joins the pairs with "; " in list order, or returns the error text.
std::string list_text(const std::expected<ChannelSourceListV1, json::ReadError>& list) {
    if (!list) return error_text(list.error());
    std::string out;
    for (const auto& [channel, source] : *list) {
        if (!out.empty()) out += "; ";
        out += support::debug_text(channel) + " <- " + support::debug_text(source);
    }
    return out;
}

// The stream cases cover repeated pairs kept as they stand, a 47-byte output key that reads and a
// 48-byte one that fails, "instance" given twice, and two variant keys in one object. They also
// cover pairs of the wrong length or order, where the channel id must come first.
TEST(ChannelSourceV1, StreamLists) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {R"([])", ""},
        {R"({})", "invalid type: map, expected a sequence"},
        {R"([["$A", {"core_output": "out"}]])", R"(ChannelId($A) <- CoreOutput(OutputId("out")))"},
        {R"([["$A", {"instance_output": {"output": "out", "instance": "$B"}}]])",
         R"(ChannelId($A) <- InstanceOutput { instance: InstanceId($B), output: OutputId("out") })"},
        {R"([["$A", {"instance_output": ["$B", "out"]}]])",
         R"(ChannelId($A) <- InstanceOutput { instance: InstanceId($B), output: OutputId("out") })"},
        // repeated channels and sources are kept
        {R"([["$A", {"core_output": "x"}], ["$A", {"core_output": "x"}]])",
         R"(ChannelId($A) <- CoreOutput(OutputId("x")); ChannelId($A) <- CoreOutput(OutputId("x")))"},
        {R"([["$A", {"core_output": null}]])", "invalid type: null, expected a string"},
        {R"([["$A", "core_output"]])", "invalid type: unit variant, expected newtype variant"},
        {R"([["$A", "instance_output"]])", "invalid type: unit variant, expected struct variant"},
        {R"([["$A", {"output": "x"}]])",
         "unknown variant `output`, expected `core_output` or `instance_output`"},
        {R"([["$A", {"instance_output": {}}]])", "missing field `instance`"},
        {R"([["$A", {"instance_output": {"instance": "$B"}}]])", "missing field `output`"},
        {R"([["$A", {"instance_output": {"instance": "$B", "instance": "$B", "output": "x"}}]])",
         "duplicate field `instance`"},
        {R"([["$A", {"instance_output": ["$B"]}]])",
         "invalid length 1, expected struct variant ChannelSourceV1::InstanceOutput with 2 "
         "elements"},
        {R"([["$A", {"instance_output": ["$B", "x", "y"]}]])", "syntax: trailing element"},
        {R"([["$A", {"instance_output": "x"}]])",
         "invalid type: string \"x\", expected struct variant ChannelSourceV1::InstanceOutput"},
        {R"([["$A", {"core_output": "x", "instance_output": ["$B", "x"]}]])",
         "syntax: expected `}` after the variant"},
        {R"([["$A"]])", "invalid length 1, expected a tuple of size 2"},
        {R"([[]])", "invalid length 0, expected a tuple of size 2"},
        {R"([["$A", {"core_output": "x"}, 3]])", "syntax: trailing element"},
        {R"([{"core_output": "x"}])", "invalid type: map, expected a tuple of size 2"},
        // the channel comes first
        {R"([[{"core_output": "x"}, "$A"]])",
         "invalid type: map, expected a formatted UUID string"},
        {R"([["$A", {"core_output": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}]])",
         R"(ChannelId($A) <- CoreOutput(OutputId("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")))"},
        {R"([["$A", {"core_output": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}]])",
         "Exceeds buffer capacity(47 bytes)"},
    };
    for (const Case& c : cases) {
        // The case text and its expected text both go through with_ids, so placeholders such as $A
        // and $B are treated alike on both sides.
        const std::string text = with_ids(c.text);
        EXPECT_EQ(list_text(read_text(text, read_channel_source_v1)), with_ids(c.expected)) << text;
    }
}

// Empty content stands for none, as with a bare variant string. Object keys in the tree are
// visited in byte order, so "instance" is read before "output", and a bad instance id is reported
// first.
TEST(ChannelSourceV1, FormatOneFromIdAndContent) {
    struct Case {
        std::string_view id;
        std::string_view content;  // empty: no content
        std::string_view expected;
    };
    const Case cases[] = {
        {"core_output", R"("out")", R"(CoreOutput(OutputId("out")))"},
        {"core_output", "", "invalid type: unit variant, expected newtype variant"},
        {"core_output", "7", "invalid type: integer `7`, expected a string"},
        {"core_output", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")",
         "Exceeds buffer capacity(47 bytes)"},
        {"instance_output", R"({"output": "out", "instance": "$B", "x": 1})",
         R"(InstanceOutput { instance: InstanceId($B), output: OutputId("out") })"},
        {"instance_output", "", "invalid type: unit variant, expected struct variant"},
        // only the object form in the tree
        {"instance_output", R"(["$B", "out"])", "invalid type: sequence, expected struct variant"},
        {"instance_output", R"("x")", "invalid type: string \"x\", expected struct variant"},
        {"instance_output", R"({})", "missing field `instance`"},
        {"instance_output", R"({"instance": "$B"})", "missing field `output`"},
        // keys in byte order: the id's error comes before the key's
        {"instance_output", R"({"output": 1, "instance": 2})",
         "invalid type: integer `2`, expected a formatted UUID string"},
        {"core", R"("x")", "unknown variant `core`, expected `core_output` or `instance_output`"},
    };
    for (const Case& c : cases) {
        // When a case has no content, the optional stays empty and a null pointer is passed to the
        // reader.
        std::optional<json::JsonValue> content;
        if (!c.content.empty()) {
            auto parsed = json::parse_json(with_ids(c.content));
            ASSERT_TRUE(parsed.has_value()) << c.content;
            content = std::move(*parsed);
        }
        // The case's id and content are printed with any mismatch.
        EXPECT_EQ(read_outcome(channel_source_v1_from_value(c.id, content ? &*content : nullptr)),
                  with_ids(c.expected))
            << c.id << " " << c.content;
    }
}

}  // namespace
}  // namespace kalvo::document
