/*
 * Tests reading a stored project: the version check of "document.json", the format 1 record and
 * the format 14 loader. The projects live in test file systems, memory file systems or a temporary
 * folder. `project` builds a format 14 project with no clips, `project_with_clips` lists clips and
 * writes their files, and `open_outcome` turns each result into one line of text, so most tests
 * are tables of input text and expected outcome. `ChangesOnSecondOpen` wraps a `TestFileSystem` to
 * swap a file's bytes between two opens, which shows which of two reads of a clip is kept.
 */
#include "src/document/storage/stored_document.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/storage/testing/fixtures.hpp"
#include "support/io/folder_file_system.hpp"
#include "support/io/memory_file_system.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/counting_file_system.hpp"
#include "support/testing/temp_folder.hpp"
#include "support/testing/test_file_system.hpp"
#include "support/uuid_parse.hpp"

namespace kalvo::document {
namespace {

using support::testing::CountingFileSystem;
using support::testing::TestFileSystem;
using testing::files_below;
using testing::fixture_folder;
using testing::open_document;

// This record also passes as version 2 metadata: the version 2 case below fails only at
// "clip_tree.json", after this record has been read.
constexpr std::string_view meta_json =
    R"({"id": "d0000000-0000-4000-8000-000000000001", "name": "P", "authors": [],
        "description": "", "sample_rate": 48000, "context_values": {"tempo": {"decimal": 120}}})";

// `extra` is pasted right after the opening brace, so a non-empty value must end with ", ". `name`
// is raw JSON text, so a string needs its own quotes. Doubled braces are fmt escapes for literal
// braces.
std::string clip_record(std::string_view extra = "", std::string_view name = "null") {
    return fmt::format(
        R"({{{}"name": {}, "description": "", "color": 0, "public": false,
            "core": {{"sequence": {{"stages": []}}}}, "core_input_values": {{}}, "instances": {{}},
            "inputs": [], "modulators": [], "mixer": [[], []], "connections": [[], []]}})",
        extra, name);
}

// A clip record with `connections` as its "connections".
std::string with_connections(std::string_view connections) {
    // `clip_record` always holds this exact "connections" text, so `find` below locates it.
    std::string record = clip_record();
    constexpr std::string_view none = R"("connections": [[], []])";
    record.replace(record.find(none), none.size(),
                   fmt::format(R"("connections": {})", connections));
    return record;
}

// A project of format 14 with `document` as its "document.json" and no clips.
TestFileSystem project(std::string document) {
    // The empty "clips.json" means the loader opens no clip file. Tests that need clips call
    // `add_file` again with the same name, and the later bytes are the ones read.
    TestFileSystem files;
    files.add_file("document.json", document);
    files.add_file("clips.json", "[]");
    files.add_file("assets.json", "{}");
    files.add_file("clip_tree.json", "{\"entries\": []}");
    return files;
}

// `version` is pasted as raw JSON, so a case can give a fraction, an exponent, a string or a
// literal too large for 64 bits.
std::string document_json(std::string_view version) {
    return fmt::format(R"({{"version": {}, "document": {}}})", version, meta_json);
}

// "ok", or the error: the file and reading error of `Parse`, the debug text of the others.
std::string open_outcome(const std::expected<StoredDocument, StorageError>& result) {
    // `Parse` and `Open` are shortened to the file plus the message so that the tables stay
    // readable; every other error falls back to its debug text.
    if (result) return "ok";
    if (const auto* parse = std::get_if<StorageError::Parse>(&result.error().value))
        return fmt::format("Parse {}: {}", parse->file, parse->error.message_text());
    if (const auto* open = std::get_if<StorageError::Open>(&result.error().value))
        return fmt::format("Open {}", open->file);
    return support::debug_text(result.error());
}

