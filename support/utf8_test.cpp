#include "support/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

struct LossyCase {
    const char* bytes;
    const char* lossy;
};

// One U+FFFD per maximal subpart: a truncated sequence is one part, a byte that starts no
// sequence (a stray continuation, C0, F5) is one part each, and a second byte outside its lead's
// range ends the part before it.
TEST(Utf8, LossyReplacesEachMaximalSubpart) {
    const LossyCase cases[] = {
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xE2\x82", "\xEF\xBF\xBD"},
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF5", "\xEF\xBF\xBD"},
    };
    for (const LossyCase& c : cases) {
        EXPECT_EQ(support::utf8_lossy(c.bytes), c.lossy) << c.bytes;
        EXPECT_EQ(support::is_utf8(c.bytes), std::string(c.bytes) == c.lossy) << c.bytes;
    }
}

}  // namespace
