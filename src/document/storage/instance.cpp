/*
 * Entry points that pair each stored map with its reader description. The stream functions wrap
 * the JsonReader in StreamInput and the one tree function wraps a parsed JsonValue in TreeInput.
 * Both then call the same Map or variants read, so stream and tree share field rules. Each returns
 * the read map or a ReadError.
 */
#include "src/document/storage/instance.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// An object keyed by instance id text, with each value read by one format's record description.
template <typename Instance>
using InstancesField = json::Map<json::IdOf<InstanceId>, Instance>;

}  // namespace

std::expected<InstancesV1, json::ReadError> read_instance_v1(json::JsonReader& reader) {
    return InstancesField<InstanceV1Fields>::read(json::StreamInput(reader));
}

std::expected<InstancesV8, json::ReadError> read_instance_v8(json::JsonReader& reader) {
    return InstancesField<InstanceV8Fields>::read(json::StreamInput(reader));
}

std::expected<InstancesV11, json::ReadError> read_instance_v11(json::JsonReader& reader) {
    return InstancesField<InstanceV11Fields>::read(json::StreamInput(reader));
}

// Format 1 is the only instance map read from a value tree here.
std::expected<InstancesV1, json::ReadError> instance_v1_from_value(const json::JsonValue& value) {
    return InstancesField<InstanceV1Fields>::read(json::TreeInput(value));
}

std::expected<ContextKeyV11, json::ReadError> context_id(json::JsonReader& reader) {
    return ContextKeyV11Variants::read(json::StreamInput(reader));
}

std::expected<CoreInputValuesV1, json::ReadError> read_core_input_values_v1(
    json::JsonReader& reader) {
    return CoreInputValuesV1Field::read(json::StreamInput(reader));
}

std::expected<CoreInputValuesV8, json::ReadError> read_core_input_values_v8(
    json::JsonReader& reader) {
    return CoreInputValuesV8Field::read(json::StreamInput(reader));
}

std::expected<InputValuesV1, json::ReadError> read_input_values_v1(json::JsonReader& reader) {
    return InputValuesV1Field::read(json::StreamInput(reader));
}

std::expected<InputValuesV8, json::ReadError> read_input_values_v8(json::JsonReader& reader) {
    return InputValuesV8Field::read(json::StreamInput(reader));
}

std::expected<ContextValuesV11, json::ReadError> read_context_values_v11(json::JsonReader& reader) {
    return ContextValuesV11Field::read(json::StreamInput(reader));
}

}  // namespace kalvo::document
