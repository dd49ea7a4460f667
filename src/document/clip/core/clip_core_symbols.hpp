// What the build keeps of each clip's core for the readers of emitted events: the core's kind
// and, for a choice, its number of options.
#pragma once

#include <cstdint>

#include "src/document/clip/core/clip_core.hpp"

namespace kalvo::document {

struct AnyClipCoreSymbols {
    ClipKind kind = ClipKind::Audio;
    std::uint64_t option_count = 0;  // a choice's options; 0 for the other kinds
    bool operator==(const AnyClipCoreSymbols&) const = default;
};

}  // namespace kalvo::document
