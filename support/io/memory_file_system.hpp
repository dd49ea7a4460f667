// A project held in memory: named files whose bytes the file system either owns and shares with
// every stream opened over them, or borrows from its maker, who keeps them valid and unchanged
// for as long as the file system or a stream over them lives.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/hash.hpp"
#include "support/io/document_file_system.hpp"

namespace support {

// `path` split at every '/', without empty components and components that are exactly ".",
// joined again with single '/' ("a//./b/" and "/a/b" both give "a/b"; "." gives ""). ".." is an
// ordinary component here.
std::string normalize_asset_path(std::string_view path);

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A stream over shared or borrowed bytes: reads copy from the position and move it on, giving 0
// bytes at or past the end; a seek may go anywhere from 0 on, past the end too, and one that
// would end below 0 or beyond 2^63 fails with `InvalidInput`.
class MemoryFileStream final : public FileStream {
public:
    explicit MemoryFileStream(SharedBytes bytes)
        : owner_(std::move(bytes)), bytes_(owner_->data(), owner_->size()) {}
    // `bytes` lie in `owner`'s copy, or are borrowed when `owner` is null.
    MemoryFileStream(SharedBytes owner, std::span<const std::uint8_t> bytes)
        : owner_(std::move(owner)), bytes_(bytes) {}

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    bool seekable() const override { return true; }
    std::expected<std::uint64_t, IoError> seek(SeekFrom from, std::int64_t offset) override;
    std::expected<std::uint64_t, IoError> length() override { return bytes_.size(); }

private:
    SharedBytes owner_;
    std::span<const std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
};

struct MemoryFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// One file of a memory file system as its maker hands it over: a shared copy, or (when `shared`
// is null) the borrowed bytes `borrowed`, never copied.
struct MemoryEntry {
    std::string name;
    SharedBytes shared;
    std::span<const std::uint8_t> borrowed;
};

// Files looked up by their normalised names. The file system never changes once made, so any
// number of threads may open files at once; opening copies no bytes.
class MemoryFileSystem final : public DocumentFileSystem {
public:
    // Of two files whose names normalise alike, the later one is kept.
    explicit MemoryFileSystem(std::vector<MemoryFile> files);
    explicit MemoryFileSystem(std::vector<MemoryEntry> entries);

    // A name holding ':' is refused (`holds_colon`), whatever the entries are called; a missing
    // file fails with `NotFound` and "entry not found: {}", the name as given.
    std::expected<std::unique_ptr<FileStream>, IoError> open_file(std::string_view name) override;

private:
    // Looked up by a view of the name, so that opening a file whose name is already normal
    // allocates nothing but the stream.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const;
    };
    struct Entry {
        SharedBytes owner;  // null for borrowed bytes
        std::span<const std::uint8_t> bytes;
    };
    std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> files_;
};

}  // namespace support
