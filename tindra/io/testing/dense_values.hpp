// Backing values for the tests of dense views.
#pragma once

#include <array>
#include <cstddef>

namespace tindra::testing {

// Backing elements 0, 1, 2, ... so that a view's first element names its offset.
template <std::size_t N>
std::array<float, N> counting() {
    std::array<float, N> values{};
    for (std::size_t i = 0; i < N; ++i) values[i] = static_cast<float>(i);
    return values;
}

}  // namespace tindra::testing
