// A project on disk whose asset registry names paths and links that try to lead out of it, opened
// and scanned through the folder file system (through openat2 and through the component walk).
// A sentinel WAV that would scan as sound lies in a folder beside the project: no form may reach
// it. Each form either fails the open (the registry refuses the path) or scans as missing or
// unopenable.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dravel/io/format/testing/audio_files.hpp"
#include "src/document/asset_scans.hpp"
#include "src/document/storage/testing/fixtures.hpp"
#include "support/debug.hpp"
#include "support/io/folder_file_system.hpp"
#include "support/testing/temp_folder.hpp"
#include "support/uuid_parse.hpp"

namespace kalvo::document {
namespace {

using namespace std::literals;
using support::FolderResolution;

enum class Outcome : std::uint8_t {
    Refused,     // the open fails: assets.json's path is refused while it is read
    Missing,     // opens; the scan finds no file
    Unopenable,  // opens; the scan cannot open the file
    Sound,       // opens; the scan decodes the project's own WAV
};

struct Row {
    std::string_view path;  // the asset's path as assets.json stores it
    Outcome beneath;        // through openat2
    Outcome walk;           // through the component walk
};

constexpr Row both(std::string_view path, Outcome outcome) { return {path, outcome, outcome}; }

constexpr Row rows[] = {
    both("..", Outcome::Refused),
    both("a/../b", Outcome::Missing),  // read as "b"
    both("../x", Outcome::Refused),
    both("../../outside/assets/sentinel.wav", Outcome::Refused),
    both("kick.wav/../../../outside/assets/sentinel.wav", Outcome::Refused),
    both("/etc/passwd", Outcome::Refused),
    both("//x", Outcome::Refused),
    both("C:x", Outcome::Refused),
    both("c:/x", Outcome::Refused),
    both("a:b", Outcome::Refused),
    both("a\\b", Outcome::Missing),  // read as "a/b"
    both("..\\x", Outcome::Refused),
    both("..\\..\\outside\\assets\\sentinel.wav", Outcome::Refused),
    both("kick.wav\0../../../outside/assets/sentinel.wav"sv, Outcome::Refused),
    // A NUL that reading keeps: the file system refuses it before any system call.
    both("kick.wav\0.txt"sv, Outcome::Unopenable),
    both("", Outcome::Refused),
    both(".", Outcome::Refused),
    both("./a", Outcome::Missing),
    both("a//b", Outcome::Missing),
    both("a/", Outcome::Missing),
    both("kick.wav", Outcome::Sound),
    both("./kick.wav", Outcome::Sound),
    // Links inside assets/.
    {"alias.wav", Outcome::Sound, Outcome::Unopenable},
    both("sentinel.wav", Outcome::Unopenable),
    both("outside_dir/sentinel.wav", Outcome::Unopenable),
    both("root/etc/passwd", Outcome::Unopenable),
    both("absolute.wav", Outcome::Unopenable),
    both("chain.wav", Outcome::Unopenable),
    both("proc_root/SENTINEL_PATH", Outcome::Unopenable),
    // Letter case.
    both("KICK.wav", Outcome::Sound),
    both("twice.wav", Outcome::Missing),
    both("escape.wav", Outcome::Unopenable),
    both("ääni.wav", Outcome::Missing),
    // A file where a folder is wanted; a FIFO.
    both("kick.wav/x.wav", Outcome::Missing),
    both("pipe.wav", Outcome::Unopenable),
};

// `text` as a JSON string literal.
std::string json_string(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            quoted += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

constexpr std::string_view asset_text = "a1000000-0000-4000-8000-000000000001";

std::string assets_json(std::string_view path) {
    return fmt::format(R"({{"{}": {{
  "path": {},
  "original_filename": "kick.wav",
  "imported_at": "2024-05-06T07:08:09Z",
  "content_hash": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  "file_size_bytes": 1004,
  "kind": {{"audio": {{"container": "wav", "codec": "pcm_s16le", "sample_format": "s16",
                     "bits_per_sample": 16, "sample_rate": 48000, "channel_layout": "mono",
                     "duration_frames": 480}}}}
}}}})",
                       asset_text, json_string(path));
}

std::string_view outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::Refused: return "refused";
    case Outcome::Missing: return "missing";
    case Outcome::Unopenable: return "unopenable";
    case Outcome::Sound: return "sound";
    }
    return "?";
}

