// Unsigned sums and products that stop at the largest u64 instead of wrapping, for counts that
// outside input may make larger than any memory (a figure past the bound it is checked against
// stays past it).
#pragma once

#include <cstdint>
#include <limits>

namespace support {

inline constexpr std::uint64_t saturated_u64 = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? saturated_u64 : sum;
}

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? saturated_u64 : product;
}

}  // namespace support
