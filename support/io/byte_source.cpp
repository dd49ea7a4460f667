/*
 * Implements the seek arithmetic shared by streams, the source over borrowed memory and the source
 * over a POSIX descriptor. seek_target turns a relative seek into an absolute position, with
 * checks for overflow and for positions before the start. MemorySource applies that result itself.
 * DescriptorSource first requires a regular file and then lets lseek move the position. Errors
 * from system calls become IoError values through io_error_from_errno.
 */
#include "support/io/byte_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace support {

std::expected<std::uint64_t, IoError> seek_target(SeekFrom from, std::int64_t offset,
                                                  std::uint64_t position, std::uint64_t length) {
    const std::uint64_t base = from == SeekFrom::Start     ? 0
                               : from == SeekFrom::Current ? position
                                                           : length;
    std::int64_t target = 0;
    // Three refusals: a base too large for int64, a sum that overflows (for example, End with
    // offset INT64_MAX over 10 bytes), and a negative target (for example, Current with -1 at
    // position 0).
    if (base > static_cast<std::uint64_t>(INT64_MAX) ||
        __builtin_add_overflow(static_cast<std::int64_t>(base), offset, &target) || target < 0) {
        return std::unexpected(IoError{IoErrorKind::InvalidInput, "seek to an invalid position"});
    }
    return static_cast<std::uint64_t>(target);
}

std::expected<std::uint64_t, IoError> MemorySource::seek(SeekFrom from, std::int64_t offset) {
    const auto target = seek_target(from, offset, position_, bytes_.size());
    if (!target) return target;
    // A position past the end reads nothing, as with files.
    position_ = static_cast<std::size_t>(*target);
    return *target;
}

std::expected<std::size_t, IoError> MemorySource::read(std::span<std::uint8_t> buffer) {
    if (position_ >= bytes_.size()) return 0;
    // The count is limited to what remains. An empty buffer also yields 0, the same value that
    // signals the end.
    const std::size_t count = std::min(buffer.size(), bytes_.size() - position_);
    // Skipping memcpy for a zero count avoids handing it the pointer of an empty span.
    if (count != 0) std::memcpy(buffer.data(), bytes_.data() + position_, count);
    position_ += count;
    return count;
}

DescriptorSource::~DescriptorSource() {
    // A negative descriptor is never closed, so a source built from -1 destroys without a system
    // call.
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::expected<std::size_t, IoError> DescriptorSource::read(std::span<std::uint8_t> buffer) {
    const ssize_t count = ::read(descriptor_, buffer.data(), buffer.size());
    // errno is read right after the failing read. EINTR maps to Interrupted, which BufferedReader
    // retries.
    if (count < 0) return std::unexpected(io_error_from_errno(errno));
    return static_cast<std::size_t>(count);
}

bool DescriptorSource::seekable() const {
    struct stat status {};
    return ::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode);
}

std::expected<std::uint64_t, IoError> DescriptorSource::seek(SeekFrom from, std::int64_t offset) {
    // seekable runs fstat on every call, so the descriptor's type is checked each time a seek is
    // made.
    if (!seekable())
        return std::unexpected(IoError{IoErrorKind::InvalidInput, "the file is not seekable"});
    const int whence = from == SeekFrom::Start     ? SEEK_SET
                       : from == SeekFrom::Current ? SEEK_CUR
                                                   : SEEK_END;
    // The offset goes to lseek unchanged, so lseek's own rules decide positions past the end and
    // before the start.
    const off_t position = ::lseek(descriptor_, static_cast<off_t>(offset), whence);
    if (position < 0) return std::unexpected(io_error_from_errno(errno));
    return static_cast<std::uint64_t>(position);
}

std::expected<std::uint64_t, IoError> DescriptorSource::length() {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) return std::unexpected(io_error_from_errno(errno));
    // A descriptor that is not a regular file gets the same refusal as seek, even though fstat
    // succeeded.
    if (!S_ISREG(status.st_mode))
        return std::unexpected(IoError{IoErrorKind::InvalidInput, "the file is not seekable"});
    return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace support
