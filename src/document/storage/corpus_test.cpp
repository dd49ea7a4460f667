// The hand-written corpus under testdata/corpus/: project P stored at every format from 1 to 14,
// and project Q at every format from 5 to 14, each open into the same document through the
// whole chain, and the refused copies fail with the error of the step that cannot carry them.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/storage/stored_document.hpp"
#include "src/document/storage/testing/fixtures.hpp"
#include "support/io/folder_file_system.hpp"
#include "support/testing/log_capture.hpp"
#include "support/testing/uuid_sources.hpp"
#include "support/uuid.hpp"

namespace kalvo::document {
namespace {

using support::testing::CapturedEvent;
using support::testing::counting_uuid;
using support::testing::CountingUuidSource;
using support::testing::LogCapture;

const std::filesystem::path corpus = "src/document/storage/testdata/corpus";

constexpr ClipId layers = ClipId::from_u64s(0xc100'0000'0000'4000u, 0x8000'0000'0000'0002u);
constexpr ClipId tune = ClipId::from_u64s(0xc100'0000'0000'4000u, 0x8000'0000'0000'0005u);
constexpr ChannelId bus = ChannelId::from_u64s(0xd200'0000'0000'4000u, 0x8000'0000'0000'0002u);
constexpr ModulatorId level = ModulatorId::from_u64s(0xe100'0000'0000'4000u, 0x8000'0000'0000'0001u);
constexpr ModulatorId on = ModulatorId::from_u64s(0xe200'0000'0000'4000u, 0x8000'0000'0000'0002u);
constexpr AssetId asset = AssetId::from_u64s(0xa100'0000'0000'4000u, 0x8000'0000'0000'0001u);
constexpr AssetId other_asset = AssetId::from_u64s(0xa000'0000'0000'4000u, 0x8000'0000'0000'0000u);
const std::string pad = "audio/pad.wav";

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

bool by_fields(const CapturedEvent& a, const CapturedEvent& b) { return a.fields < b.fields; }

Opened opened(support::DocumentFileSystem& files) {
    LogCapture log;
    CountingUuidSource ids;
    auto document = testing::open_document(files, ids);
    EXPECT_TRUE(document) << describe(document.error());
    Opened result{document ? std::move(*document) : Document{}, ids.drawn(), log.events()};
    std::sort(result.events.begin(), result.events.end(), by_fields);
    return result;
}

// The event of the step from format 9 to 10 for a notes clip it fitted.
CapturedEvent fitted_event(ClipId clip, const char* dropped, const char* shortened) {
    return {support::LogLevel::Info,
            "kalvo::document::storage",
            {{"message", "fitted a notes clip's notes to the range they played in"},
             {"clip", support::uuid_text(clip.uuid)},
             {"dropped", dropped},
             {"shortened", shortened}}};
}

struct Series {
    const char* folder;
    std::size_t clips;
    // What the copies of formats 5 to 9 log beyond the newest copy: the fitting of their notes
    // clip, which the copies from format 10 on store fitted.
    std::vector<CapturedEvent> fitted;
};

// Every copy vNN of the series, for format NN, opens into the document of its v14: format 1
// draws the ids of its eight steps and then the document id, formats 2 to 10 the document id
// alone.
void expect_every_copy_opens_into_the_newest(const Series& series) {
    SCOPED_TRACE(series.folder);
    support::FolderFileSystem newest_folder((corpus / series.folder / "v14").string());
    const Opened newest = opened(newest_folder);
    EXPECT_EQ(newest.drawn, 0u);
    ASSERT_EQ(newest.document.clips.size(), series.clips);

    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(corpus / series.folder))
        if (entry.path().filename() != "v14") copies.push_back(entry.path());
    std::sort(copies.begin(), copies.end());
    ASSERT_GE(copies.size(), 3u);
    for (const std::filesystem::path& copy : copies) {
        SCOPED_TRACE(copy.string());
        const int format = std::stoi(copy.filename().string().substr(1));
        const std::uint64_t drawn = format == 1 ? 9 : format <= 10 ? 1 : 0;
        std::vector<CapturedEvent> events = newest.events;
        if (format <= 9) events.insert(events.end(), series.fitted.begin(), series.fitted.end());
        std::sort(events.begin(), events.end(), by_fields);
        support::FolderFileSystem folder(copy.string());
        auto memory = testing::memory_copy_of(copy);
        for (support::DocumentFileSystem* files :
             {static_cast<support::DocumentFileSystem*>(&folder),
              static_cast<support::DocumentFileSystem*>(&memory)}) {
            Opened older = opened(*files);
            EXPECT_EQ(older.drawn, drawn);
            if (drawn != 0) {
                EXPECT_EQ(older.document.id, DocumentId{counting_uuid(drawn)});
            }
            older.document.id = newest.document.id;
            EXPECT_TRUE(older.document == newest.document);
            EXPECT_EQ(older.events, events);
        }
    }
}

TEST(Corpus, EveryCopyOfProjectPOpensIntoTheSameDocument) {
    expect_every_copy_opens_into_the_newest({"p", 4, {}});
}

// Q is P with a notes clip whose range drops a note and shortens another, a base on the
// compressor's ratio, and an instrument on a notes channel; its copies start at format 5.
TEST(Corpus, EveryCopyOfProjectQOpensIntoTheSameDocument) {
    expect_every_copy_opens_into_the_newest({"q", 5, {fitted_event(tune, "1", "1")}});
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
        {"refused/v07_input_param",
         StorageError{StorageError::InputModulatorParam{
             layers, on, ModulatorParamId::literal("default_value")}}},
        {"refused/v07_modulator_channel",
         StorageError{StorageError::ModulatorChannel{layers, bus}}},
        {"refused/v07_both",
         StorageError{StorageError::InputModulatorParam{
             layers, on, ModulatorParamId::literal("default_value")}}},
        {"refused/v08_rate_zero", StorageError{StorageError::AssetSampleRateZero{pad, asset}}},
        {"refused/v08_six_channels",
         StorageError{StorageError::AssetChannelCount{pad, asset, 6}}},
        {"refused/v08_no_duration", StorageError{StorageError::AssetDurationUnknown{pad, asset}}},
        {"refused/v08_duration_zero", StorageError{StorageError::AssetDurationZero{pad, asset}}},
        {"refused/v08_rate_zero_six_channels",
         StorageError{StorageError::AssetSampleRateZero{pad, asset}}},
        {"refused/v08_two_bad_assets",
         StorageError{StorageError::AssetChannelCount{"audio/other.wav", other_asset, 6}}},
        {"refused/v09_notes_overflow",
         storage_error_for_parse(
             clip_file_name(tune),
             support::json::ReadError::message(
                 "a notes clip's note times overflow when fitted to its range"))},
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
