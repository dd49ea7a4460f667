/*
 * Reads a FormatReader to its end or to a frame limit, in blocks of up to 4,096 frames through one
 * reused AudioBuffer, and appends each block to per-channel vectors.
 */
#include "dravel/io/format/testing/read_through.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "dravel/core/audio/audio_buffer.hpp"

namespace dravel::testing {

std::vector<std::vector<float>> read_through(FormatReader& reader, std::uint64_t limit) {
    constexpr std::uint64_t chunk = 4096;
    const std::uint64_t channels = reader.declared_channel_count();
    std::vector<std::vector<float>> out(channels);
    AudioBuffer buffer(channels, chunk);
    ::testing::internal::CaptureStderr();
    // Failed reads are counted and retried, and the hundredth failure ends the loop, as does a
    // read of zero frames. The length of out[0] serves as the count of frames read so far.
    for (int errors = 0; errors < 100 && out[0].size() < limit;) {
        const std::uint64_t want = std::min(chunk, limit - out[0].size());
        const auto n = read_stream_frames(reader, buffer.slice(0, want));
        if (!n) {
            ++errors;
            continue;
        }
        if (*n == 0) break;
        for (std::uint64_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), buffer.channel(c).begin(), buffer.channel(c).begin() + *n);
    }
    (void)::testing::internal::GetCapturedStderr();
    return out;
}

}  // namespace dravel::testing
