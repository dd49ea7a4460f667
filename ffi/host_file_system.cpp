/*
 * Forwards host-backed streams and opens to the host's `kalvo_host_fs` callbacks, turning each
 * answer into a value or an `IoError`. `ReleasingFileSystem` wraps another file system so that
 * every stream it opens also holds the shared release guard.
 */
#include "ffi/host_file_system.hpp"

#include <string>

#include <fmt/format.h>

#include "ffi/api.hpp"

namespace kalvo::ffi {

using support::IoError;
using support::IoErrorKind;

// The destructor is the only place the handle is closed, so each stream closes its host file once.
HostFileStream::~HostFileStream() { callbacks_.close(user_, handle_); }

std::expected<std::size_t, IoError> HostFileStream::read(std::span<std::uint8_t> buffer) {
    const std::uint64_t asked = buffer.size();
    const std::int64_t got = callbacks_.read(user_, handle_, buffer.data(), asked);
    // A negative count, or one above the buffer (asked 4096, got 5000), is refused before the cast
    // to an unsigned size.
    if (got < 0 || static_cast<std::uint64_t>(got) > asked)
        return std::unexpected(IoError{IoErrorKind::Other, "host read failed"});
    return static_cast<std::size_t>(got);
}

std::expected<std::uint64_t, IoError> HostFileStream::seek(support::SeekFrom from,
                                                           std::int64_t offset) {
    // The host's origin codes are 0 for start, 1 for current and 2 for any other origin.
    const std::uint32_t origin = from == support::SeekFrom::Start     ? 0
                                 : from == support::SeekFrom::Current ? 1
                                                                      : 2;
    const std::int64_t position = callbacks_.seek(user_, handle_, offset, origin);
    if (position < 0) return std::unexpected(IoError{IoErrorKind::Other, "host seek failed"});
    return static_cast<std::uint64_t>(position);
}

std::expected<std::unique_ptr<support::FileStream>, IoError> HostFileSystem::open_file(
    std::string_view name) {
    // This check runs before the copy below, since `c_str()` would cut the path at the NUL and the
    // host would see another name; "a\0b" reports byte 1.
    if (const std::size_t nul = name.find('\0'); nul != std::string_view::npos)
        return std::unexpected(
            IoError{IoErrorKind::InvalidInput, fmt::format("path NUL: byte {}", nul)});
    if (support::holds_colon(name)) return std::unexpected(support::path_escapes_root(name));
    // The copy gives the host a NUL-terminated path, which a `string_view` does not promise.
    const std::string path(name);
    void* handle = nullptr;
    std::uint64_t size = 0;
    const kalvo_result result = callbacks_.open(user_, path.c_str(), &handle, &size);
    if (result == KALVO_ERROR_NOT_FOUND) return std::unexpected(IoError{IoErrorKind::NotFound, ""});
    if (result != KALVO_OK)
        return std::unexpected(IoError{
            IoErrorKind::Other, fmt::format("host open failed: {}", result_short_name(result))});
    if (handle == nullptr)
        return std::unexpected(
            IoError{IoErrorKind::Other, "host open returned Ok but left out_handle NULL"});
    return std::make_unique<HostFileStream>(callbacks_, user_, handle, size);
}

std::expected<std::unique_ptr<support::FileStream>, IoError> ReleasingFileSystem::open_file(
    std::string_view name) {
    auto inner = inner_->open_file(name);
    if (!inner) return std::unexpected(std::move(inner.error()));
    // Errors from the inner system pass through as they are; only an opened stream is wrapped, and
    // that stream keeps the release pending until it is destroyed.
    return std::make_unique<ReleasingFileStream>(std::move(*inner), guard_);
}

}  // namespace kalvo::ffi
