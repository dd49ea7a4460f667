// The render side's overflow counters (dropped events, values released on the render thread):
// they saturate at the largest u64 instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace kalvo::run {

// a + b, or the largest u64 when that overflows.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::uint64_t>::max();
    return sum;
}

}  // namespace kalvo::run
