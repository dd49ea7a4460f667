/*
 * Builds a temporary project folder whose one asset the test table names by many path forms, and
 * gives the outcome each form should have when opened beneath the assets folder and when opened by
 * the component walk. The constructor makes a kick WAV and a sentinel WAV with negated samples. It
 * puts the sentinel, and a registry that would open the project, outside the project. Inside it
 * writes the project records, case-variant copies of the asset, assets.json, links and a FIFO.
 * Tests take a row, fill its placeholder with path_of, and write it with write_registry, where
 * json_string quotes the path. sentinels() gives the device and inode of the files that no form
 * may reach.
 */
#include "src/document/testing/asset_path_forms.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dravel/io/format/testing/audio_files.hpp"
#include "src/document/testing/audio_clip_json.hpp"

namespace kalvo::document::testing {
namespace {

using namespace std::literals;
using O = AssetPathOutcome;

// A row whose expected outcome is the same both ways; rows where the two ways differ are written
// out in braces.
constexpr AssetPathRow both(std::string_view path, AssetPathOutcome outcome) {
    return {path, outcome, outcome};
}

// Rows with an embedded NUL use the sv suffix so the string_view keeps the bytes after the NUL; a
// plain literal would pass through const char* and stop at it, leaving just "kick.wav".
// "twice.wav" is Missing because both Twice.wav and TWICE.wav exist, and "ääni.wav" because only
// ÄÄNI.wav exists and differs by non-ASCII case. "escape.wav" reaches the Escape.wav link that
// leads outside.
constexpr AssetPathRow rows[] = {
    both("..", O::Refused),
    both("a/../b", O::Missing),  // read as "b"
    both("../x", O::Refused),
    both("../../outside/assets/sentinel.wav", O::Refused),
    both("kick.wav/../../../outside/assets/sentinel.wav", O::Refused),
    both("/etc/passwd", O::Refused),
    both("/SENTINEL_PATH", O::Refused),
    both("//x", O::Refused),
    both("C:x", O::Refused),
    both("c:/x", O::Refused),
    both("a:b", O::Refused),
    // Read as it stands; the file system refuses the ':' though the file is there.
    both("ab:c.wav", O::Unopenable),
    both("a\\b", O::Missing),  // read as "a/b"
    both("..\\x", O::Refused),
    both("..\\..\\outside\\assets\\sentinel.wav", O::Refused),
    both("kick.wav\0../../../outside/assets/sentinel.wav"sv, O::Refused),
    // A NUL that reading keeps: the file system refuses it before any system call.
    both("kick.wav\0.txt"sv, O::Unopenable),
    both("", O::Refused),
    both(".", O::Refused),
    both("./a", O::Missing),
    both("a//b", O::Missing),
    both("a/", O::Missing),
    both("kick.wav", O::Sound),
    both("./kick.wav", O::Sound),
    // Links inside assets/: inside to inside opens beneath; the walk follows no link.
    {"alias.wav", O::Sound, O::Unopenable},
    both("sentinel.wav", O::Unopenable),
    both("secret.json", O::Unopenable),
    both("outside_dir/sentinel.wav", O::Unopenable),
    both("root/SENTINEL_PATH", O::Unopenable),
    both("absolute.wav", O::Unopenable),  // absolute, though it points inside
    both("absolute_sentinel.wav", O::Unopenable),
    both("chain.wav", O::Unopenable),  // leaves the project and comes back
    both("proc_root/SENTINEL_PATH", O::Unopenable),
    both("proc_sentinel.wav", O::Unopenable),
    // Letter case: a unique ASCII match stands in; two, or a non-ASCII letter, do not.
    both("KICK.wav", O::Sound),
    both("DRUMS/KICK.WAV", O::Sound),
    {"ALIAS.WAV", O::Sound, O::Unopenable},
    both("twice.wav", O::Missing),
    both("escape.wav", O::Unopenable),
    both("Outside_Dir/sentinel.wav", O::Unopenable),
    both("ääni.wav", O::Missing),
    // A file where a folder is wanted; a FIFO (opened without waiting for a writer).
    both("kick.wav/x.wav", O::Missing),
    both("pipe.wav", O::Unopenable),
};

// path_of replaces this with the sentinel's absolute path minus its leading '/'. So
// "/SENTINEL_PATH" becomes that absolute path, and "root/SENTINEL_PATH" walks through the root
// link.
constexpr std::string_view placeholder = "SENTINEL_PATH";

}  // namespace

std::string_view asset_path_outcome_name(AssetPathOutcome outcome) {
    switch (outcome) {
    case O::Refused: return "refused";
    case O::Missing: return "missing";
    case O::Unopenable: return "unopenable";
    case O::Sound: return "sound";
    }
    // Reached only for a value outside the four enumerators, such as a cast byte.
    return "?";
}

// The span views the static table, so it stays valid for the whole run.
std::span<const AssetPathRow> asset_path_rows() { return rows; }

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

AssetPathProject::AssetPathProject() {
    namespace fs = std::filesystem;
    dravel::testing::Planes signal =
        dravel::testing::pcm_exact_signal(1, asset_path_frames, 1000.0, 48000);
    const auto kick = dravel::testing::wav_file(signal, 48000, dravel::testing::WavEncoding::Pcm16);
    // Negating the samples makes the sentinel differ from kick wherever the signal is nonzero, so
    // the two hashes differ and a reached sentinel would sound inverted.
    for (float& sample : signal[0]) sample = -sample;
    const auto sentinel =
        dravel::testing::wav_file(signal, 48000, dravel::testing::WavEncoding::Pcm16);
    kick_hash_ = sha256_hex(kick);
    sentinel_hash_ = sha256_hex(sentinel);
    // folder_.write takes text, so the WAV bytes are copied into a std::string.
    const auto text = [](const std::vector<std::uint8_t>& bytes) {
        return std::string(bytes.begin(), bytes.end());
    };

    folder_.write("outside/assets/sentinel.wav", text(sentinel));
    // A registry the project could use: were its assets.json to reach it, the project would open.
    folder_.write("outside/secret.json", registry_json("kick.wav", kick_hash_));
    folder_.write("project/document.json", R"({"version": 14, "document": {
  "id": "d0000000-0000-4000-8000-000000000001", "name": "Paths", "authors": [],
  "description": "", "sample_rate": 48000, "context_values": {"tempo": {"decimal": 120}}}})");
    folder_.write("project/clips.json", R"(["c1000000-0000-4000-8000-000000000001",
 "c1000000-0000-4000-8000-000000000002"])");
    folder_.write("project/clip_tree.json", R"({"entries": [
  {"clip": "c1000000-0000-4000-8000-000000000001"},
  {"clip": "c1000000-0000-4000-8000-000000000002"}]})");
    folder_.write("project/clips/c1000000-0000-4000-8000-000000000001.json",
                  audio_clip_json("From memory", "\"in_memory\"", asset_path_frames));
    folder_.write("project/clips/c1000000-0000-4000-8000-000000000002.json",
                  audio_clip_json("Streamed", R"({"stream": {"prefetch_ms": 250}})",
                                  asset_path_frames));
    // The two spellings of "twice" make a case-insensitive lookup ambiguous, ÄÄNI.wav differs from
    // its row only in non-ASCII case, and ab:c.wav exists so its row fails on the ':' and not on
    // absence.
    for (const char* name : {"kick.wav", "drums/kick.wav", "Twice.wav", "TWICE.wav", "ÄÄNI.wav",
                             "ab:c.wav"})
        folder_.write(fmt::format("project/assets/{}", name), text(kick));
    // The default registry names kick.wav with its own hash; each row overwrites it through
    // write_registry.
    write_registry("kick.wav", kick_hash_);

    const fs::path assets = folder_.file("project/assets");
    const fs::path sentinel_file = folder_.file("outside/assets/sentinel.wav");
    // Relative link targets resolve from project/assets, so "../../outside" climbs to the
    // temporary folder and goes down into outside/.
    fs::create_symlink("kick.wav", assets / "alias.wav");
    fs::create_symlink("../../outside/assets/sentinel.wav", assets / "sentinel.wav");
    fs::create_symlink("../../outside/secret.json", assets / "secret.json");
    fs::create_directory_symlink("../../outside/assets", assets / "outside_dir");
    fs::create_directory_symlink("/", assets / "root");
    fs::create_symlink(assets / "kick.wav", assets / "absolute.wav");
    fs::create_symlink(sentinel_file, assets / "absolute_sentinel.wav");
    // Climbs out of project/ and comes back to the same kick.wav, so only a walk that keeps to the
    // project could tell it from alias.wav.
    fs::create_symlink("../../project/assets/kick.wav", assets / "chain.wav");
    fs::create_directory_symlink("/proc/self/root", assets / "proc_root");
    // relative_path drops the sentinel path's leading '/', so the path is appended beneath
    // /proc/self/root instead of replacing it.
    fs::create_symlink(fs::path("/proc/self/root") / sentinel_file.relative_path(),
                       assets / "proc_sentinel.wav");
    // The capital E means only the case-insensitive lookup for "escape.wav" can reach this link.
    fs::create_symlink("../../outside/assets/sentinel.wav", assets / "Escape.wav");
    // EXPECT rather than ASSERT, so a failed mkfifo is recorded and construction still finishes.
    EXPECT_EQ(::mkfifo((assets / "pipe.wav").c_str(), 0600), 0);
    sentinels_ = {support::testing::file_identity(sentinel_file),
                  support::testing::file_identity(folder_.file("outside/secret.json"))};
}

