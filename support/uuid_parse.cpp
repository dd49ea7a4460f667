#include "support/uuid_parse.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

// Eight bytes of text, the first in the lowest byte.
std::uint64_t load_text(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    return word;
}

// The four bytes that eight hexadecimal digits spell, the first digit pair in the lowest byte;
// none when any of the eight is no digit. Every byte is classed at once: a byte below 0x80 lies
// in [lo, hi] when adding 0x80 - lo sets its high bit and adding 0x7F - hi does not (neither
// sum carries into the next byte).
std::optional<std::uint32_t> hex_word(std::uint64_t text) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    const auto within = [](std::uint64_t word, std::uint64_t lo, std::uint64_t hi) {
        return (word + ones * (0x80 - lo)) & ~(word + ones * (0x7F - hi)) & highs;
    };
    if ((text & highs) != 0) return std::nullopt;
    const std::uint64_t digits = within(text, '0', '9');
    const std::uint64_t letters = within(text | ones * 0x20, 'a', 'f');  // either case
    if ((digits | letters) != highs) return std::nullopt;
    // Each byte's digit value, then the pairs joined: (first << 4 | second) in bytes 0, 2, 4, 6,
    // then those four bytes gathered.
    const std::uint64_t nibbles = (text & ones * 0x0F) + (letters >> 7) * 9;
    const std::uint64_t pairs = ((nibbles << 4) | (nibbles >> 8)) & 0x00FF00FF00FF00FF;
    const std::uint64_t halves = (pairs | (pairs >> 8)) & 0x0000FFFF0000FFFF;
    return static_cast<std::uint32_t>(halves | (halves >> 16));
}

// The common form, 8-4-4-4-12 hexadecimal digits: the id, or none for any other text of 36
// bytes (which the general reading then explains). The 32 digits are read eight at a time.
std::optional<Uuid> parse_canonical(std::string_view text) {
    const char* const p = text.data();
    if (p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-') return std::nullopt;
    const std::uint64_t words[4] = {
        load_text(p),
        (load_text(p + 9) & 0xFFFFFFFF) | (load_text(p + 14) << 32),
        (load_text(p + 19) & 0xFFFFFFFF) | (load_text(p + 24) << 32),
        load_text(p + 28),
    };
    Uuid id;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<std::uint32_t> bytes = hex_word(words[i]);
        if (!bytes) return std::nullopt;
        for (std::size_t b = 0; b < 4; ++b)
            id.bytes[4 * i + b] = static_cast<std::uint8_t>(*bytes >> (8 * b));
    }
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
