/*
 * Reads format-14 devices and the three picks (filter mode, distortion type, oscillator kind) by
 * forwarding to the json Enum and Record helpers of the Variants and Fields tables declared in the
 * header, so every accepted id, tag and field position comes from those tables. The `read_`
 * functions consume a value from a JsonReader wrapped as a StreamInput. The `_id` functions
 * resolve a stored name without a reader: a device tag, a field position or a pick's value.
 */
#include "src/document/storage/device_records.hpp"

#include "src/document/storage/stored_record_debug.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// Looks the id up in the choice's declared `variants` and turns the position into the option
// through the choice's own `unit` cast; an unknown id returns the lookup's error unchanged. For
// example, "notch" is position 3 in FilterModeVariants and so gives FilterMode 3.
template <typename Variants>
std::expected<typename Variants::Value, json::ReadError> option_id(std::string_view id) {
    auto index = Variants::variant_index(id);
    if (!index) return std::unexpected(std::move(index.error()));
    return Variants::unit(*index);
}

}  // namespace

// The field tables are listed in the variant's alternative order, with json::NoContent in the
// place of ToStereo, which has no fields.
void debug_fmt(support::DebugFormatter& f, const DeviceV14& device) {
    stored_debug::choice<DeviceV14GainFields, DeviceV14CompressorFields, DeviceV14FilterFields,
                         DeviceV14DelayFields, DeviceV14ChorusFields, DeviceV14FlangerFields,
                         DeviceV14PanFields, DeviceV14TremoloFields, DeviceV14DistortionFields,
                         DeviceV14BitcrusherFields, json::NoContent<DeviceV14::ToStereo>,
                         DeviceV14SubtractiveFields>(f, device, "ToStereo");
}

// The key is read first to learn the tag, and the same reader then goes to read_content for that
// tag; a bad key returns its error before any content is read.
std::expected<DeviceV14, json::ReadError> read_device_v14(json::JsonReader& reader) {
    auto index = DeviceV14Variants::read_variant_key(reader);
    if (!index) return std::unexpected(std::move(index.error()));
    return DeviceV14Variants::read_content(*index, json::StreamInput(reader));
}

std::expected<std::size_t, json::ReadError> device_v14_variant_id(std::string_view id) {
    return DeviceV14Variants::variant_index(id);
}

// Each forwards to its record's field_id. Only these four variants get a lookup here.
std::size_t compressor_v14_field_id(std::string_view key) {
    return DeviceV14CompressorFields::field_id(key);
}
std::size_t flanger_v14_field_id(std::string_view key) {
    return DeviceV14FlangerFields::field_id(key);
}
std::size_t distortion_v14_field_id(std::string_view key) {
    return DeviceV14DistortionFields::field_id(key);
}
std::size_t subtractive_v14_field_id(std::string_view key) {
    return DeviceV14SubtractiveFields::field_id(key);
}

std::expected<FilterMode, json::ReadError> read_filter_mode(json::JsonReader& reader) {
    return FilterModeVariants::read(json::StreamInput(reader));
}
std::expected<DistortionType, json::ReadError> read_distortion_type(json::JsonReader& reader) {
    return DistortionTypeVariants::read(json::StreamInput(reader));
}
std::expected<OscKind, json::ReadError> read_osc_kind(json::JsonReader& reader) {
    return OscKindVariants::read(json::StreamInput(reader));
}

std::expected<FilterMode, json::ReadError> filter_mode_id(std::string_view id) {
    return option_id<FilterModeVariants>(id);
}
std::expected<DistortionType, json::ReadError> distortion_type_id(std::string_view id) {
    return option_id<DistortionTypeVariants>(id);
}
std::expected<OscKind, json::ReadError> osc_kind_id(std::string_view id) {
    return option_id<OscKindVariants>(id);
}

}  // namespace kalvo::document
