// The combining steps of the logic fold.
#pragma once

#include <cstdint>
#include <string_view>

namespace tindra::detail {

struct AllOp {
    static constexpr std::string_view name = "All";
    static constexpr std::uint8_t identity = 1;
    static constexpr bool negated = false;
    static std::uint8_t combine(std::uint8_t out, std::uint8_t truth) { return out & truth; }
};

// `Any` and `None` (its OR, negated at the end).
template <bool Negated>
struct OrOp {
    static constexpr std::string_view name = Negated ? "None" : "Any";
    static constexpr std::uint8_t identity = 0;
    static constexpr bool negated = Negated;
    static std::uint8_t combine(std::uint8_t out, std::uint8_t truth) { return out | truth; }
};
using AnyOp = OrOp<false>;
using NoneOp = OrOp<true>;

}  // namespace tindra::detail
