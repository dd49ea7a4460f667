// Texts of a fixed capacity held by value: one length byte followed by the UTF-8 bytes.
//
// Short document keys ("bpm", "enabled:<id>", "cutoff") live in these. Order is byte-wise over
// the common length with a proper prefix first ("condition" < "count"); equality compares the
// length and the bytes, case-sensitively. A text longer than the capacity is refused with a
// `CapacityExceeded` value by `from_text`; `cut_from_text` keeps as much of it as fits instead.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include "support/display.hpp"
#include "support/hash.hpp"

namespace support {

// A text does not fit an inline string of `capacity` bytes.
struct CapacityExceeded {
    std::size_t capacity = 0;
    bool operator==(const CapacityExceeded&) const = default;
};

// "Exceeds buffer capacity(47 bytes)".
std::string display_text(const CapacityExceeded& error);

// Byte-wise three-way order of two texts, a proper prefix first.
inline std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    if (common != 0) {
        if (const int c = std::memcmp(a.data(), b.data(), common); c != 0) return c <=> 0;
    }
    return a.size() <=> b.size();
}

template <std::size_t Capacity>
class InlineString {
    static_assert(Capacity > 0 && Capacity <= 255, "the length is held in one byte");

public:
    static constexpr std::size_t capacity = Capacity;

    constexpr InlineString() = default;

    // The text, or CapacityExceeded when it is longer than the capacity.
    static std::expected<InlineString, CapacityExceeded> from_text(std::string_view text) {
        if (text.size() > Capacity) return std::unexpected(CapacityExceeded{Capacity});
        InlineString s;
        s.length_ = static_cast<std::uint8_t>(text.size());
        if (!text.empty()) std::memcpy(s.bytes_, text.data(), text.size());
        return s;
    }

    // The longest start of `text` that fits, never ending inside a UTF-8 sequence: a cut that
    // would fall before a continuation byte moves back to the start of that character.
    static InlineString cut_from_text(std::string_view text) {
        std::size_t end = text.size();
        if (end > Capacity) {
            end = Capacity;
            while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        }
        InlineString s;
        s.length_ = static_cast<std::uint8_t>(end);
        if (end != 0) std::memcpy(s.bytes_, text.data(), end);
        return s;
    }

    // A text written in the code, checked against the capacity at compile time.
    template <std::size_t N>
    requires(N - 1 <= Capacity) static constexpr InlineString literal(const char (&text)[N]) {
        InlineString s;
        s.length_ = static_cast<std::uint8_t>(N - 1);
        for (std::size_t i = 0; i + 1 < N; ++i) s.bytes_[i] = text[i];
        return s;
    }

    constexpr std::string_view view() const { return {bytes_, length_}; }
    constexpr std::size_t size() const { return length_; }
    constexpr bool empty() const { return length_ == 0; }

    friend bool operator==(const InlineString& a, const InlineString& b) {
        return a.view() == b.view();
    }
    friend std::strong_ordering operator<=>(const InlineString& a, const InlineString& b) {
        return compare_bytes(a.view(), b.view());
    }

    friend void hash_append(SipHasher& h, const InlineString& s) { hash_append(h, s.view()); }

private:
    std::uint8_t length_ = 0;
    char bytes_[Capacity] = {};
};

}  // namespace support

SUPPORT_FORMAT_AS_DISPLAY(support::CapacityExceeded);
