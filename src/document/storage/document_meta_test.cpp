/*
 * Checks the readers of "document.json" against value trees parsed from inline JSON. Each record
 * is read in its object form and in its positional-array form, and a repeated key is tried. Every
 * refusal must come back as `Parse` of "document.json" with the reader's exact message. The
 * helpers `tree_of` and `failure` reduce each result to "read" or to that message, so most checks
 * are tables of input text and expected text.
 */
#include "src/document/storage/document_meta.hpp"

#include <gtest/gtest.h>

#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;

// Text that fails to parse records a test failure and yields a default value. The reader under
// test then refuses that value, so the test reports a failure instead of crashing.
const json::JsonValue tree_of(std::string_view text) {
    auto tree = json::parse_json(text);
    EXPECT_TRUE(tree) << text;
    return tree ? *tree : json::JsonValue();
}

// The reading error's text of a failed read, which must be `Parse` of "document.json".
template <typename T>
std::string failure(const std::expected<T, StorageError>& result) {
    // "read" stands for success, so a case that expected an error shows a plain mismatch instead
    // of an error text.
    if (result) return "read";
    const auto* parse = std::get_if<StorageError::Parse>(&result.error().value);
    // Any other error variant, or a `Parse` of another file, collapses to one fixed string, which
    // then fails the comparison with the expected message.
    if (parse == nullptr || parse->file != "document.json") return "not Parse of document.json";
    EXPECT_EQ(result.error().tag(), 1);
    return support::testing::error_text(parse->error);
}

// Puts the given text in as the "document" member next to a version. The doubled braces are
// literal braces in the fmt format string.
std::string meta_v2(std::string_view document) {
    return failure(document_meta_v2_from_value(
        tree_of(fmt::format(R"({{"version": 5, "document": {}}})", document))));
}

