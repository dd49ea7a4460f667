// Instants of the stream's clock a number of frames ahead.
#include "src/run/runner_audio_loop.hpp"

#include <cstdint>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"

namespace {

using kalvo::run::BlockTiming;
using kalvo::run::StreamInstant;

// Each case adds ⌊frames × 10^9 / rate⌋ ns to the playback instant and carries whole seconds; 1
// frame at 3 Hz adds 333333333 ns.
TEST(StreamInstantAfter, AddsTheFramesDurationCarriedIntoSeconds) {
    struct Case {
        StreamInstant playback;
        std::uint64_t frames;
        std::uint32_t rate;
        StreamInstant after;
    };
    const Case cases[] = {
        {{10, 999999000}, 48, 48000, {11, 999000}},
        {{10, 5}, 0, 48000, {10, 5}},
        {{0, 0}, 1, 3, {0, 333333333}},  // rounded down
        {{0, 999999999}, 44100 * 3, 44100, {3, 999999999}},
        // n × 10^9 leaves 64 bits behind: 2^63 frames at 1 Hz.
        {{0, 0}, std::uint64_t{1} << 63, 1, {std::uint64_t{1} << 63, 0}},
    };
    for (const Case& c : cases) {
        // Only the playback instant and the rate feed the computation; the other fields are left
        // empty or zero.
        const BlockTiming timing{{}, c.playback, 0, c.rate};
        EXPECT_EQ(kalvo::run::stream_instant_after(timing, c.frames), c.after) << c.frames;
    }
    // One frame at 48000 Hz adds 20833 ns, which carries one second past the largest u64 seconds.
    const BlockTiming late{{}, {~std::uint64_t{0}, 999999999}, 0, 48000};
    EXPECT_FATAL(kalvo::run::stream_instant_after(late, 1),
                 "a stream instant a block ahead is representable");
}

}  // namespace
