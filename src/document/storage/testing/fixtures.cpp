/*
 * Gives tests the fixture projects kept under testdata: a fixture's folder is found by name and
 * format, its files are read from disk into memory so that a MemoryFileSystem can serve them, and
 * open_document runs the same two stages as opening a document, reading the stored project and
 * then assembling it.
 */
#include "src/document/storage/testing/fixtures.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "src/document/storage/assemble.hpp"
#include "src/document/storage/stored_document.hpp"
#include "support/fatal.hpp"

namespace kalvo::document::testing {

std::filesystem::path fixture_folder(std::string_view name, std::uint32_t format) {
    // The format is zero-padded to two digits, so format 9 gives testdata/v09/<name>.
    return std::filesystem::path("src/document/storage/testdata") /
           fmt::format("v{:02}", format) / name;
}

std::vector<support::MemoryFile> files_below(const std::filesystem::path& folder) {
    std::vector<support::MemoryFile> files;
    // Files are added in the order the iterator meets them, which the standard leaves unspecified.
    // A file that cannot be opened, or is read short, stops the run through fatal.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry.file_size()));
        std::FILE* in = std::fopen(entry.path().c_str(), "rb");
        if (in == nullptr || std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size())
            support::fatal("cannot read {}", entry.path().string());
        std::fclose(in);
        files.push_back(
            {entry.path().lexically_relative(folder).generic_string(), std::move(bytes)});
    }
    return files;
}

support::MemoryFileSystem memory_copy_of(const std::filesystem::path& folder) {
    return support::MemoryFileSystem(files_below(folder));
}

std::expected<Document, StorageError> open_document(support::DocumentFileSystem& files,
                                                    support::UuidSource& ids) {
    auto stored = read_stored_document(files);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return assemble_read_document(std::move(*stored), ids);
}

}  // namespace kalvo::document::testing
