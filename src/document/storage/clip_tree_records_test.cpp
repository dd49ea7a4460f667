/*
 * Checks the clip-tree readers by turning each read into a short text and comparing it with an
 * expected string. Inputs name ids by patterns such as "$A" that with_ids fills in; the
 * expectations show $A to $E printing as low halves 10 to 14. Nested entries are read through
 * read_folder_entries_v7, flat rows both as a stream and as a parsed value, and the whole format-1
 * tree through clip_tree_v1_from_value. One case builds ever deeper folders to find where the
 * nesting budget stops.
 */
#include "src/document/storage/clip_tree_records.hpp"

#include <string>

#include <gtest/gtest.h>

#include "src/document/storage/testing/record_texts.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;
using support::testing::read_stream;
using support::testing::read_text;
using support::testing::read_tree;
using testing::ReadCase;
using testing::with_ids;

// Gives either the rendering of the entries or the error's text, so success and failure compare as
// one string.
std::string entries_text(const std::expected<std::vector<TreeEntryV7>, json::ReadError>& read) {
    if (!read) return error_text(read.error());
    return testing::nested_entries_text(*read);
}

// Renders rows as "row:kind" joined by "; " in the map's order, printing only the low 64 bits of
// each id. A clip row prints C and its clip's low half; a folder prints F, its quoted name and its
// children. For example, row $A holding clip $D prints "10:C13".
std::string rows_text(const std::expected<FlatTreeRows, json::ReadError>& read) {
    if (!read) return error_text(read.error());
    std::string out;
    for (const auto& [row, node] : *read) {
        if (!out.empty()) out += "; ";
        out += std::to_string(row.low_u64()) + ":";
        if (const auto* clip = std::get_if<TreeNodeKindV1::Clip>(&node.kind.value)) {
            out += 'C' + std::to_string(clip->clip.uuid.low_u64());
        } else {
            // The kind reader accepts only the variants clip and folder, so a kind that is not a
            // clip is taken here as a folder.
            const auto& folder = std::get<TreeNodeKindV1::Folder>(node.kind.value);
            out += "F \"" + folder.name + "\" [";
            for (std::size_t i = 0; i < folder.children.size(); ++i) {
                if (i != 0) out += ", ";
                out += std::to_string(folder.children[i].low_u64());
            }
            out += ']';
        }
    }
    return out;
}

TEST(FolderEntriesV7, NestedEntries) {
    // Each case pairs an id pattern with the expected rendering. A folder may be an object or a
    // three-value array, and unknown members of the object are skipped. A bare "clip" or "folder"
    // string fails because both variants carry content.
    const ReadCase cases[] = {
        {R"([])", "[]"},
        {R"([{"clip": "$A"}, {"folder": {"id": "$B", "name": "Drums", "entries": []}}])",
         R"([C10, F11 "Drums" []])"},
        {R"([{"folder": ["$B", "Drums", [{"clip": "$A"}, {"folder": ["$C", "", []]}]]}])",
         R"([F11 "Drums" [C10, F12 "" []]])"},
        {R"([{"folder": {"entries": [], "x": {"y": 1}, "name": "n", "id": "$B"}}])",
         R"([F11 "n" []])"},
        // the same clip twice is read here
        {R"([{"clip": "$A"}, {"clip": "$A"}])", "[C10, C10]"},
        {R"(["clip"])", "invalid type: unit variant, expected newtype variant"},
        {R"(["folder"])", "invalid type: unit variant, expected newtype variant"},
        {R"([{"clip": null}])", "invalid type: null, expected a formatted UUID string"},
        {R"([{"clip": "$A", "folder": ["$B", "x", []]}])",
         "syntax: expected `}` after the variant"},
        {R"([{"file": "$A"}])", "unknown variant `file`, expected `clip` or `folder`"},
        {R"([{"folder": {"id": "$B", "entries": []}}])", "missing field `name`"},
        {R"([{"folder": {"id": "$B", "name": null, "entries": []}}])",
         "invalid type: null, expected a string"},
        {R"([{"folder": {}}])", "missing field `id`"},
        {R"([{"folder": {"name": "x"}}])", "missing field `id`"},
        {R"([{"folder": ["$B", "x"]}])",
         "invalid length 2, expected struct FolderV7 with 3 elements"},
        {R"([{"folder": ["$B", "x", {}]}])", "invalid type: map, expected a sequence"},
        {R"({})", "invalid type: map, expected a sequence"},
    };
    // The filled-in text, not the pattern, is streamed on a mismatch, so a failing case shows its
    // concrete ids.
    for (const ReadCase& c : cases) {
        const std::string text = with_ids(c.text);
        EXPECT_EQ(entries_text(read_text(text, read_folder_entries_v7)), c.expected) << text;
    }
}

