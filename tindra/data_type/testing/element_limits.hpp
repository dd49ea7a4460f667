// The special element values the tests name most: the float infinity and quiet NaN, two float
// NaNs with payloads (one of each sign), and the ends of the integer ranges.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace tindra::testing {

inline constexpr float inf = std::numeric_limits<float>::infinity();
inline constexpr float nan = std::numeric_limits<float>::quiet_NaN();
inline const float nan_a = std::bit_cast<float>(0x7fc01234u);
inline const float nan_b = std::bit_cast<float>(0xffc0beefu);

inline constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();

}  // namespace tindra::testing
