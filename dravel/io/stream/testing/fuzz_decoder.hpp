// The entry point for fuzzing the audio file reader and the stream that converts its frames to
// the engine rate: any bytes in, a summary out, never a crash.
//
// The first byte picks the hint the file is opened with, by its value modulo 7: "wav", "aiff",
// "flac", "ogg", "webm", "mkv" or none; the rest is the file, read from memory. The file is
// probed, then opened and read: at most `fuzz_max_frames` frames block by block, the frames that
// remain counted, a seek to frame 0 and one to the middle each followed by a read, and, when the
// file states a rate, up to `fuzz_max_frames` frames through a stream at 48,000 Hz. Channel
// counts outside 1 to `fuzz_max_channels` are not read (the engine refuses them too).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace dravel::testing {

inline constexpr std::uint64_t fuzz_max_frames = std::uint64_t{1} << 16;
inline constexpr std::uint64_t fuzz_max_channels = 255;

struct FuzzDecodeResult {
    bool probed = false;
    bool opened = false;
    std::uint64_t channels = 0;
    std::optional<std::uint32_t> sample_rate;
    std::uint64_t frames_read = 0;            // by the first, bounded read
    std::optional<std::uint64_t> remaining;   // counted after it, when counting succeeded
    std::optional<std::uint64_t> resampled;   // frames the 48,000 Hz stream gave, when made
    bool operator==(const FuzzDecodeResult&) const = default;
};

FuzzDecodeResult decode_fuzz_input(std::span<const std::uint8_t> bytes);

}  // namespace dravel::testing
