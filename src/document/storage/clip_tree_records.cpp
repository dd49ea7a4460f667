/*
 * Binds each clip-tree reader to one input kind. The stream readers wrap a JsonReader in
 * StreamInput, and the value readers wrap a parsed JsonValue in TreeInput. Each then hands off to
 * the list, map or record description of its shape.
 */
#include "src/document/storage/clip_tree_records.hpp"

namespace kalvo::document {

namespace json = support::json;

std::expected<std::vector<TreeEntryV7>, json::ReadError> read_folder_entries_v7(
    json::JsonReader& reader) {
    return FolderEntriesV7Field::read(json::StreamInput(reader));
}

std::expected<FlatTreeRows, json::ReadError> read_tree_node_v1(json::JsonReader& reader) {
    return TreeNodesV1Field::read(json::StreamInput(reader));
}

std::expected<TreeNodeKindV1, json::ReadError> read_tree_folder_v1(json::JsonReader& reader) {
    return TreeNodeKindV1Variants::read(json::StreamInput(reader));
}

std::expected<ClipTreeV1, json::ReadError> clip_tree_v1_from_value(const json::JsonValue& value) {
    return ClipTreeV1Fields::read(json::TreeInput(value));
}

// Uses the same rows description as read_tree_node_v1, but over a parsed tree. The tests show this
// form refuses a folder whose content is an array, which the stream form accepts.
std::expected<FlatTreeRows, json::ReadError> tree_node_v1_from_value(const json::JsonValue& value) {
    return TreeNodesV1Field::read(json::TreeInput(value));
}

}  // namespace kalvo::document
