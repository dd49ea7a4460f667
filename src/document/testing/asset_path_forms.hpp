// A project on disk whose one asset may be named by any of a table of paths and links that try
// to lead out of it, for the tests that open it through the folder file system (the asset scan
// and the C interface end to end). Beside the project lie sentinel files that no form may reach:
// a WAV of the asset's format whose samples are the project's own asset's negated (so a reach
// would sound, and differently), and a JSON file that is a registry of the project's asset (so a
// project whose assets.json reached it would open).
//
//   <folder>/outside/assets/sentinel.wav, <folder>/outside/secret.json
//   <folder>/project/{document,clips,clip_tree,assets}.json, clips/<two clips>.json
//   <folder>/project/assets/kick.wav (and its case variants, links, a FIFO)
//
// The two public clips play the asset: `asset_path_memory_clip` from memory,
// `asset_path_streamed_clip` streamed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/document/ids.hpp"
#include "support/testing/file_identity.hpp"
#include "support/testing/temp_folder.hpp"

namespace kalvo::document::testing {

enum class AssetPathOutcome : std::uint8_t {
    Refused,     // the open fails: assets.json's path is refused while it is read
    Missing,     // opens; the asset's file is not found
    Unopenable,  // opens; the asset's file cannot be opened
    Sound,       // opens; the asset is the project's own kick.wav
};

std::string_view asset_path_outcome_name(AssetPathOutcome outcome);

struct AssetPathRow {
    std::string_view path;    // as assets.json stores it; "SENTINEL_PATH" stands for the
                              // sentinel WAV's absolute path without its leading '/'
    AssetPathOutcome beneath;  // through openat2
    AssetPathOutcome walk;     // through the component walk
};

// Every form, with what it gives each way.
std::span<const AssetPathRow> asset_path_rows();

// `text` as a JSON string literal (control bytes as \u escapes).
std::string json_string(std::string_view text);

inline constexpr std::uint64_t asset_path_frames = 480;
inline constexpr AssetId asset_path_asset = AssetId::from_u64s(0xa100000000004000, 0x8000000000000001);
inline constexpr ClipId asset_path_memory_clip =
    ClipId::from_u64s(0xc100000000004000, 0x8000000000000001);
inline constexpr ClipId asset_path_streamed_clip =
    ClipId::from_u64s(0xc100000000004000, 0x8000000000000002);

class AssetPathProject {
public:
    AssetPathProject();

    std::filesystem::path project() const { return folder_.file("project"); }
    std::filesystem::path outside() const { return folder_.file("outside"); }

    // `row.path` with its placeholder filled in.
    std::string path_of(const AssetPathRow& row) const;
    // An assets.json text of the one asset at `path`, recording `content_hash` (a hex text).
    static std::string registry_json(std::string_view path, std::string_view content_hash);
    // Writes it as the project's assets.json.
    void write_registry(std::string_view path, std::string_view content_hash) const;

    // The hex SHA-256 texts of the project's kick.wav and of the sentinel WAV.
    const std::string& kick_hash() const { return kick_hash_; }
    const std::string& sentinel_hash() const { return sentinel_hash_; }
    // The sentinel files by device and inode.
    std::span<const support::testing::FileIdentity> sentinels() const { return sentinels_; }

private:
    support::testing::TempFolder folder_;
    std::string kick_hash_;
    std::string sentinel_hash_;
    std::vector<support::testing::FileIdentity> sentinels_;
};

}  // namespace kalvo::document::testing
