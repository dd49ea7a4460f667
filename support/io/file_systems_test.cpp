/*
 * Tests the in-memory and folder file systems behind DocumentFileSystem. The memory tests cover
 * name normalisation, refusal of any colon, duplicate names, seeking, streams that outlive their
 * file system and borrowed bytes. The folder tests run once per FolderResolution over a temporary
 * project with a file beside it. They check refused paths, the unique case-insensitive fallback,
 * symbolic links, non-regular files and folders that lead out. The last tests replace openat2 with
 * counting or refusing functions to check how sessions reuse directory listings and when the
 * folder switches to the component walk.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/io/folder_file_system.hpp"
#include "support/io/memory_file_system.hpp"
#include "support/testing/temp_folder.hpp"

using support::FolderFileSystem;
using support::FolderResolution;
using support::IoError;
using support::IoErrorKind;

namespace {

// Reading in 7-byte chunks makes most files take several reads and end on a short one. The loop
// stops at an error or at a read of 0.
std::string read_all(support::FileStream& stream) {
    std::string text;
    std::uint8_t buffer[7];
    for (;;) {
        auto count = stream.read(buffer);
        EXPECT_TRUE(count);
        if (!count || *count == 0) return text;
        text.append(reinterpret_cast<const char*>(buffer), *count);
    }
}

// The bytes of the file, or the error's kind and message.
std::string open_text(support::DocumentFileSystem& files, std::string_view name) {
    auto stream = files.open_file(name);
    // An error comes back as its formatted text, so a test compares either outcome as one string.
    if (!stream) return fmt::format("{}", stream.error());
    return read_all(**stream);
}

// Names with a ':' that a file of each file system bears, refused all the same.
constexpr std::string_view colon_names[] = {
    "Audio/take 1: intro.wav", "ab:c", "x/C:y", "assets/ab:c.wav", "a:", ":b", "kick.wav:x",
};

void expect_colon_names_refused(support::DocumentFileSystem& files) {
    for (const std::string_view name : colon_names) {
        const auto opened = files.open_file(name);
        ASSERT_FALSE(opened) << name;
        // The expected error is built the way path_escapes_root describes: InvalidInput with the
        // path exactly as asked.
        EXPECT_EQ(opened.error(),
                  (IoError{IoErrorKind::InvalidInput, fmt::format("path escapes root: {}", name)}));
    }
}

// ---- Memory ----

support::MemoryFileSystem memory_files(std::vector<std::pair<std::string, std::string>> files) {
    std::vector<support::MemoryFile> entries;
    for (auto& [name, text] : files)
        entries.push_back({name, std::vector<std::uint8_t>(text.begin(), text.end())});
    return support::MemoryFileSystem(std::move(entries));
}

TEST(NormalizeAssetPath, DropsEmptyAndDotComponents) {
    // Empty and "." components and leading or trailing slashes are dropped, while ".." is kept as
    // it stands ("a/../b" stays "a/../b"). A path of nothing but slashes or dots becomes "".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a//./b/", "a/b"}, {"/a/b", "a/b"},      {".", ""},
        {"", ""},           {"a/../b", "a/../b"}, {"./clips/x.json", "clips/x.json"},
        {"a", "a"},         {"//", ""},
    };
    for (const auto& [path, normalized] : cases)
        EXPECT_EQ(support::normalize_asset_path(path), normalized) << path;
}

TEST(MemoryFileSystem, FindsEntriesByNormalisedName) {
    // The entry name "clips//x.json" is normalised, so lookups with "./" or a leading '/' find it.
    // The miss's message keeps the path as asked, not its normalised form.
    auto files = memory_files({{"clips//x.json", "x"}, {"document.json", "{}"}});
    EXPECT_EQ(open_text(files, "clips/x.json"), "x");
    EXPECT_EQ(open_text(files, "./clips/x.json"), "x");
    EXPECT_EQ(open_text(files, "/document.json"), "{}");

    const auto missing = files.open_file("./clips/y.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (IoError{IoErrorKind::NotFound, "entry not found: ./clips/y.json"}));
}

TEST(MemoryFileSystem, RefusesAColonAnywhereThoughAnEntryBearsTheName) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string_view name : colon_names) entries.emplace_back(name, "bytes");
    auto files = memory_files(std::move(entries));
    expect_colon_names_refused(files);
}

TEST(MemoryFileSystem, OfTwoNamesThatNormaliseAlikeTheLaterIsKept) {
    // Both names normalise to "a/b", and the entry listed later replaces the earlier one.
    auto files = memory_files({{"a/b", "first"}, {"a//b", "second"}});
    EXPECT_EQ(open_text(files, "a/b"), "second");
}

TEST(MemoryFileSystem, StreamsSeekAnywhereFromZeroOn) {
    auto files = memory_files({{"f", "0123456789"}});
    auto stream = *files.open_file("f");
    EXPECT_TRUE(stream->seekable());
    EXPECT_EQ(stream->length(), 10u);

    // End + 10 over 10 bytes lands at 20, past the end, where a read returns 0 rather than an
    // error.
    EXPECT_EQ(stream->seek(support::SeekFrom::End, 10), 20u);
    std::uint8_t buffer[4];
    EXPECT_EQ(stream->read(buffer), 0u);

    EXPECT_EQ(stream->seek(support::SeekFrom::Start, 0), 0u);
    const auto before_start = stream->seek(support::SeekFrom::Current, -1);
    ASSERT_FALSE(before_start);
    EXPECT_EQ(before_start.error().kind, IoErrorKind::InvalidInput);
    // Adding INT64_MAX to the length of 10 overflows int64 and is refused.
    const auto overflow = stream->seek(support::SeekFrom::End, INT64_MAX);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error().kind, IoErrorKind::InvalidInput);

    EXPECT_EQ(stream->seek(support::SeekFrom::Start, 7), 7u);
    // From position 7 only the last three bytes remain.
    EXPECT_EQ(read_all(*stream), "789");
}

TEST(MemoryFileSystem, StreamsOutliveTheFileSystem) {
    std::unique_ptr<support::FileStream> stream;
    {
        auto files = memory_files({{"f", "kept"}});
        // The stream is moved out before the file system is destroyed, so it must keep its bytes
        // alive by itself.
        stream = std::move(*files.open_file("f"));
    }
    EXPECT_EQ(read_all(*stream), "kept");
}

// Borrowed bytes are read where they lie: a change the owner makes shows in a new stream, and
// the shared entries beside them behave as copies.
TEST(MemoryFileSystem, BorrowedEntriesAreReadWhereTheyLie) {
    std::string borrowed = "borrowed";
    std::vector<support::MemoryEntry> entries;
    // A borrowed entry has no shared vector, only a span over bytes that the caller keeps alive.
    entries.push_back({"./b.json", nullptr,
                       {reinterpret_cast<const std::uint8_t*>(borrowed.data()), borrowed.size()}});
    // A shared entry holds its bytes through the shared pointer and leaves the span empty.
    entries.push_back(
        {"s.json", std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'s'}),
         {}});
    // With neither a vector nor bytes, the entry opens as an empty file.
    entries.push_back({"empty", nullptr, {}});
    support::MemoryFileSystem files(std::move(entries));
    EXPECT_EQ(open_text(files, "b.json"), "borrowed");
    // The change is made before the second open, and that stream reads "Borrowed", so the borrowed
    // bytes were not copied into the file system.
    borrowed[0] = 'B';
    auto stream = *files.open_file("b.json");
    EXPECT_EQ(stream->length(), 8u);
    EXPECT_EQ(read_all(*stream), "Borrowed");
    EXPECT_EQ(open_text(files, "s.json"), "s");
    EXPECT_EQ(open_text(files, "empty"), "");
}

// ---- Folder ----

class FolderFiles : public ::testing::TestWithParam<FolderResolution> {
protected:
    void SetUp() override {
        // "Twice.json" and "TWICE.json" differ only in letter case. "outside.json" lies next to
        // the project folder, reachable only by leaving it.
        project_.write("project/document.json", "{\"version\": 14}");
        project_.write("project/clips/AbC.json", "clip");
        project_.write("project/Twice.json", "mixed");
        project_.write("project/TWICE.json", "upper");
        project_.write("outside.json", "secret");
        // Each test gets a fresh temporary folder, and the root is its "project" subfolder.
        files_ = std::make_unique<FolderFileSystem>(root(), GetParam());
    }

    std::string root() const { return (project_.path() / "project").string(); }
    void project_file(std::string_view relative, std::string_view bytes) const {
        project_.write(fmt::format("project/{}", relative), bytes);
    }

    std::filesystem::path at(std::string_view relative) const {
        return project_.path() / "project" / relative;
    }
    FolderFileSystem& files() { return *files_; }
    // The walk and Beneath differ only in how links are treated, and walks() selects those
    // expectations.
    bool walks() const { return GetParam() == FolderResolution::ComponentWalk; }

private:
    support::testing::TempFolder project_;
    std::unique_ptr<FolderFileSystem> files_;
};

TEST_P(FolderFiles, RefusesPathsThatCouldLeadOut) {
    // Every entry is refused as InvalidInput before any lookup. The list includes "./" and "//"
    // forms that the memory file system would normalise, and a trailing slash. The last entry is
    // built with an explicit length so that the NUL and the 'x' after it stay in the path.
    const std::string refused[] = {
        "",
        "/document.json",
        "../outside.json",
        "a/../b",
        "a\\b",
        "C:x",
        "a:b",
        "z:",
        "Z:/document.json",
        "./document.json",
        "a//b",
        "clips/",
        ".",
        "..",
        std::string("document.json\0x", 15),
    };
    for (const std::string& path : refused) {
        const auto opened = files().open_file(path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error(),
                  (IoError{IoErrorKind::InvalidInput, fmt::format("path escapes root: {}", path)}))
            << path;
    }
}

TEST_P(FolderFiles, RefusesAColonAnywhereThoughAFileBearsTheName) {
    // The files really exist under these names, so the refusal cannot be mistaken for a miss.
    for (const std::string_view name : colon_names) project_file(name, "bytes");
    expect_colon_names_refused(files());
}

TEST_P(FolderFiles, OpensRegularFilesBelowTheRoot) {
    auto stream = files().open_file("document.json");
    ASSERT_TRUE(stream);
    EXPECT_TRUE((*stream)->seekable());
    // 15 is the byte count of the JSON written in SetUp.
    EXPECT_EQ((*stream)->length(), 15u);
    EXPECT_EQ(read_all(**stream), "{\"version\": 14}");
    EXPECT_EQ(open_text(files(), "clips/AbC.json"), "clip");
}

TEST_P(FolderFiles, MissingFilesAndFilesInPlaceOfFoldersAreNotFound) {
    // A regular file standing where a folder is expected counts as a miss, as does a folder that
    // is not there.
    for (const std::string_view path : {"missing.json", "document.json/x", "nowhere/x.json"}) {
        const auto opened = files().open_file(path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error().kind, IoErrorKind::NotFound) << path;
    }
}

TEST_P(FolderFiles, AUniqueMatchIgnoringCaseStandsInForAMissingName) {
    // The fallback applies per component: both "CLIPS" and "abc.JSON" resolve because each has
    // exactly one match when letter case is ignored.
    EXPECT_EQ(open_text(files(), "CLIPS/abc.JSON"), "clip");
    EXPECT_EQ(open_text(files(), "Document.json"), "{\"version\": 14}");
    // Two entries match "twice.json" ignoring case; each opens by its own name.
    const auto ambiguous = files().open_file("twice.json");
    ASSERT_FALSE(ambiguous);
    EXPECT_EQ(ambiguous.error().kind, IoErrorKind::NotFound);
    EXPECT_EQ(open_text(files(), "TWICE.json"), "upper");
}

TEST_P(FolderFiles, SymbolicLinksStayInsideTheFolder) {
    // Four links are made: a relative file link and a folder link inside the project, a relative
    // link out of it and an absolute link out of it.
    std::filesystem::create_symlink("document.json", at("alias.json"));
    std::filesystem::create_directory_symlink("clips", at("linked"));
    std::filesystem::create_symlink("../outside.json", at("escape.json"));
    std::filesystem::create_symlink(at("../outside.json"), at("absolute.json"));

    if (walks()) {
        // The walk follows no link at all.
        for (const std::string_view path : {"alias.json", "linked/AbC.json"}) {
            const auto opened = files().open_file(path);
            ASSERT_FALSE(opened) << path;
            // The walk refuses links without treating the path text as invalid, so the kind is not
            // InvalidInput.
            EXPECT_NE(opened.error().kind, IoErrorKind::InvalidInput) << path;
        }
    } else {
        EXPECT_EQ(open_text(files(), "alias.json"), "{\"version\": 14}");
        EXPECT_EQ(open_text(files(), "linked/AbC.json"), "clip");
    }
    for (const std::string_view path : {"escape.json", "absolute.json"}) {
        const auto opened = files().open_file(path);
        ASSERT_FALSE(opened) << path;
        // In both modes a link that leads out fails with Other, never NotFound, so it is not
        // treated as a missing file.
        EXPECT_EQ(opened.error().kind, IoErrorKind::Other) << path;
    }
}

TEST_P(FolderFiles, OnlyRegularFilesOpen) {
    const auto folder = files().open_file("clips");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, IoErrorKind::Other);
    // "Is a directory" is the system's text for EISDIR, so the open itself failed on the folder.
    EXPECT_EQ(folder.error().message, "Is a directory");

    // A FIFO without a writer would block a plain open for reading.
    ASSERT_EQ(::mkfifo(at("pipe.json").c_str(), 0600), 0);
    const auto fifo = files().open_file("pipe.json");
    ASSERT_FALSE(fifo);
    // The error comes back instead of a hang, so the open does not block on the FIFO and the file
    // type is checked.
    EXPECT_EQ(fifo.error(), (IoError{IoErrorKind::Other, "not a regular file"}));
}

TEST_P(FolderFiles, AFolderThatCannotBeOpenedFailsEveryOpen) {
    // When the root folder itself is missing, each open reports NotFound.
    FolderFileSystem missing(root() + "/nowhere", GetParam());
    const auto opened = missing.open_file("document.json");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, IoErrorKind::NotFound);
}

TEST_P(FolderFiles, AFolderOnTheWayThatLeadsOutIsAnErrorNotAMiss) {
    // "clips" is not there; "CLIPS", which equals it ignoring case, links out of the folder.
    std::filesystem::remove_all(at("clips"));
    support::testing::TempFolder elsewhere;
    elsewhere.write("AbC.json", "secret");
    std::filesystem::create_directory_symlink(elsewhere.path(), at("CLIPS"));
    for (const std::string_view path : {"clips/AbC.json", "clips/missing.json"}) {
        // The only case-insensitive match for "clips" leads out, so even the missing file under it
        // fails with Other, not NotFound.
        const auto opened = files().open_file(path);
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error().kind, IoErrorKind::Other) << path;
        const auto session = files().open_session();
        // A session resolves the same way and must report the same error.
        const auto again = session->open_file(path);
        ASSERT_FALSE(again) << path;
        EXPECT_EQ(again.error(), opened.error()) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, FolderFiles,
                         ::testing::Values(FolderResolution::Beneath,
                                           FolderResolution::ComponentWalk),
                         [](const auto& info) {
                             // Names each instantiation after its resolution, so test names read
                             // "Beneath" or "ComponentWalk".
                             return info.param == FolderResolution::Beneath ? "Beneath"
                                                                            : "ComponentWalk";
                         });

// ---- Folder: the openat2 seam ----

// What the stand-ins of openat2 below have seen and do.
int openat2_calls = 0;
// These counters are globals, because the functions passed to FolderFileSystem below take no
// captures. Tests reset them before measuring.
int directory_opens = 0;
int refusal = 0;

// Counts every call and each directory open (O_DIRECTORY), then forwards it to the real system
// call.
long counting_openat2(int directory, const char* path, open_how* how, std::size_t size) {
    ++openat2_calls;
    if ((how->flags & O_DIRECTORY) != 0) ++directory_opens;
    return ::syscall(SYS_openat2, directory, path, how, size);
}

// Fails every call with the errno stored in refusal.
long refusing_openat2(int, const char*, open_how*, std::size_t) {
    ++openat2_calls;
    errno = refusal;
    return -1;
}

// Lookups through one session, in order, each with the text or error kind it gives.
struct Lookup {
    std::string_view path;
    std::string_view result;
};

TEST(FolderFallback, ASessionListsEachDirectoryOnceAndADroppedOneForgets) {
    support::testing::TempFolder project;
    project.write("clips/AbC.json", "clip");
    project.write("clips/Twice.json", "mixed");
    project.write("clips/TWICE.json", "upper");
    for (int i = 0; i < 50; ++i) project.write(fmt::format("clips/other-{}.json", i), "{}");
    // Passing counting_openat2 as the third argument routes every openat2 of this file system
    // through the counter.
    FolderFileSystem files(project.path().string(), FolderResolution::Beneath, &counting_openat2);
    // The lookups mix misses, case-folded hits, a lookup below a missing folder, a file used as a
    // folder, the ambiguous "twice.json" and the exact "TWICE.json".
    const Lookup lookups[] = {
        {"clips/a.json", "not found"},     {"clips/b.json", "not found"},
        {"CLIPS/abc.json", "clip"},        {"clips/ABC.JSON", "clip"},
        {"clips/other-7.JSON", "{}"},      {"Clips/nowhere/x.json", "not found"},
        {"clips/AbC.json/x", "not found"}, {"CLIPS/twice.json", "not found"},
        {"CLIPS/TWICE.json", "upper"},
    };
    const auto kind_or_text = [](std::expected<std::unique_ptr<support::FileStream>, IoError> s) {
        // A failure becomes its kind name, so a NotFound miss compares as "not found".
        if (!s) return std::string(support::io_error_kind_name(s.error().kind));
        return read_all(**s);
    };
    {
        const auto session = files.open_session();
        directory_opens = 0;
        for (const auto& [path, result] : lookups)
            EXPECT_EQ(kind_or_text(session->open_file(path)), result) << path;
        // The folder itself, "clips", and the try at "clips/AbC.json", which is no folder;
        // "clips/nowhere" is not there to be tried.
        EXPECT_EQ(directory_opens, 3);
    }
    // A new session sees a file made after the last one listed its folder.
    project.write("clips/Late.json", "late");
    directory_opens = 0;
    const auto session = files.open_session();
    EXPECT_EQ(kind_or_text(session->open_file("clips/late.json")), "late");
    EXPECT_EQ(kind_or_text(session->open_file("clips/a.json")), "not found");
    // The root and "clips" are each opened as directories once, and the second lookup reuses the
    // listing of "clips".
    EXPECT_EQ(directory_opens, 2);
    // Without a session each lookup lists again.
    directory_opens = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kind_or_text(files.open_file("clips/a.json")), "not found");
    // Without a session, each of the three lookups opens the root and "clips" again: 3 × 2 = 6.
    EXPECT_EQ(directory_opens, 6);
}

TEST(FolderFallback, Openat2RefusedWithEpermOrEnosysFallsBackToTheWalkOnce) {
    support::testing::TempFolder project;
    project.write("document.json", "doc");
    project.write("clips/AbC.json", "clip");
    std::filesystem::create_symlink("document.json", project.path() / "alias.json");
    // Each error code gets a fresh file system with the counter reset, so the single expected call
    // is counted per instance.
    for (const int code : {EPERM, ENOSYS}) {
        SCOPED_TRACE(code == EPERM ? "EPERM" : "ENOSYS");
        refusal = code;
        openat2_calls = 0;
        FolderFileSystem files(project.path().string(), FolderResolution::Beneath,
                               &refusing_openat2);
        EXPECT_EQ(open_text(files, "document.json"), "doc");
        EXPECT_EQ(open_text(files, "clips/abc.json"), "clip");
        // The walk follows no link.
        const auto alias = files.open_file("alias.json");
        ASSERT_FALSE(alias);
        EXPECT_EQ(alias.error().kind, IoErrorKind::Other);
        // Only the first open reached openat2. After the refusal, that file system sent every
        // later open through the walk.
        EXPECT_EQ(openat2_calls, 1);
    }
}

TEST(FolderFallback, EpermAfterOpenat2HasWorkedIsTheFilesOwn) {
    support::testing::TempFolder project;
    project.write("document.json", "doc");
    // The flag is static so that the captureless lambda can read it and still convert to a
    // function pointer. It is reset for repeated runs.
    static bool refuse_now = false;
    refuse_now = false;
    const auto flaky = [](int directory, const char* path, open_how* how,
                          std::size_t size) -> long {
        if (!refuse_now) return ::syscall(SYS_openat2, directory, path, how, size);
        errno = EPERM;
        return -1;
    };
    FolderFileSystem files(project.path().string(), FolderResolution::Beneath, flaky);
    EXPECT_EQ(open_text(files, "document.json"), "doc");
    refuse_now = true;
    const auto refused = files.open_file("document.json");
    ASSERT_FALSE(refused);
    // Once openat2 has worked, a later EPERM is returned as the file's own error, unchanged, with
    // no switch to the walk.
    EXPECT_EQ(refused.error(), support::io_error_from_errno(EPERM));
}

}  // namespace