// 4294967296 is 2^32, one past the 32-bit range, so it counts as missing; 4294967295 fits and is
// only newer. In the repeated-member case the last "version", 14, wins. Alone, version 2 fails
// because "clip_tree.json" holds "entries" where format 2 expects "nodes".
TEST(ReadStoredDocument, CountsOnlyAnUnsignedIntegerVersionThatFits32Bits) {
    const std::string missing = "MissingVersion { newest: 14 }";
    const std::pair<std::string, std::string> cases[] = {
        {document_json("14"), "ok"},
        {document_json("14.0"), missing},
        {document_json("1.4e1"), missing},
        {document_json("-14"), missing},
        {document_json("-0"), missing},
        {document_json("\"14\""), missing},
        {document_json("0"), missing},
        {document_json("4294967296"), missing},
        {document_json("18446744073709551616"), missing},
        {fmt::format(R"({{"document": {}}})", meta_json), missing},
        {"[14]", missing},
        {"\"14\"", missing},
        {document_json("15"), "NewerVersion { found: 15, newest: 14 }"},
        {document_json("4294967295"), "NewerVersion { found: 4294967295, newest: 14 }"},
        {fmt::format(R"({{"version": 2, "document": {}, "version": 14}})", meta_json), "ok"},
        {document_json("2"), "Parse clip_tree.json: missing field `nodes`"},
        {document_json("13"), "ok"},
        {R"({"version": 1, "document": {"name": "", "authors": [], "sample_rate": 1,
             "assets": {"entries": {}}, "clips": {}, "clip_tree": {"nodes": {}, "top_level": []}}})",
         "ok"},
        {R"({"version": 1, "document": {"name": "", "authors": [], "sample_rate": 1,
             "assets": {"entries": {}}, "clips": {}, "clip_tree": {"nodes": {
               "e0000000-0000-4000-8000-000000000001":
                 {"kind": {"folder": {"name": "f", "children": []}}}},
             "top_level": ["e0000000-0000-4000-8000-000000000001",
                           "e0000000-0000-4000-8000-000000000001"]}}})",
         "Tree { error: FolderPlacedTwice { folder: "
         "FolderId(e0000000-0000-4000-8000-000000000001) } }"},
        {document_json("14") + " x", "Parse document.json: trailing characters"},
        {"", "Parse document.json: unexpected end of input"},
    };
    // The document text is streamed into the failure message so that a failing row can be
    // identified.
    for (const auto& [document, expected] : cases) {
        auto files = project(document);
        EXPECT_EQ(open_outcome(read_stored_document(files)), expected) << document;
    }
}

// A format 1 record holds the whole project, so "document.json" is the only file opened, and the
// flat tree is kept as stored even though it was checked by nesting it.
TEST(ReadStoredDocument, AFormat1ProjectIsTheFirstAlternativeHoldingItsFlatTree) {
    auto files = project(R"({"version": 1, "document": {"name": "One", "authors": [],
        "sample_rate": 1, "assets": {"entries": {}}, "clips": {}, "clip_tree": {"nodes": {
          "e0000000-0000-4000-8000-000000000001": {"kind": {"folder": {"name": "f",
                                                                        "children": []}}}},
        "top_level": ["e0000000-0000-4000-8000-000000000001"]}}})");
    const auto stored = read_stored_document(files);
    ASSERT_TRUE(stored) << open_outcome(stored);
    EXPECT_EQ(stored->value.index(), 0u);
    const DocumentV1& document = std::get<DocumentV1>(stored->value);
    EXPECT_EQ(document.name, "One");
    EXPECT_EQ(document.clip_tree.nodes.size(), 1u);
    EXPECT_EQ(document.clip_tree.top_level.size(), 1u);
    EXPECT_EQ(files.opened(), std::vector<std::string>{"document.json"});
}

// With "name" given twice, the later value is the one the metadata keeps.
TEST(ReadStoredDocument, TheLastOfARepeatedMemberCountsInsideTheDocumentToo) {
    auto files = project(R"({"version": 14, "document": {
        "id": "d0000000-0000-4000-8000-000000000001", "name": "first", "authors": [],
        "description": "", "sample_rate": 48000, "context_values": {"tempo": {"decimal": 120}},
        "name": "second"}})");
    const auto stored = read_stored_document(files);
    ASSERT_TRUE(stored) << open_outcome(stored);
    EXPECT_EQ(std::get<StoredDocumentV14>(stored->value).meta.name, "second");
    EXPECT_EQ(stored->version(), 14u);
}

