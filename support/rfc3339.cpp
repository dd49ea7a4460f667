/*
 * Parses an RFC 3339 date-time into seconds since 1970-01-01 UTC plus nanoseconds. A `Scanner`
 * reads the text once from front to back: first date, then separator, time, optional fraction and
 * offset, each checked for range as it is read. The first fault returns a reason through `refuse`.
 * The day count comes from a civil-to-days conversion; the time of day is added and the offset
 * subtracted.
 */
#include "support/rfc3339.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace support {
namespace {

constexpr std::int64_t seconds_per_day = 86'400;

bool is_leap_year(std::int64_t year) {
    // For example, 1900 is not a leap year, but 2000 and 2024 are.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
    static constexpr std::uint32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year)) return 29;
    // `month` must already be 1 to 12; the parser checks this before calling.
    return days[month - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar (negative before).
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
    // Counting the year from March puts any leap day at its end, so the month offsets below need
    // no leap case.
    year -= month <= 2 ? 1 : 0;
    // This rounds down for negative years. Year 0 in January becomes −1, giving era (−1 − 399) /
    // 400 = −1.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<std::uint32_t>(year - era * 400);
    // The months are renumbered from March = 0: March gives (0 + 2) / 5 = 0, and January (10)
    // gives 1532 / 5 = 306.
    const std::uint32_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::uint32_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // For 1970-01-01: era 4 and year of era 369 give day of era 369·365 + 92 − 3 + 306 = 135080.
    // Then 4·146097 + 135080 − 719468 = 0.
    return era * 146'097 + static_cast<std::int64_t>(day_of_era) - 719'468;
}

// Reads the text front to back; each step fails with the reason of the first fault.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    char peek() const { return text_[pos_]; }
    void advance() { ++pos_; }

    // `count` decimal digits as a number, or false.
    bool digits(std::size_t count, std::uint32_t& value) {
        // The subtraction cannot wrap, because `pos_` never passes the end of the text.
        if (text_.size() - pos_ < count) return false;
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        pos_ += count;
        return true;
    }

    bool accept(char c) {
        if (at_end() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    // The fraction's digits after the dot, kept to nine places; false when there is none.
    bool fraction(std::uint32_t& nanoseconds) {
        std::size_t count = 0;
        nanoseconds = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            // Digits beyond the ninth are consumed but dropped, so the fraction is truncated, not
            // rounded.
            if (count < 9)
                nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(peek() - '0');
            ++count;
            advance();
        }
        // Shorter fractions are scaled up to nanoseconds: ".5" becomes 500000000.
        for (std::size_t i = count; i < 9; ++i) nanoseconds *= 10;
        return count != 0;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::unexpected<std::string> refuse(std::string_view reason) {
    return std::unexpected(fmt::format("invalid RFC 3339 date-time: {}", reason));
}

}  // namespace

std::expected<Timestamp, std::string> parse_rfc3339(std::string_view text) {
    Scanner in(text);
    std::uint32_t year = 0;
    std::uint32_t month = 0;
    std::uint32_t day = 0;
    if (!in.digits(4, year) || !in.accept('-') || !in.digits(2, month) || !in.accept('-') ||
        !in.digits(2, day))
        return refuse("expected a date `YYYY-MM-DD`");
    if (month < 1 || month > 12) return refuse("month out of range");
    // The day is checked against the month's real length in that year, so 2023-02-29 is refused
    // and 2024-02-29 is accepted.
    if (day < 1 || day > days_in_month(year, month)) return refuse("day out of range");

    // A capital T, a lower-case t or a space may separate the date from the time.
    if (!in.accept('T') && !in.accept('t') && !in.accept(' '))
        return refuse("expected `T` and a time of day");
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    if (!in.digits(2, hour) || !in.accept(':') || !in.digits(2, minute) || !in.accept(':') ||
        !in.digits(2, second))
        return refuse("expected a time `HH:MM:SS`");
    if (hour > 23) return refuse("hour out of range");
    if (minute > 59) return refuse("minute out of range");
    // Second 60 allows a leap second. It is added like any other second, so it lands on the first
    // second of the next minute.
    if (second > 60) return refuse("second out of range");
    std::uint32_t nanoseconds = 0;
    // Without a dot the fraction stays 0; a dot with no digits after it is refused.
    if (in.accept('.') && !in.fraction(nanoseconds))
        return refuse("expected digits after the decimal point");

    std::int64_t offset_seconds = 0;
    if (!in.accept('Z') && !in.accept('z')) {
        std::int64_t sign = 0;
        if (in.accept('+')) {
            sign = 1;
        } else if (in.accept('-')) {
            sign = -1;
        } else {
            return refuse("expected a UTC offset (`Z` or `\u00b1HH:MM`)");
        }
        std::uint32_t offset_hours = 0;
        std::uint32_t offset_minutes = 0;
        if (!in.digits(2, offset_hours) || !in.accept(':') || !in.digits(2, offset_minutes))
            return refuse("expected a UTC offset (`Z` or `\u00b1HH:MM`)");
        if (offset_hours > 23 || offset_minutes > 59) return refuse("offset out of range");
        // For example, "+02:00" gives 7200 seconds. It is subtracted below, so 12:00+02:00 becomes
        // 10:00 UTC.
        offset_seconds = sign * (std::int64_t{offset_hours} * 3600 + offset_minutes * 60);
    }
    // Anything left after the offset, even a single space, is refused.
    if (!in.at_end()) return refuse("unexpected text after the UTC offset");

    // The date's days become seconds, the time of day is added and the offset removed. The sum can
    // be negative for dates before 1970.
    const std::int64_t seconds = days_from_civil(year, month, day) * seconds_per_day +
                                 std::int64_t{hour} * 3600 + minute * 60 + second - offset_seconds;
    return Timestamp{seconds, nanoseconds};
}

}  // namespace support
