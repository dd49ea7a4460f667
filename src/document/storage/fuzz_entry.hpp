// The entry point for fuzzing the reading layer: any bytes in, a read result out, never a
// crash. The bytes are read as a "document.json" of format 13 on both paths: parsed into a
// value tree whose metadata record is read, and read front to back from the stream as an
// object whose "document" member is the same record.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "src/document/storage/document_meta.hpp"

namespace kalvo::document {

struct FuzzReadResult {
    std::expected<DocumentMetaV13, StorageError> tree;
    std::expected<DocumentMetaV13, support::json::ReadError> stream;
};

FuzzReadResult read_fuzz_input(std::span<const std::uint8_t> bytes);

}  // namespace kalvo::document
