// The entry point for fuzzing the reading layer: any bytes in, a read result out, never a
// crash. The bytes are read as a "document.json" of format 13 on both paths: parsed into a
// value tree whose metadata record is read, and read front to back from the stream as an
// object whose "document" member is the same record. They are also read whole, each from its
// own stream, as the parts of a format-14 clip file: a clip core, an "instances" map and an
// "inputs" list.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "src/document/storage/clip_core.hpp"
#include "src/document/storage/clip_inputs.hpp"
#include "src/document/storage/document_meta.hpp"
#include "src/document/storage/instance.hpp"

namespace kalvo::document {

struct FuzzReadResult {
    std::expected<DocumentMetaV13, StorageError> tree;
    std::expected<DocumentMetaV13, support::json::ReadError> stream;
    std::expected<AnyClipCoreV12, support::json::ReadError> core;
    std::expected<InstancesV11, support::json::ReadError> instances;
    std::expected<std::vector<InputV14>, support::json::ReadError> inputs;
};

FuzzReadResult read_fuzz_input(std::span<const std::uint8_t> bytes);

}  // namespace kalvo::document
