// The C interface's own pieces in C++: diagnostic codes, the demo project's diagnostics, runtime
// reports, the release order of the host's files and the host file streams, and the fence around
// every slot.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ffi/api.hpp"
#include "ffi/diagnostics.hpp"
#include "ffi/document.hpp"
#include "ffi/guard.hpp"
#include "ffi/host_file_system.hpp"
#include "ffi/runtime_reports.hpp"
#include "ffi/testing/demo_clips.hpp"
#include "support/testing/fatal_capture.hpp"

namespace {

using kalvo::document::AssetLoadError;
using kalvo::document::ClipId;
using kalvo::document::DocumentIssue;
using kalvo::ffi::DiagnosticCode;
using kalvo::ffi::RuntimeReport;

// ---- Diagnostic codes ----

template <std::size_t Kind>
DocumentIssue issue_of_kind() {
    // Builds an issue holding a value-initialised alternative number Kind, so each kind is tested
    // with its default fields.
    DocumentIssue issue;
    if constexpr (Kind == 12) {
        // The mismatch's alternatives carry member initialisers, so the record is built whole.
        issue.value.emplace<Kind>(DocumentIssue::AssetImportMismatch{
            {}, {}, "", dravel::AssetFormatMismatch{dravel::AssetFormatMismatch::Length{1, 2}}});
    } else {
        issue.value.emplace<Kind>();
    }
    return issue;
}

template <std::size_t... Kinds>
constexpr std::array<DocumentIssue (*)(), sizeof...(Kinds)> issue_makers(
    std::index_sequence<Kinds...>) {
    // One maker per kind in index order, so makers[k] builds an issue of kind k.
    return {&issue_of_kind<Kinds>...};
}

// Every kind's code and severity (a default dangling source names a clip input); code 11 is
// never given.
TEST(DiagnosticCodes, EveryIssueKindHasItsCodeAndSeverity) {
    constexpr std::uint32_t w = KALVO_SEVERITY_WARNING;
    constexpr std::uint32_t e = KALVO_SEVERITY_ERROR;
    // Indexed by issue kind: kind 3, a dangling source whose default names a clip input, expects
    // 16, and kind 16 expects warning code 9.
    const DiagnosticCode expected[] = {
        {0, e},  {10, e}, {1, e},  {16, e}, {3, e},  {4, e},  {5, e},  {6, e},  {23, e},
        {19, e}, {20, e}, {21, e}, {22, e}, {24, e}, {7, e},  {8, e},  {9, w},  {12, w},
        {13, w}, {14, w}, {15, e}, {18, e}, {17, e}, {25, w}, {26, w}, {27, e}, {28, e},
        {29, e},
    };
    // The build fails if a kind is added or removed without a row here.
    static_assert(std::size(expected) == kalvo::document::document_issue_kind_count);
    const auto makers =
        issue_makers(std::make_index_sequence<kalvo::document::document_issue_kind_count>());
    for (std::size_t kind = 0; kind < makers.size(); ++kind)
        EXPECT_EQ(kalvo::ffi::diagnostic_code(makers[kind]()), expected[kind]) << kind;

    // Only the source changes: the same kind gives code 2 for a modulator, and a context source
    // stops the process with the collector's promise as the message.
    DocumentIssue modulator = issue_of_kind<3>();
    std::get<3>(modulator.value).source.value = kalvo::document::SourceRef::Modulator{};
    EXPECT_EQ(kalvo::ffi::diagnostic_code(modulator), (DiagnosticCode{2, e}));
    DocumentIssue context = issue_of_kind<3>();
    std::get<3>(context.value).source.value = kalvo::document::SourceRef::Context{};
    EXPECT_FATAL(kalvo::ffi::diagnostic_code(context), "every clip has every context source");
}

struct Seen {
    std::vector<std::uint32_t> codes;
    std::vector<std::uint64_t> id_lengths;
};

// Records code and id path length in delivery order, so the test checks both which issues passed
// and their order.
void remember(const kalvo_diagnostic* diagnostic, void* user) {
    auto* seen = static_cast<Seen*>(user);
    seen->codes.push_back(diagnostic->code);
    seen->id_lengths.push_back(diagnostic->id_path_length);
}

// Level 3 drops exactly the warnings; a list of clips is the id path whole.
TEST(DiagnosticCodes, LevelThreeDropsOnlyWarnings) {
    // Kinds 16 and 24 map to warnings 9 and 26, kinds 14 and 26 to errors 7 and 28, per the table
    // above.
    std::vector<DocumentIssue> issues;
    issues.push_back(issue_of_kind<16>());  // warning
    DocumentIssue cycle = issue_of_kind<14>();
    // The cycle's two clip ids give an id path length of 2.
    std::get<14>(cycle.value).clips = {ClipId::from_u64s(1, 1), ClipId::from_u64s(2, 2)};
    issues.push_back(cycle);
    issues.push_back(issue_of_kind<26>());  // error
    issues.push_back(issue_of_kind<24>());  // warning
    const kalvo::document::Document document;
    // Levels 0 and 2 let all four through in the given order; only level 3 filters.
    for (const std::uint32_t level : {0u, 2u, 3u}) {
        Seen seen;
        kalvo_api api;
        api.diagnostic_callback = remember;
        api.diagnostic_user = &seen;
        api.diagnostic_level = level;
        kalvo::ffi::deliver_issues(api, document, issues);
        if (level == 3) {
            EXPECT_EQ(seen.codes, (std::vector<std::uint32_t>{7, 28}));
            EXPECT_EQ(seen.id_lengths, (std::vector<std::uint64_t>{2, 1}));
        } else {
            EXPECT_EQ(seen.codes, (std::vector<std::uint32_t>{9, 7, 28, 26})) << level;
        }
    }
}

// Copies each message into the vector, so an empty vector afterwards means no diagnostic arrived.
void remember_message(const kalvo_diagnostic* diagnostic, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(diagnostic->message);
}

// The shipped demo stores every value it plays: opened with every diagnostic delivered (level 0),
// it gives none.
TEST(DemoProject, OpensWithoutAnyDiagnostic) {
    std::vector<std::string> messages;
    kalvo_api api;
    api.diagnostic_callback = remember_message;
    api.diagnostic_user = &messages;
    // Level 0 delivers warnings too, so any issue in the demo would show up here.
    api.diagnostic_level = 0;
    kalvo_document* document = nullptr;
    ASSERT_EQ(kalvo::ffi::document_interface.open_document_from_path(
                  &api, kalvo::ffi::testing::demo_project, &document),
              KALVO_OK);
    EXPECT_EQ(messages, std::vector<std::string>{});
    kalvo::ffi::document_interface.destroy_document(document);
}

// ---- Runtime reports ----

struct Delivered {
    // The fields mirror the report record; `calls` shows how often the callback ran, and
    // `ids_null` tells a null id array from an empty one.
    int calls = 0;
    std::uint64_t size = 0;
    std::uint32_t kind = 0;
    std::string message;
    bool has_detail = false;
    std::string detail;
    std::vector<ClipId> ids;
    bool ids_null = false;
    std::uint32_t value = 0;
    std::uint64_t count = 0;
};

// Reads `id_count` entries of 16 bytes each, and `detail` only when it isn't null.
void receive(const kalvo_runtime_report* report, void* user) {
    auto* d = static_cast<Delivered*>(user);
    ++d->calls;
    d->size = report->size;
    d->kind = report->kind;
    d->message = report->message;
    d->has_detail = report->detail != nullptr;
    if (report->detail != nullptr) d->detail = report->detail;
    d->ids_null = report->ids == nullptr;
    d->ids.clear();
    for (std::uint64_t i = 0; i < report->id_count; ++i) {
        ClipId id;
        std::memcpy(id.uuid.bytes.data(), report->ids[i].bytes, 16);
        d->ids.push_back(id);
    }
    d->value = report->value;
    d->count = report->count;
}

Delivered deliver(const RuntimeReport& report) {
    Delivered d;
    kalvo::ffi::deliver_runtime_report(receive, &d, report);
    return d;
}

// As a UUID this prints c1000000-0000-4000-8000-000000000001: the first half makes the first three
// groups, the second half the last two.
const ClipId clip_a = ClipId::from_u64s(0xc100000000004000, 0x8000000000000001);

TEST(RuntimeReports, TheRecordOfEachKindFamily) {
    // A voice failure: no detail, one id, the voice id.
    RuntimeReport failed{"clip x stopped playing: y", {clip_a}, std::nullopt, 7u, 0, 5};
    // As the checks below show, the fields are given in the order message, ids, detail, value,
    // count, kind: value 7, count 0, kind 5.
    Delivered d = deliver(failed);
    EXPECT_EQ(d.calls, 1);
    // The record's size field reads 64 on delivery.
    EXPECT_EQ(d.size, 64u);
    EXPECT_EQ(d.kind, 5u);
    EXPECT_FALSE(d.has_detail);
    EXPECT_EQ(d.ids, std::vector<ClipId>{clip_a});
    EXPECT_EQ(d.value, 7u);
    EXPECT_EQ(d.count, 0u);

    // Lost items: no ids (a NULL array), the count.
    d = deliver(RuntimeReport{"3 dropped", {}, std::nullopt, std::nullopt, 3, 10});
    EXPECT_TRUE(d.ids_null);
    EXPECT_EQ(d.count, 3u);
    EXPECT_EQ(d.value, 0u);

    // A text with a NUL arrives as "", the rest unchanged.
    d = deliver(RuntimeReport{std::string("a\0b", 3), {}, std::string("x\0", 2), std::nullopt, 0, 9});
    EXPECT_EQ(d.message, "");
    EXPECT_TRUE(d.has_detail);
    EXPECT_EQ(d.detail, "");

    // No callback: nothing.
    kalvo::ffi::deliver_runtime_report(nullptr, nullptr, failed);
}

TEST(RuntimeReports, StreamReportsNameTheirAssetOrSayItsAsset) {
    // The last argument picks the case: 0 a slow stream (kind 6), 1 a failed one (kind 7), 2 no
    // free lane; the first, 4, comes back as the value.
    const RuntimeReport slow = kalvo::ffi::build_asset_report(4, clip_a, "pad.wav", 0);
    EXPECT_EQ(slow.kind, 6u);
    EXPECT_EQ(slow.message,
              "clip c1000000-0000-4000-8000-000000000001 streamed pad.wav too slowly, so the "
              "missing audio played as silence");
    EXPECT_EQ(slow.detail, "pad.wav");
    EXPECT_EQ(slow.value, 4u);
    EXPECT_EQ(slow.ids, std::vector<ClipId>{clip_a});

    // Without an asset name the message says "its asset" and the detail is empty, so the delivered
    // detail pointer is null.
    const RuntimeReport failed = kalvo::ffi::build_asset_report(4, clip_a, std::nullopt, 1);
    EXPECT_EQ(failed.kind, 7u);
    EXPECT_EQ(failed.message,
              "clip c1000000-0000-4000-8000-000000000001 failed to stream its asset and is silent "
              "for the rest of this playthrough");
    EXPECT_EQ(failed.detail, std::nullopt);
    const Delivered d = deliver(failed);
    EXPECT_FALSE(d.has_detail);

    EXPECT_EQ(kalvo::ffi::build_asset_report(4, clip_a, "x", 2).message,
              "clip c1000000-0000-4000-8000-000000000001 found no free stream lane for x, so it "
              "plays only the start held in memory");
}

TEST(RuntimeReports, AFailedVoiceNamesItsClipOrSaysItIsUnknown) {
    // A known clip appears in the message and the ids; an unknown one leaves the ids empty. Both
    // give kind 5 and take the first argument as the value.
    const RuntimeReport known = kalvo::ffi::voice_failure_report(3, clip_a, "out of memory");
    EXPECT_EQ(known, (RuntimeReport{"clip c1000000-0000-4000-8000-000000000001 stopped playing: "
                                    "out of memory",
                                    {clip_a},
                                    std::nullopt,
                                    3u,
                                    0,
                                    5}));
    const RuntimeReport unknown = kalvo::ffi::voice_failure_report(4, std::nullopt, "x");
    EXPECT_EQ(unknown, (RuntimeReport{"a voice of an unknown clip stopped playing: x",
                                      {},
                                      std::nullopt,
                                      4u,
                                      0,
                                      5}));
}

TEST(RuntimeReports, LoadFailuresByErrorKind) {
    struct Row {
        AssetLoadError error;
        std::uint32_t kind;
        const char* message;
    };
    // Each row pairs an error with the report kind and message it must give; the kinds don't
    // follow row order, CannotRead being 11 while CannotDecode is 2.
    const Row rows[] = {
        {{AssetLoadError::MissingFromBundle{}}, 0, "a.wav is missing from the bundle's assets folder"},
        {{AssetLoadError::CannotOpen{"no"}}, 1, "a.wav can't be opened: no"},
        {{AssetLoadError::CannotRead{"eof"}}, 11, "a.wav can't be read: eof"},
        {{AssetLoadError::ContentChanged{}}, 12,
         "a.wav isn't the file it was imported or last reloaded from"},
        {{AssetLoadError::CannotDecode{"bad"}}, 2, "a.wav can't be decoded: bad"},
        {{AssetLoadError::FormatChanged{"rate"}}, 3, "a.wav no longer matches its import: rate"},
        {{AssetLoadError::TooLong{}}, 4, "a.wav is too long to hold in memory"},
    };
    const std::vector<ClipId> clips = {clip_a, ClipId::from_u64s(2, 2)};
    for (const Row& row : rows) {
        const RuntimeReport report = kalvo::ffi::load_failure_report("a.wav", row.error, clips);
        EXPECT_EQ(report.kind, row.kind) << row.message;
        EXPECT_EQ(report.message, row.message);
        EXPECT_EQ(report.detail, "a.wav");
        EXPECT_EQ(report.ids, clips);
        EXPECT_EQ(report.value, std::nullopt);
    }
    // NoFileSystem gives no report: it stops the process instead.
    EXPECT_FATAL(kalvo::ffi::load_failure_report("a.wav", {AssetLoadError::NoFileSystem{}}, clips),
                 "the C API always links with the document's file system");
}

// ---- Host files and releases ----

struct HostLog {
    std::vector<std::string> events;
    std::int64_t position = 0;
};

// Reports a size of 300 except for "nosize", where `size` is left untouched and the stream later
// reports a length of 0.
kalvo_result log_open(void* user, const char* path, void** handle, std::uint64_t* size) {
    auto* log = static_cast<HostLog*>(user);
    log->events.push_back(std::string("open ") + path);
    if (std::strcmp(path, "nosize") == 0) {
        *handle = log;
        return KALVO_OK;
    }
    *handle = log;
    *size = 300;
    return KALVO_OK;
}
// Claims every requested byte was read without writing any.
std::int64_t log_read(void*, void*, std::uint8_t*, std::uint64_t length) {
    return static_cast<std::int64_t>(length);
}
// Origins 0, 1 and 2 mean start, current and end of a 300-byte file; the new position is returned.
std::int64_t log_seek(void* user, void*, std::int64_t offset, std::uint32_t origin) {
    auto* log = static_cast<HostLog*>(user);
    log->events.push_back("seek " + std::to_string(offset) + " " + std::to_string(origin));
    if (origin == 0) log->position = offset;
    if (origin == 1) log->position += offset;
    if (origin == 2) log->position = 300 + offset;
    return log->position;
}
void log_close(void* user, void*) { static_cast<HostLog*>(user)->events.push_back("close"); }
void log_release(void* user) { static_cast<HostLog*>(user)->events.push_back("release"); }

// Only the four required callbacks are set; value-initialisation leaves the reserved slots null.
kalvo_host_fs log_callbacks() {
    kalvo_host_fs fs{};
    fs.open = log_open;
    fs.read = log_read;
    fs.seek = log_seek;
    fs.close = log_close;
    return fs;
}

TEST(HostFiles, ReleaseComesAfterTheLastStreamClosed) {
    // Once `inner` and `guard` are dropped, `files` and the two streams are the only holders, so
    // the release depends on them alone.
    HostLog log;
    auto inner = std::make_shared<kalvo::ffi::HostFileSystem>(log_callbacks(), &log);
    auto guard = std::make_shared<kalvo::ffi::HostReleaseGuard>(log_release, &log);
    auto files = std::make_shared<kalvo::ffi::ReleasingFileSystem>(inner, guard);
    inner.reset();
    guard.reset();
    auto first = files->open_file("a");
    auto second = files->open_file("b");
    ASSERT_TRUE(first && second);
    files.reset();
    // Closing the first stream closes it at the host but releases nothing while the second still
    // holds the files.
    first->reset();
    EXPECT_EQ(log.events, (std::vector<std::string>{"open a", "open b", "close"}));
    second->reset();
    // The last stream's close comes first, then the release.
    EXPECT_EQ(log.events, (std::vector<std::string>{"open a", "open b", "close", "close", "release"}));
}

TEST(HostFiles, StreamsAskTheHostAndCheckItsAnswers) {
    HostLog log;
    kalvo::ffi::HostFileSystem files(log_callbacks(), &log);
    // The host gave length 300, so the stream is seekable with that length; seeking from the start
    // to 100 returns 100.
    auto stream = *files.open_file("a");
    EXPECT_TRUE(stream->seekable());
    EXPECT_EQ(stream->length(), 300u);
    EXPECT_EQ(stream->seek(support::SeekFrom::Start, 100), 100u);
    std::uint8_t buffer[16];
    // The host claims all 16 bytes: fine; the 64 KiB reader's requests are the caller's.
    EXPECT_EQ(stream->read(buffer), 16u);
    EXPECT_EQ(files.open_file("nosize").value()->length(), 0u);

    // The NUL sits at byte 5, and the error names that byte.
    const auto nul = files.open_file(std::string_view("abcde\0f", 7));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), (support::IoError{support::IoErrorKind::InvalidInput, "path NUL: byte 5"}));

    // A ':' anywhere is refused before the host hears of it.
    const std::size_t asked = log.events.size();
    const auto colon = files.open_file("assets/ab:c.wav");
    ASSERT_FALSE(colon);
    EXPECT_EQ(colon.error(), (support::IoError{support::IoErrorKind::InvalidInput,
                                               "path escapes root: assets/ab:c.wav"}));
    // The event count is unchanged, so the host's open was never called.
    EXPECT_EQ(log.events.size(), asked);
}

