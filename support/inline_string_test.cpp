/*
 * Tests InlineString: cuts that keep only whole UTF-8 characters, a capacity counted exactly in
 * bytes, refusals returned as values with their messages, byte-wise order with a proper prefix
 * first, and compile-time literals that equal texts read at run time.
 */
#include "support/inline_string.hpp"

#include <compare>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using Key31 = support::InlineString<31>;
using Key47 = support::InlineString<47>;

// Trace of the "abc" case: the cut starts at end 4, but byte 4 (0xA9) has the continuation pattern
// 10xxxxxx, so end backs up to 3, where 0xC3 is a lead byte, and "abc" is kept.
TEST(InlineString, ACutKeepsWhatFitsAndNeverSplitsACharacter) {
    using Key4 = support::InlineString<4>;
    struct Case {
        std::string_view text;
        std::string_view kept;
    };
    const Case cases[] = {
        {"", ""},
        {"abcd", "abcd"},                     // fits whole
        {"abcde", "abcd"},                    // cut after the fourth byte
        {"ab\xC3\xA9", "ab\xC3\xA9"},         // "abé", four bytes, fits
        {"abc\xC3\xA9", "abc"},               // the two-byte "é" would be split: it goes whole
        {"a\xE2\x82\xAC!", "a\xE2\x82\xAC"},  // "a€!" keeps the three-byte "€"
        {"ab\xE2\x82\xAC", "ab"},             // "ab€": "€" does not fit
        {"\xF0\x9F\x8E\xB5x", "\xF0\x9F\x8E\xB5"},  // a four-byte character fills it
    };
    // Streaming the input text into the failure message shows which case broke.
    for (const Case& c : cases) EXPECT_EQ(Key4::cut_from_text(c.text).view(), c.kept) << c.text;
}

TEST(InlineString, CapacityIsExactAndRefusalIsAValue) {
    struct Case {
        std::size_t length;
        bool fits47;
        bool fits31;
    };
    // The lengths sit at the edges of both capacities: 31 and 47 fit exactly, 32 and 48 are one
    // byte over, and 255 is refused before any length is stored.
    const Case cases[] = {{0, true, true},    {31, true, true},   {32, true, false},
                          {43, true, false},  {44, true, false},  {47, true, false},
                          {48, false, false}, {255, false, false}};
    for (const Case& c : cases) {
        const std::string text(c.length, 'x');
        const auto wide = Key47::from_text(text);
        const auto narrow = Key31::from_text(text);
        ASSERT_EQ(wide.has_value(), c.fits47) << c.length;
        ASSERT_EQ(narrow.has_value(), c.fits31) << c.length;
        if (wide) {
            EXPECT_EQ(wide->view(), text);
        } else {
            // The message carries the capacity of the type that refused, in display_text's
            // wording.
            EXPECT_EQ(fmt::format("{}", wide.error()), "Exceeds buffer capacity(47 bytes)");
        }
        if (!narrow) {
            EXPECT_EQ(fmt::format("{}", narrow.error()), "Exceeds buffer capacity(31 bytes)");
        }
    }
    // Capacity counts bytes, not characters: 16 two-byte letters are 32 bytes.
    std::string accents;
    // Each "é" adds two bytes, so the loop ends at 32 bytes, one more than Key31 holds.
    for (int i = 0; i < 16; ++i) accents += "é";
    EXPECT_FALSE(Key31::from_text(accents).has_value());
    // Dropping the first two bytes removes one whole letter and leaves 30 bytes, which fit.
    EXPECT_TRUE(Key31::from_text(accents.substr(2)).has_value());
}

TEST(InlineString, OrderIsByteWiseWithPrefixFirst) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    };
    // For "condition" and "count", memcmp over the first five bytes stops at index 2, where 'n' <
    // 'u', so the longer text comes first.
    const Case cases[] = {
        {"condition", "count", std::strong_ordering::less},  // never the length first
        {"bpm", "count", std::strong_ordering::less},
        {"count", "counter", std::strong_ordering::less},
        {"", "a", std::strong_ordering::less},
        {"gain", "gain", std::strong_ordering::equal},
        {"Gain", "gain", std::strong_ordering::less},      // case-sensitive
        {"\xC3\xA9", "z", std::strong_ordering::greater},  // bytes compare unsigned
    };
    for (const Case& c : cases) {
        const Key47 a = *Key47::from_text(c.a);
        const Key47 b = *Key47::from_text(c.b);
        EXPECT_EQ(a <=> b, c.expected) << c.a << " vs " << c.b;
        // Swapping the operands must invert the order: 0 <=> (less <=> 0) gives greater, and equal
        // stays equal.
        EXPECT_EQ(b <=> a, 0 <=> (c.expected <=> 0)) << c.a << " vs " << c.b;
        EXPECT_EQ(a == b, c.expected == std::strong_ordering::equal);
    }
    // An embedded NUL is a byte like any other. Length 3 keeps it, and "a" is a proper prefix, so
    // it orders first.
    const Key47 nul = *Key47::from_text(std::string_view("a\0b", 3));
    EXPECT_EQ(nul.size(), 3u);
    EXPECT_EQ(nul <=> *Key47::from_text("a"), std::strong_ordering::greater);
}

TEST(InlineString, LiteralsMatchReadTexts) {
    // constexpr proves literal runs at compile time. N counts the terminating NUL, so "gain" has N
    // = 5 and is stored as 4 bytes.
    constexpr Key31 gain = Key31::literal("gain");
    EXPECT_EQ(gain, *Key31::from_text("gain"));
    EXPECT_EQ(gain.view(), "gain");
    // A default-constructed string has length 0.
    EXPECT_TRUE(Key31().empty());
}

}  // namespace
