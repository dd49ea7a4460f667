#include "tindra/data_type/element_cast.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"

namespace tindra {
namespace {

using support::debug_text;

using namespace tindra::testing;

constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();
constexpr double nan64 = std::numeric_limits<double>::quiet_NaN();
constexpr float inf32 = std::numeric_limits<float>::infinity();
constexpr double inf64 = std::numeric_limits<double>::infinity();
const float nan32_payload = std::bit_cast<float>(std::uint32_t{0x7fa12345});
const double nan64_payload = std::bit_cast<double>(std::uint64_t{0xfff0000000abcdef});

using P = PrimitiveType;

struct CastCase {
    ElementVec input;
    PrimitiveType target;
    std::optional<ElementVec> expected;  // none: the pair has no conversion
};

// Every (from, to) pair; expected values are compared by bits.
TEST(ElementCast, EveryPair) {
    const CastCase cases[] = {
        // from Unit: only to Unit
        {ElementVec::unit(4), P::Unit, ElementVec::unit(4)},
        {ElementVec::unit(4), P::Bool, std::nullopt},
        {ElementVec::unit(4), P::I32, std::nullopt},
        {ElementVec::unit(4), P::I64, std::nullopt},
        {ElementVec::unit(4), P::F32, std::nullopt},
        {ElementVec::unit(4), P::F64, std::nullopt},
        // from Bool
        {bools({true, false}), P::Unit, std::nullopt},
        {bools({true, false}), P::Bool, bools({true, false})},
        {bools({true, false}), P::I32, i32s({1, 0})},
        {bools({true, false}), P::I64, i64s({1, 0})},
        {bools({true, false}), P::F32, f32s({1.0f, 0.0f})},
        {bools({true, false}), P::F64, f64s({1.0, 0.0})},
        // from I32
        {i32s({1}), P::Unit, std::nullopt},
        {i32s({1}), P::Bool, std::nullopt},
        {i32s({i32_min, -1, 7}), P::I32, i32s({i32_min, -1, 7})},
        {i32s({i32_min, -1, i32_max}), P::I64, i64s({-2147483648, -1, 2147483647})},
        {i32s({16777217, 16777219, -3}), P::F32, f32s({16777216.0f, 16777220.0f, -3.0f})},
        {i32s({i32_max, i32_min}), P::F64, f64s({2147483647.0, -2147483648.0})},
        // from I64
        {i64s({1}), P::Unit, std::nullopt},
        {i64s({1}), P::Bool, std::nullopt},
        {i64s({4294967301, -1, i64_min, 2147483648}), P::I32, i32s({5, -1, 0, i32_min})},
        {i64s({i64_min, i64_max}), P::I64, i64s({i64_min, i64_max})},
        {i64s({16777217, i64_max}), P::F32, f32s({16777216.0f, 9223372036854775808.0f})},
        {i64s({9007199254740993, -9007199254740995}), P::F64,
         f64s({9007199254740992.0, -9007199254740996.0})},
        // from F32
        {f32s({1.0f}), P::Unit, std::nullopt},
        {f32s({1.0f}), P::Bool, std::nullopt},
        {f32s({nan32, 3e9f, -3e9f, -1.9f, 1.9f, 2147483520.0f, 2147483648.0f, -2147483648.0f,
               -2147483904.0f, inf32, -inf32}),
         P::I32,
         i32s({0, i32_max, i32_min, -1, 1, 2147483520, i32_max, i32_min, i32_min, i32_max,
               i32_min})},
        {f32s({nan32, 9223371487098961920.0f, 9223372036854775808.0f, -9223372036854775808.0f,
               -9223373136366403584.0f, -1.9f, 3e9f}),
         P::I64, i64s({0, 9223371487098961920, i64_max, i64_min, i64_min, -1, 3000000000})},
        {f32s({nan32_payload, -0.0f, 0.1f}), P::F32, f32s({nan32_payload, -0.0f, 0.1f})},
        {f32s({0.1f, -0.0f, inf32}), P::F64, f64s({0.100000001490116119384765625, -0.0, inf64})},
        // from F64
        {f64s({1.0}), P::Unit, std::nullopt},
        {f64s({1.0}), P::Bool, std::nullopt},
        {f64s({nan64, 2147483647.9, 2147483648.0, -2147483648.9, -2147483649.0, -1.9, 1e300}),
         P::I32, i32s({0, i32_max, i32_max, i32_min, i32_min, -1, i32_max})},
        {f64s({nan64, 9223372036854774784.0, 9223372036854775808.0, -9223372036854775808.0, -1e300,
               -1.9}),
         P::I64, i64s({0, 9223372036854774784, i64_max, i64_min, i64_min, -1})},
        {f64s({1e300, -1e300, 0.1, -0.0}), P::F32, f32s({inf32, -inf32, 0.1f, -0.0f})},
        {f64s({nan64_payload, -0.0}), P::F64, f64s({nan64_payload, -0.0})},
    };
    for (const CastCase& c : cases) {
        const std::optional<ElementVec> result = element_vec_cast(c.input, c.target);
        const std::string name = debug_text(c.input) + " to " + debug_text(c.target);
        EXPECT_EQ(element_cast_supported(c.input.element_type(), c.target), c.expected.has_value())
            << name;
        if (!c.expected) {
            EXPECT_FALSE(result) << name;
            continue;
        }
        ASSERT_TRUE(result) << name;
        EXPECT_TRUE(element_vec_eq(*result, *c.expected))
            << name << ": " << debug_text(*result) << " instead of " << debug_text(*c.expected);
    }
}

TEST(ElementCast, ConvertedNaNIsANaN) {
    const std::optional<ElementVec> wide = element_vec_cast(f32s({nan32_payload}), P::F64);
    ASSERT_TRUE(wide);
    EXPECT_TRUE(std::isnan(wide->values<double>()[0]));
    const std::optional<ElementVec> narrow = element_vec_cast(f64s({nan64_payload}), P::F32);
    ASSERT_TRUE(narrow);
    EXPECT_TRUE(std::isnan(narrow->values<float>()[0]));
}

TEST(ElementCast, EmptyVectorsConvert) {
    const std::optional<ElementVec> empty = element_vec_cast(i64s({}), P::F32);
    ASSERT_TRUE(empty);
    EXPECT_EQ(debug_text(*empty), "F32([])");
}

// The single-element rule is what the vectors use, also as constant expressions.
TEST(ElementCast, SingleElements) {
    static_assert(cast_element<std::int32_t>(-1.9f) == -1);
    static_assert(cast_element<std::int32_t>(2147483648.0f) == i32_max);
    static_assert(cast_element<std::int64_t>(-9223372036854775808.0) == i64_min);
    static_assert(cast_element<std::int32_t>(std::int64_t{4294967301}) == 5);
    static_assert(!element_cast_defined<std::int32_t, bool>);
    static_assert(element_cast_defined<bool, bool>);
    EXPECT_EQ(cast_element<std::int32_t>(nan32), 0);
    EXPECT_EQ(cast_element<std::int64_t>(-nan64), 0);
}

}  // namespace
}  // namespace tindra
