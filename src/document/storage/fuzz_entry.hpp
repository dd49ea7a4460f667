// The entry point for fuzzing the reading layer: any bytes in, a read result out, never a
// crash. The bytes are read as a "document.json" of format 13 on both paths: parsed into a
// value tree whose metadata record is read, and read front to back from the stream as an
// object whose "document" member is the same record. They are also read whole, each from its
// own stream, as a whole format-14 clip file and as its parts: a clip core, an "instances" map
// and an "inputs" list; as the records of the older clip files: a device of each version (the one-key
// object that holds it in a step), a patch of formats 2 to 4 and 5 to 7, the connections of
// each version from format 2, and a whole clip file of formats 6 and 7; and, from the bytes'
// value tree, as format 1's device, patch, connections and clips.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "src/document/storage/clip_core.hpp"
#include "src/document/storage/clip_inputs.hpp"
#include "src/document/storage/clip_v1.hpp"
#include "src/document/storage/clip_v14.hpp"
#include "src/document/storage/clip_v6.hpp"
#include "src/document/storage/connection_records_v1.hpp"
#include "src/document/storage/device_records_v1_v9.hpp"
#include "src/document/storage/document_meta.hpp"
#include "src/document/storage/instance.hpp"
#include "src/document/storage/patch_records.hpp"

namespace kalvo::document {

struct FuzzReadResult {
    std::expected<DocumentMetaV13, StorageError> tree;
    std::expected<DocumentMetaV13, support::json::ReadError> stream;
    std::expected<ClipV14, support::json::ReadError> clip_v14;
    std::expected<AnyClipCoreV12, support::json::ReadError> core;
    std::expected<InstancesV11, support::json::ReadError> instances;
    std::expected<std::vector<InputV14>, support::json::ReadError> inputs;
    std::expected<DeviceV1, support::json::ReadError> device_v1;
    std::expected<DeviceV5, support::json::ReadError> device_v5;
    std::expected<DeviceV6, support::json::ReadError> device_v6;
    std::expected<DeviceV8, support::json::ReadError> device_v8;
    std::expected<DeviceV9, support::json::ReadError> device_v9;
    std::expected<PatchV1, support::json::ReadError> patch_v1;
    std::expected<PatchV5, support::json::ReadError> patch_v5;
    std::expected<ConnectionsV2, support::json::ReadError> connections_v2;
    std::expected<ConnectionsV4, support::json::ReadError> connections_v4;
    std::expected<ConnectionsV5, support::json::ReadError> connections_v5;
    std::expected<ConnectionsV8, support::json::ReadError> connections_v8;
    std::expected<ConnectionsV11, support::json::ReadError> connections_v11;
    std::expected<ClipV6, support::json::ReadError> clip_v6;
    std::expected<DeviceV1, support::json::ReadError> device_v1_tree;
    std::expected<PatchV1, support::json::ReadError> patch_v1_tree;
    std::expected<ConnectionsV1, support::json::ReadError> connections_v1_tree;
    std::expected<ClipsV1, support::json::ReadError> clips_v1_tree;
};

FuzzReadResult read_fuzz_input(std::span<const std::uint8_t> bytes);

}  // namespace kalvo::document
