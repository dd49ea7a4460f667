// A range of frames start..end, counted in frames of the block: the segment of a call frame and
// the frame range of each side of an I/O view.
#pragma once

#include <cstdint>

#include "support/debug.hpp"

namespace tindra {

struct FrameRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    // The frames it covers (end ≥ start wherever a range is made).
    constexpr std::uint64_t length() const { return end - start; }

    friend constexpr bool operator==(FrameRange, FrameRange) = default;
};

// "start..end", in both forms.
void debug_fmt(support::DebugFormatter& f, FrameRange range);

}  // namespace tindra