// The top-level object is level 1. With 126 arrays inside "deep" the text has 127 levels and
// reads; with 127 arrays it has 128 and fails, even though "deep" is never built.
TEST(ReadStoredDocument, NestsAHundredAndTwentySevenLevelsButNotOneMore) {
    // The top-level object is the first level.
    const auto nested = [](std::size_t arrays) {
        return fmt::format(R"({{"version": 14, "document": {}, "deep": {}{}}})", meta_json,
                           std::string(arrays, '['), std::string(arrays, ']'));
    };
    auto deepest = project(nested(126));
    EXPECT_EQ(open_outcome(read_stored_document(deepest)), "ok");
    auto too_deep = project(nested(127));
    EXPECT_EQ(open_outcome(read_stored_document(too_deep)),
              "Parse document.json: nesting too deep");
}

// With no "document" member the metadata is read from null and fails, so reading stops before any
// index file is opened.
TEST(ReadStoredDocument, AnUnreadableMetadataRecordOpensNoOtherFile) {
    auto files = project(R"({"version": 2})");
    EXPECT_EQ(open_outcome(read_stored_document(files)),
              "Parse document.json: invalid type: null, expected struct DocumentMetaV2");
    EXPECT_EQ(files.opened(), std::vector<std::string>{"document.json"});
}

// A project whose clips.json lists `clips`; each is written from `records` by position.
TestFileSystem project_with_clips(std::vector<std::string> ids, std::vector<std::string> records) {
    // Files are written only for the first `records.size()` ids, so that count must not exceed
    // `ids.size()`. An id with no record has no clip file, which the loader leaves out.
    TestFileSystem files = project(document_json("14"));
    std::string listed = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) listed += ", ";
        listed += '"' + ids[i] + '"';
    }
    // This replaces the empty list that `project` wrote.
    files.add_file("clips.json", listed + "]");
    for (std::size_t i = 0; i < records.size(); ++i)
        files.add_file(fmt::format("clips/{}.json", ids[i]), records[i]);
    return files;
}

const std::string clip1_text = "c1000000-0000-4000-8000-000000000001";
const std::string clip2_text = "c1000000-0000-4000-8000-000000000002";

// Each case breaks several files, and the expected error is the first in reading order: the three
// index files, then the clips in list order, then the tree check. `opened` shows that reading
// stops at the failing file.
TEST(ReadDocumentV14, FailuresComeInFileOrder) {
    const std::string tree_twice = fmt::format(
        R"({{"entries": [{{"clip": "{}"}}, {{"clip": "{}"}}]}})", clip1_text, clip1_text);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> broken;  // file, bytes
        std::string expected;
        std::vector<std::string> opened;
    };
    const std::string clip1 = "clips/" + clip1_text + ".json";
    const std::string clip2 = "clips/" + clip2_text + ".json";
    // In the fifth case the tree file parses and both clips are read before the tree is checked,
    // so the broken second clip is the error, not the clip placed twice.
    const Case cases[] = {
        {"every index file broken",
         {{"clips.json", "{"}, {"assets.json", "["}, {"clip_tree.json", "7"}},
         "Parse clips.json: invalid type: map, expected a sequence",
         {"document.json", "clips.json"}},
        {"assets and tree broken",
         {{"assets.json", "["}, {"clip_tree.json", "7"}},
         "Parse assets.json: invalid type: sequence, expected a map",
         {"document.json", "clips.json", "assets.json"}},
        {"tree and clips broken",
         {{"clip_tree.json", "7"}, {clip1, "{"}},
         "Parse clip_tree.json: invalid type: integer `7`, expected struct ClipTreeV7",
         {"document.json", "clips.json", "assets.json", "clip_tree.json"}},
        {"both clips broken",
         {{clip1, "[1]"}, {clip2, "{"}},
         "Parse " + clip1 + ": invalid type: integer `1`, expected a string",
         {"document.json", "clips.json", "assets.json", "clip_tree.json", clip1}},
        {"a clip broken and the tree placing it twice",
         {{clip2, "7"}, {"clip_tree.json", tree_twice}},
         "Parse " + clip2 + ": invalid type: integer `7`, expected struct ClipV14",
         {"document.json", "clips.json", "assets.json", "clip_tree.json", clip1, clip2}},
        {"the tree placing a clip twice",
         {{"clip_tree.json", tree_twice}},
         "Tree { error: ClipPlacedTwice { clip: ClipId(" + clip1_text + ") } }",
         {"document.json", "clips.json", "assets.json", "clip_tree.json", clip1, clip2}},
        {"an index file that cannot be opened",
         {},
         "Open assets.json",
         {"document.json", "clips.json", "assets.json"}},
    };
    for (const Case& c : cases) {
        TestFileSystem files =
            project_with_clips({clip1_text, clip2_text}, {clip_record(), clip_record()});
        // Each broken file replaces the good bytes that `project_with_clips` wrote under the same
        // name.
        for (const auto& [file, bytes] : c.broken) files.add_file(file, bytes);
        // The one case with nothing broken instead fails the open of "assets.json" with an error
        // other than not found.
        if (c.broken.empty()) files.fail_open("assets.json", {support::IoErrorKind::Other, "busy"});
        EXPECT_EQ(open_outcome(read_stored_document(files)), c.expected) << c.what;
        EXPECT_EQ(files.opened(), c.opened) << c.what;
    }
}

