// The hand-written corpus under testdata/corpus/: project P stored at formats 1, 5, 8 and 13
// opens into the same document through the whole chain, and the refused copies of P fail with
// the error of the step that cannot carry them.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/storage/testing/fixtures.hpp"
#include "support/io/folder_file_system.hpp"
#include "support/testing/log_capture.hpp"
#include "support/testing/uuid_sources.hpp"

namespace kalvo::document {
namespace {

using support::testing::CapturedEvent;
using support::testing::counting_uuid;
using support::testing::CountingUuidSource;
using support::testing::LogCapture;

const std::filesystem::path corpus = "src/document/storage/testdata/corpus";

constexpr ClipId layers = ClipId::from_u64s(0xc100'0000'0000'4000u, 0x8000'0000'0000'0002u);
constexpr ChannelId bus = ChannelId::from_u64s(0xd200'0000'0000'4000u, 0x8000'0000'0000'0002u);
constexpr ModulatorId level = ModulatorId::from_u64s(0xe100'0000'0000'4000u, 0x8000'0000'0000'0001u);

std::string describe(const StorageError& error) {
    if (const auto* parse = std::get_if<StorageError::Parse>(&error.value))
        return fmt::format("Parse {}: {}", parse->file, parse->error);
    return support::debug_text(error);
}

struct Opened {
    Document document;
    std::uint64_t drawn = 0;
    std::vector<CapturedEvent> events;  // sorted: compared as a multiset
};

Opened opened(support::DocumentFileSystem& files) {
    LogCapture log;
    CountingUuidSource ids;
    auto document = testing::open_document(files, ids);
    EXPECT_TRUE(document) << describe(document.error());
    Opened result{document ? std::move(*document) : Document{}, ids.drawn(), log.events()};
    std::sort(result.events.begin(), result.events.end(),
              [](const CapturedEvent& a, const CapturedEvent& b) { return a.fields < b.fields; });
    return result;
}

TEST(Corpus, EveryCopyOfProjectPOpensIntoTheSameDocument) {
    support::FolderFileSystem newest_folder((corpus / "p/v13").string());
    const Opened newest = opened(newest_folder);
    EXPECT_EQ(newest.drawn, 0u);
    ASSERT_EQ(newest.document.clips.size(), 4u);

    struct Copy {
        const char* folder;
        std::uint64_t drawn;  // step ids drawn for format 1, then the document id
    };
    for (const Copy copy : {Copy{"p/v01", 9}, Copy{"p/v05", 1}, Copy{"p/v08", 1}}) {
        SCOPED_TRACE(copy.folder);
        support::FolderFileSystem folder((corpus / copy.folder).string());
        auto memory = testing::memory_copy_of(corpus / copy.folder);
        for (support::DocumentFileSystem* files :
             {static_cast<support::DocumentFileSystem*>(&folder),
              static_cast<support::DocumentFileSystem*>(&memory)}) {
            Opened older = opened(*files);
            EXPECT_EQ(older.drawn, copy.drawn);
            EXPECT_EQ(older.document.id, DocumentId{counting_uuid(copy.drawn)});
            older.document.id = newest.document.id;
            EXPECT_TRUE(older.document == newest.document);
            EXPECT_EQ(older.events, newest.events);
        }
    }
}

struct RefusedRow {
    const char* folder;
    StorageError error;
};

TEST(Corpus, EachRefusedCopyFailsWithTheErrorOfItsStep) {
    const RefusedRow rows[] = {
        {"refused/v01_input_param",
         StorageError{StorageError::InputModulatorParam{
             layers, level, ModulatorParamId::literal("default_value")}}},
        {"refused/v01_modulator_channel",
         StorageError{StorageError::ModulatorChannel{layers, bus}}},
    };
    for (const RefusedRow& row : rows) {
        SCOPED_TRACE(row.folder);
        auto files = testing::memory_copy_of(corpus / row.folder);
        CountingUuidSource ids;
        auto document = testing::open_document(files, ids);
        ASSERT_FALSE(document);
        EXPECT_EQ(document.error(), row.error) << describe(document.error());
    }
}

}  // namespace
}  // namespace kalvo::document
