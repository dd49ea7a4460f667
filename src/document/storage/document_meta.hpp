// The records of "document.json": the whole format-1 project and the metadata of formats 2 to
// 14, each read from the file's value tree (the member "document" of its top-level object).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "src/document/ids.hpp"
#include "src/document/storage/asset_records.hpp"
#include "src/document/storage/clip_v1.hpp"
#include "src/document/storage/storage_error.hpp"
#include "src/document/storage/stored_clip_tree.hpp"
#include "src/document/storage/stored_value.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

// Formats 2 to 10.
struct DocumentMetaV2 {
    std::string name;
    std::vector<std::string> authors;
    std::uint32_t sample_rate = 0;
    bool operator==(const DocumentMetaV2&) const = default;
};

// Formats 11 and 12.
struct DocumentMetaV11 {
    DocumentId id;
    std::string name;
    std::vector<std::string> authors;
    std::string description;
    std::uint32_t sample_rate = 0;
    bool operator==(const DocumentMetaV11&) const = default;
};

// Formats 13 and 14.
struct DocumentMetaV13 {
    DocumentId id;
    std::string name;
    std::vector<std::string> authors;
    std::string description;
    std::uint32_t sample_rate = 0;
    ContextValuesV11 context_values;
    bool operator==(const DocumentMetaV13&) const = default;
};

// Format 1: the whole project.
struct DocumentV1 {
    std::string name;
    std::vector<std::string> authors;
    std::uint32_t sample_rate = 0;
    AssetRegistryV1 assets;
    ClipsV1 clips;
    ClipTreeV1 clip_tree;  // flat; its nesting is checked when the project is opened
};

struct DocumentMetaV2Fields : support::json::Record<DocumentMetaV2Fields, DocumentMetaV2> {
    static constexpr std::string_view name = "DocumentMetaV2";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::Text>("name", &DocumentMetaV2::name),
        support::json::required<support::json::List<support::json::Text>>("authors",
                                                                          &DocumentMetaV2::authors),
        support::json::required<support::json::U32>("sample_rate", &DocumentMetaV2::sample_rate),
    };
};

struct DocumentMetaV11Fields : support::json::Record<DocumentMetaV11Fields, DocumentMetaV11> {
    static constexpr std::string_view name = "DocumentMetaV11";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<DocumentId>>("id", &DocumentMetaV11::id),
        support::json::required<support::json::Text>("name", &DocumentMetaV11::name),
        support::json::required<support::json::List<support::json::Text>>(
            "authors", &DocumentMetaV11::authors),
        support::json::required<support::json::Text>("description", &DocumentMetaV11::description),
        support::json::required<support::json::U32>("sample_rate", &DocumentMetaV11::sample_rate),
    };
};

struct DocumentMetaV13Fields : support::json::Record<DocumentMetaV13Fields, DocumentMetaV13> {
    static constexpr std::string_view name = "DocumentMetaV13";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<DocumentId>>("id", &DocumentMetaV13::id),
        support::json::required<support::json::Text>("name", &DocumentMetaV13::name),
        support::json::required<support::json::List<support::json::Text>>(
            "authors", &DocumentMetaV13::authors),
        support::json::required<support::json::Text>("description", &DocumentMetaV13::description),
        support::json::required<support::json::U32>("sample_rate", &DocumentMetaV13::sample_rate),
        support::json::required<ContextValuesV11Field>("context_values",
                                                       &DocumentMetaV13::context_values),
    };
};

// The folder variant of a flat clip-tree row: "name", then "children" (row ids).
struct TreeNodeFolderV1Fields
    : support::json::Record<TreeNodeFolderV1Fields, TreeNodeKindV1::Folder> {
    static constexpr std::string_view name = "TreeNodeKindV1::Folder";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::Text>("name", &TreeNodeKindV1::Folder::name),
        support::json::required<support::json::List<support::json::Id>>(
            "children", &TreeNodeKindV1::Folder::children),
    };
};

// The kind of a flat clip-tree row: {"clip": clip id} or {"folder": {"name", "children"}}.
struct TreeNodeKindV1Variants : support::json::Enum<TreeNodeKindV1Variants, TreeNodeKindV1> {
    static constexpr std::string_view name = "TreeNodeKindV1";
    static constexpr std::array variants{support::json::wrapper("clip"),
                                         support::json::record_variant("folder")};
    template <support::json::ValueInput In>
    static std::expected<TreeNodeKindV1, support::json::ReadError> content(std::size_t index,
                                                                           In in) {
        if (index == 0) {
            auto clip = support::json::IdOf<ClipId>::read(in);
            if (!clip) return std::unexpected(std::move(clip.error()));
            return TreeNodeKindV1{TreeNodeKindV1::Clip{*clip}};
        }
        auto folder = TreeNodeFolderV1Fields::read(in);
        if (!folder) return std::unexpected(std::move(folder.error()));
        return TreeNodeKindV1{std::move(*folder)};
    }
};

// Each takes the whole value tree of "document.json" and reads its member "document" (null
// when there is none); a failure is `Parse` of "document.json".
std::expected<DocumentV1, StorageError> document_v1_from_value(
    const support::json::JsonValue& document_json);
std::expected<DocumentMetaV2, StorageError> document_meta_v2_from_value(
    const support::json::JsonValue& document_json);
std::expected<DocumentMetaV11, StorageError> document_meta_v11_from_value(
    const support::json::JsonValue& document_json);
std::expected<DocumentMetaV13, StorageError> document_meta_v13_from_value(
    const support::json::JsonValue& document_json);

// The "kind" of a format-1 clip-tree row, from the value tree.
std::expected<TreeNodeKindV1, support::json::ReadError> tree_node_kind_v1_from_value(
    const support::json::JsonValue& value);

}  // namespace kalvo::document