// The unknown top-level member "other" is ignored. The array ["n", [], 48000] lists the fields in
// declaration order and reads equal to the object. With "name" given twice, the later value "b" is
// kept.
TEST(DocumentMetaV2, ReadsObjectAndPositionalForms) {
    const auto meta = document_meta_v2_from_value(tree_of(
        R"({"version": 5, "other": 1, "document": {"name": "n", "authors": [], "sample_rate": 48000}})"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(*meta, (DocumentMetaV2{"n", {}, 48000}));
    const auto positional =
        document_meta_v2_from_value(tree_of(R"({"document": ["n", [], 48000]})"));
    EXPECT_EQ(positional, meta);
    const auto authors = document_meta_v2_from_value(tree_of(
        R"({"document": {"name": "a", "name": "b", "authors": ["x", "y"], "sample_rate": 0}})"));
    EXPECT_EQ(authors, (DocumentMetaV2{"b", {"x", "y"}, 0}));
}

TEST(DocumentMetaV2, Refusals) {
    // An array of two is too short and one of four is too long. 44100.0 is refused even though it
    // is integral. -1 and 4294967296 (2^32) both fall outside the unsigned 32-bit range. The
    // `name` error is reported whichever of the two bad keys comes first in the text.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(["n", []])", "invalid length 2, expected struct DocumentMetaV2 with 3 elements"},
        {R"(["n", [], 48000, 1])", "invalid length 4, expected fewer elements in array"},
        {R"({"name": "n", "authors": [], "sample_rate": 44100.0})",
         "invalid type: floating point `44100.0`, expected an unsigned 32-bit integer"},
        {R"({"name": "n", "authors": [], "sample_rate": -1})",
         "invalid value: integer `-1`, expected an unsigned 32-bit integer"},
        {R"({"name": "n", "authors": [], "sample_rate": 4294967296})",
         "invalid value: integer `4294967296`, expected an unsigned 32-bit integer"},
        {R"({"name": 5, "sample_rate": "x"})", "invalid type: integer `5`, expected a string"},
        {R"({"sample_rate": "x", "name": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"name": "n", "authors": [1]})", "invalid type: integer `1`, expected a string"},
        {R"({"name": "n", "authors": "a"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"authors": []})", "missing field `name`"},
        {R"({"name": "n"})", "missing field `authors`"},
        {R"("n")", "invalid type: string \"n\", expected struct DocumentMetaV2"},
    };
    for (const auto& [document, expected] : cases)
        EXPECT_EQ(meta_v2(document), expected) << document;
}

// With no "document" member, every reader is handed null and names its own record in the refusal.
TEST(DocumentMeta, AMissingDocumentReadsAsNull) {
    const json::JsonValue file = tree_of(R"({"version": 13})");
    EXPECT_EQ(failure(document_v1_from_value(file)),
              "invalid type: null, expected struct DocumentV1");
    EXPECT_EQ(failure(document_meta_v2_from_value(file)),
              "invalid type: null, expected struct DocumentMetaV2");
    EXPECT_EQ(failure(document_meta_v11_from_value(file)),
              "invalid type: null, expected struct DocumentMetaV11");
    EXPECT_EQ(failure(document_meta_v13_from_value(file)),
              "invalid type: null, expected struct DocumentMetaV13");
}

// A well-formed UUID text, reused as a document id and as a second tree child.
constexpr std::string_view id_text = "00112233-4455-6677-8899-aabbccddeeff";

TEST(DocumentMetaV11, FieldsInOrder) {
    const auto meta = document_meta_v11_from_value(tree_of(fmt::format(
        R"({{"document": {{"id": "{}", "name": "n", "authors": ["a"], "description": "d", "sample_rate": 44100}}}})",
        id_text)));
    ASSERT_TRUE(meta);
    EXPECT_EQ(support::uuid_text(meta->id.uuid), id_text);
    EXPECT_EQ(meta->description, "d");
    EXPECT_EQ(failure(document_meta_v11_from_value(tree_of(fmt::format(
                  R"({{"document": {{"id": "{}", "name": "n", "authors": [], "sample_rate": 1}}}})",
                  id_text)))),
              "missing field `description`");
    EXPECT_EQ(
        failure(document_meta_v11_from_value(tree_of(
            R"({"document": {"id": "nope", "name": "n", "authors": [], "description": "", "sample_rate": 1}})"))),
        "UUID parsing failed: invalid length: found 4");
    // In the positional form the first element "x" is read as the UUID and refused, which shows
    // that `id` leads the field order.
    EXPECT_EQ(
        failure(document_meta_v11_from_value(tree_of(R"({"document": ["x", "n", [], "", 1]})"))),
        "UUID parsing failed: invalid length: found 1");
}

TEST(DocumentMetaV13, ContextValues) {
    // The lambda appends `context` after "sample_rate". An empty string leaves "context_values"
    // out entirely, which is how the missing-field case is built.
    const auto document = [](std::string_view context) {
        return tree_of(fmt::format(
            R"({{"document": {{"id": "{}", "name": "n", "authors": [], "description": "", "sample_rate": 48000{}}}}})",
            id_text, context));
    };
    const auto tempo = document_meta_v13_from_value(
        document(R"(, "context_values": {"tempo": {"decimal": 120}})"));
    ASSERT_TRUE(tempo);
    // {"decimal": 120} reads as the tempo key holding a decimal 120.0f.
    EXPECT_EQ(tempo->context_values,
              (ContextValuesV11{{ContextKeyV11::Tempo, StoredValueV8{120.0f}}}));
    const auto empty = document_meta_v13_from_value(document(R"(, "context_values": {})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->context_values.empty());
    EXPECT_EQ(failure(document_meta_v13_from_value(document(""))),
              "missing field `context_values`");
    // Each part of a context value is checked by its own reader. The "integer" variant refuses
    // 1.5, an unknown variant tag lists the three accepted ones, an unknown key lists only
    // `tempo`, and an array is refused where a map is expected.
    EXPECT_EQ(failure(document_meta_v13_from_value(
                  document(R"(, "context_values": {"tempo": {"integer": 1.5}})"))),
              "invalid type: floating point `1.5`, expected a signed 32-bit integer");
    EXPECT_EQ(failure(document_meta_v13_from_value(
                  document(R"(, "context_values": {"tempo": {"number": 120}})"))),
              "unknown variant `number`, expected one of `bool`, `integer`, `decimal`");
    EXPECT_EQ(failure(document_meta_v13_from_value(
                  document(R"(, "context_values": {"bpm": {"decimal": 120}})"))),
              "unknown variant `bpm`, expected `tempo`");
    EXPECT_EQ(failure(document_meta_v13_from_value(document(R"(, "context_values": [])"))),
              "invalid type: sequence, expected a map");
}

// Empty assets, clips and tree read as empty containers.
TEST(DocumentV1, ReadsAssetsClipsAndTreeByTheirReaders) {
    const auto document = document_v1_from_value(tree_of(
        R"({"version": 1, "document": {"name": "n", "authors": ["a"], "sample_rate": 48000,
            "assets": {"entries": {}}, "clips": {}, "clip_tree": {"nodes": {}, "top_level": []}}})"));
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->assets.entries.empty());
    EXPECT_TRUE(document->clips.empty());
    EXPECT_TRUE(document->clip_tree.nodes.empty() && document->clip_tree.top_level.empty());
    // "clip_tree" is also missing here, yet the asset reader's `entries` error is the one
    // reported, so "assets" is read first.
    EXPECT_EQ(
        failure(document_v1_from_value(tree_of(
            R"({"document": {"name": "n", "authors": [], "sample_rate": 1, "assets": {}, "clips": {}}})"))),
        "missing field `entries`");
    // each member's own error, in the byte order of the keys
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"("assets": {"entries": {}}, "clips": {})", "missing field `clip_tree`"},
        {R"("assets": {"entries": []}, "clips": [], "clip_tree": 1)",
         "invalid type: sequence, expected a map"},
        {R"("assets": {"entries": {}}, "clips": [], "clip_tree": 1)",
         "invalid type: integer `1`, expected struct ClipTreeV1"},
        {R"("assets": {"entries": {}}, "clips": [], "clip_tree": [{}, []])",
         "invalid type: sequence, expected a map"},
    };
    for (const auto& [members, expected] : cases) {
        EXPECT_EQ(failure(document_v1_from_value(tree_of(fmt::format(
                      R"({{"document": {{"name": "n", "authors": [], "sample_rate": 1, {}}}}})",
                      members)))),
                  expected)
            << members;
    }
}

