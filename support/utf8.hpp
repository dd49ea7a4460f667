// UTF-8: the strict rule of what a well-formed sequence is, a check of whole texts, and the lossy
// conversion that replaces what breaks the rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// What a lead byte asks of the bytes after it: how many continuation bytes follow (0 for an
// ASCII byte, -1 for a byte that cannot begin a sequence), and the range of the first of them.
// The ranges exclude overlong forms (after E0 and F0), surrogates (after ED) and code points
// past U+10FFFF (after F4); every later continuation byte lies in 80 to BF.
struct Utf8Lead {
    int continuation = -1;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
};
Utf8Lead utf8_lead(std::uint8_t lead);

// Whether `text` is well-formed UTF-8 throughout.
bool is_utf8(std::string_view text);

// `text` with every ill-formed part replaced by U+FFFD: one replacement per maximal subpart (the
// longest start of a well-formed sequence that is not one; a byte that starts none is a part of
// its own).
std::string utf8_lossy(std::string_view text);

}  // namespace support