// The second clip has no file and is dropped silently. Once its open fails for another reason, the
// whole read fails with `Open`.
TEST(ReadDocumentV14, OnlyAClipFileThatIsNotFoundIsLeftOut) {
    TestFileSystem files = project_with_clips({clip1_text, clip2_text}, {clip_record()});
    const auto stored = read_stored_document(files);
    ASSERT_TRUE(stored) << open_outcome(stored);
    EXPECT_EQ(std::get<StoredDocumentV14>(stored->value).clips.size(), 1u);

    files.fail_open("clips/" + clip2_text + ".json", {support::IoErrorKind::Other, "locked"});
    EXPECT_EQ(open_outcome(read_stored_document(files)), "Open clips/" + clip2_text + ".json");
}

// Upper case, braces and missing hyphens all map to the same lower-case hyphenated file name. The
// third id is the first one again, so its file is opened twice, but the map still holds two clips.
TEST(ReadDocumentV14, IdsInAnyFormOpenTheLowerCaseHyphenatedFileName) {
    TestFileSystem files = project_with_clips({}, {});
    files.add_file("clips.json", R"(["C1000000-0000-4000-8000-000000000001",
                                     "{c1000000-0000-4000-8000-000000000002}",
                                     "c1000000000040008000000000000001"])");
    files.add_file("clips/" + clip1_text + ".json", clip_record());
    files.add_file("clips/" + clip2_text + ".json", clip_record());
    const auto stored = read_stored_document(files);
    ASSERT_TRUE(stored) << open_outcome(stored);
    EXPECT_EQ(std::get<StoredDocumentV14>(stored->value).clips.size(), 2u);
    // The first four opens are "document.json" and the three index files, so only the clip files
    // remain.
    const std::vector<std::string> opened(files.opened().begin() + 4, files.opened().end());
    EXPECT_EQ(opened, (std::vector<std::string>{"clips/" + clip1_text + ".json",
                                                "clips/" + clip2_text + ".json",
                                                "clips/" + clip1_text + ".json"}));
}

// Serves `second` for the file `name` from its second open on.
class ChangesOnSecondOpen final : public support::DocumentFileSystem {
public:
    // `inner` is held by reference and must outlive this wrapper; the swap writes into it.
    ChangesOnSecondOpen(TestFileSystem& inner, std::string name, std::string second)
        : inner_(inner), name_(std::move(name)), second_(std::move(second)) {}
    std::expected<std::unique_ptr<support::FileStream>, support::IoError> open_file(
        std::string_view name) override {
        // Only opens of `name_` are counted. Its bytes are replaced just before the second open is
        // passed on, so the first read sees the original and every later read sees `second`.
        if (name == name_ && ++opens_ == 2) inner_.add_file(name_, second_);
        return inner_.open_file(name);
    }

private:
    TestFileSystem& inner_;
    std::string name_;
    std::string second_;
    int opens_ = 0;
};

