// Musical time: one signed 64-bit count of ticks, 1,241,856,000 ticks per beat.
#pragma once

#include <compare>
#include <cstdint>

#include "support/debug.hpp"

namespace kalvo::document {

inline constexpr std::int64_t ticks_per_beat = 1'241'856'000;

struct Beats {
    std::int64_t ticks = 0;

    // The printed parts: whole beats rounded towards minus infinity, and the remaining ticks,
    // always in 0 to ticks_per_beat − 1 (−1 tick is beats −1, ticks 1,241,855,999).
    struct Parts {
        std::int64_t beats;
        std::int64_t ticks;
        bool operator==(const Parts&) const = default;
    };
    constexpr Parts parts() const {
        std::int64_t beats = ticks / ticks_per_beat;  // truncates towards zero
        std::int64_t rest = ticks % ticks_per_beat;
        if (rest < 0) {
            beats -= 1;
            rest += ticks_per_beat;
        }
        return {beats, rest};
    }

    friend constexpr auto operator<=>(Beats, Beats) = default;
};

// Beats { beats: -1, ticks: 1241855999 }.
void debug_fmt(support::DebugFormatter& f, Beats value);

}  // namespace kalvo::document
