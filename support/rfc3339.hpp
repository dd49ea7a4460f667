// The parser of RFC 3339 date-times, such as "2025-03-01T13:30:05.25+01:00", into instants.
//
// Accepted: a date YYYY-MM-DD of the proleptic Gregorian calendar (years 0000 to 9999, every
// day that exists, 29 February of leap years only); the separator `T`, `t` or one space; a time
// HH:MM:SS (hours to 23, minutes to 59, seconds to 60) with an optional fraction of one or more
// digits; and the offset `Z`, `z` or ±HH:MM (hours to 23, minutes to 59; "-00:00" is UTC). The
// offset is applied, so the instant is in UTC. A fraction is kept to the nanosecond and digits
// past the ninth are cut off. Second 60, a leap second, is read as the first second of the next
// minute, since an instant here has no room for it.
//
// Refused: a text without a time of day or without an offset, an offset with seconds, a date or
// time out of its range, and any byte after the offset.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "support/timestamp.hpp"

namespace support {

// The instant, or the reason the text is none, as "invalid RFC 3339 date-time: expected a UTC
// offset (`Z` or `±HH:MM`)".
std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text);

}  // namespace support
