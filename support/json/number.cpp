#include "support/json/number.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "support/float_text.hpp"

namespace support::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What the digits and the exponent of a valid literal spell.
struct DecimalParts {
    std::uint64_t digits = 0;       // the significant digits as an integer, while they are 19 at most
    int significant = 0;            // significant digits, counted up to 20
    std::int64_t integer_digits = 0;
    std::int64_t fraction_digits = 0;
    std::int64_t first = -1;    // index among the digits of the first non-zero one
    std::int64_t exponent = 0;  // the exponent written, saturated far beyond the double range
};

DecimalParts decimal_parts(std::string_view literal) {
    DecimalParts parts;
    std::size_t i = literal[0] == '-' ? 1 : 0;
    std::int64_t index = 0;
    bool in_fraction = false;
    for (; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '.') {
            in_fraction = true;
            continue;
        }
        if (!is_digit(c)) break;
        if (parts.first < 0 && c != '0') parts.first = index;
        ++(in_fraction ? parts.fraction_digits : parts.integer_digits);
        ++index;
        if (parts.first < 0 || parts.significant > 19) continue;  // leading zeros; too many
        if (++parts.significant <= 19)
            parts.digits = parts.digits * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (i < literal.size()) {  // 'e' or 'E'
        ++i;
        bool negative = false;
        if (literal[i] == '+' || literal[i] == '-') negative = literal[i++] == '-';
        for (; i < literal.size(); ++i) {
            if (parts.exponent < 1'000'000'000)
                parts.exponent = parts.exponent * 10 + (literal[i] - '0');
        }
        if (negative) parts.exponent = -parts.exponent;
    }
    return parts;
}

// The decimal exponent of the first significant digit of a valid literal with a non-zero
// digit, saturated far beyond the double range.
std::int64_t leading_exponent(std::string_view literal) {
    const DecimalParts parts = decimal_parts(literal);
    return parts.exponent + parts.integer_digits - parts.first - 1;
}

// The powers of ten that a double holds exactly.
constexpr std::array<double, 23> exact_powers_of_ten = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

// The double a valid literal spells, when it is quick to get exactly: its significant digits
// make an integer of at most 2^53 and its decimal exponent lies within ±22, so that the digits
// and the power of ten are exact doubles and one multiplication or division rounds the exact
// value once, to nearest (what from_chars gives). None for any other literal.
std::optional<double> quick_double(std::string_view literal) {
    const DecimalParts parts = decimal_parts(literal);
    const std::int64_t exponent = parts.exponent - parts.fraction_digits;
    constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;
    if (parts.significant > 19 || parts.digits > exact_limit || exponent < -22 || exponent > 22)
        return std::nullopt;
    const auto mantissa = static_cast<double>(parts.digits);
    const double value = exponent < 0 ? mantissa / exact_powers_of_ten[-exponent]
                                      : mantissa * exact_powers_of_ten[exponent];
    return literal[0] == '-' ? -value : value;
}

}  // namespace

double Number::to_double() const {
    switch (class_) {
        case Class::Unsigned: return static_cast<double>(as_unsigned());
        case Class::Signed: return static_cast<double>(as_signed());
        case Class::Float: return as_float();
    }
    return 0.0;
}

float Number::to_float() const {
    switch (class_) {
        case Class::Unsigned: return static_cast<float>(as_unsigned());
        case Class::Signed: return static_cast<float>(as_signed());
        case Class::Float: {
            const double value = as_float();
            constexpr double largest = std::numeric_limits<float>::max();
            // Narrowing past the float range is undefined in C++. Rounding to nearest gives
            // the largest float below the point halfway to the next power of two, infinity
            // from there on (the tie goes to the even neighbour, infinity).
            if (std::fabs(value) > largest) {
                const double halfway = largest + std::ldexp(1.0, 103);
                const float rounded = std::fabs(value) >= halfway
                                          ? std::numeric_limits<float>::infinity()
                                          : std::numeric_limits<float>::max();
                return std::copysign(rounded, static_cast<float>(value > 0 ? 1 : -1));
            }
            return static_cast<float>(value);
        }
    }
    return 0.0f;
}

