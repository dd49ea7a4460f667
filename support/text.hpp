// Text conversions that are the engine's own rather than the locale's.
#pragma once

#include <string>
#include <string_view>

namespace support {

// The snake-case form of a name: words split at every byte that is not an ASCII letter or digit,
// and before an upper-case ASCII letter that follows a lower-case letter or a digit; ASCII letters
// lowered, other bytes kept as they are; empty words dropped; the words joined with "_".
// "Big Kick" and "bigKick" give "big_kick", "Bass-2" gives "bass_2".
std::string to_snake_case(std::string_view name);

}  // namespace support
