/*
 * Implements the test byte sources on one shared routine, `serve`, which copies from an owned byte
 * vector at a position it advances. Each source varies only the end it passes, the cap on a single
 * read, or what it does before serving: failing past a limit, counting or refusing seeks,
 * interrupting every other call, or recording request sizes. Seeks go through `seek_target` and
 * move the position only when it succeeds.
 */
#include "support/testing/byte_sources.hpp"

#include <algorithm>
#include <cstring>

namespace support::testing {
namespace {

// Copies at most `most` bytes, and no more than the buffer holds or than remain before `end`: with
// 10 bytes, position 8, a buffer of 4 and `most` of 4, it copies 2 and leaves the position at 10.
std::size_t serve(const std::vector<std::uint8_t>& bytes, std::size_t& position, std::size_t end,
                  std::span<std::uint8_t> buffer, std::size_t most) {
    // The position can sit past `end` after a seek beyond it, or when `end` is a limit below the
    // length; such a read reports 0.
    if (position >= end) return 0;
    const std::size_t count = std::min({buffer.size(), most, end - position});
    // An empty buffer, whose data may be null, never reaches memcpy.
    if (count != 0) std::memcpy(buffer.data(), bytes.data() + position, count);
    position += count;
    return count;
}

}  // namespace

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::expected<std::size_t, IoError> OneByteSource::read(std::span<std::uint8_t> buffer) {
    return serve(bytes_, position_, bytes_.size(), buffer, 1);
}

std::expected<std::size_t, IoError> FailingSource::read(std::span<std::uint8_t> buffer) {
    // With "abcdef" and a limit of 6, the first read returns 6 bytes and the next fails instead of
    // reporting the end; with a limit of 10, the end is capped at 6 and the next read returns 0.
    if (position_ >= limit_) return std::unexpected(error_);
    return serve(bytes_, position_, std::min(limit_, bytes_.size()), buffer, buffer.size());
}

std::expected<std::uint64_t, IoError> FailingSource::seek(SeekFrom from, std::int64_t offset) {
    const auto target = seek_target(from, offset, position_, bytes_.size());
    if (target) position_ = static_cast<std::size_t>(*target);
    return target;
}

std::expected<std::size_t, IoError> ScriptedFileStream::read(std::span<std::uint8_t> buffer) {
    return serve(bytes_, position_, bytes_.size(), buffer, buffer.size());
}

std::expected<std::uint64_t, IoError> ScriptedFileStream::seek(SeekFrom from, std::int64_t offset) {
    // Counted before the refusals below, so refused and failed seeks count too.
    ++seeks_;
    if (!options_.seekable)
        return std::unexpected(IoError{IoErrorKind::InvalidInput, "the file is not seekable"});
    if (options_.seek_error) return std::unexpected(*options_.seek_error);
    const auto target = seek_target(from, offset, position_, bytes_.size());
    if (target) position_ = static_cast<std::size_t>(*target);
    return target;
}

std::expected<std::uint64_t, IoError> ScriptedFileStream::length() {
    if (!options_.seekable)
        return std::unexpected(IoError{IoErrorKind::InvalidInput, "the file is not seekable"});
    return bytes_.size();
}

std::expected<std::size_t, IoError> InterruptingSource::read(std::span<std::uint8_t> buffer) {
    // `calls_` rises on every call, so calls 0, 2, 4... are interrupted and calls 1, 3... serve up
    // to `chunk_` bytes.
    if (calls_++ % 2 == 0) return std::unexpected(IoError{IoErrorKind::Interrupted, "interrupted"});
    return serve(bytes_, position_, bytes_.size(), buffer, chunk_);
}

std::expected<std::size_t, IoError> RecordingSource::read(std::span<std::uint8_t> buffer) {
    // The size is recorded before serving, so empty requests and reads at the end are recorded as
    // well.
    requests_.push_back(buffer.size());
    return serve(bytes_, position_, bytes_.size(), buffer, buffer.size());
}

}  // namespace support::testing
