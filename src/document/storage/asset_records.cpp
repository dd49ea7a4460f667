/*
 * Out-of-line entry points that hand each call to the record and enum readers declared with the
 * types. The stream readers take the "kind" of an "assets.json" entry, the tree readers take
 * format-1 assets, and the rest look up field positions or a sample format by its id.
 */
#include "src/document/storage/asset_records.hpp"

namespace kalvo::document {

namespace json = support::json;

std::expected<AssetKindV9, json::ReadError> read_audio_asset_meta_v9(json::JsonReader& reader) {
    return AssetKindV9Variants::read(json::StreamInput(reader));
}

std::expected<AssetKindV1, json::ReadError> read_audio_asset_meta_v1(json::JsonReader& reader) {
    return AssetKindV1Variants::read(json::StreamInput(reader));
}

std::expected<AssetRegistryV1, json::ReadError> asset_registry_v1_from_value(
    const json::JsonValue& value) {
    return AssetRegistryV1Fields::read(json::TreeInput(value));
}

std::expected<AssetsV1, json::ReadError> asset_entry_v1_from_value(const json::JsonValue& entries) {
    return AssetEntriesV1Field::read(json::TreeInput(entries));
}

// Both entry formats list their fields in the same order, so one lookup serves both.
std::size_t asset_entry_field_id(std::string_view key) { return AssetEntryV1Fields::field_id(key); }

std::expected<AssetKindV1, json::ReadError> audio_asset_kind_v1_from_value(
    std::string_view id, const json::JsonValue* content) {
    return AssetKindV1Variants::from_parts(id, content);
}

std::size_t audio_asset_meta_v1_field_id(std::string_view key) {
    return AudioAssetMetaV1Fields::field_id(key);
}

// The variant's position maps straight to the model value, because the stored ids keep the model's
// order; an unknown id passes its error on.
std::expected<SampleFormatV1, json::ReadError> sample_format_variant_id(std::string_view id) {
    auto index = SampleFormatV1Variants::variant_index(id);
    if (!index) return std::unexpected(std::move(index.error()));
    return SampleFormatV1Variants::unit(*index);
}

}  // namespace kalvo::document