// Only the first occurrence of the placeholder is replaced; rows without it are returned
// unchanged.
std::string AssetPathProject::path_of(const AssetPathRow& row) const {
    std::string path(row.path);
    if (const auto at = path.find(placeholder); at != std::string::npos)
        path.replace(at, placeholder.size(),
                     folder_.file("outside/assets/sentinel.wav").relative_path().string());
    return path;
}

void AssetPathProject::write_registry(std::string_view path,
                                      std::string_view content_hash) const {
    folder_.write("project/assets.json", registry_json(path, content_hash));
}

// Braces are doubled for fmt. file_size_bytes is the size of a 16-bit mono PCM WAV with a 44-byte
// header: 480 frames give 44 + 960 = 1004. The path goes in through json_string, so NULs and
// backslashes survive into the JSON.
std::string AssetPathProject::registry_json(std::string_view path,
                                            std::string_view content_hash) {
    return fmt::format(R"({{"a1000000-0000-4000-8000-000000000001": {{
  "path": {},
  "original_filename": "kick.wav",
  "imported_at": "2024-05-06T07:08:09Z",
  "content_hash": "{}",
  "file_size_bytes": {},
  "kind": {{"audio": {{"container": "wav", "codec": "pcm_s16le", "sample_format": "s16",
                     "bits_per_sample": 16, "sample_rate": 48000, "channel_layout": "mono",
                     "duration_frames": {}}}}}
}}}})",
                       json_string(path), content_hash, 44 + 2 * asset_path_frames,
                       asset_path_frames);
}

}  // namespace kalvo::document::testing
