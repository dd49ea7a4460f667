// The asset registry: the audio files a project holds, with the facts recorded at import.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "dravel/io/format/asset_format.hpp"
#include "src/document/ids.hpp"
#include "support/hash.hpp"
#include "support/timestamp.hpp"

namespace kalvo::document {

// A file's path relative to the project folder, '/' between its parts, normalised when read.
struct BundlePath {
    std::string text;
    bool operator==(const BundlePath&) const = default;
};

// How the samples of a file are stored: unsigned, signed or floating point, with their bits.
enum class SampleFormat : std::uint8_t { U8, U16, U24, U32, S8, S16, S24, S32, F32, F64 };

struct AudioAssetMeta {
    std::optional<std::string> container;
    std::optional<std::string> codec;
    std::optional<SampleFormat> sample_format;
    std::optional<std::uint32_t> bits_per_sample;
    dravel::ChannelCount channel_layout = dravel::ChannelCount::Mono;
    std::uint64_t duration_frames = 0;
    std::uint32_t sample_rate = 0;
    bool operator==(const AudioAssetMeta&) const = default;
};

struct AssetEntry {
    BundlePath path;
    std::string original_filename;
    support::Timestamp imported_at;
    std::array<std::uint8_t, 32> content_hash{};  // SHA-256 of the file
    std::uint64_t file_size_bytes = 0;
    std::variant<AudioAssetMeta> kind;  // Audio
    bool operator==(const AssetEntry&) const = default;
};

struct AssetRegistry {
    support::HashMap<AssetId, AssetEntry> entries;
    bool operator==(const AssetRegistry&) const = default;
};

// Files the entry under its id, which the registry must not hold yet ("Duplicate asset ID": a
// read project's assets come from a map and cannot repeat an id).
void insert_asset(AssetRegistry& registry, AssetId id, AssetEntry entry);

}  // namespace kalvo::document
