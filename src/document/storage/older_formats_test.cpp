// One project stored at each of the formats 9 to 13 (testdata/v09/project/ to v13/project/):
// every copy opens into the same document through both file systems, and every proper prefix
// of a clip file fails naming that file.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/storage/stored_document.hpp"
#include "src/document/storage/testing/fixtures.hpp"
#include "support/io/folder_file_system.hpp"
#include "support/testing/log_capture.hpp"
#include "support/testing/temp_folder.hpp"
#include "support/testing/test_file_system.hpp"
#include "support/testing/uuid_sources.hpp"

namespace kalvo::document {
namespace {

using support::testing::CountingUuidSource;
using support::testing::LogCapture;
using testing::files_below;
using testing::fixture_folder;
using testing::memory_copy_of;
using testing::open_document;

// Clip id of the `layers` clip. Its two halves spell c1000000-0000-4000-8000-000000000005, the id
// in the clip file name that the second test writes in a second spelling.
constexpr ClipId layers = ClipId::from_u64s(0xc100'0000'0000'4000u, 0x8000'0000'0000'0005u);

// Parse errors print the file they name and the error, and every other error falls back on its
// debug text, so a failed open in a test shows where it stopped.
std::string describe(const StorageError& error) {
    if (const auto* parse = std::get_if<StorageError::Parse>(&error.value))
        return fmt::format("Parse {}: {}", parse->file, parse->error);
    return support::debug_text(error);
}

// Each call gets a fresh CountingUuidSource, so every open hands out the same ids. That is why the
// document id equals counting_uuid(1) and why documents from different copies can compare equal. A
// failed open is recorded as a nonfatal failure and returns a default Document, so the comparisons
// that follow still run.
Document opened(support::DocumentFileSystem& files) {
    CountingUuidSource ids;
    auto document = open_document(files, ids);
    EXPECT_TRUE(document) << describe(document.error());
    return document ? std::move(*document) : Document{};
}

TEST(OlderFormats, EveryCopyOfTheProjectOpensIntoTheSameDocument) {
    support::FolderFileSystem newest(fixture_folder("project", 13).string());
    // The format 13 copy, opened through the folder file system, is the reference every other open
    // is compared against.
    const Document expected = opened(newest);
    EXPECT_EQ(expected.id, DocumentId{support::testing::counting_uuid(1)});
    EXPECT_EQ(expected.clips.size(), 5u);
    // The clip file of `layers` is named in upper case there: only the folder finds it.
    EXPECT_TRUE(expected.clips.contains(layers));
    // The exact in-memory copy of the same folder serves as a check: it finds one clip fewer,
    // which proves the folder lookup matched the upper-case file name.
    auto exact = memory_copy_of(fixture_folder("project", 13));
    const Document without_layers = opened(exact);
    EXPECT_EQ(without_layers.clips.size(), 4u);
    EXPECT_FALSE(without_layers.clips.contains(layers));

    // Formats 9 to 12 must equal the reference through both file systems. Their memory opens must
    // therefore also find `layers`, so those copies name its file in a way exact lookup matches.
    for (std::uint32_t format = 9; format <= 12; ++format) {
        SCOPED_TRACE(format);
        support::FolderFileSystem folder(fixture_folder("project", format).string());
        EXPECT_TRUE(opened(folder) == expected);
        auto memory = memory_copy_of(fixture_folder("project", format));
        EXPECT_TRUE(opened(memory) == expected);
    }
}

// Copies format 13 into a real folder and adds a second spelling of the `layers` file. Lookup then
// matches the file twice and leaves the clip out. Its content is not JSON, so the open succeeding
// also shows that neither file was parsed.
TEST(OlderFormats, AClipFileMatchedInTwoSpellingsIsLeftOut) {
    support::testing::TempFolder folder;
    for (const support::MemoryFile& file : files_below(fixture_folder("project", 13)))
        folder.write(file.name, std::string(file.bytes.begin(), file.bytes.end()));
    folder.write("clips/c1000000-0000-4000-8000-000000000005.JSON", "not read");
    support::FolderFileSystem files(folder.path().string());
    const Document document = opened(files);
    EXPECT_EQ(document.clips.size(), 4u);
    EXPECT_FALSE(document.clips.contains(layers));
}

// Opening format 9 fits the notes clip to a body of 4000 ticks. Exactly one log event must report
// this, with one note dropped and one shortened, which leaves two notes.
TEST(OlderFormats, AFormat9NotesClipComesOutFittedWithItsEvent) {
    LogCapture log(support::LogLevel::Info);
    auto files = memory_copy_of(fixture_folder("project", 9));
    const Document document = opened(files);
    const auto& notes = std::get<NotesCore>(
        document.clips.at(ClipId::from_u64s(0xc100'0000'0000'4000u, 0x8000'0000'0000'0002u))
            .core.value);
    EXPECT_EQ(notes.body_length.ticks, 4000);
    EXPECT_EQ(notes.notes.size(), 2u);
    std::size_t fitted = 0;
    for (const auto& event : log.events()) {
        // Events are told apart by the value of their first field, the message.
        if (event.fields.at(0).second != "fitted a notes clip's notes to the range they played in")
            continue;
        ++fitted;
        EXPECT_EQ(event.fields,
                  (std::vector<std::pair<std::string, std::string>>{
                      {"message", "fitted a notes clip's notes to the range they played in"},
                      {"clip", "c1000000-0000-4000-8000-000000000002"},
                      {"dropped", "1"},
                      {"shortened", "1"}}));
    }
    EXPECT_EQ(fitted, 1u);
}

// Without a counting source, two opens of identical files must still give different document ids.
TEST(OlderFormats, TwoOpensWithTheSystemSourceGiveTwoDocumentIds) {
    auto first_files = memory_copy_of(fixture_folder("project", 10));
    auto second_files = memory_copy_of(fixture_folder("project", 10));
    const auto first = open_document(first_files);
    const auto second = open_document(second_files);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
}

TEST(OlderFormats, EveryProperPrefixOfAClipFileIsAParseErrorOfThatFile) {
    const std::string clip = "clips/c1000000-0000-4000-8000-000000000002.json";
    for (std::uint32_t format = 9; format <= 13; ++format) {
        SCOPED_TRACE(format);
        support::testing::TestFileSystem files;
        std::string text;
        for (support::MemoryFile& file : files_below(fixture_folder("project", format))) {
            if (file.name == clip) text.assign(file.bytes.begin(), file.bytes.end());
            files.add_file(file.name, std::move(file.bytes));
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // Guards that the clip file is long enough for the prefixes to cover a real range of cut
        // points.
        ASSERT_GT(text.size(), 1000u);
        // The clip list names this clip alone, so the reader reaches this file.
        files.add_file("clips.json", R"(["c1000000-0000-4000-8000-000000000002"])");
        // Lengths run from 0, the empty file, up to one byte short of the full text. Each round
        // re-adds the clip file one byte longer and must fail with a parse error naming it.
        for (std::size_t length = 0; length < text.size(); ++length) {
            files.add_file(clip, text.substr(0, length));
            const auto stored = read_stored_document(files);
            ASSERT_FALSE(stored) << length;
            const auto* parse = std::get_if<StorageError::Parse>(&stored.error().value);
            ASSERT_NE(parse, nullptr) << length;
            EXPECT_EQ(parse->file, clip) << length;
        }
    }
}

}  // namespace
}  // namespace kalvo::document
