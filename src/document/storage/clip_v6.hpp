// The clip record of formats 6 and 7, the record of one clip file "clips/<id>.json".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "src/document/storage/clip_core.hpp"
#include "src/document/storage/connection_records_v1.hpp"
#include "src/document/storage/instance.hpp"
#include "src/document/storage/mixer_records_v1_v9.hpp"
#include "src/document/storage/patch_records.hpp"
#include "support/io/byte_source.hpp"

namespace kalvo::document {

// The clip's id is not stored in its file: it is the id "clips.json" lists it under.
struct ClipV6 {
    std::optional<std::string> name;  // absent or null: no name
    std::uint8_t color = 0;           // a palette index as stored, 0 to 255
    bool is_public = false;           // stored as "public"
    AnyClipCoreV5 core;
    CoreInputValuesV1 core_input_values;
    InstancesV1 instances;
    PatchV5 patch;
    MixerV6 mixer;
    ConnectionsV5 connections;
    bool operator==(const ClipV6&) const = default;
};

// Reads one clip file's stream: one `ClipV6` as an object or an array of its nine values (any
// other value is an invalid type against "struct ClipV6"), and then nothing but white space to
// the end. Every field but "name" is required, tested in the order color, public, core,
// core_input_values, instances, patch, mixer, connections; a key given twice fails, "name" too
// (also when its first value was null); "name" may be absent from the object but its place
// must stand in the array. The caller releases the stream.
std::expected<ClipV6, support::json::ReadError> read_clip_v6(support::ByteSource& source);

}  // namespace kalvo::document
