/*
 * Checks parse_rfc3339 against a table of texts, each paired with the instant it must give or the
 * exact reason it must be refused. outcome turns both kinds of result into one string, so a single
 * string comparison per case catches wrong instants, wrong reasons and a success where a refusal
 * was due.
 */
#include "support/rfc3339.hpp"

#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

// A success prints as seconds, one space and nanoseconds; a failure prints as its reason text
// unchanged.
std::string outcome(std::string_view text) {
    auto parsed = support::parse_rfc3339(text);
    if (!parsed) return parsed.error();
    return fmt::format("{} {}", parsed->seconds, parsed->nanoseconds);
}

// The refusals cover out-of-range fields and malformed shapes such as two spaces for the `T`, a
// five-digit year or a one-digit month, plus the empty text, which fails at the date.
TEST(Rfc3339, ReadsInstantsInUtc) {
    struct Case {
        std::string_view text;
        std::string_view expected;  // "seconds nanoseconds" or the reason
    };
    // Worked numbers: 13:30:05.25+01:00 less one hour is 12:30:05 UTC, the first case's instant
    // plus 250000000 ns. 2025-03-02T12:29:05+23:59 less 23 h 59 min lands on 2025-03-01T12:30:05.
    // 1969-12-31T23:59:59.75Z is 0.25 s before the epoch, shown as -1 s plus 750000000 ns, so
    // nanoseconds count forward from a floored second. 2016-12-31T23:59:60Z gives 1483228800, one
    // more than 23:59:59.
    const Case cases[] = {
        {"2025-03-01T12:30:05Z", "1740832205 0"},
        {"1970-01-01T00:00:00Z", "0 0"},
        {"1969-12-31T23:59:59Z", "-1 0"},
        // offsets are applied: the same instant a quarter of a second later
        {"2025-03-01T13:30:05.25+01:00", "1740832205 250000000"},
        {"2025-03-01T07:00:05-05:30", "1740832205 0"},
        {"2025-03-01T12:30:05-00:00", "1740832205 0"},
        {"2025-03-01T12:30:05+00:00", "1740832205 0"},
        {"2025-03-02T12:29:05+23:59", "1740832205 0"},
        // fractions: one digit, nine, and more than nine (cut off, not rounded)
        {"1970-01-01T00:00:00.5Z", "0 500000000"},
        {"1970-01-01T00:00:00.000000001Z", "0 1"},
        {"1970-01-01T00:00:00.9999999999Z", "0 999999999"},
        {"1969-12-31T23:59:59.75Z", "-1 750000000"},
        // leap day, and the year range ends
        {"2024-02-29T00:00:00Z", "1709164800 0"},
        {"2000-02-29T00:00:00Z", "951782400 0"},
        {"0000-01-01T00:00:00Z", "-62167219200 0"},
        {"0001-01-01T00:00:00Z", "-62135596800 0"},
        {"9999-12-31T23:59:59Z", "253402300799 0"},
        // the spellings that are decided here: lower-case t and z, one space for the T
        {"2025-03-01t12:30:05z", "1740832205 0"},
        {"2025-03-01 12:30:05Z", "1740832205 0"},
        // a leap second is the first second of the next minute
        {"2016-12-31T23:59:60Z", "1483228800 0"},
        {"2016-12-31T23:59:59Z", "1483228799 0"},
        // refused
        {"2025-02-29T00:00:00Z", "invalid RFC 3339 date-time: day out of range"},
        {"1900-02-29T00:00:00Z", "invalid RFC 3339 date-time: day out of range"},
        {"2025-04-31T00:00:00Z", "invalid RFC 3339 date-time: day out of range"},
        {"2025-00-01T00:00:00Z", "invalid RFC 3339 date-time: month out of range"},
        {"2025-13-01T00:00:00Z", "invalid RFC 3339 date-time: month out of range"},
        {"2025-03-00T00:00:00Z", "invalid RFC 3339 date-time: day out of range"},
        {"2025-03-01", "invalid RFC 3339 date-time: expected `T` and a time of day"},
        {"2025-03-01T12:30:05",
         "invalid RFC 3339 date-time: expected a UTC offset (`Z` or `±HH:MM`)"},
        {"2025-03-01T12:30Z", "invalid RFC 3339 date-time: expected a time `HH:MM:SS`"},
        {"2025-03-01T24:00:00Z", "invalid RFC 3339 date-time: hour out of range"},
        {"2025-03-01T12:60:00Z", "invalid RFC 3339 date-time: minute out of range"},
        {"2025-03-01T12:30:61Z", "invalid RFC 3339 date-time: second out of range"},
        {"2025-03-01T12:30:05.Z",
         "invalid RFC 3339 date-time: expected digits after the decimal point"},
        {"2025-03-01T12:30:05+01",
         "invalid RFC 3339 date-time: expected a UTC offset (`Z` or `±HH:MM`)"},
        {"2025-03-01T12:30:05+0100",
         "invalid RFC 3339 date-time: expected a UTC offset (`Z` or `±HH:MM`)"},
        {"2025-03-01T12:30:05+24:00", "invalid RFC 3339 date-time: offset out of range"},
        {"2025-03-01T12:30:05+01:60", "invalid RFC 3339 date-time: offset out of range"},
        {"2025-03-01T12:30:05+01:00:00",
         "invalid RFC 3339 date-time: unexpected text after the UTC offset"},
        {"2025-03-01T12:30:05Z ",
         "invalid RFC 3339 date-time: unexpected text after the UTC offset"},
        {"2025-03-01  12:30:05Z", "invalid RFC 3339 date-time: expected a time `HH:MM:SS`"},
        {"2025-03-01x12:30:05Z", "invalid RFC 3339 date-time: expected `T` and a time of day"},
        {"12025-03-01T12:30:05Z", "invalid RFC 3339 date-time: expected a date `YYYY-MM-DD`"},
        {"25-03-01T12:30:05Z", "invalid RFC 3339 date-time: expected a date `YYYY-MM-DD`"},
        {"2025-3-01T12:30:05Z", "invalid RFC 3339 date-time: expected a date `YYYY-MM-DD`"},
        {"", "invalid RFC 3339 date-time: expected a date `YYYY-MM-DD`"},
    };
    // The text is streamed after a failed expectation so that the report names the case.
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

}  // namespace
