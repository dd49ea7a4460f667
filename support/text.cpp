#include "support/text.hpp"

namespace support {
namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes of 0x80 and above (parts of multi-byte characters) belong to words: only ASCII bytes
// other than letters and digits separate them.
bool separates(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && !is_lower(c) && !is_upper(c) && !is_digit(c);
}

}  // namespace

std::string to_snake_case(std::string_view name) {
    std::string out;
    out.reserve(name.size() + name.size() / 2);
    bool in_word = false;
    char previous = '\0';
    for (const char c : name) {
        if (separates(c)) {
            in_word = false;
            previous = c;
            continue;
        }
        const bool breaks_case = is_upper(c) && (is_lower(previous) || is_digit(previous));
        if (!in_word || breaks_case) {
            if (!out.empty()) out.push_back('_');
            in_word = true;
        }
        out.push_back(is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c);
        previous = c;
    }
    return out;
}

}  // namespace support
