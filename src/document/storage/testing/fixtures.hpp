// The hand-written projects under testdata/v14/ (and the older formats' under testdata/v09/ to
// v13/) and the ways tests open them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "src/document/document.hpp"
#include "src/document/storage/storage_error.hpp"
#include "support/io/memory_file_system.hpp"
#include "support/random_bytes.hpp"

namespace kalvo::document::testing {

// The folder of the fixture `name` of the format, testdata/v14/<name> by default (tests run
// from the repository's root).
std::filesystem::path fixture_folder(std::string_view name, std::uint32_t format = 14);

// Every regular file below `folder`, named by its path relative to the folder.
std::vector<support::MemoryFile> files_below(const std::filesystem::path& folder);

// A memory file system holding the files below `folder`.
support::MemoryFileSystem memory_copy_of(const std::filesystem::path& folder);

// What the document open does: reads the stored project and assembles the document, the ids
// the upgrade creates drawn from `ids`.
std::expected<Document, StorageError> open_document(
    support::DocumentFileSystem& files, support::UuidSource& ids = support::system_uuid_source());

}  // namespace kalvo::document::testing
