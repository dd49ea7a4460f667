// Owned planar audio: channels × frames f32 samples, zero at creation, fixed shape.
//
// The sample of channel c at frame f lies at index c × frames + f, so the frame count is also
// the channel stride. A buffer never changes its shape; a part that needs another shape makes a
// new buffer. Buffers are created when a stream or window is set up and reused for every block.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "support/display.hpp"

namespace dravel {

class AudioSlice;

// Why a buffer of a given shape could not be made.
struct AudioBufferError {
    enum class Kind : std::uint8_t {
        CapacityOverflow,  // channels × frames × 4 bytes exceeds the addressable range
        AllocationFailed,  // the allocator could not provide the samples
    };
    Kind kind;
    std::uint64_t channels;
    std::uint64_t frames;

    bool operator==(const AudioBufferError&) const = default;
};

std::string display_text(const AudioBufferError& error);

class AudioBuffer {
public:
    // An empty buffer: 0 channels of 0 frames.
    AudioBuffer() = default;

    // channels × frames zeroed samples; stops when the byte size exceeds the addressable range
    // or the allocation fails.
    AudioBuffer(std::uint64_t channels, std::uint64_t frames);

    // As the constructor, with both failures as values (for shapes that come from file data).
    static std::expected<AudioBuffer, AudioBufferError> create(std::uint64_t channels,
                                                               std::uint64_t frames);

    std::uint64_t channels() const { return channels_; }
    std::uint64_t frames() const { return frames_; }

    // All samples, channel after channel.
    std::span<float> samples() { return samples_; }
    std::span<const float> samples() const { return samples_; }

    // The frames of channel c.
    std::span<float> channel(std::uint64_t c);
    std::span<const float> channel(std::uint64_t c) const;

    // A view of frames start..end of every channel; stops unless start <= end <= frames.
    AudioSlice slice(std::uint64_t start, std::uint64_t end);
    // A view of every frame.
    AudioSlice all();

private:
    AudioBuffer(std::vector<float> samples, std::uint64_t channels, std::uint64_t frames)
        : samples_(std::move(samples)), channels_(channels), frames_(frames) {}

    std::vector<float> samples_;
    std::uint64_t channels_ = 0;
    std::uint64_t frames_ = 0;
};

}  // namespace dravel

SUPPORT_FORMAT_AS_DISPLAY(dravel::AudioBufferError);
