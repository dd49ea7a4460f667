// The parser of stored UUID texts, in four forms told apart by their length in bytes:
//   32  "00112233445566778899aabbccddeeff"
//   36  "00112233-4455-6677-8899-aabbccddeeff" (hyphens at 8, 13, 18 and 23)
//   38  the 36-byte form in braces
//   45  "urn:uuid:" (lower case only) and the 36-byte form
// Hexadecimal digits may be of either case; the bytes are the digit pairs in order.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "support/uuid.hpp"

namespace support {

// The id, or the reason the text is none: "invalid length: found 31", "invalid character:
// found `x` at 7" (a byte offset from 0), "invalid group count: expected 5, found 4",
// "invalid group length in group 2: expected 4, found 5" (groups counted from 1).
std::expected<Uuid, std::string> parse_uuid(std::string_view text);

}  // namespace support