// The second record carries an unknown member, which is skipped, and the name "later". One entry
// named "later" proves that the later read replaced the earlier one.
TEST(ReadDocumentV14, AClipListedTwiceIsReadTwiceAndTheLaterRecordKept) {
    TestFileSystem inner = project_with_clips({clip1_text, clip1_text}, {clip_record()});
    ChangesOnSecondOpen files(inner, "clips/" + clip1_text + ".json",
                              clip_record(R"("ignored": [1, {"a": null}], )", R"("later")"));
    const auto stored = read_stored_document(files);
    ASSERT_TRUE(stored) << open_outcome(stored);
    const auto& clips = std::get<StoredDocumentV14>(stored->value).clips;
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips.begin()->second.name, "later");
    EXPECT_EQ(
        std::count(inner.opened().begin(), inner.opened().end(), "clips/" + clip1_text + ".json"),
        2);
}

// After the read, `open_now` being 0 shows that every stream was released, and `most_open` shows
// that none overlapped. Four of the opens are "document.json" and the three index files.
TEST(ReadDocumentV14, AtMostOneFileIsOpenAtATime) {
    auto memory = testing::memory_copy_of(fixture_folder("every_kind"));
    CountingFileSystem files(memory);
    ASSERT_TRUE(open_document(files));
    EXPECT_EQ(files.most_open(), 1u);
    EXPECT_EQ(files.open_now(), 0u);
    EXPECT_EQ(files.opened().size(), 4u + 7u);
}

// The every_kind fixture in a test file system whose streams deliver as `delivery` says.
TestFileSystem every_kind_delivered(TestFileSystem::Delivery delivery) {
    TestFileSystem files;
    // The bytes are moved into the test file system, and each file gets the same delivery mode.
    for (support::MemoryFile& file : files_below(fixture_folder("every_kind"))) {
        files.add_file(file.name, std::move(file.bytes));
        files.deliver(file.name, delivery);
    }
    return files;
}

// Streams that deliver one byte at a time, or that are interrupted, must give a document equal to
// one read whole.
TEST(ReadDocumentV14, AwkwardStreamsGiveWhatPlainReadsGive) {
    auto plain_files = every_kind_delivered(TestFileSystem::Delivery::Whole);
    const auto plain = open_document(plain_files);
    ASSERT_TRUE(plain);
    for (const auto delivery :
         {TestFileSystem::Delivery::OneByte, TestFileSystem::Delivery::Interrupted}) {
        auto files = every_kind_delivered(delivery);
        const auto document = open_document(files);
        ASSERT_TRUE(document);
        EXPECT_TRUE(*document == *plain);
    }

    const std::string clip = "clips/c1000000-0000-4000-8000-000000000002.json";
    auto failing = every_kind_delivered(TestFileSystem::Delivery::Whole);
    // A read that fails partway through a clip file becomes `Parse` naming that file, with the I/O
    // error as its message.
    failing.fail_read(clip, 100, {support::IoErrorKind::Other, "gone"});
    const auto failed = read_stored_document(failing);
    EXPECT_EQ(open_outcome(failed), "Parse " + clip + ": read failed: other: gone");
}

// The padding makes the clip file more than 200 KiB, so at 64 KiB a request it takes at least four
// requests. Every request, including those for the small files, must ask for exactly 64 KiB.
TEST(ReadDocumentV14, FilesAreReadIn64KiBRequests) {
    TestFileSystem inner = project_with_clips(
        {clip1_text},
        {clip_record(fmt::format(R"("padding": "{}", )", std::string(200 * 1024, 'x')))});
    CountingFileSystem files(inner);
    ASSERT_TRUE(read_stored_document(files));
    ASSERT_GE(files.requests().size(), 5u + 3u);  // at least four for the clip
    for (const std::size_t request : files.requests()) EXPECT_EQ(request, 64u * 1024u);
}

