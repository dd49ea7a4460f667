// The ids and float specials the tests of the upgrade steps build their records from.
#pragma once

#include <cstdint>

#include "src/document/ids.hpp"
#include "src/document/testing/test_values.hpp"

namespace kalvo::document::testing {

inline constexpr ClipId clip_a = ClipId::from_u64s(0xc1, 1);
inline constexpr ClipId clip_b = ClipId::from_u64s(0xc1, 2);
inline constexpr ChannelId ch1 = ChannelId::from_u64s(0xd1, 1);
inline constexpr ChannelId ch2 = ChannelId::from_u64s(0xd2, 2);
inline constexpr InstanceId inst = InstanceId::from_u64s(0xb1, 1);

constexpr StepId step(std::uint64_t n) { return StepId::from_u64s(0x5e, n); }

}  // namespace kalvo::document::testing