// The file's object and its entries array take two units; each folder level three more.
struct ClipTreeFile {
    std::vector<TreeEntryV7> entries;
};
// Wraps the entries in a one-field object so the depth case spends the same two outer units,
// object and entries array, before its first folder.
struct ClipTreeFileFields : json::Record<ClipTreeFileFields, ClipTreeFile> {
    static constexpr std::string_view name = "ClipTreeV7";
    static constexpr auto fields = std::tuple{
        json::required<FolderEntriesV7Field>("entries", &ClipTreeFile::entries),
    };
};

// Builds {"entries": ...} with depth folders, each inside the previous one's entries, all with one
// id because the reader checks shapes only. For depth 1 it gives {"entries": [{"folder": {"id":
// ..., "name": "f", "entries": []}}]}.
std::string nested_folders(std::size_t depth) {
    const std::string id = with_ids("$A");
    std::string text = R"({"entries": )";
    for (std::size_t i = 0; i < depth; ++i)
        text += R"([{"folder": {"id": ")" + id + R"(", "name": "f", "entries": )";
    text += "[]";
    // Each "}}]" closes a folder record, its one-key entry object and the array holding that
    // entry, matching the three pieces opened per level.
    for (std::size_t i = 0; i < depth; ++i) text += "}}]";
    return text + "}";
}

// Two units for the file's object and entries array plus three per folder. At 41 levels that is 2
// + 3 × 41 = 125 units, which reads. At 42 levels it is 128 units, which fails with the nesting
// error.
TEST(FolderEntriesV7, FoldersNestFortyOneDeep) {
    auto deepest = read_stream<ClipTreeFileFields>(nested_folders(41));
    ASSERT_TRUE(deepest.has_value()) << error_text(deepest.error());
    std::size_t depth = 0;
    const std::vector<TreeEntryV7>* level = &deepest->entries;
    // Descends through the first entry of each level until an empty entries list. std::get assumes
    // each level's entry is a folder, which nested_folders builds.
    while (!level->empty()) {
        level = &std::get<FolderV7>(level->front().value).entries;
        ++depth;
    }
    EXPECT_EQ(depth, 41u);
    auto too_deep = read_stream<ClipTreeFileFields>(nested_folders(42));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(error_text(too_deep.error()), "syntax: nesting too deep");
}

// As a stream, a folder's content may be an object or an array [name, children], and a row may be
// an object or a one-element array. Of two rows with one id, the later is kept.
TEST(TreeNodeV1, StreamRows) {
    const ReadCase cases[] = {
        {R"({})", ""},
        {R"({"$B": {"kind": {"folder": {"name": "F", "children": ["$A", "$C"]}}},
             "$A": {"kind": {"clip": "$D"}}})",
         R"(10:C13; 11:F "F" [10, 12])"},
        {R"({"$B": {"kind": {"folder": ["F", []]}}})", R"(11:F "F" [])"},
        {R"({"$B": [{"clip": "$D"}]})", "11:C13"},
        // a row id given twice keeps the later row
        {R"({"$B": {"kind": {"clip": "$D"}}, "$B": {"kind": {"clip": "$E"}}})", "11:C14"},
        {R"({"$B": []})", "invalid length 0, expected struct TreeNodeV1 with 1 element"},
        {R"({"$B": [{"clip": "$D"}, 1]})", "syntax: trailing element"},
        {R"({"$B": {}})", "missing field `kind`"},
        {R"({"$B": {"kind": "folder"}})", "invalid type: unit variant, expected struct variant"},
        {R"({"$B": {"kind": "clip"}})", "invalid type: unit variant, expected newtype variant"},
        {R"({"$B": {"kind": {"folder": {"children": []}}}})", "missing field `name`"},
        {R"({"$B": {"kind": {"folder": {"name": "F"}}}})", "missing field `children`"},
        {R"({"$B": {"kind": {"row": null}}})",
         "unknown variant `row`, expected `clip` or `folder`"},
        {R"({"x": {"kind": {"clip": "$D"}}})", "UUID parsing failed: invalid length: found 1"},
        {R"([])", "invalid type: sequence, expected a map"},
    };
    for (const ReadCase& c : cases) {
        const std::string text = with_ids(c.text);
        EXPECT_EQ(rows_text(read_text(text, read_tree_node_v1)), c.expected) << text;
    }
    // read_tree_folder_v1 reads a single kind on its own. Here the positional folder "F" holds one
    // child, $A, which the expectation spells as from_u64s(0, 10).
    auto kind = read_text(with_ids(R"({"folder": ["F", ["$A"]]})"), read_tree_folder_v1);
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(std::get<TreeNodeKindV1::Folder>(kind->value).children,
              std::vector<support::Uuid>{support::Uuid::from_u64s(0, 10)});
}

