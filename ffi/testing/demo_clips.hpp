// The public clips of the demo project (examples/projects/demo), as the tests name them.
#pragma once

#include <cstdint>
#include <cstring>

#include "kalvo/kalvo.h"

namespace kalvo::ffi::testing {

inline constexpr const char* demo_project = "examples/projects/demo";
inline constexpr int demo_public_clips = 8;

// The demo project's clip n (1 to 8): c1000000-0000-4000-8000-00000000000n.
inline kalvo_clip_id demo_clip(int n) {
    kalvo_clip_id id{};
    const std::uint8_t first[16] = {0xc1, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(id.bytes, first, 16);
    id.bytes[15] = static_cast<std::uint8_t>(n);
    return id;
}

// The number n of the demo project's clip `id`.
inline int demo_clip_number(const kalvo_clip_id& id) { return id.bytes[15]; }

}  // namespace kalvo::ffi::testing
