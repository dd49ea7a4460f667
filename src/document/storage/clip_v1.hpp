// The clips of a format-1 project: the "clips" of its "document.json", read from the file's
// value tree. A format-1 clip holds in one record what later formats split between its clip
// file and the other records.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "src/document/storage/clip_core.hpp"
#include "src/document/storage/connection_records_v1.hpp"
#include "src/document/storage/instance.hpp"
#include "src/document/storage/mixer_records_v1_v9.hpp"
#include "src/document/storage/patch_records.hpp"

namespace kalvo::document {

struct ClipV1 {
    std::optional<std::string> name;  // absent or null: no name
    std::uint8_t color = 0;           // a palette index as stored, 0 to 255
    bool is_public = false;           // stored as "public"
    AnyClipCoreV1 core;
    CoreInputValuesV1 core_input_values;
    InstancesV1 instances;
    PatchV1 patch;
    MixerV1 mixer;
    ConnectionsV1 connections;
};

using ClipsV1 = std::map<ClipId, ClipV1>;

// The "clips" value: an object (else "a map") keyed by clip id, each value a `ClipV1` as an
// object or an array of its nine values; every field but "name" is required, and "name" may be
// absent from the object only. Keys come in byte order and once each, so a clip's fields are
// read in the byte order of their keys (an error of a field's value before a missing field,
// and of two faulty fields the one whose key sorts first), a repeated key keeps its last value,
// and of one clip id written in two spellings the one that sorts later (lower-case) is kept.
std::expected<ClipsV1, support::json::ReadError> clip_v1_from_value(
    const support::json::JsonValue& value);

}  // namespace kalvo::document
