/*
 * Reads elements of the clip file from the JSON stream in two ways. Input kinds, modulator
 * contents and asset kinds are read whole into a value tree through `keep_tree`, and an import
 * time is kept as its string text. The clip-tree rows and folder entries are decoded through
 * record and enum descriptions, with folders read recursively through `TreeEntryV7Variants` and
 * `FolderV7Fields`. Every reader passes the first read error through unchanged.
 */
#include "src/document/storage/pending_element_readers.hpp"

#include "src/document/storage/document_meta.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// Reads one complete value of any shape and wraps the tree as the only field of T. A malformed
// value returns its read error instead.
template <typename T>
std::expected<T, json::ReadError> keep_tree(json::JsonReader& reader) {
    auto tree = json::Tree::read(json::StreamInput(reader));
    if (!tree) return std::unexpected(std::move(tree.error()));
    return T{std::move(*tree)};
}

struct TreeNodeV1Fields : json::Record<TreeNodeV1Fields, TreeNodeV1> {
    static constexpr std::string_view name = "TreeNodeV1";
    static constexpr auto fields = std::tuple{
        json::required<TreeNodeKindV1Variants>("kind", &TreeNodeV1::kind),
    };
};

struct TreeEntryV7Variants : json::Enum<TreeEntryV7Variants, TreeEntryV7> {
    static constexpr std::string_view name = "TreeEntryV7";
    // The array position is the variant index: 0 is "clip" and 1 is "folder", which matches the
    // branches in `content`.
    static constexpr std::array variants{json::wrapper("clip"), json::record_variant("folder")};
    template <json::ValueInput In>
    static std::expected<TreeEntryV7, json::ReadError> content(std::size_t index, In in);
};

// Its "entries" list uses `TreeEntryV7Variants` again, which is what makes folder reading
// recursive.
struct FolderV7Fields : json::Record<FolderV7Fields, FolderV7> {
    static constexpr std::string_view name = "FolderV7";
    static constexpr auto fields = std::tuple{
        json::required<json::IdOf<FolderId>>("id", &FolderV7::id),
        json::required<json::Text>("name", &FolderV7::name),
        json::required<json::List<TreeEntryV7Variants>>("entries", &FolderV7::entries),
    };
};

template <json::ValueInput In>
std::expected<TreeEntryV7, json::ReadError> TreeEntryV7Variants::content(std::size_t index, In in) {
    // Index 0 reads a clip id, and any other index is read as a folder record.
    if (index == 0) {
        auto clip = json::IdOf<ClipId>::read(in);
        if (!clip) return std::unexpected(std::move(clip.error()));
        return TreeEntryV7{*clip};
    }
    auto folder = FolderV7Fields::read(in);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return TreeEntryV7{std::move(*folder)};
}

}  // namespace

std::expected<InputKindV8, json::ReadError> read_input_kind_v8(json::JsonReader& reader) {
    return keep_tree<InputKindV8>(reader);
}

std::expected<ModulatorContentV8, json::ReadError> read_modulator_content_v8(
    json::JsonReader& reader) {
    return keep_tree<ModulatorContentV8>(reader);
}

std::expected<AssetKindV9, json::ReadError> read_audio_asset_meta_v9(json::JsonReader& reader) {
    return keep_tree<AssetKindV9>(reader);
}

std::expected<AssetKindV1, json::ReadError> read_audio_asset_meta_v1(json::JsonReader& reader) {
    return keep_tree<AssetKindV1>(reader);
}

std::expected<std::string, json::ReadError> read_imported_at(json::JsonReader& reader) {
    return json::Text::read(json::StreamInput(reader));
}

std::expected<FlatTreeRows, json::ReadError> read_tree_node_v1(json::JsonReader& reader) {
    // An object keyed by id, whose every value is a node record with the single required field
    // "kind".
    return json::Map<json::Id, TreeNodeV1Fields>::read(json::StreamInput(reader));
}

std::expected<std::vector<TreeEntryV7>, json::ReadError> read_folder_entries_v7(
    json::JsonReader& reader) {
    return json::List<TreeEntryV7Variants>::read(json::StreamInput(reader));
}

}  // namespace kalvo::document
