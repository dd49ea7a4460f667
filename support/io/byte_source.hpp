// Byte sources: where readers get the bytes of a file from.
//
// A source has one operation, `read`, which fills the front of a buffer and returns how many
// bytes it wrote (0 only at the end) or an I/O error. An `Interrupted` error means nothing was
// read and the call may be repeated. A `FileStream` is a source that can also say whether it
// seeks, move its position and tell its length: what a file system opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "support/io/io_error.hpp"

namespace support {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Reads at most `buffer.size()` bytes; 0 means the end (for a non-empty buffer).
    virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) = 0;
};

// Where a seek counts its offset from.
enum class SeekFrom : std::uint8_t { Start, Current, End };

class FileStream : public ByteSource {
public:
    // Whether `seek` and `length` can work at all (false for pipes and the like).
    virtual bool seekable() const = 0;

    // Moves the position to `offset` bytes from `from` and returns the new position; a
    // position before the start fails with `InvalidInput`, and so does any seek of a stream
    // that is not seekable.
    virtual std::expected<std::uint64_t, IoError> seek(SeekFrom from, std::int64_t offset) = 0;

    // The stream's length in bytes.
    virtual std::expected<std::uint64_t, IoError> length() = 0;
};

// The new position of a seek by `offset` from `from` over a stream of `length` bytes at
// `position`, or the `InvalidInput` error for a position before the start or beyond 2^63.
std::expected<std::uint64_t, IoError> seek_target(SeekFrom from, std::int64_t offset,
                                                  std::uint64_t position, std::uint64_t length);

// The bytes of a block of memory, which the source borrows.
class MemorySource final : public FileStream {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    bool seekable() const override { return true; }
    std::expected<std::uint64_t, IoError> seek(SeekFrom from, std::int64_t offset) override;
    std::expected<std::uint64_t, IoError> length() override { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// The bytes of an open POSIX file descriptor, which the source owns and closes. A read
// interrupted by a signal (EINTR) reports `Interrupted`. It is seekable when the descriptor
// refers to a regular file.
class DescriptorSource final : public FileStream {
public:
    explicit DescriptorSource(int descriptor) : descriptor_(descriptor) {}
    ~DescriptorSource() override;
    DescriptorSource(const DescriptorSource&) = delete;
    DescriptorSource& operator=(const DescriptorSource&) = delete;

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    bool seekable() const override;
    std::expected<std::uint64_t, IoError> seek(SeekFrom from, std::int64_t offset) override;
    std::expected<std::uint64_t, IoError> length() override;

private:
    int descriptor_;
};

}  // namespace support
