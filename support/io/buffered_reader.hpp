// A buffered reader over a byte source: 64 KiB requests, bytes handed out from the buffer.
//
// The reader asks its source for more only when every byte received so far has been consumed,
// so a failure of the source shows only once a caller needs bytes past the ones already
// received. Interrupted reads are retried, as often as the source reports them. After the
// source has reported its end it is not read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "support/io/byte_source.hpp"

namespace support {

class BufferedReader {
public:
    static constexpr std::size_t capacity = 64 * 1024;

    explicit BufferedReader(ByteSource& source);

    // The received bytes that have not been consumed yet: [data(), data() + available()).
    const std::uint8_t* data() const { return position_; }
    const std::uint8_t* data_end() const { return end_; }
    std::size_t available() const { return static_cast<std::size_t>(end_ - position_); }

    // True when at least one byte is available, reading from the source if none is; false at
    // the end of the source or after a failure (see `failure`).
    bool ensure() { return position_ != end_ || refill(); }

    // The next byte; requires an available byte.
    std::uint8_t peek() const { return *position_; }
    void advance() { ++position_; }
    void advance(std::size_t count) { position_ += count; }
    // Consumes up to `to`, which lies in [data(), data_end()].
    void consume_to(const std::uint8_t* to) { position_ = to; }

    // The failure that ended reading, once `ensure` has returned false because of it.
    const std::optional<IoError>& failure() const { return failure_; }

    // The count of bytes consumed since the start.
    std::uint64_t offset() const {
        return consumed_before_ + static_cast<std::uint64_t>(position_ - buffer_.get());
    }

private:
    bool refill();

    ByteSource& source_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    const std::uint8_t* position_;
    const std::uint8_t* end_;
    std::uint64_t consumed_before_ = 0;
    bool at_end_ = false;
    std::optional<IoError> failure_;
};

}  // namespace support
