// Asset scans: a probe of every registered asset file through the project's file system, which
// finds files that are missing, can't be opened, can't be decoded, no longer match the facts
// recorded at import, or differ from a content hash verified earlier. The document issues turn
// the scans of the assets that audio clips play into issues.
#pragma once

#include <array>
#include <cstdint>
#include <variant>

#include "dravel/io/format/asset_format.hpp"
#include "dravel/io/format/media.hpp"
#include "src/document/asset.hpp"
#include "src/document/ids.hpp"
#include "support/hash.hpp"
#include "support/io/document_file_system.hpp"
#include "support/io/io_error.hpp"

namespace kalvo::document {

// The outcome of probing one registry entry; alternatives in order.
struct AssetScan {
    // Opening the file failed with the not-found kind.
    struct Missing {
        bool operator==(const Missing&) const = default;
    };
    // Opening the file failed otherwise.
    struct Unopenable {
        support::IoError error;
        bool operator==(const Unopenable&) const = default;
    };
    // The file opened, but the decoder could not open it as audio.
    struct Unreadable {
        dravel::MediaError error;
        bool operator==(const Unreadable&) const = default;
    };
    // The file decodes but disagrees with its entry: the first difference found.
    struct ImportMismatch {
        dravel::AssetFormatMismatch mismatch;
        bool operator==(const ImportMismatch&) const = default;
    };
    // The file matches its entry, but a hash verified for it earlier differs from the entry's.
    struct Changed {
        bool operator==(const Changed&) const = default;
    };
    struct Sound {
        bool operator==(const Sound&) const = default;
    };
    std::variant<Missing, Unopenable, Unreadable, ImportMismatch, Changed, Sound> value;
    bool operator==(const AssetScan&) const = default;
};

using ContentHash = std::array<std::uint8_t, 32>;

struct AssetScans {
    // One scan per registry entry after `scan_assets`.
    support::HashMap<AssetId, AssetScan> scans;
    // The content hash of a file as verified earlier (by loading its contents).
    support::HashMap<AssetId, ContentHash> verified_hashes;
};

// The text of a file system's error as an issue shows it: its message, or its kind's name when
// it has none.
std::string io_error_text(const support::IoError& error);

// Brings `scans` up to date with `registry`: drops the scans of entries that are gone and probes
// each entry without a scan, opening "assets/{path}" through `files` and decoding it through
// `media` with the path's extension as hint; only the track's rate, channel count and frame count
// are read. An entry that has a scan keeps it unprobed. Each file is closed before the next one
// opens. Never fails.
void scan_assets(AssetScans& scans, const AssetRegistry& registry,
                 support::DocumentFileSystem& files,
                 const dravel::MediaLayer& media = dravel::ffmpeg_media_layer());

}  // namespace kalvo::document
