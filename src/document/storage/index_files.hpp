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
#include "src/document/storage/asset_records.hpp"
#include "src/document/storage/clip_tree_records.hpp"
#include "src/document/storage/storage_error.hpp"
#include "src/document/storage/stored_clip_tree.hpp"
#include "support/io/document_file_system.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

inline constexpr std::string_view clips_file = "clips.json";
inline constexpr std::string_view clip_tree_file = "clip_tree.json";
inline constexpr std::string_view assets_file = "assets.json";

// "nodes" then "roots", both required.
struct ClipTreeV2Fields : support::json::Record<ClipTreeV2Fields, ClipTreeV2> {
    static constexpr std::string_view name = "ClipTreeV2";
    static constexpr auto fields = std::tuple{
        support::json::required<TreeNodesV1Field>("nodes", &ClipTreeV2::nodes),
        support::json::required<support::json::List<support::json::Id>>("roots",
                                                                        &ClipTreeV2::roots),
    };
};

// "entries", required.
struct ClipTreeV7Fields : support::json::Record<ClipTreeV7Fields, ClipTreeV7> {
    static constexpr std::string_view name = "ClipTreeV7";
    static constexpr auto fields = std::tuple{
        support::json::required<FolderEntriesV7Field>("entries", &ClipTreeV7::entries),
    };
};

std::expected<std::vector<ClipId>, StorageError> read_clips_json(
    support::DocumentFileSystem& files);
std::expected<ClipTreeV2, StorageError> read_clip_tree_nodes(support::DocumentFileSystem& files);
std::expected<std::vector<TreeEntryV7>, StorageError> read_clip_tree_entries(
    support::DocumentFileSystem& files);
std::expected<AssetsV1, StorageError> read_assets_json(support::DocumentFileSystem& files);
std::expected<AssetsV9, StorageError> read_assets_json_map(support::DocumentFileSystem& files);

}  // namespace kalvo::document
