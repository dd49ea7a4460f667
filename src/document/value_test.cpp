/*
 * Checks that a stored value's kind follows its variant's tag order and that equality never
 * matches across kinds. It also checks how values print in compact and expanded debug text,
 * including edge floats. Lastly, it checks how Beats splits a tick count into whole beats and a
 * non-negative remainder by floor division.
 */
#include "src/document/value.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/beats.hpp"

namespace kalvo::document {
namespace {

TEST(DocumentValue, KindsFollowTagOrder) {
    EXPECT_EQ(DocumentValue::boolean(true).kind(), ValueKind::Bool);
    EXPECT_EQ(DocumentValue::integer(3).kind(), ValueKind::Integer);
    EXPECT_EQ(DocumentValue::decimal(3.0f).kind(), ValueKind::Decimal);
    // The defaulted == compares the variants, which differ by index before any held value is
    // looked at. So integer 1 equals neither decimal 1.0 nor true.
    EXPECT_NE(DocumentValue::integer(1), DocumentValue::decimal(1.0f));
    EXPECT_NE(DocumentValue::integer(1), DocumentValue::boolean(true));
    EXPECT_EQ(*DocumentValue::integer(-7).as_integer(), -7);
    EXPECT_EQ(DocumentValue::integer(-7).as_decimal(), nullptr);
}

// Decimals print the shortest text that reads back, so 0.1f gives 0.1 and whole numbers keep ".0".
// 0.0001 stays positional while 9.999e-5 takes an exponent, and so does 1e16. -0.0 keeps its sign,
// and NaN and both infinities have their own texts.
TEST(DocumentValue, Texts) {
    struct Case {
        DocumentValue value;
        const char* compact;
        const char* expanded;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {DocumentValue::boolean(true), "Bool(true)", "Bool(\n    true,\n)"},
        {DocumentValue::integer(-3), "Integer(-3)", "Integer(\n    -3,\n)"},
        {DocumentValue::decimal(1.0f), "Decimal(1.0)", "Decimal(\n    1.0,\n)"},
        {DocumentValue::decimal(1e-5f), "Decimal(1e-5)", "Decimal(\n    1e-5,\n)"},
        {DocumentValue::decimal(0.1f), "Decimal(0.1)", "Decimal(\n    0.1,\n)"},
        {DocumentValue::decimal(0.0001f), "Decimal(0.0001)", "Decimal(\n    0.0001,\n)"},
        {DocumentValue::decimal(9.999e-5f), "Decimal(9.999e-5)", "Decimal(\n    9.999e-5,\n)"},
        {DocumentValue::decimal(1e16f), "Decimal(1e16)", "Decimal(\n    1e16,\n)"},
        {DocumentValue::decimal(1.5e16f), "Decimal(1.5e16)", "Decimal(\n    1.5e16,\n)"},
        {DocumentValue::decimal(-0.0f), "Decimal(-0.0)", "Decimal(\n    -0.0,\n)"},
        {DocumentValue::decimal(std::nanf("")), "Decimal(NaN)", "Decimal(\n    NaN,\n)"},
        {DocumentValue::decimal(inf), "Decimal(inf)", "Decimal(\n    inf,\n)"},
        {DocumentValue::decimal(-inf), "Decimal(-inf)", "Decimal(\n    -inf,\n)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::debug_text(c.value), c.compact);
        EXPECT_EQ(support::debug_text(c.value, true), c.expanded);
    }
}

TEST(ValueKind, Texts) {
    EXPECT_EQ(fmt::format("{}", ValueKind::Bool), "on/off values");
    EXPECT_EQ(fmt::format("{}", ValueKind::Integer), "whole-number values");
    EXPECT_EQ(fmt::format("{}", ValueKind::Decimal), "decimal values");
    EXPECT_EQ(support::debug_text(ValueKind::Integer), "Integer");
}

TEST(Beats, SplitsWithFloorDivision) {
    // The case for -1 fixes this at 1'241'856'000. Floor division puts -1 in beat -1, with beat −
    // 1 ticks left over.
    constexpr std::int64_t beat = ticks_per_beat;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t ticks;
        Beats::Parts parts;
    };
    const Case cases[] = {
        {0, {0, 0}},
        {1, {0, 1}},
        {-1, {-1, 1'241'855'999}},
        {beat - 1, {0, beat - 1}},
        {beat, {1, 0}},
        {-beat, {-1, 0}},
        {-beat - 1, {-2, beat - 1}},
        {max, {7'427'086'583, 1'236'727'807}},
        {min, {-7'427'086'584, 5'128'192}},
    };
    // Rebuilding in uint64 wraps modulo 2^64. For `min`, the product beats × beat alone lies below
    // the int64 range, since the positive tick part must be added back. Even so, the wrapped sum
    // still equals the count's bit pattern.
    for (const Case& c : cases) {
        // A failure is labelled with the tick count, so the failing case can be told apart.
        EXPECT_EQ(Beats{c.ticks}.parts(), c.parts) << c.ticks;
        // The parts put back together give the count again (in wrapping arithmetic).
        const auto back =
            static_cast<std::uint64_t>(c.parts.beats) * static_cast<std::uint64_t>(beat) +
            static_cast<std::uint64_t>(c.parts.ticks);
        EXPECT_EQ(back, static_cast<std::uint64_t>(c.ticks));
    }
    // The debug text shows the split parts, not the raw tick count.
    EXPECT_EQ(support::debug_text(Beats{-1}), "Beats { beats: -1, ticks: 1241855999 }");
    EXPECT_EQ(support::debug_text(Beats{2 * beat}, true),
              "Beats {\n    beats: 2,\n    ticks: 0,\n}");
}

}  // namespace
}  // namespace kalvo::document
