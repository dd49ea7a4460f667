// Float text: shortest round-trip digits in the value's own precision, laid out by our own code.
//
// The digits come from std::to_chars (locale-free); the layouts below turn them into the texts
// that messages and diagnostics show: "1.0", "0.0001", "1e16", "1.5e-5", "-0.0", "NaN", "inf".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

// The shortest decimal digits that read back as the same value: value = d.ddd × 10^exponent.
struct FloatDigits {
    enum class Kind : std::uint8_t { Finite, NaN, Infinite };
    Kind kind = Kind::Finite;
    bool negative = false;
    std::uint8_t digit_count = 0;  // at least 1 for finite values ("0" for zero)
    std::int32_t exponent = 0;     // decimal exponent of the first digit
    char digits[24] = {};          // no point, no leading zeros (except a lone "0")

    std::string_view digit_text() const { return {digits, digit_count}; }
};

FloatDigits shortest_digits(float value);
FloatDigits shortest_digits(double value);

// Scientific: "1e16", "1.5e-5", "-2.5e20" (a point only for several digits, no plus sign).
void append_scientific(std::string& out, const FloatDigits& digits);
// Plain decimal with at least one fractional digit: "1.0", "0.0001", "1000000000000000.0".
void append_plain(std::string& out, const FloatDigits& digits);

// Plain decimal in the fewest digits that read back to the same double, never with an
// exponent, and without a fraction when the value is whole: "-1", "-0.5", "100000000000000000000",
// "0.0000000008052463409606267"; "NaN", "inf", "-inf".
void append_plain_shortest(std::string& out, double value);
// The same in float precision: the fewest digits that read back to the same float ("20",
// "-9.965784").
void append_plain_shortest(std::string& out, float value);

// The standard layout: scientific when the magnitude is at least 1e16 or non-zero and below
// 1e-4 (compared in the value's own precision), plain otherwise; "NaN", "inf", "-inf".
void append_float(std::string& out, float value);
void append_float(std::string& out, double value);
std::string float_text(float value);
std::string float_text(double value);

// Plain decimal with exactly `precision` fractional digits, correctly rounded.
void append_float_fixed(std::string& out, float value, int precision);
void append_float_fixed(std::string& out, double value, int precision);

// A float literal's text must read as a float: appends ".0" to a text that has a digit but no
// ".", "e" or "E" ("2" becomes "2.0"; "NaN" and "inf" stay).
void ensure_float_literal(std::string& text);

}  // namespace support
