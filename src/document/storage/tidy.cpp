/*
 * Trims Unicode White_Space from both ends of UTF-8 text. It decodes one sequence at a time from
 * the front and, stepping back over continuation bytes, from the back; bytes that do not form a
 * well-formed sequence end the trim. The name and text tidiers trim through it. When a value
 * changes, they emit one INFO event on the storage target, and they render the value as read only
 * after log_enabled says the event is wanted.
 */
#include "src/document/storage/tidy.hpp"

#include <cstdint>

#include "support/debug.hpp"
#include "support/log.hpp"

namespace kalvo::document {
namespace {

bool is_white_space(std::uint32_t c) {
    // U+200B, U+FEFF and U+180E are not in this set, so they stay.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Lies above every code point, so is_white_space never accepts it.
constexpr std::uint32_t not_a_code_point = 0xFFFFFFFF;

// The code point of the sequence of `size` bytes at `bytes`, or not_a_code_point when the bytes
// are not one well-formed sequence (the readers hand over valid UTF-8; anything else is simply
// not white space).
std::uint32_t decode(const unsigned char* bytes, std::size_t size) {
    const unsigned char lead = bytes[0];
    std::size_t expected;
    std::uint32_t c;
    if (lead < 0x80) {
        expected = 1;
        c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        expected = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        expected = 3;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        expected = 4;
        c = lead & 0x07;
    } else {
        return not_a_code_point;
    }
    // Example: E3 80 80 has lead bits 1110, so three bytes with payload 0x03, and shifting in two
    // six-bit payloads of 0 gives 0x3000. A size other than the lead's count, or a later byte not
    // of the form 10xxxxxx, gives not_a_code_point.
    if (size != expected) return not_a_code_point;
    for (std::size_t i = 1; i < size; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return not_a_code_point;
        c = (c << 6) | (bytes[i] & 0x3F);
    }
    return c;
}

// The length of the sequence that a lead byte starts (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

std::string_view trimmed_whitespace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t length = sequence_length(bytes[start]);
        // A sequence cut off by the end of the text counts as not white space, so the front trim
        // stops there.
        if (start + length > text.size() || !is_white_space(decode(bytes + start, length))) break;
        start += length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back over continuation bytes to the start of the last sequence.
        std::size_t begin = end - 1;
        while (begin > start && end - begin < 4 && (bytes[begin] & 0xC0) == 0x80) --begin;
        if (!is_white_space(decode(bytes + begin, end - begin))) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

std::string tidy_whitespace(std::string text) {
    const std::string_view trimmed = trimmed_whitespace(text);
    // Returning the parameter moves it, so an untrimmed text keeps its buffer.
    if (trimmed.size() == text.size()) return text;
    return std::string(trimmed);
}

std::optional<std::string> tidy_read_name(std::string_view field, std::optional<std::string> name) {
    if (!name) return std::nullopt;
    const std::string_view trimmed = trimmed_whitespace(*name);
    // An empty name fails this test, so it is logged and becomes no name.
    if (!trimmed.empty() && trimmed.size() == name->size()) return name;
    if (support::log_enabled(support::LogLevel::Info, storage_log_target)) {
        emit_tidy_event("Tidied whitespace around a read name", field, support::debug_text(name));
    }
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string tidy_read_text(std::string_view field, std::string text) {
    const std::string_view trimmed = trimmed_whitespace(text);
    if (trimmed.size() == text.size()) return text;
    if (support::log_enabled(support::LogLevel::Info, storage_log_target)) {
        emit_tidy_event("Tidied whitespace around read text", field, support::debug_text(text));
    }
    return std::string(trimmed);
}

void emit_tidy_event(std::string_view message, std::string_view field, std::string_view was) {
    support::log_event(support::LogLevel::Info, storage_log_target,
                       {{"message", message}, {"field", field}, {"was", was}});
}

}  // namespace kalvo::document
