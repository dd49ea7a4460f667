// The index files of a project of formats 2 to 14, beside "document.json":
//
//   "clips.json"      an array of clip ids, in file order (a repeated id stays repeated)
//   "clip_tree.json"  formats 2 to 6: a `ClipTreeV2` of flat rows; from format 7: a `ClipTreeV7`
//                     of nested entries
//   "assets.json"     an object from asset id to entry: `AssetEntryV1` up to format 8,
//                     `AssetEntryV9` from format 9; an id given twice keeps the later entry
//
// Each reader opens its file through the project's file system (any failure, not-found
// included, is `Open` naming the file), reads exactly one JSON value from it through the
// buffered reader (interrupted reads are retried), allows only white space after it, and turns
// any reading error or failed read into `Parse` naming the file. The stream is released on
// every path.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "src/document/ids.hpp"
#include "src/document/storage/bundle_path.hpp"
#include "src/document/storage/pending_element_readers.hpp"
#include "src/document/storage/storage_error.hpp"
#include "src/document/storage/stored_clip_tree.hpp"
#include "src/document/storage/stream_field.hpp"
#include "support/io/document_file_system.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

inline constexpr std::string_view CLIPS_FILE = "clips.json";
inline constexpr std::string_view CLIP_TREE_FILE = "clip_tree.json";
inline constexpr std::string_view ASSETS_FILE = "assets.json";

// A text normalised into a `BundlePath` as it is read; a refused path is the reading error of
// `bundle_path_error_message`, raised where the text stands.
struct BundlePathField {
    using Value = BundlePath;

    template <support::json::ValueInput In>
    static std::expected<BundlePath, support::json::ReadError> read(In in) {
        auto text = support::json::Text::read(in);
        if (!text) return std::unexpected(std::move(text.error()));
        auto path = normalize_bundle_path(*text);
        if (!path) return std::unexpected(in.fail(bundle_path_error_message(path.error())));
        return std::move(*path);
    }
};

// One asset entry; every field is required. Formats 1 to 8 and 9 to 14 differ only in the
// audio facts of the kind.
template <typename Kind>
struct StoredAssetEntry {
    BundlePath path;
    std::string original_filename;
    std::string imported_at;   // RFC 3339 text, kept as written
    std::string content_hash;  // compared with the contents when the asset loads
    std::uint64_t file_size_bytes = 0;
    Kind kind;
    bool operator==(const StoredAssetEntry&) const = default;
};

using AssetEntryV1 = StoredAssetEntry<AssetKindV1>;
using AssetEntryV9 = StoredAssetEntry<AssetKindV9>;

inline constexpr std::string_view ASSET_ENTRY_V1_NAME = "AssetEntryV1";
inline constexpr std::string_view ASSET_ENTRY_V9_NAME = "AssetEntryV9";

template <typename Kind,
          std::expected<Kind, support::json::ReadError> (*ReadKind)(support::json::JsonReader&),
          const std::string_view& Name>
struct AssetEntryFields
    : support::json::Record<AssetEntryFields<Kind, ReadKind, Name>, StoredAssetEntry<Kind>> {
    using Entry = StoredAssetEntry<Kind>;
    static constexpr std::string_view name = Name;
    static constexpr auto fields = std::tuple{
        support::json::required<BundlePathField>("path", &Entry::path),
        support::json::required<support::json::Text>("original_filename",
                                                     &Entry::original_filename),
        support::json::required<StreamField<std::string, &read_imported_at>>("imported_at",
                                                                             &Entry::imported_at),
        support::json::required<support::json::Text>("content_hash", &Entry::content_hash),
        support::json::required<support::json::U64>("file_size_bytes", &Entry::file_size_bytes),
        support::json::required<StreamField<Kind, ReadKind>>("kind", &Entry::kind),
    };
};

using AssetEntryV1Fields =
    AssetEntryFields<AssetKindV1, &read_audio_asset_meta_v1, ASSET_ENTRY_V1_NAME>;
using AssetEntryV9Fields =
    AssetEntryFields<AssetKindV9, &read_audio_asset_meta_v9, ASSET_ENTRY_V9_NAME>;

// "nodes" then "roots", both required.
struct ClipTreeV2Fields : support::json::Record<ClipTreeV2Fields, ClipTreeV2> {
    static constexpr std::string_view name = "ClipTreeV2";
    static constexpr auto fields = std::tuple{
        support::json::required<StreamField<FlatTreeRows, &read_tree_node_v1>>("nodes",
                                                                               &ClipTreeV2::nodes),
        support::json::required<support::json::List<support::json::Id>>("roots",
                                                                        &ClipTreeV2::roots),
    };
};

// "entries", required.
struct ClipTreeV7Fields : support::json::Record<ClipTreeV7Fields, ClipTreeV7> {
    static constexpr std::string_view name = "ClipTreeV7";
    static constexpr auto fields = std::tuple{
        support::json::required<StreamField<std::vector<TreeEntryV7>, &read_folder_entries_v7>>(
            "entries", &ClipTreeV7::entries),
    };
};

using AssetsV1 = std::map<AssetId, AssetEntryV1>;
using AssetsV9 = std::map<AssetId, AssetEntryV9>;

std::expected<std::vector<ClipId>, StorageError> read_clips_json(
    support::DocumentFileSystem& files);
std::expected<ClipTreeV2, StorageError> read_clip_tree_nodes(support::DocumentFileSystem& files);
std::expected<std::vector<TreeEntryV7>, StorageError> read_clip_tree_entries(
    support::DocumentFileSystem& files);
std::expected<AssetsV1, StorageError> read_assets_json(support::DocumentFileSystem& files);
std::expected<AssetsV9, StorageError> read_assets_json_map(support::DocumentFileSystem& files);

}  // namespace kalvo::document
