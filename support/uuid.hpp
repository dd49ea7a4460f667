// The 16-byte id value that names clips, folders, assets and every other part of a document.
//
// Ids order as their 16 bytes read as one big-endian unsigned 128-bit number (byte-wise, memcmp),
// are equal when their bytes are, and print as 36 lower-case characters with hyphens
// ("00112233-4455-6677-8899-aabbccddeeff").
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/debug.hpp"
#include "support/display.hpp"
#include "support/hash.hpp"

namespace support {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // The id whose first eight bytes are `high` and last eight `low`, both big-endian.
    static constexpr Uuid from_u64s(std::uint64_t high, std::uint64_t low) {
        Uuid id;
        for (int i = 0; i < 8; ++i) {
            id.bytes[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
            id.bytes[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
        }
        return id;
    }

    // The first eight bytes read as a big-endian number.
    constexpr std::uint64_t high_u64() const { return read_be(0); }
    // The last eight bytes read as a big-endian number.
    constexpr std::uint64_t low_u64() const { return read_be(8); }

    friend bool operator==(const Uuid& a, const Uuid& b) {
        return std::memcmp(a.bytes.data(), b.bytes.data(), 16) == 0;
    }
    friend std::strong_ordering operator<=>(const Uuid& a, const Uuid& b) {
        return std::memcmp(a.bytes.data(), b.bytes.data(), 16) <=> 0;
    }

private:
    constexpr std::uint64_t read_be(int start) const {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[start + i];
        return value;
    }
};

// Appends the 36-character lower-case hyphenated text of `id`.
void append_uuid_text(std::string& out, const Uuid& id);
std::string uuid_text(const Uuid& id);

inline std::string display_text(const Uuid& id) { return uuid_text(id); }

inline void hash_append(SipHasher& h, const Uuid& id) { h.write(id.bytes.data(), 16); }

// The bare 36-character text, without quotes.
void debug_fmt(DebugFormatter& f, const Uuid& id);

}  // namespace support

SUPPORT_FORMAT_AS_DISPLAY(support::Uuid);
