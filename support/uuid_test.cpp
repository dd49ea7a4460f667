/*
 * Tests the text form and ordering of Uuid. A Uuid built from two 64-bit halves prints as
 * lower-case hyphenated hex, high half first, and its halves read back unchanged. Comparison
 * follows the first differing byte, read unsigned.
 */
#include "support/uuid.hpp"

#include <compare>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using support::Uuid;

TEST(Uuid, TextIsLowerCaseHyphenated) {
    const Uuid id = Uuid::from_u64s(0x0011223344556677ULL, 0x8899AABBCCDDEEFFULL);
    EXPECT_EQ(support::uuid_text(id), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(fmt::format("{}", Uuid{}), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(id.high_u64(), 0x0011223344556677ULL);
    EXPECT_EQ(id.low_u64(), 0x8899AABBCCDDEEFFULL);
}

TEST(Uuid, OrdersByFirstDifferingByte) {
    struct Case {
        Uuid a, b;
        std::strong_ordering expected;
    };
    const Uuid low_one = Uuid::from_u64s(0, 1);            // 00…01
    // 1 << 56 sets only the first byte to 0x01, so this id sorts above low_one even though
    // low_one's last byte is set.
    const Uuid high_one = Uuid::from_u64s(1ULL << 56, 0);  // 01…00
    const Uuid top = Uuid::from_u64s(~0ULL, ~0ULL);
    const Case cases[] = {
        {low_one, high_one, std::strong_ordering::less},
        {high_one, low_one, std::strong_ordering::greater},
        {low_one, low_one, std::strong_ordering::equal},
        {Uuid{}, low_one, std::strong_ordering::less},
        {top, high_one, std::strong_ordering::greater},
        // A byte above 0x7F is large: the bytes compare unsigned.
        {Uuid::from_u64s(0x80ULL << 56, 0), Uuid::from_u64s(0x7FULL << 56, ~0ULL),
         std::strong_ordering::greater},
    };
    for (const Case& c : cases) {
        // Printing both texts names the failing pair.
        EXPECT_EQ(c.a <=> c.b, c.expected)
            << support::uuid_text(c.a) << " vs " << support::uuid_text(c.b);
        // == must agree with <=> for every case.
        EXPECT_EQ(c.a == c.b, c.expected == std::strong_ordering::equal);
    }
}

}  // namespace