class AssetPathTraversal : public ::testing::TestWithParam<FolderResolution> {
protected:
    void SetUp() override {
        const auto wav = dravel::testing::wav_file(
            dravel::testing::pcm_exact_signal(1, 480, 1000.0, 48000), 48000,
            dravel::testing::WavEncoding::Pcm16);
        const std::string loud(wav.begin(), wav.end());
        folder_.write("outside/assets/sentinel.wav", loud);
        folder_.write("outside/secret.json", "{}");
        folder_.make_folder("project");
        const auto fixture = testing::fixture_folder("empty");
        for (const char* name : {"document.json", "clips.json", "clip_tree.json"})
            std::filesystem::copy_file(fixture / name, folder_.file("project") / name);
        for (const char* name : {"kick.wav", "Twice.wav", "TWICE.wav", "ÄÄNI.wav"})
            folder_.write(fmt::format("project/assets/{}", name), loud);
        namespace fs = std::filesystem;
        const fs::path assets = folder_.file("project/assets");
        const fs::path sentinel = folder_.file("outside/assets/sentinel.wav");
        fs::create_symlink("kick.wav", assets / "alias.wav");
        fs::create_symlink("../../outside/assets/sentinel.wav", assets / "sentinel.wav");
        fs::create_directory_symlink("../../outside/assets", assets / "outside_dir");
        fs::create_directory_symlink("/", assets / "root");
        fs::create_symlink(assets / "kick.wav", assets / "absolute.wav");
        fs::create_symlink("../../project/assets/kick.wav", assets / "chain.wav");
        fs::create_directory_symlink("/proc/self/root", assets / "proc_root");
        fs::create_symlink("../../outside/assets/sentinel.wav", assets / "Escape.wav");
        ASSERT_EQ(::mkfifo((assets / "pipe.wav").c_str(), 0600), 0);
        sentinel_relative_ = sentinel.relative_path().string();
    }

    // Opens the project with `path` as its one asset's path and scans it.
    Outcome open_and_scan(std::string_view path) {
        folder_.write("project/assets.json", assets_json(path));
        support::FolderFileSystem files(folder_.file("project").string(), GetParam());
        const auto document = testing::open_document(files);
        if (!document) {
            const auto* parse = std::get_if<StorageError::Parse>(&document.error().value);
            EXPECT_TRUE(parse != nullptr && parse->file == "assets.json")
                << support::debug_text(document.error());
            return Outcome::Refused;
        }
        AssetScans scans;
        scan_assets(scans, document->assets, files);
        const AssetScan& scan = scans.scans.at(AssetId{*support::parse_uuid(asset_text)});
        if (std::holds_alternative<AssetScan::Missing>(scan.value)) return Outcome::Missing;
        if (std::holds_alternative<AssetScan::Unopenable>(scan.value)) return Outcome::Unopenable;
        EXPECT_TRUE(std::holds_alternative<AssetScan::Sound>(scan.value))
            << "scan alternative " << scan.value.index();
        return Outcome::Sound;
    }

    support::testing::TempFolder folder_;
    std::string sentinel_relative_;  // the sentinel's absolute path without its leading '/'
};

TEST_P(AssetPathTraversal, NoAssetPathReachesTheSentinel) {
    for (const Row& row : rows) {
        std::string path(row.path);
        if (const auto at = path.find("SENTINEL_PATH"); at != std::string::npos)
            path.replace(at, 13, sentinel_relative_);
        SCOPED_TRACE(json_string(path));
        const Outcome expected = GetParam() == FolderResolution::Beneath ? row.beneath : row.walk;
        EXPECT_EQ(outcome_name(open_and_scan(path)), outcome_name(expected));
    }
}

TEST_P(AssetPathTraversal, TheSentinelScansAsSoundFromItsOwnFolder) {
    // What the rows above would see, had a path reached it.
    folder_.write("project/assets.json", assets_json("sentinel.wav"));
    support::FolderFileSystem files(folder_.file("outside").string(), GetParam());
    support::FolderFileSystem project(folder_.file("project").string(), GetParam());
    const auto document = testing::open_document(project);
    ASSERT_TRUE(document);
    AssetScans scans;
    scan_assets(scans, document->assets, files);
    EXPECT_EQ(scans.scans.at(AssetId{*support::parse_uuid(asset_text)}),
              AssetScan{AssetScan::Sound{}});
}

INSTANTIATE_TEST_SUITE_P(Resolutions, AssetPathTraversal,
                         ::testing::Values(FolderResolution::Beneath,
                                           FolderResolution::ComponentWalk),
                         [](const auto& info) {
                             return info.param == FolderResolution::Beneath ? "Beneath"
                                                                            : "ComponentWalk";
                         });

}  // namespace
}  // namespace kalvo::document