// A well-formed UUID text used as a clip id in the row-kind checks.
constexpr std::string_view clip_text = "01234567-89ab-cdef-0123-456789abcdef";

TEST(TreeNodeKindV1, ClipAndFolder) {
    const auto read = [](std::string_view text) {
        const auto kind = tree_node_kind_v1_from_value(tree_of(text));
        return kind ? std::string("read") : support::testing::error_text(kind.error());
    };
    const auto clip =
        tree_node_kind_v1_from_value(tree_of(fmt::format(R"({{"clip": "{}"}})", clip_text)));
    ASSERT_TRUE(clip);
    EXPECT_EQ(support::uuid_text(std::get<TreeNodeKindV1::Clip>(clip->value).clip.uuid), clip_text);
    // The folder's keys come out of order and include an unknown "other". Both are accepted, and
    // `children` keeps its stored order, so the second child is `id_text`.
    const auto folder = tree_node_kind_v1_from_value(tree_of(
        fmt::format(R"({{"folder": {{"children": ["{}", "{}"], "name": "f", "other": 1}}}})",
                    clip_text, id_text)));
    ASSERT_TRUE(folder);
    const auto& f = std::get<TreeNodeKindV1::Folder>(folder->value);
    EXPECT_EQ(f.name, "f");
    ASSERT_EQ(f.children.size(), 2u);
    EXPECT_EQ(support::uuid_text(f.children[1]), id_text);

    // A folder must be a map, not a positional array. A bare string names a unit variant and is
    // refused for both kinds. A map with two keys is refused, and so is an array.
    const std::pair<std::string, std::string_view> cases[] = {
        {R"({"folder": ["f", []]})", "invalid type: sequence, expected struct variant"},
        {R"({"folder": {"name": "f", "children": ["xyz"]}})",
         "UUID parsing failed: invalid length: found 3"},
        {R"({"folder": {"children": []}})", "missing field `name`"},
        {R"({"folder": {}})", "missing field `name`"},
        {R"({"folder": {"name": "f"}})", "missing field `children`"},
        {R"("folder")", "invalid type: unit variant, expected struct variant"},
        {R"("clip")", "invalid type: unit variant, expected newtype variant"},
        {R"({"clip": null})", "invalid type: null, expected a formatted UUID string"},
        {R"({"clip": 5})", "invalid type: integer `5`, expected a formatted UUID string"},
        {R"({"file": 5})", "unknown variant `file`, expected `clip` or `folder`"},
        {R"({"clip": "x", "folder": {}})", "invalid value: map, expected map with a single key"},
        {R"([])", "invalid type: sequence, expected string or map"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read(text), expected) << text;
}

}  // namespace
}  // namespace kalvo::document
