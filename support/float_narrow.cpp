#include "support/float_narrow.hpp"

#include <cmath>
#include <limits>

namespace support {

float f32_rounded_up(double value) {
    if (std::isnan(value)) return static_cast<float>(value);
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest) return std::numeric_limits<float>::infinity();
    if (value < -largest) {
        // Below the lowest float: only −∞ itself stays; anything above rounds up to the lowest.
        if (std::isinf(value)) return -std::numeric_limits<float>::infinity();
        return std::numeric_limits<float>::lowest();
    }
    // Within range, the conversion rounds to the nearest float; one step up where it fell short.
    const float nearest = static_cast<float>(value);
    if (static_cast<double>(nearest) >= value) return nearest;
    return std::nextafter(nearest, std::numeric_limits<float>::infinity());
}

}  // namespace support
