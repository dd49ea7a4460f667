/*
 * Refills the reader's buffer once every byte has been consumed. It asks the source for a full
 * buffer, retries Interrupted reads and stores either the end of the source or its first failure.
 * After that, every later refill returns false without reading again.
 */
#include "support/io/buffered_reader.hpp"

#include "support/fatal.hpp"

namespace support {

BufferedReader::BufferedReader(ByteSource& source)
    : source_(source), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)) {
    position_ = buffer_.get();
    end_ = buffer_.get();
}

bool BufferedReader::refill() {
    if (at_end_ || failure_) return false;
    // ensure calls refill only when position_ equals end_, so the whole filled part of the buffer
    // has been consumed. Adding it keeps offset() counting from the start of the source.
    consumed_before_ += static_cast<std::uint64_t>(end_ - buffer_.get());
    position_ = buffer_.get();
    end_ = buffer_.get();
    for (;;) {
        auto count = source_.read(std::span<std::uint8_t>(buffer_.get(), capacity));
        if (!count) {
            if (count.error().kind == IoErrorKind::Interrupted) continue;
            failure_ = std::move(count.error());
            return false;
        }
        if (*count > capacity)
            fatal("a byte source reported {} bytes for a {}-byte buffer", *count, capacity);
        if (*count == 0) {
            at_end_ = true;
            return false;
        }
        end_ = buffer_.get() + *count;
        return true;
    }
}

}  // namespace support
