// Byte sources: where readers get the bytes of a file from.
//
// A source has one operation, `read`, which fills the front of a buffer and returns how many
// bytes it wrote (0 only at the end) or an I/O error. An `Interrupted` error means nothing was
// read and the call may be repeated.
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

// The bytes of a block of memory, which the source borrows.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// The bytes of an open POSIX file descriptor, which the source owns and closes. A read
// interrupted by a signal (EINTR) reports `Interrupted`.
class DescriptorSource final : public ByteSource {
public:
    explicit DescriptorSource(int descriptor) : descriptor_(descriptor) {}
    ~DescriptorSource() override;
    DescriptorSource(const DescriptorSource&) = delete;
    DescriptorSource& operator=(const DescriptorSource&) = delete;

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;

private:
    int descriptor_;
};

}  // namespace support
