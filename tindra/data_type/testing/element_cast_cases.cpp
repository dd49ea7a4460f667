/*
 * Builds the shared cast table: one row for each of the 36 (source, target) pairs of the six
 * element types, grouped by source. A row without an expected vector marks a rejected pair: Unit
 * converts only to Unit, and only Bool converts to Bool. Inputs sit at the edges of each
 * conversion.
 */
#include "tindra/data_type/testing/element_cast_cases.hpp"

#include <bit>
#include <cstdint>
#include <limits>

#include "tindra/data_type/testing/element_vecs.hpp"

namespace tindra::testing {
namespace {

constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();
constexpr double nan64 = std::numeric_limits<double>::quiet_NaN();
constexpr float inf32 = std::numeric_limits<float>::infinity();
constexpr double inf64 = std::numeric_limits<double>::infinity();
// NaNs with non-default bits; the same-type rows compare by bits, so these show that a cast leaves
// a NaN's bits untouched.
const float nan32_payload = std::bit_cast<float>(std::uint32_t{0x7fa12345});
const double nan64_payload = std::bit_cast<double>(std::uint64_t{0xfff0000000abcdef});

}  // namespace

std::vector<CastCase> element_cast_cases() {
    using P = PrimitiveType;
    std::vector<CastCase> cases;
    const auto add = [&](ElementVec input, PrimitiveType target,
                         std::optional<ElementVec> expected) {
        cases.push_back({std::move(input), target, std::move(expected)});
    };
    // from Unit: only to Unit
    add(ElementVec::unit(4), P::Unit, ElementVec::unit(4));
    add(ElementVec::unit(4), P::Bool, std::nullopt);
    add(ElementVec::unit(4), P::I32, std::nullopt);
    add(ElementVec::unit(4), P::I64, std::nullopt);
    add(ElementVec::unit(4), P::F32, std::nullopt);
    add(ElementVec::unit(4), P::F64, std::nullopt);
    // from Bool
    add(bools({true, false}), P::Unit, std::nullopt);
    add(bools({true, false}), P::Bool, bools({true, false}));
    add(bools({true, false}), P::I32, i32s({1, 0}));
    add(bools({true, false}), P::I64, i64s({1, 0}));
    add(bools({true, false}), P::F32, f32s({1.0f, 0.0f}));
    add(bools({true, false}), P::F64, f64s({1.0, 0.0}));
    // from I32
    add(i32s({1}), P::Unit, std::nullopt);
    add(i32s({1}), P::Bool, std::nullopt);
    add(i32s({i32_min, -1, 7}), P::I32, i32s({i32_min, -1, 7}));
    add(i32s({i32_min, -1, i32_max}), P::I64, i64s({-2147483648, -1, 2147483647}));
    // 2^24 + 1 and 2^24 + 3 lie midway between floats and round to the even neighbours 16777216
    // and 16777220.
    add(i32s({16777217, 16777219, -3}), P::F32, f32s({16777216.0f, 16777220.0f, -3.0f}));
    add(i32s({i32_max, i32_min}), P::F64, f64s({2147483647.0, -2147483648.0}));
    // from I64
    add(i64s({1}), P::Unit, std::nullopt);
    add(i64s({1}), P::Bool, std::nullopt);
    // Narrowing keeps the low 32 bits: 4294967301 is 2^32 + 5, giving 5; i64_min has all low bits
    // zero, giving 0; and 2^31 wraps to i32_min.
    add(i64s({4294967301, -1, i64_min, 2147483648}), P::I32, i32s({5, -1, 0, i32_min}));
    add(i64s({i64_min, i64_max}), P::I64, i64s({i64_min, i64_max}));
    // i64_max rounds up to 2^63; in the next row 2^53 + 1 ties to 2^53 and -(2^53 + 3) ties to the
    // even -(2^53 + 4).
    add(i64s({16777217, i64_max}), P::F32, f32s({16777216.0f, 9223372036854775808.0f}));
    add(i64s({9007199254740993, -9007199254740995}), P::F64,
        f64s({9007199254740992.0, -9007199254740996.0}));
    // from F32
    add(f32s({1.0f}), P::Unit, std::nullopt);
    add(f32s({1.0f}), P::Bool, std::nullopt);
    // Float to I32 truncates toward zero and saturates: NaN gives 0, and anything past either end,
    // infinities included, gives i32_max or i32_min; 2147483520 is the largest F32 below 2^31.
    add(f32s({nan32, 3e9f, -3e9f, -1.9f, 1.9f, 2147483520.0f, 2147483648.0f, -2147483648.0f,
              -2147483904.0f, inf32, -inf32}),
        P::I32,
        i32s(
            {0, i32_max, i32_min, -1, 1, 2147483520, i32_max, i32_min, i32_min, i32_max, i32_min}));
    // 9223371487098961920 is the largest F32 below 2^63, and -9223373136366403584 is the next F32
    // below -2^63.
    add(f32s({nan32, 9223371487098961920.0f, 9223372036854775808.0f, -9223372036854775808.0f,
              -9223373136366403584.0f, -1.9f, 3e9f}),
        P::I64, i64s({0, 9223371487098961920, i64_max, i64_min, i64_min, -1, 3000000000}));
    add(f32s({nan32_payload, -0.0f, 0.1f}), P::F32, f32s({nan32_payload, -0.0f, 0.1f}));
    // Widening is exact: 0.1f becomes the double holding its full binary value, and -0.0 and
    // infinity carry over.
    add(f32s({0.1f, -0.0f, inf32}), P::F64, f64s({0.100000001490116119384765625, -0.0, inf64}));
    // from F64
    add(f64s({1.0}), P::Unit, std::nullopt);
    add(f64s({1.0}), P::Bool, std::nullopt);
    add(f64s({nan64, 2147483647.9, 2147483648.0, -2147483648.9, -2147483649.0, -1.9, 1e300}),
        P::I32, i32s({0, i32_max, i32_max, i32_min, i32_min, -1, i32_max}));
    add(f64s({nan64, 9223372036854774784.0, 9223372036854775808.0, -9223372036854775808.0, -1e300,
              -1.9}),
        P::I64, i64s({0, 9223372036854774784, i64_max, i64_min, i64_min, -1}));
    add(f64s({1e300, -1e300, 0.1, -0.0}), P::F32, f32s({inf32, -inf32, 0.1f, -0.0f}));
    add(f64s({nan64_payload, -0.0}), P::F64, f64s({nan64_payload, -0.0}));
    return cases;
}

}  // namespace tindra::testing
