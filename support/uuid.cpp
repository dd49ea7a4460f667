/*
 * Formats an id as hyphenated lower-case hex text, the one routine behind uuid_text and debug
 * output.
 */
#include "support/uuid.hpp"

namespace support {

void append_uuid_text(std::string& out, const Uuid& id) {
    static constexpr char hex[] = "0123456789abcdef";
    char text[36];
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
        text[at++] = hex[id.bytes[i] >> 4];
        text[at++] = hex[id.bytes[i] & 0xF];
    }
    out.append(text, sizeof text);
}

std::string uuid_text(const Uuid& id) {
    std::string out;
    append_uuid_text(out, id);
    return out;
}

void debug_fmt(DebugFormatter& f, const Uuid& id) { append_uuid_text(f.out(), id); }

}  // namespace support