TEST(ResultNames, ShortNamesInMessages) {
    EXPECT_EQ(kalvo::ffi::result_short_name(KALVO_ERROR_INVALID_ARGUMENT), "ErrorInvalidArgument");
    EXPECT_EQ(kalvo::ffi::result_short_name(KALVO_OK), "Ok");
    // 5 and -1000 name no known result, so both fall back to ErrorUnknown.
    EXPECT_EQ(kalvo::ffi::result_short_name(5), "ErrorUnknown");
    EXPECT_EQ(kalvo::ffi::result_short_name(-1000), "ErrorUnknown");
}

// ---- The fence ----

int slot_calls = 0;

// Slots that fail in ways nothing foresaw, and one that returns a code of its own.
kalvo_result out_of_memory(int) {
    ++slot_calls;
    throw std::bad_alloc();
}
kalvo_result not_an_exception_type(int) {
    ++slot_calls;
    throw 7;
}
kalvo_result answers(int code) {
    ++slot_calls;
    return code;
}
void destroys(int) {
    ++slot_calls;
    throw std::length_error("vector");
}

// Any throw, even a non-exception int, ends as KALVO_ERROR_UNKNOWN and returned codes pass
// through; a slot_calls of 5 shows each call reached its slot.
TEST(SlotFence, WhatASlotThrowsEndsThereAsUnknownAndCodesPassUnchanged) {
    using kalvo::ffi::guarded;
    slot_calls = 0;
    EXPECT_EQ(guarded<out_of_memory>(1), KALVO_ERROR_UNKNOWN);
    EXPECT_EQ(guarded<not_an_exception_type>(1), KALVO_ERROR_UNKNOWN);
    EXPECT_EQ(guarded<answers>(KALVO_ERROR_INVALID_ARGUMENT), KALVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(guarded<answers>(KALVO_OK), KALVO_OK);
    guarded<destroys>(1);  // a slot without a result drops it
    EXPECT_EQ(slot_calls, 5);
}

}  // namespace
