// Stand-ins for the callers of the device readers: the step-kind readers read a device given as
// a bare string (the unit variant, or refused once its id is matched) or as an object, which
// they open and close around the version's device reader.
#pragma once

#include <expected>

#include "src/document/storage/device_records.hpp"
#include "src/document/storage/device_records_v1_v9.hpp"

namespace kalvo::document::testing {

// Each reads one device from the stream, positioned before it.
std::expected<DeviceV1, support::json::ReadError> read_device_value_v1(
    support::json::JsonReader& reader);
std::expected<DeviceV5, support::json::ReadError> read_device_value_v5(
    support::json::JsonReader& reader);
std::expected<DeviceV6, support::json::ReadError> read_device_value_v6(
    support::json::JsonReader& reader);
std::expected<DeviceV8, support::json::ReadError> read_device_value_v8(
    support::json::JsonReader& reader);
std::expected<DeviceV9, support::json::ReadError> read_device_value_v9(
    support::json::JsonReader& reader);
std::expected<DeviceV14, support::json::ReadError> read_device_value_v14(
    support::json::JsonReader& reader);

// A format-1 device from a node of the value tree: split as a choice, then read.
std::expected<DeviceV1, support::json::ReadError> device_v1_from_node(
    const support::json::JsonValue& node);

}  // namespace kalvo::document::testing
