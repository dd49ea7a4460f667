/*
 * Test helpers that read stored devices, which appear either as a bare string naming the unit
 * variant or as an object holding one variant. Each format's reader instantiates one template with
 * its unit tag, its record reader and its id matcher. The tree helper splits a node into id and
 * content before handing both on.
 */
#include "src/document/storage/testing/device_harness.hpp"

namespace kalvo::document::testing {

namespace json = support::json;

namespace {

template <typename Device, std::size_t UnitTag, auto Read, auto Match>
std::expected<Device, json::ReadError> read_device_value(json::JsonReader& reader) {
    // The kind is peeked, not consumed, so the string or object reader below still sees the token.
    auto kind = reader.peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == json::JsonKind::String) {
        auto id = reader.read_string();
        if (!id) return std::unexpected(std::move(id.error()));
        auto tag = Match(*id);
        if (!tag) return std::unexpected(reader.fail(std::move(tag.error())));
        // A string may only name the unit variant; any other known id needs content.
        if (*tag != UnitTag) {
            return std::unexpected(reader.fail(
                json::ReadError::invalid_type(json::found_unit_variant(), "struct variant")));
        }
        // Builds the device holding its unit alternative, value-initialised.
        return Device{decltype(Device::value)(std::in_place_index<UnitTag>)};
    }
    if (*kind != json::JsonKind::Object)
        return reader.fail_syntax(json::SyntaxCode::ExpectedVariant);
    if (auto begun = reader.begin_object(); !begun)
        return std::unexpected(std::move(begun.error()));
    auto device = Read(reader);
    // On failure the object is left open and the error is returned as is.
    if (!device) return device;
    // The object must close after the one variant, so a second key fails here.
    if (auto end = reader.end_object(json::SyntaxCode::ExpectedVariantEnd); !end)
        return std::unexpected(std::move(end.error()));
    return device;
}

}  // namespace

std::expected<DeviceV1, json::ReadError> read_device_value_v1(json::JsonReader& reader) {
    return read_device_value<DeviceV1, device_v1_unit_tag, read_device_v1, device_v1_variant_id>(
        reader);
}
std::expected<DeviceV5, json::ReadError> read_device_value_v5(json::JsonReader& reader) {
    return read_device_value<DeviceV5, device_v1_unit_tag, read_device_v5, device_v5_variant_id>(
        reader);
}
std::expected<DeviceV6, json::ReadError> read_device_value_v6(json::JsonReader& reader) {
    return read_device_value<DeviceV6, device_v6_unit_tag, read_device_v6, device_v6_variant_id>(
        reader);
}
std::expected<DeviceV8, json::ReadError> read_device_value_v8(json::JsonReader& reader) {
    // Format 8 reuses the unit tag and id matcher of format 6 with its own record reader.
    return read_device_value<DeviceV8, device_v6_unit_tag, read_device_v8, device_v6_variant_id>(
        reader);
}
std::expected<DeviceV9, json::ReadError> read_device_value_v9(json::JsonReader& reader) {
    return read_device_value<DeviceV9, device_v9_unit_tag, read_device_v9, device_v9_variant_id>(
        reader);
}
std::expected<DeviceV14, json::ReadError> read_device_value_v14(json::JsonReader& reader) {
    return read_device_value<DeviceV14, 10, read_device_v14, device_v14_variant_id>(reader);
}

std::expected<DeviceV1, json::ReadError> device_v1_from_node(const json::JsonValue& node) {
    auto parts = json::split_tree_choice(json::TreeInput(node));
    if (!parts) return std::unexpected(std::move(parts.error()));
    return device_v1_from_value(parts->first, parts->second);
}

}  // namespace kalvo::document::testing
