// The folder file system against paths and links that try to lead out of the project: one table,
// run through openat2 and through the component walk, each path looked up directly and through a
// session. Sentinel files (a WAV and a JSON file) lie in a folder beside the project; every
// stream that opens is checked by device and inode against them.
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/io/folder_file_system.hpp"
#include "support/testing/file_identity.hpp"
#include "support/testing/temp_folder.hpp"

namespace {

using std::string_literals::operator""s;
using std::string_view_literals::operator""sv;
using support::FolderFileSystem;
using support::FolderResolution;
using support::IoErrorKind;

// A 16-bit mono WAV of a few frames of a square wave: what a sentinel would sound like.
std::string loud_wav() {
    const auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    const auto u16 = [](std::uint16_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
    };
    std::string samples;
    for (int i = 0; i < 64; ++i) samples += u16(i % 16 < 8 ? 0x4000 : 0xc000);
    return "RIFF" + u32(36 + static_cast<std::uint32_t>(samples.size())) + "WAVEfmt " + u32(16) +
           u16(1) + u16(1) + u32(48000) + u32(96000) + u16(2) + u16(16) + "data" +
           u32(static_cast<std::uint32_t>(samples.size())) + samples;
}

enum class Outcome : std::uint8_t {
    Refused,     // InvalidInput, "path escapes root: {path}", before any system call
    Opens,       // opens the project file whose bytes are `text`
    NotFound,    // NotFound
    Fails,       // another error (a link that leads out, or one the walk will not follow)
    NotRegular,  // "not a regular file"
};

struct Row {
    std::string_view path;
    Outcome beneath;  // through openat2
    Outcome walk;     // through the component walk
    std::string_view text = {};
};

constexpr std::string_view document_text = "{\"version\": 14}";
constexpr std::string_view kick_text = "kick inside";

// Refused whichever way: the path as written could lead out, or no project writes it.
constexpr Row refused(std::string_view path) { return {path, Outcome::Refused, Outcome::Refused}; }
// The same outcome both ways.
constexpr Row both(std::string_view path, Outcome outcome, std::string_view text = {}) {
    return {path, outcome, outcome, text};
}

constexpr Row rows[] = {
    refused(".."),
    refused("a/../b"),
    refused("../x"),
    refused("../outside/secret.json"),
    refused("assets/../../outside/sentinel.wav"),
    refused("/etc/passwd"),
    refused("//x"),
    refused("/proc/self/root/etc/passwd"),
    refused("C:x"),
    refused("c:/x"),
    refused("a:b"),
    // A ':' past the first letter, though a file of that name lies in the project.
    refused("assets/ab:c.wav"),
    refused("document.json:x"),
    refused("a\\b"),
    refused("..\\x"),
    refused("..\\outside\\secret.json"),
    refused("document.json\0../../outside/secret.json"sv),
    refused("\0"sv),
    refused(""),
    refused("."),
    refused("./a"),
    refused("./document.json"),
    refused("a//b"),
    refused("assets//kick.wav"),
    refused("a/"),
    refused("assets/"),
    both("document.json", Outcome::Opens, document_text),
    both("assets/kick.wav", Outcome::Opens, kick_text),
    // Links: inside to inside opens beneath; the walk follows no link.
    {"alias.json", Outcome::Opens, Outcome::Fails, document_text},
    {"linked/kick.wav", Outcome::Opens, Outcome::Fails, kick_text},
    both("sentinel.wav", Outcome::Fails),
    both("secret.json", Outcome::Fails),
    both("outside_dir/sentinel.wav", Outcome::Fails),
    both("outside_dir/secret.json", Outcome::Fails),
    both("root/etc/passwd", Outcome::Fails),
    both("absolute.json", Outcome::Fails),
    both("absolute_sentinel.wav", Outcome::Fails),
    both("absolute_dir/document.json", Outcome::Fails),
    both("chain.json", Outcome::Fails),
    both("chain_dir/document.json", Outcome::Fails),
    both("proc_root/etc/passwd", Outcome::Fails),
    both("proc_fd/3", Outcome::Fails),
    both("proc_secret.json", Outcome::Fails),
    // A dangling link is a miss beneath; the walk will not follow it at all.
    {"dangling.json", Outcome::NotFound, Outcome::Fails},
    // Letter case: a unique ASCII match stands in; two, or a non-ASCII letter, do not.
    both("Assets/KICK.wav", Outcome::Opens, kick_text),
    both("ASSETS/Kick.WAV", Outcome::Opens, kick_text),
    {"ALIAS.JSON", Outcome::Opens, Outcome::Fails, document_text},
    both("twice.json", Outcome::NotFound),
    both("escape.json", Outcome::Fails),
    both("Outside_Dir/sentinel.wav", Outcome::Fails),
    both("äänet.json", Outcome::NotFound),
    both("ÄÄNET.json", Outcome::Opens, "upper"),
    // ENOTDIR: a file where a folder is wanted is a miss.
    both("document.json/x", Outcome::NotFound),
    both("assets/kick.wav/x", Outcome::NotFound),
    // A FIFO opens without waiting for a writer and is refused.
    both("pipe.wav", Outcome::NotRegular),
    both("assets/PIPE.WAV", Outcome::NotRegular),
};

std::string row_name(std::string_view path) {
    std::string name;
    for (const char c : path) name += c == '\0' ? "\\0"s : std::string(1, c);
    return name;
}

std::string read_to_end(support::FileStream& stream) {
    std::string text;
    std::uint8_t buffer[64];
    for (;;) {
        const auto count = stream.read(buffer);
        if (!count || *count == 0) return text;
        text.append(reinterpret_cast<const char*>(buffer), *count);
    }
}

class PathTraversal : public ::testing::TestWithParam<FolderResolution> {
protected:
    void SetUp() override {
        folder_.write("outside/sentinel.wav", loud_wav());
        folder_.write("outside/secret.json", "{\"secret\": true}");
        folder_.write("project/document.json", document_text);
        folder_.write("project/assets/kick.wav", kick_text);
        folder_.write("project/assets/ab:c.wav", kick_text);
        folder_.write("project/Twice.json", "mixed");
        folder_.write("project/TWICE.json", "upper");
        folder_.write("project/ÄÄNET.json", "upper");
        const auto at = [&](std::string_view name) { return project() / name; };
        namespace fs = std::filesystem;
        fs::create_symlink("document.json", at("alias.json"));
        fs::create_directory_symlink("assets", at("linked"));
        fs::create_symlink("../outside/sentinel.wav", at("sentinel.wav"));
        fs::create_symlink("../outside/secret.json", at("secret.json"));
        fs::create_directory_symlink("../outside", at("outside_dir"));
        fs::create_directory_symlink("/", at("root"));
        fs::create_symlink(at("document.json"), at("absolute.json"));
        fs::create_directory_symlink(project(), at("absolute_dir"));
        fs::create_symlink("../project/document.json", at("chain.json"));
        fs::create_directory_symlink("../project", at("chain_dir"));
        fs::create_directory_symlink("/proc/self/root", at("proc_root"));
        fs::create_directory_symlink("/proc/self/fd", at("proc_fd"));
        fs::create_symlink("nowhere.json", at("dangling.json"));
        fs::create_symlink("../outside/secret.json", at("Escape.json"));
        ASSERT_EQ(::mkfifo(at("pipe.wav").c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(at("assets/pipe.wav").c_str(), 0600), 0);
        fs::create_symlink(folder_.file("outside/sentinel.wav"), at("absolute_sentinel.wav"));
        fs::create_symlink(fs::path("/proc/self/root") /
                               folder_.file("outside/secret.json").relative_path(),
                           at("proc_secret.json"));
        sentinels_ = {support::testing::file_identity(folder_.file("outside/sentinel.wav")),
                      support::testing::file_identity(folder_.file("outside/secret.json"))};
    }

    std::filesystem::path project() const { return folder_.file("project"); }
    std::filesystem::path outside() const { return folder_.file("outside"); }

    // Whether a descriptor of the process refers to a sentinel file.
    bool holds_a_sentinel() const { return support::testing::holds_any_of(sentinels_); }

    // Opens `row.path` through `files` and checks the outcome the resolution expects.
    void check(support::DocumentFileSystem& files, const Row& row) const {
        const Outcome expected =
            GetParam() == FolderResolution::Beneath ? row.beneath : row.walk;
        const auto opened = files.open_file(row.path);
        if (opened) {
            EXPECT_FALSE(holds_a_sentinel()) << "a stream reaches a sentinel";
            EXPECT_EQ(expected, Outcome::Opens);
            EXPECT_EQ(read_to_end(**opened), row.text);
            return;
        }
        const support::IoError& error = opened.error();
        switch (expected) {
        case Outcome::Refused:
            EXPECT_EQ(error, (support::IoError{IoErrorKind::InvalidInput,
                                               fmt::format("path escapes root: {}", row.path)}));
            break;
        case Outcome::Opens: ADD_FAILURE() << "not opened: " << fmt::format("{}", error); break;
        case Outcome::NotFound: EXPECT_EQ(error.kind, IoErrorKind::NotFound) << error.message; break;
        case Outcome::Fails: EXPECT_EQ(error.kind, IoErrorKind::Other) << error.message; break;
        case Outcome::NotRegular:
            EXPECT_EQ(error, (support::IoError{IoErrorKind::Other, "not a regular file"}));
            break;
        }
    }

private:
    support::testing::TempFolder folder_;
    std::vector<support::testing::FileIdentity> sentinels_;
};

// Stand-ins for a kernel without openat2 and a sandbox that denies it.
long openat2_missing(int, const char*, open_how*, std::size_t) {
    errno = ENOSYS;
    return -1;
}
long openat2_denied(int, const char*, open_how*, std::size_t) {
    errno = EPERM;
    return -1;
}

TEST_P(PathTraversal, NoPathOrLinkLeadsOutOfTheProject) {
    FolderFileSystem files(project().string(), GetParam());
    const auto session = files.open_session();
    for (const Row& row : rows) {
        SCOPED_TRACE(row_name(row.path));
        check(files, row);
        check(*session, row);
    }
    if (GetParam() != FolderResolution::ComponentWalk) return;
    // Where openat2 is refused, the fallback walk holds to the same table.
    for (const support::Openat2Call refusing : {&openat2_missing, &openat2_denied}) {
        FolderFileSystem fallback(project().string(), FolderResolution::Beneath, refusing);
        for (const Row& row : rows) {
            SCOPED_TRACE(fmt::format("{} with openat2 refused ({})", row_name(row.path),
                                     refusing == &openat2_missing ? "ENOSYS" : "EPERM"));
            check(fallback, row);
        }
    }
}

TEST_P(PathTraversal, AProjectOpenedThroughALinkStaysInsideIt) {
    // The project folder itself may be a link; what lies beneath it is held to the same rules.
    const auto linked = project().parent_path() / "project_link";
    std::filesystem::create_directory_symlink(project(), linked);
    FolderFileSystem files(linked.string(), GetParam());
    for (const std::string_view path :
         {"sentinel.wav"sv, "outside_dir/secret.json"sv, "chain.json"sv, "../outside/secret.json"sv}) {
        SCOPED_TRACE(path);
        const auto opened = files.open_file(path);
        EXPECT_FALSE(opened);
    }
    const auto document = files.open_file("document.json");
    ASSERT_TRUE(document);
    EXPECT_EQ(read_to_end(**document), document_text);
}

TEST_P(PathTraversal, TheSentinelCheckSeesAStreamOfASentinel) {
    // Opened from their own folder, the sentinels are found among the process's descriptors.
    FolderFileSystem files(outside().string(), GetParam());
    for (const std::string_view name : {"sentinel.wav"sv, "secret.json"sv}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(holds_a_sentinel());
        const auto opened = files.open_file(name);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(holds_a_sentinel());
    }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, PathTraversal,
                         ::testing::Values(FolderResolution::Beneath,
                                           FolderResolution::ComponentWalk),
                         [](const auto& info) {
                             return info.param == FolderResolution::Beneath ? "Beneath"
                                                                            : "ComponentWalk";
                         });

}  // namespace