TEST(ReadDocumentV14, EveryProperPrefixOfAClipFileIsAParseErrorOfThatFile) {
    const std::string clip = "clips/c1000000-0000-4000-8000-000000000002.json";
    TestFileSystem files = every_kind_delivered(TestFileSystem::Delivery::Whole);
    std::string text;
    for (const support::MemoryFile& file : files_below(fixture_folder("every_kind"))) {
        if (file.name == clip) text.assign(file.bytes.begin(), file.bytes.end());
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    ASSERT_GT(text.size(), 1000u);
    // Each prefix strictly shorter than the record must fail as `Parse` of that clip file, and
    // never as an error of another file or as a success.
    for (std::size_t length = 0; length < text.size(); ++length) {
        files.add_file(clip, text.substr(0, length));
        const auto stored = read_stored_document(files);
        ASSERT_FALSE(stored) << length;
        const auto* parse = std::get_if<StorageError::Parse>(&stored.error().value);
        ASSERT_NE(parse, nullptr) << length;
        EXPECT_EQ(parse->file, clip) << length;
    }
}

// An array of `count` small numbers.
std::string long_array(std::size_t count) {
    // For example, a count of 3 gives "[0,1,1]". A count of 0 still gives one element, "[0]".
    std::string array = "[0";
    for (std::size_t i = 1; i < count; ++i) array += ",1";
    return array + "]";
}

// The 10,000-element array is about 20,000 bytes of text, well above 4096. Unknown members that
// large still read "ok" because they are skipped, not built. When "document" is repeated, the
// large first value already fails the bound even though the later value is small.
TEST(ReadStoredDocument, MembersNotReadAreCheckedAsATreeWouldReadThemButNotBuilt) {
    // A bound that a value tree of 10,000 elements far exceeds, and a metadata record does not.
    constexpr std::uint64_t bound = 4096;
    const std::string huge = long_array(10'000);
    const std::string too_large = fmt::format(
        "Parse document.json: the value is too large to read whole (more than {} bytes)", bound);
    const std::pair<std::string, std::string> cases[] = {
        {fmt::format(R"({{"unknown": {}, "version": 14, "document": {}, "more": {}}})", huge,
                     meta_json, huge),
         "ok"},
        {fmt::format(R"([{}, {}])", huge, huge), "MissingVersion { newest: 14 }"},
        {fmt::format(R"({{"version": {}, "document": {}}})", huge, meta_json),
         "MissingVersion { newest: 14 }"},
        {fmt::format(R"({{"version": 14, "document": {}, "version": [14]}})", meta_json),
         "MissingVersion { newest: 14 }"},
        // The tree of "document" is built and held to the bound.
        {fmt::format(R"({{"version": 14, "document": {}}})", huge), too_large},
        {fmt::format(R"({{"version": 14, "document": {}, "document": {}}})", huge, meta_json),
         too_large},
        {fmt::format(R"({{"version": 14, "document": {}, "document": {}}})", meta_json, meta_json),
         "ok"},
        // What a tree refuses, skipping refuses too.
        {fmt::format(R"({{"version": 14, "document": {}, "x": [1e400]}})", meta_json),
         "Parse document.json: number out of range"},
        {fmt::format(R"({{"version": 14, "document": {}, "x": "\ud800"}})", meta_json),
         "Parse document.json: lone surrogate in a unicode escape"},
        {fmt::format(R"({{"version": 14e400, "document": {}}})", meta_json),
         "Parse document.json: number out of range"},
        {fmt::format(R"({{"version": 14, "document": {}, "x": [1,]}})", meta_json),
         "Parse document.json: expected a value"},
    };
    for (const auto& [document, expected] : cases) {
        auto files = project(document);
        EXPECT_EQ(open_outcome(read_stored_document(files, bound)), expected)
            << document.substr(0, 80);
    }
}

// The documents are built before the refusal starts, so only allocations made during the read are
// refused.
TEST(ReadStoredDocument, AFailedAllocationIsAParseErrorOfTheFileBeingRead) {
    // Every allocation of 256 KiB or more fails while a file holding a 1 MiB text is read.
    const std::string text = fmt::format("\"{}\"", std::string(1 << 20, 'x'));
    const std::string clip_file = "clips/" + clip1_text + ".json";
    struct Case {
        std::string file;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"document.json", fmt::format(R"({{"version": 14, "document": {{"x": {}}}}})", text),
         "Parse document.json: out of memory"},
        {"clips.json", fmt::format("[{}]", text), "Parse clips.json: out of memory"},
        {clip_file, clip_record(fmt::format("{}: 1, ", text)),
         fmt::format("Parse {}: out of memory", clip_file)},
        // An unknown member of "document.json" is skipped, its text never held.
        {"document.json",
         fmt::format(R"({{"version": 14, "document": {}, "x": {{"a": {}}}}})", meta_json, text),
         "ok"},
        // So are the members of a modulation's mapping that it does not keep: an unknown one
        // and a repeated "depth".
        {clip_file,
         with_connections(fmt::format(
             R"({{"modulations": [[{{"core_input": "x"}}, {{"base": null, "sources": [
                              {{"source": {{"modulator": "0d000000-0000-4000-8000-000000000001"}},
                                "mapping": {{"x": {0}, "depth": 1, "type": "bool",
                                            "depth": {0}}}}}]}}]], "outputs": []}})",
             text)),
         "ok"},
    };
    // Turns text into a named memory file of raw bytes.
    const auto file = [](std::string name, std::string_view text) {
        return support::MemoryFile{std::move(name),
                                   std::vector<std::uint8_t>(text.begin(), text.end())};
    };
    for (const Case& c : cases) {
        // Its streams share the file system's bytes, so opening a file copies none of them.
        std::vector<support::MemoryFile> entries;
        entries.push_back(file("document.json", document_json("14")));
        entries.push_back(file("clips.json", fmt::format(R"(["{}"])", clip1_text)));
        entries.push_back(file("assets.json", "{}"));
        entries.push_back(file("clip_tree.json", R"({"entries": []})"));
        entries.push_back(file(clip_file, clip_record()));
        // Placed last so that it replaces the default file of the same name.
        entries.push_back(file(c.file, c.bytes));  // the later of two alike names is kept
        support::MemoryFileSystem files(std::move(entries));
        std::expected<StoredDocument, StorageError> stored;
        {
            // The refusal is scoped to the read alone, so `open_outcome` and the checks below
            // allocate normally; `stored` is declared outside so that the result outlives the
            // scope.
            const support::testing::RefusedAllocations refused(256 * 1024);
            stored = read_stored_document(files);
        }
        EXPECT_EQ(open_outcome(stored), c.expected) << c.file;
    }
}

// The file under "outside" exists, but the project reaches it only through "CLIPS". The read fails
// with `Open` rather than finding the file or dropping the clip as not found.
TEST(ReadStoredDocument, AClipFolderThatLeadsOutUnderAnotherCaseFailsTheOpen) {
    support::testing::TempFolder folder;
    folder.write("project/document.json", document_json("14"));
    folder.write("project/clips.json", fmt::format(R"(["{}"])", clip1_text));
    folder.write("project/assets.json", "{}");
    folder.write("project/clip_tree.json", R"({"entries": []})");
    folder.write(fmt::format("outside/{}.json", clip1_text), clip_record());
    // No "clips/": "CLIPS", which equals it ignoring case, leads out of the project.
    std::filesystem::create_directory_symlink(folder.path() / "outside",
                                              folder.path() / "project" / "CLIPS");
    support::FolderFileSystem files((folder.path() / "project").string());
    EXPECT_EQ(open_outcome(read_stored_document(files)),
              fmt::format("Open clips/{}.json", clip1_text));
}

}  // namespace
}  // namespace kalvo::document