// From a parsed value the rows differ from the stream in two ways. A folder's content must be an
// object, and an over-long row array reports its length instead of a trailing element.
TEST(TreeNodeV1, FormatOneRows) {
    const ReadCase cases[] = {
        {R"({"$B": {"kind": {"folder": {"name": "F", "children": ["$A"]}}},
             "$A": {"kind": {"clip": "$D"}}})",
         R"(10:C13; 11:F "F" [10])"},
        {R"({"$B": [{"clip": "$D"}]})", "11:C13"},
        // the folder's content must be an object here
        {R"({"$B": {"kind": {"folder": ["F", []]}}})",
         "invalid type: sequence, expected struct variant"},
        {R"({"$B": [{"clip": "$D"}, 1]})", "invalid length 2, expected fewer elements in array"},
        {R"({"$B": []})", "invalid length 0, expected struct TreeNodeV1 with 1 element"},
        {R"({"$B": {"kind": {"clip": "$D"}}, "$B": {"kind": {"clip": "$E"}}})", "11:C14"},
        // keys in byte order: the upper-case spelling of one id sorts first, so the lower-case
        // row is read later and kept
        {R"({"0000000000000000000000000000000b": {"kind": {"clip": "$D"}},
             "0000000000000000000000000000000B": {"kind": {"clip": "$E"}}})",
         "11:C13"},
        {R"({"$B": {"kind": {"clip": "$D", "folder": {}}}})",
         "invalid value: map, expected map with a single key"},
        {R"({"$B": {"kind": 5}})", "invalid type: integer `5`, expected string or map"},
        {R"([])", "invalid type: sequence, expected a map"},
    };
    for (const ReadCase& c : cases) {
        const std::string text = with_ids(c.text);
        // Each text must first parse as JSON. The tree's keys are then read in byte order, which
        // decides which of two spellings of one id survives.
        auto tree = json::parse_json(text);
        ASSERT_TRUE(tree.has_value()) << text;
        EXPECT_EQ(rows_text(tree_node_v1_from_value(*tree)), c.expected) << text;
    }
}

// The format-1 tree holds a nodes map and a top_level list. It may be an object with the keys in
// any order or a two-value array [nodes, top_level].
TEST(ClipTreeV1, FormatOneTree) {
    const auto read = [](std::string_view pattern) {
        auto tree = json::parse_json(with_ids(pattern));
        EXPECT_TRUE(tree.has_value());
        return clip_tree_v1_from_value(*tree);
    };
    auto tree = read(R"({"top_level": ["$B"], "nodes": {"$B": {"kind": {"clip": "$D"}}}})");
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(rows_text(tree->nodes), "11:C13");
    EXPECT_EQ(tree->top_level, std::vector<support::Uuid>{support::Uuid::from_u64s(0, 11)});
    auto positional = read(R"([{"$B": [{"clip": "$D"}]}, ["$B"]])");
    ASSERT_TRUE(positional.has_value());
    EXPECT_EQ(rows_text(positional->nodes), "11:C13");
    EXPECT_EQ(error_text(read(R"({"nodes": {}})").error()), "missing field `top_level`");
    EXPECT_EQ(error_text(read(R"({"top_level": []})").error()), "missing field `nodes`");
    EXPECT_EQ(error_text(read(R"({"nodes": [], "top_level": []})").error()),
              "invalid type: sequence, expected a map");
    // Three values is one too many and fails as "fewer elements", while one value reports the
    // record's two-element length.
    EXPECT_EQ(error_text(read(R"([{}, [], 1])").error()),
              "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(error_text(read(R"([{}])").error()),
              "invalid length 1, expected struct ClipTreeV1 with 2 elements");
}

}  // namespace
}  // namespace kalvo::document
