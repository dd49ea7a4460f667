#include "src/document/storage/testing/record_texts.hpp"

namespace kalvo::document::testing {

std::string with_ids(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        if (pattern[i] == '$' && next >= 'A' && next <= 'F') {
            out += id_token_text;
            out += static_cast<char>('a' + (next - 'A'));
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace kalvo::document::testing
