// A JSON number as its spelling classes it: an integer literal is unsigned 64-bit (signed
// 64-bit when negative); "-0", a fraction, an exponent, or more than 64 bits make a double.
#pragma once

#include <bit>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "support/json/error.hpp"

namespace support::json {

class Number {
public:
    enum class Class : std::uint8_t { Unsigned, Signed, Float };

    static Number from_unsigned(std::uint64_t value) { return Number(Class::Unsigned, value); }
    static Number from_signed(std::int64_t value) {
        return Number(Class::Signed, static_cast<std::uint64_t>(value));
    }
    static Number from_float(double value) {
        return Number(Class::Float, std::bit_cast<std::uint64_t>(value));
    }

    Class number_class() const { return class_; }
    bool is_integer() const { return class_ != Class::Float; }
    // The value of each class; each requires its class.
    std::uint64_t as_unsigned() const { return bits_; }
    std::int64_t as_signed() const { return static_cast<std::int64_t>(bits_); }
    double as_float() const { return std::bit_cast<double>(bits_); }

    // The nearest double and the nearest float: integers convert straight to each type (so a
    // large integer is rounded once), doubles narrow to floats keeping their sign.
    double to_double() const;
    float to_float() const;

    bool operator==(const Number& other) const = default;

private:
    Number(Class number_class, std::uint64_t bits) : class_(number_class), bits_(bits) {}

    Class class_;
    std::uint64_t bits_;  // the integer, or the double's bits
};

// "integer `5`", "integer `-5`" or "floating point `1.5`".
std::string found_number(const Number& number);

// Reads a whole number literal: the JSON grammar -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?.
// Fails with InvalidNumber for a text outside the grammar and with NumberOutOfRange for a
// magnitude beyond the double range; a magnitude below it reads as zero with its sign.
std::expected<Number, ReadError> parse_number(std::string_view literal);

// True when `literal` follows the grammar above.
bool is_number_literal(std::string_view literal);

}  // namespace support::json
