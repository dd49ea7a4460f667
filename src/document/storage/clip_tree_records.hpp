// The stored clip trees: the nested entries of formats 7 to 14 and the flat rows of formats 1
// to 6, as "clip_tree.json" (stream) and the "clip_tree" of a format-1 "document.json" (tree)
// hold them.
//
// The readers check shapes only; whether the ids form one tree is checked when the document is
// opened. Folders nest as deep as the nesting budget allows: each level takes three units (the
// entry's object, the folder record and its entries array), so below the file's object and its
// entries array folders nest at most 41 deep. The entry reader recurses once per level, so that
// budget bounds its depth.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string_view>
#include <tuple>
#include <vector>

#include "src/document/storage/document_meta.hpp"
#include "src/document/storage/stored_clip_tree.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

// {"clip": clip id} or {"folder": FolderV7}.
struct TreeEntryV7Variants : support::json::Enum<TreeEntryV7Variants, TreeEntryV7> {
    static constexpr std::string_view name = "TreeEntryV7";
    static constexpr std::array variants{support::json::wrapper("clip"),
                                         support::json::wrapper("folder")};
    template <support::json::ValueInput In>
    static std::expected<TreeEntryV7, support::json::ReadError> content(std::size_t index, In in);
};

using FolderEntriesV7Field = support::json::List<TreeEntryV7Variants>;

struct FolderV7Fields : support::json::Record<FolderV7Fields, FolderV7> {
    static constexpr std::string_view name = "FolderV7";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<FolderId>>("id", &FolderV7::id),
        support::json::required<support::json::Text>("name", &FolderV7::name),
        support::json::required<FolderEntriesV7Field>("entries", &FolderV7::entries),
    };
};

// {"kind": TreeNodeKindV1}, or [kind].
struct TreeNodeV1Fields : support::json::Record<TreeNodeV1Fields, TreeNodeV1> {
    static constexpr std::string_view name = "TreeNodeV1";
    static constexpr auto fields = std::tuple{
        support::json::required<TreeNodeKindV1Variants>("kind", &TreeNodeV1::kind),
    };
};

// The rows of a flat tree: an object keyed by row id; a row id given twice keeps the later row.
using TreeNodesV1Field = support::json::Map<support::json::Id, TreeNodeV1Fields>;

struct ClipTreeV1Fields : support::json::Record<ClipTreeV1Fields, ClipTreeV1> {
    static constexpr std::string_view name = "ClipTreeV1";
    static constexpr auto fields = std::tuple{
        support::json::required<TreeNodesV1Field>("nodes", &ClipTreeV1::nodes),
        support::json::required<support::json::List<support::json::Id>>("top_level",
                                                                        &ClipTreeV1::top_level),
    };
};

// Stream readers of "clip_tree.json", positioned before the value.
// One list of nested entries: the top level or a folder's.
std::expected<std::vector<TreeEntryV7>, support::json::ReadError> read_folder_entries_v7(
    support::json::JsonReader& reader);
// The rows of a flat tree.
std::expected<FlatTreeRows, support::json::ReadError> read_tree_node_v1(
    support::json::JsonReader& reader);
// One row's kind: {"clip": id} or {"folder": {"name", "children"}} (or [name, children]).
std::expected<TreeNodeKindV1, support::json::ReadError> read_tree_folder_v1(
    support::json::JsonReader& reader);

// Tree readers of a format-1 "document.json": the value of "clip_tree", and its rows (where a
// folder's content must be an object).
std::expected<ClipTreeV1, support::json::ReadError> clip_tree_v1_from_value(
    const support::json::JsonValue& value);
std::expected<FlatTreeRows, support::json::ReadError> tree_node_v1_from_value(
    const support::json::JsonValue& value);

// ---- implementation ----

template <support::json::ValueInput In>
std::expected<TreeEntryV7, support::json::ReadError> TreeEntryV7Variants::content(std::size_t index,
                                                                                  In in) {
    if (index == 0) {
        auto clip = support::json::IdOf<ClipId>::read(in);
        if (!clip) return std::unexpected(std::move(clip.error()));
        return TreeEntryV7{*clip};
    }
    auto folder = FolderV7Fields::read(in);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return TreeEntryV7{std::move(*folder)};
}

}  // namespace kalvo::document
