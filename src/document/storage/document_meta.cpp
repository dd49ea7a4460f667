/*
 * Reads the records of "document.json" from its parsed value tree. Each public reader passes the
 * top-level member "document" to one record reader and turns a failure into a `Parse` error of
 * that file. Format 1 reads the whole project, and its assets, clips and clip tree go through
 * their own readers by way of `TreeField`. Later formats read only metadata. The clip-tree row
 * kind is read on its own and gives back the bare reading error, with no file attached.
 */
#include "src/document/storage/document_meta.hpp"

#include "src/document/storage/clip_tree_records.hpp"
#include "src/document/storage/stream_field.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// The whole project: its assets, clips and flat clip tree read by their own readers.
struct DocumentV1Fields : json::Record<DocumentV1Fields, DocumentV1> {
    static constexpr std::string_view name = "DocumentV1";
    static constexpr auto fields = std::tuple{
        json::required<json::Text>("name", &DocumentV1::name),
        json::required<json::List<json::Text>>("authors", &DocumentV1::authors),
        json::required<json::U32>("sample_rate", &DocumentV1::sample_rate),
        json::required<TreeField<AssetRegistryV1, &asset_registry_v1_from_value>>(
            "assets", &DocumentV1::assets),
        json::required<TreeField<ClipsV1, &clip_v1_from_value>>("clips", &DocumentV1::clips),
        json::required<TreeField<ClipTreeV1, &clip_tree_v1_from_value>>("clip_tree",
                                                                        &DocumentV1::clip_tree),
    };
};

// Every parse error made here names this file, so a failure reads as `Parse` of "document.json".
constexpr std::string_view document_file = "document.json";

template <typename Fields>
std::expected<typename Fields::Value, StorageError> read_document_member(
    const json::JsonValue& document_json) {
    // A missing "document" member is read as this long-lived null. The record reader then refuses
    // it with "invalid type: null, expected struct …" under the record's own name, rather than
    // this code checking for absence itself.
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

// The bare `ReadError` is returned so the caller, which knows which file the row came from, can
// wrap it.
std::expected<TreeNodeKindV1, json::ReadError> tree_node_kind_v1_from_value(
    const json::JsonValue& value) {
    return TreeNodeKindV1Variants::read(json::TreeInput(value));
}

}  // namespace kalvo::document
