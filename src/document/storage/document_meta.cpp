#include "src/document/storage/document_meta.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

constexpr std::string_view document_file = "document.json";

template <typename Fields>
std::expected<typename Fields::Value, StorageError> read_document_member(
    const json::JsonValue& document_json) {
    static const json::JsonValue null;
    const json::JsonValue* member = document_json.find("document");
    auto record = Fields::read(json::TreeInput(member != nullptr ? *member : null));
    if (!record)
        return std::unexpected(storage_error_for_parse(document_file, std::move(record.error())));
    return std::move(*record);
}

}  // namespace

std::expected<DocumentV1, StorageError> document_v1_from_value(
    const json::JsonValue& document_json) {
    return read_document_member<DocumentV1Fields>(document_json);
}

std::expected<DocumentMetaV2, StorageError> document_meta_v2_from_value(
    const json::JsonValue& document_json) {
    return read_document_member<DocumentMetaV2Fields>(document_json);
}

std::expected<DocumentMetaV11, StorageError> document_meta_v11_from_value(
    const json::JsonValue& document_json) {
    return read_document_member<DocumentMetaV11Fields>(document_json);
}

std::expected<DocumentMetaV13, StorageError> document_meta_v13_from_value(
    const json::JsonValue& document_json) {
    return read_document_member<DocumentMetaV13Fields>(document_json);
}

std::expected<TreeNodeKindV1, json::ReadError> tree_node_kind_v1_from_value(
    const json::JsonValue& value) {
    return TreeNodeKindV1Variants::read(json::TreeInput(value));
}

}  // namespace kalvo::document
