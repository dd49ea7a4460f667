// An instant in time, as the asset registry records when a file was imported.
#pragma once

#include <cstdint>

namespace support {

// Seconds since 1970-01-01T00:00:00Z with a nanosecond part (0 to 999,999,999).
struct Timestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const Timestamp&) const = default;
};

}  // namespace support
