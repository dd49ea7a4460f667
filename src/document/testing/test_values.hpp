// Values many document tests build from: the float specials, and ids numbered by their low word
// (the high word zero) for tests in which only an id's identity and order matter.
#pragma once

#include <cstdint>
#include <limits>

#include "src/document/ids.hpp"

namespace kalvo::document::testing {

inline constexpr float nan = std::numeric_limits<float>::quiet_NaN();
inline constexpr float inf = std::numeric_limits<float>::infinity();

inline ClipId clip(std::uint64_t n) { return ClipId::from_u64s(0, n); }
inline FolderId folder(std::uint64_t n) { return FolderId::from_u64s(0, n); }
inline InstanceId instance(std::uint64_t n) { return InstanceId::from_u64s(0, n); }

}  // namespace kalvo::document::testing
