/*
 * Serves files from memory. Each file is stored under its normalized path, and each entry holds an
 * optional shared owner of its bytes along with a span over them. open_file normalizes a name in
 * the same way before the lookup and hands the stream the entry's owner and span. Reads and seeks
 * then move a position within that span.
 */
#include "support/io/memory_file_system.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace support {

std::string normalize_asset_path(std::string_view path) {
    std::string normalized;
    normalized.reserve(path.size());
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        // For example, "/a//./b/" yields the components "", "a", "", ".", "b", which give "a/b";
        // ".." is kept as written.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (component.empty() || component == ".") continue;
        if (!normalized.empty()) normalized += '/';
        normalized += component;
    }
    return normalized;
}

namespace {

// Whether `normalize_asset_path` would hand `path` back unchanged.
bool is_normalized(std::string_view path) {
    // This check lets open_file look a name up without building a normalized copy.
    if (path.empty()) return true;
    if (path.front() == '/' || path.back() == '/') return false;
    std::size_t start = 0;
    // Trailing slashes are already refused, so the last component ends at the path's size and
    // start then passes it.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view component = path.substr(start, slash - start);
        if (component.empty() || component == ".") return false;
        start = slash + 1;
    }
    return true;
}

}  // namespace

std::expected<std::size_t, IoError> MemoryFileStream::read(std::span<std::uint8_t> buffer) {
    const std::uint64_t size = bytes_.size();
    // A position at or past the end, which a seek can leave, reads 0 bytes, the end-of-data
    // answer.
    if (position_ >= size) return 0;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - position_));
    if (count != 0) std::memcpy(buffer.data(), bytes_.data() + position_, count);
    position_ += count;
    return count;
}

std::expected<std::uint64_t, IoError> MemoryFileStream::seek(SeekFrom from, std::int64_t offset) {
    const auto target = seek_target(from, offset, position_, bytes_.size());
    // A failed seek leaves the position where it was.
    if (target) position_ = *target;
    return target;
}

std::size_t MemoryFileSystem::NameHash::operator()(std::string_view name) const {
    SipHasher h(process_sip_key());
    hash_append(h, name);
    return h.finish();
}

MemoryFileSystem::MemoryFileSystem(std::vector<MemoryFile> files) {
    files_.reserve(files.size());
    for (MemoryFile& file : files) {
        auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(file.bytes));
        // The span points into the shared vector, so it stays valid as long as that owner does.
        const std::span<const std::uint8_t> bytes(shared->data(), shared->size());
        // A later file whose name normalizes the same replaces the earlier one: of "a/b" and
        // "a//b", the second wins.
        files_.insert_or_assign(normalize_asset_path(file.name), Entry{std::move(shared), bytes});
    }
}

MemoryFileSystem::MemoryFileSystem(std::vector<MemoryEntry> entries) {
    files_.reserve(entries.size());
    for (MemoryEntry& entry : entries) {
        std::span<const std::uint8_t> bytes = entry.borrowed;
        // With an owner, its data replaces the borrowed span; without one, the entry keeps only
        // the borrowed span and a null owner.
        if (entry.shared) bytes = {entry.shared->data(), entry.shared->size()};
        files_.insert_or_assign(normalize_asset_path(entry.name),
                                Entry{std::move(entry.shared), bytes});
    }
}

std::expected<std::unique_ptr<FileStream>, IoError> MemoryFileSystem::open_file(
    std::string_view name) {
    if (holds_colon(name)) return std::unexpected(path_escapes_root(name));
    const bool normal = is_normalized(name);
    const std::string normalized = normal ? std::string() : normalize_asset_path(name);
    // The lookup uses the view directly, so nothing is copied when the name is already normal.
    const auto found = files_.find(normal ? name : std::string_view(normalized));
    if (found == files_.end())
        return std::unexpected(
            IoError{IoErrorKind::NotFound, fmt::format("entry not found: {}", name)});
    return std::make_unique<MemoryFileStream>(found->second.owner, found->second.bytes);
}

}  // namespace support
