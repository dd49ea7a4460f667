/*
 * Pins the float layouts with tables of expected texts: doubles, floats, fixed precision, the
 * float-literal rule and the plain shortest form. A randomized test bit-casts 20000 random
 * patterns per type and skips NaN and the infinities. It requires that std::from_chars read
 * float_text's result back whole, to the identical bits. Another test checks that shortest_digits
 * yields the digit string and exponent that the layout functions then reuse.
 */
#include "support/float_text.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace {

struct F64Case {
    double value;
    const char* text;
};

TEST(FloatText, DoubleTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Both thresholds show here: 1e15 stays plain while 1e16 turns scientific, and 0.0001 stays
    // plain while 1e-5 turns scientific. NaN loses its sign; zero keeps it.
    const F64Case cases[] = {
        {1.0, "1.0"},         {1e16, "1e16"},          {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"},   {0.00001, "1e-5"},       {1.5e-5, "1.5e-5"},
        {-0.0, "-0.0"},       {0.0, "0.0"},            {nan, "NaN"},
        {-nan, "NaN"},        {inf, "inf"},            {-inf, "-inf"},
        {123456.75, "123456.75"}, {-2.5e20, "-2.5e20"}, {-3.5, "-3.5"},
        {0.1, "0.1"},         {1.5e16, "1.5e16"},      {9.999e-5, "9.999e-5"},
        {5e-324, "5e-324"},   {1.7976931348623157e308, "1.7976931348623157e308"},
        {12.0, "12.0"},       {0.25, "0.25"},
    };
    for (const auto& c : cases) EXPECT_EQ(support::float_text(c.value), c.text) << c.text;
}

struct F32Case {
    float value;
    const char* text;
};

TEST(FloatText, FloatTableUsesSinglePrecisionDigitsAndThresholds) {
    // Digits and thresholds are those of float: 0.1f prints "0.1" rather than a double expansion,
    // and 2147483520.0f prints its shortest digits 21474835 padded with zeros.
    const F32Case cases[] = {
        {0.1f, "0.1"},
        {1e-4f, "0.0001"},  // the F32 nearest 1e-4 is not below the F32 threshold
        {std::nextafter(1e-4f, 0.0f), "9.999999e-5"},
        {1e16f, "1e16"},
        {std::nextafter(1e16f, 0.0f), "9999999000000000.0"},
        {0.5f, "0.5"},
        {-0.0f, "-0.0"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {2147483520.0f, "2147483500.0"},
        {16777216.0f, "16777216.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(support::float_text(c.value), c.text) << c.text;
}

TEST(FloatText, FixedPrecision) {
    std::string out;
    support::append_float_fixed(out, 1.0 / 3.0, 3);
    EXPECT_EQ(out, "0.333");
    out.clear();
    support::append_float_fixed(out, 2.5f, 0);
    EXPECT_EQ(out, "2");
    support::ensure_float_literal(out);
    EXPECT_EQ(out, "2.0");
    out.clear();
    support::append_float_fixed(out, std::numeric_limits<double>::quiet_NaN(), 2);
    EXPECT_EQ(out, "NaN");
    out.clear();
    // Fixed precision uses the float's exact value, so ten places show digits beyond its shortest
    // form "0.1".
    support::append_float_fixed(out, 0.1f, 10);
    EXPECT_EQ(out, "0.1000000015");
}

TEST(FloatText, FloatLiteralRule) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Only a text that has a digit and no point or exponent changes; a leading sign passes
    // through, as in -7.
    const Case cases[] = {{"2", "2.0"}, {"2.5", "2.5"}, {"1e16", "1e16"}, {"1E3", "1E3"},
                          {"NaN", "NaN"}, {"inf", "inf"}, {"-7", "-7.0"}};
    for (const auto& c : cases) {
        std::string text = c.in;
        support::ensure_float_literal(text);
        EXPECT_EQ(text, c.out);
    }
}

template <typename T, typename Bits>
void expect_round_trip(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    for (int i = 0; i < 20000; ++i) {
        // Any bit pattern can be drawn, so subnormals, zeros of both signs and extreme exponents
        // are all covered.
        const T value = std::bit_cast<T>(static_cast<Bits>(random()));
        if (!std::isfinite(value)) continue;
        const std::string text = support::float_text(value);
        T parsed{};
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        ASSERT_EQ(ec, std::errc{}) << text;
        ASSERT_EQ(end, text.data() + text.size()) << text;
        // Comparing bits instead of values tells -0.0 from 0.0.
        ASSERT_EQ(std::bit_cast<Bits>(parsed), std::bit_cast<Bits>(value)) << text;
    }
}

TEST(FloatText, RandomBitPatternsRoundTrip) {
    expect_round_trip<double, std::uint64_t>(0x5EED);
    expect_round_trip<float, std::uint32_t>(0xF10A7);
}

TEST(FloatText, DigitsAreKeptApartFromLayout) {
    const support::FloatDigits digits = support::shortest_digits(-1234.5);
    // -1234.5 splits into the digits 12345 with the first digit at 10^3; the sign is kept apart.
    EXPECT_EQ(digits.digit_text(), "12345");
    EXPECT_EQ(digits.exponent, 3);
    EXPECT_TRUE(digits.negative);
    std::string scientific;
    support::append_scientific(scientific, digits);
    EXPECT_EQ(scientific, "-1.2345e3");
    std::string plain;
    support::append_plain(plain, support::shortest_digits(1e20));
    // append_plain pads a whole value with zeros up to the point and always ends it with ".0".
    EXPECT_EQ(plain, "100000000000000000000.0");
}

}  // namespace

TEST(FloatText, PlainShortestHasNoExponentAndNoFractionWhenWhole) {
    const double inf = std::numeric_limits<double>::infinity();
    // Unlike float_text, whole values carry no ".0", and zero prints as "0" or "-0".
    const F64Case cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {-1.0, "-1"},
        {-0.5, "-0.5"},
        {1e20, "100000000000000000000"},
        {1.5e-5, "0.000015"},
        {-1.0 / 1241856000.0, "-0.0000000008052463409606267"},
        {0.1, "0.1"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases) {
        std::string out;
        support::append_plain_shortest(out, c.value);
        EXPECT_EQ(out, c.text);
    }
    std::string smallest;
    support::append_plain_shortest(smallest, std::numeric_limits<double>::denorm_min());
    // denorm_min needs 323 zeros after the point before its single digit 5, the longest text this
    // form produces.
    EXPECT_EQ(smallest, "0." + std::string(323, '0') + "5");
    std::string largest;
    support::append_plain_shortest(largest, std::numeric_limits<double>::max());
    // The largest double is written whole, without an exponent: 309 digits, since it lies just
    // under 1.8e308.
    EXPECT_EQ(largest.size(), 309u);

    // In float precision: the float's own shortest digits.
    const std::pair<float, const char*> floats[] = {
        {20.0f, "20"},
        {-9.965784f, "-9.965784"},
        {0.70710677f, "0.70710677"},
        {1e20f, "100000000000000000000"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    // Float values go through the float overload, which lays out the float's own shortest digits
    // rather than the digits of the value read as a double.
    for (const auto& [value, text] : floats) {
        std::string out;
        support::append_plain_shortest(out, value);
        EXPECT_EQ(out, text);
    }
}