std::string found_number(const Number& number) {
    switch (number.number_class()) {
        case Number::Class::Unsigned: return found_unsigned(number.as_unsigned());
        case Number::Class::Signed: return found_signed(number.as_signed());
        case Number::Class::Float: return found_float(number.as_float());
    }
    return {};
}

bool is_number_literal(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && s[i] == '-') ++i;
    if (i >= n) return false;
    if (s[i] == '0') {
        ++i;
    } else if (is_digit(s[i])) {
        while (i < n && is_digit(s[i])) ++i;
    } else {
        return false;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (i >= n || !is_digit(s[i])) return false;
        while (i < n && is_digit(s[i])) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= n || !is_digit(s[i])) return false;
        while (i < n && is_digit(s[i])) ++i;
    }
    return i == n;
}

std::expected<Number, ReadError> parse_number(std::string_view literal) {
    // One pass checks the grammar (as `is_number_literal` does) and gathers the magnitude of an
    // integer literal; only a literal that is no integer, or one past 64 bits, goes to from_chars.
    const char* const s = literal.data();
    const std::size_t n = literal.size();
    std::size_t i = 0;
    const bool negative = n != 0 && s[0] == '-';
    if (negative) ++i;
    if (i >= n || !is_digit(s[i]))
        return std::unexpected(ReadError::syntax(SyntaxCode::InvalidNumber));
    std::uint64_t magnitude = 0;
    bool wide = false;  // more than 64 bits
    if (s[i] == '0') {
        ++i;
    } else {
        const std::size_t first = i;
        while (i < n && is_digit(s[i])) ++i;
        // 19 digits always fit in 64 bits; a 20th may not.
        constexpr std::size_t safe_digits = 19;
        const std::size_t safe_end = std::min(i, first + safe_digits);
        for (std::size_t k = first; k < safe_end; ++k)
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(s[k] - '0');
        for (std::size_t k = safe_end; k < i; ++k) {
            const auto digit = static_cast<std::uint64_t>(s[k] - '0');
            constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
            if (magnitude > (most - digit) / 10) wide = true;
            magnitude = magnitude * 10 + digit;
        }
    }
    bool integer = true;
    if (i < n && s[i] == '.') {
        integer = false;
        ++i;
        if (i >= n || !is_digit(s[i]))
            return std::unexpected(ReadError::syntax(SyntaxCode::InvalidNumber));
        while (i < n && is_digit(s[i])) ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        integer = false;
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= n || !is_digit(s[i]))
            return std::unexpected(ReadError::syntax(SyntaxCode::InvalidNumber));
        while (i < n && is_digit(s[i])) ++i;
    }
    if (i != n) return std::unexpected(ReadError::syntax(SyntaxCode::InvalidNumber));
    if (integer && !wide) {
        if (!negative) return Number::from_unsigned(magnitude);
        constexpr std::uint64_t most = std::uint64_t{1} << 63;
        if (magnitude != 0 && magnitude <= most)
            return Number::from_signed(static_cast<std::int64_t>(0 - magnitude));
        // "-0" and magnitudes past the signed range are doubles.
    }
    if (const std::optional<double> quick = quick_double(literal)) return Number::from_float(*quick);
    const char* first = s;
    const char* last = s + n;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports both ends of the range alike: tell overflow from underflow by
        // the decimal exponent of the first significant digit.
        if (leading_exponent(literal) >= 0)
            return std::unexpected(ReadError::syntax(SyntaxCode::NumberOutOfRange));
        return Number::from_float(negative ? -0.0 : 0.0);
    }
    if (ec != std::errc{} || end != last)
        return std::unexpected(ReadError::syntax(SyntaxCode::InvalidNumber));
    return Number::from_float(value);
}

}  // namespace support::json
