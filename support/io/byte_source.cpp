#include "support/io/byte_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace support {

std::expected<std::size_t, IoError> MemorySource::read(std::span<std::uint8_t> buffer) {
    const std::size_t count = std::min(buffer.size(), bytes_.size() - position_);
    if (count != 0) std::memcpy(buffer.data(), bytes_.data() + position_, count);
    position_ += count;
    return count;
}

DescriptorSource::~DescriptorSource() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::expected<std::size_t, IoError> DescriptorSource::read(std::span<std::uint8_t> buffer) {
    const ssize_t count = ::read(descriptor_, buffer.data(), buffer.size());
    if (count < 0) return std::unexpected(io_error_from_errno(errno));
    return static_cast<std::size_t>(count);
}

}  // namespace support
