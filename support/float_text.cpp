/*
 * Turns floats and doubles into text in two steps. digits_of asks std::to_chars for the shortest
 * scientific form and splits it into a FloatDigits: a sign, a digit string without a point, and a
 * decimal exponent. The layout functions then write those digits as scientific or plain text, and
 * append_float chooses between the two by magnitude. append_float_fixed and the double
 * append_plain_shortest call std::to_chars directly, and NaN and the infinities are spelled by one
 * shared special case.
 */
#include "support/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "support/fatal.hpp"

namespace support {
namespace {

template <typename T>
FloatDigits digits_of(T value) {
    FloatDigits result;
    // Read before the NaN test so that -0.0 keeps its sign; NaN gets a sign too, but
    // append_special ignores it.
    result.negative = std::signbit(value);
    if (std::isnan(value)) {
        result.kind = FloatDigits::Kind::NaN;
        return result;
    }
    if (std::isinf(value)) {
        result.kind = FloatDigits::Kind::Infinite;
        return result;
    }
    // Scientific shortest form, e.g. "-1.5e-05": digits around the point, then the exponent.
    char buffer[64];
    // Only the magnitude is formatted, so the sign never enters the buffer: 1234.5 gives
    // "1.2345e+03".
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    if (ec != std::errc{}) fatal("float digits do not fit their buffer");
    const char* p = buffer;
    // Copies every character before the 'e' except the point, so "1.2345" becomes the digits
    // "12345".
    while (p < end && *p != 'e') {
        if (*p != '.') result.digits[result.digit_count++] = *p;
        ++p;
    }
    std::int32_t exponent = 0;
    // Skips the 'e' and any '+', which from_chars does not accept: "e+03" gives 3 and "e-05" gives
    // -5.
    if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    result.exponent = exponent;
    return result;
}

// Writes the text for NaN or an infinity and returns true so that the caller stops; a finite value
// writes nothing. NaN is written without a sign even when it is negative.
bool append_special(std::string& out, const FloatDigits& digits) {
    switch (digits.kind) {
        case FloatDigits::Kind::NaN:
            out += "NaN";
            return true;
        case FloatDigits::Kind::Infinite:
            out += digits.negative ? "-inf" : "inf";
            return true;
        case FloatDigits::Kind::Finite:
            return false;
    }
    return false;
}

template <typename T>
void append_standard(std::string& out, T value, T upper, T lower) {
    const FloatDigits digits = digits_of(value);
    if (append_special(out, digits)) return;
    const T magnitude = std::fabs(value);
    // Zero is exempt from the lower bound, so it stays plain as "0.0". Both bounds are compared in
    // T, so a float is measured against the float nearest 1e-4.
    if (magnitude >= upper || (magnitude != T(0) && magnitude < lower))
        append_scientific(out, digits);
    else
        append_plain(out, digits);
}

template <typename T>
void append_fixed(std::string& out, T value, int precision) {
    const FloatDigits digits = digits_of(value);
    if (append_special(out, digits)) return;
    // Fixed text grows with the exponent and with the precision; a result that does not fit this
    // buffer goes to fatal.
    char buffer[512];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (ec != std::errc{}) fatal("fixed float text does not fit its buffer");
    out.append(buffer, end);
}

}  // namespace

FloatDigits shortest_digits(float value) { return digits_of(value); }
FloatDigits shortest_digits(double value) { return digits_of(value); }

void append_scientific(std::string& out, const FloatDigits& digits) {
    if (append_special(out, digits)) return;
    if (digits.negative) out += '-';
    // A finite value always has a first digit, and a point follows it only when more digits
    // remain: digits 12345 with exponent 3 give 1.2345e3.
    out += digits.digits[0];
    if (digits.digit_count > 1) {
        out += '.';
        out.append(digits.digits + 1, digits.digit_count - 1);
    }
    out += 'e';
    char buffer[16];
    // to_chars writes no plus sign, so an exponent of 16 stays "e16" and a negative one keeps its
    // minus.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, digits.exponent);
    out.append(buffer, end);
}

namespace {

// `digits` without an exponent; a whole number ends in ".0" when `whole_point` is set.
void append_plain_digits(std::string& out, const FloatDigits& digits, bool whole_point) {
    if (append_special(out, digits)) return;
    if (digits.negative) out += '-';
    const std::string_view text = digits.digit_text();
    // Example: 1.5e-5 has exponent -5, so point is -4.
    const std::int64_t point = std::int64_t{digits.exponent} + 1;  // digits before the point
    if (point <= 0) {
        out += "0.";
        // A point at or below zero gives -point zeros after "0.": point -4 with digits 15 gives
        // 0.000015.
        out.append(static_cast<std::size_t>(-point), '0');
        out += text;
        return;
    }
    const auto whole = static_cast<std::size_t>(point);
    // When the value is whole, zeros fill up to the point: digit 1 with exponent 20 gives 1
    // followed by twenty zeros.
    if (whole >= text.size()) {
        out += text;
        out.append(whole - text.size(), '0');
        if (whole_point) out += ".0";
        return;
    }
    // Otherwise the point falls inside the digits: 12345 with point 4 gives 1234.5.
    out += text.substr(0, whole);
    out += '.';
    out += text.substr(whole);
}

}  // namespace

void append_plain(std::string& out, const FloatDigits& digits) {
    append_plain_digits(out, digits, true);
}

void append_plain_shortest(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // Fixed format without a precision is the shortest round trip; the longest text (the
    // smallest subnormal) has 324 fractional digits.
    char buffer[400];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc{}) fatal("plain float text does not fit its buffer");
    out.append(buffer, end);
}

void append_plain_shortest(std::string& out, float value) {
    // From the shortest digits, so that a large whole float keeps them too: 1e20 is written
    // "100000000000000000000", not as the float's exact value.
    append_plain_digits(out, digits_of(value), false);
}

// Scientific from 1e16 upward and for non-zero magnitudes below 1e-4, so 1e15 stays plain as
// 1000000000000000.0.
void append_float(std::string& out, float value) { append_standard(out, value, 1e16f, 1e-4f); }
void append_float(std::string& out, double value) { append_standard(out, value, 1e16, 1e-4); }

std::string float_text(float value) {
    std::string out;
    append_float(out, value);
    return out;
}

std::string float_text(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

void append_float_fixed(std::string& out, float value, int precision) {
    append_fixed(out, value, precision);
}
void append_float_fixed(std::string& out, double value, int precision) {
    append_fixed(out, value, precision);
}

// Returns at the first '.', 'e' or 'E', since any of them already makes a float literal; a text
// with no digit, such as NaN or inf, is left as it is.
void ensure_float_literal(std::string& text) {
    bool has_digit = false;
    for (char c : text) {
        if (c == '.' || c == 'e' || c == 'E') return;
        if (c >= '0' && c <= '9') has_digit = true;
    }
    if (has_digit) text += ".0";
}

}  // namespace support
