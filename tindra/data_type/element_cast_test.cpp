/*
 * Tests element conversions through `element_vec_cast` against the shared case table. It also
 * covers NaNs across float widths, empty vectors, and the single-element rule evaluated as
 * constant expressions.
 */
#include "tindra/data_type/element_cast.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/testing/element_cast_cases.hpp"
#include "tindra/data_type/testing/element_limits.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"

namespace tindra {
namespace {

using support::debug_text;
using testing::i32_max;
using testing::i64_min;

using namespace tindra::testing;

constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();
constexpr double nan64 = std::numeric_limits<double>::quiet_NaN();
// NaNs with payload bits set, for the width-change test.
const float nan32_payload = std::bit_cast<float>(std::uint32_t{0x7fa12345});
const double nan64_payload = std::bit_cast<double>(std::uint64_t{0xfff0000000abcdef});

using P = PrimitiveType;

// Every (from, to) pair; expected values are compared by bits.
TEST(ElementCast, EveryPair) {
    for (const CastCase& c : element_cast_cases()) {
        const std::optional<ElementVec> result = element_vec_cast(c.input, c.target);
        const std::string name = debug_text(c.input) + " to " + debug_text(c.target);
        // Whether a pair is supported must agree with whether the case table gives an expected
        // value.
        EXPECT_EQ(element_cast_supported(c.input.element_type(), c.target), c.expected.has_value())
            << name;
        if (!c.expected) {
            EXPECT_FALSE(result) << name;
            continue;
        }
        ASSERT_TRUE(result) << name;
        // Compared by bits, so −0.0 and NaN payloads must match exactly.
        EXPECT_TRUE(element_vec_eq(*result, *c.expected))
            << name << ": " << debug_text(*result) << " instead of " << debug_text(*c.expected);
    }
}

TEST(ElementCast, ConvertedNaNIsANaN) {
    const std::optional<ElementVec> wide = element_vec_cast(f32s({nan32_payload}), P::F64);
    ASSERT_TRUE(wide);
    // Only NaN-ness is checked after widening or narrowing, not the payload.
    EXPECT_TRUE(std::isnan(wide->values<double>()[0]));
    const std::optional<ElementVec> narrow = element_vec_cast(f64s({nan64_payload}), P::F32);
    ASSERT_TRUE(narrow);
    EXPECT_TRUE(std::isnan(narrow->values<float>()[0]));
}

TEST(ElementCast, EmptyVectorsConvert) {
    const std::optional<ElementVec> empty = element_vec_cast(i64s({}), P::F32);
    ASSERT_TRUE(empty);
    // Zero elements still convert, and the result takes the target type.
    EXPECT_EQ(debug_text(*empty), "F32([])");
}

// The single-element rule is what the vectors use, also as constant expressions.
TEST(ElementCast, SingleElements) {
    static_assert(cast_element<std::int32_t>(-1.9f) == -1);
    // 2^31 is at the upper bound and saturates to the i32 maximum.
    static_assert(cast_element<std::int32_t>(2147483648.0f) == i32_max);
    // −2^63 equals the lower bound, so it is truncated rather than saturated.
    static_assert(cast_element<std::int64_t>(-9223372036854775808.0) == i64_min);
    // 4294967301 is 2^32 + 5, so its low 32 bits give 5.
    static_assert(cast_element<std::int32_t>(std::int64_t{4294967301}) == 5);
    static_assert(!element_cast_defined<std::int32_t, bool>);
    static_assert(element_cast_defined<bool, bool>);
    EXPECT_EQ(cast_element<std::int32_t>(nan32), 0);
    // A NaN converts to 0 whatever its sign.
    EXPECT_EQ(cast_element<std::int64_t>(-nan64), 0);
}

}  // namespace
}  // namespace tindra
