// Musical time: one signed 64-bit count of ticks, 1,241,856,000 ticks per beat.
#pragma once

#include <compare>
#include <cstdint>

#include "support/debug.hpp"

namespace kalvo::document {

inline constexpr std::int64_t TICKS_PER_BEAT = 1'241'856'000;

struct Beats {
    std::int64_t ticks = 0;

    // The printed parts: whole beats rounded towards minus infinity, and the remaining ticks,
    // always in 0 to TICKS_PER_BEAT − 1 (−1 tick is beats −1, ticks 1,241,855,999).
    struct Parts {
        std::int64_t beats;
        std::int64_t ticks;
        bool operator==(const Parts&) const = default;
    };
    constexpr Parts parts() const {
        std::int64_t beats = ticks / TICKS_PER_BEAT;  // truncates towards zero
        std::int64_t rest = ticks % TICKS_PER_BEAT;
        if (rest < 0) {
            beats -= 1;
            rest += TICKS_PER_BEAT;
        }
        return {beats, rest};
    }

    friend constexpr auto operator<=>(Beats, Beats) = default;
};

// Beats { beats: -1, ticks: 1241855999 }.
void debug_fmt(support::DebugFormatter& f, Beats value);

}  // namespace kalvo::document
