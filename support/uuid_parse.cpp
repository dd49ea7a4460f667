#include "support/uuid_parse.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace support {
namespace {

// The value of each byte as a hexadecimal digit, -1 for a byte that is none.
constexpr std::array<std::int8_t, 256> hex_digits = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::int8_t>(c - 'A' + 10);
    return table;
}();

int hex_digit(char c) { return hex_digits[static_cast<unsigned char>(c)]; }

// The character at `index` of `text` (all of its UTF-8 bytes) in an invalid-character reason.
std::string invalid_character(std::string_view text, std::size_t index, std::size_t offset) {
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = 1;
    if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    if (index + length > text.size()) length = 1;
    return fmt::format("invalid character: found `{}` at {}", text.substr(index, length),
                       index + offset);
}

// Fills `id` from 32 hexadecimal digits standing at the given positions of `text`.
template <typename Positions>
void take_digits(std::string_view text, const Positions& positions, Uuid& id) {
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = hex_digit(text[positions[2 * i]]);
        const int low = hex_digit(text[positions[2 * i + 1]]);
        id.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
}

std::expected<Uuid, std::string> parse_simple(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hex_digit(text[i]) < 0) return std::unexpected(invalid_character(text, i, 0));
    }
    std::array<std::size_t, 32> positions{};
    for (std::size_t i = 0; i < 32; ++i) positions[i] = i;
    Uuid id;
    take_digits(text, positions, id);
    return id;
}

// The 36-byte form; `offset` is where it stands in the whole text, for the reasons.
std::expected<Uuid, std::string> parse_hyphenated(std::string_view text, std::size_t offset) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-' && hex_digit(text[i]) < 0)
            return std::unexpected(invalid_character(text, i, offset));
    }
    static constexpr std::size_t expected_lengths[5] = {8, 4, 4, 4, 12};
    std::size_t lengths[37] = {};
    std::size_t groups = 1;
    for (const char c : text) {
        if (c == '-')
            ++groups;
        else
            ++lengths[groups - 1];
    }
    if (groups != 5)
        return std::unexpected(fmt::format("invalid group count: expected 5, found {}", groups));
    for (std::size_t g = 0; g < 5; ++g) {
        if (lengths[g] != expected_lengths[g])
            return std::unexpected(
                fmt::format("invalid group length in group {}: expected {}, found {}", g + 1,
                            expected_lengths[g], lengths[g]));
    }
    std::array<std::size_t, 32> positions{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-') positions[n++] = i;
    }
    Uuid id;
    take_digits(text, positions, id);
    return id;
}

// The common form, 8-4-4-4-12 hexadecimal digits: the id, or none for any other text of 36
// bytes (which the general reading then explains).
std::optional<Uuid> parse_canonical(std::string_view text) {
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    // Where each byte's pair of digits starts.
    static constexpr std::array<std::uint8_t, 16> pairs = {0,  2,  4,  6,  9,  11, 14, 16,
                                                           19, 21, 24, 26, 28, 30, 32, 34};
    Uuid id;
    int invalid = 0;  // negative once a byte is no digit
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = hex_digit(text[pairs[i]]);
        const int low = hex_digit(text[pairs[i] + 1]);
        invalid |= high | low;
        id.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    if (invalid < 0) return std::nullopt;
    return id;
}

}  // namespace

std::expected<Uuid, std::string> parse_uuid(std::string_view text) {
    if (text.size() == 36) {
        if (const std::optional<Uuid> id = parse_canonical(text)) return *id;
    }
    switch (text.size()) {
        case 32: return parse_simple(text);
        case 36: return parse_hyphenated(text, 0);
        case 38:
            if (text.front() != '{') return std::unexpected(invalid_character(text, 0, 0));
            if (text.back() != '}') return std::unexpected(invalid_character(text, 37, 0));
            return parse_hyphenated(text.substr(1, 36), 1);
        case 45: {
            constexpr std::string_view prefix = "urn:uuid:";
            for (std::size_t i = 0; i < prefix.size(); ++i) {
                if (text[i] != prefix[i]) return std::unexpected(invalid_character(text, i, 0));
            }
            return parse_hyphenated(text.substr(prefix.size()), prefix.size());
        }
        default: return std::unexpected(fmt::format("invalid length: found {}", text.size()));
    }
}

}  // namespace support
