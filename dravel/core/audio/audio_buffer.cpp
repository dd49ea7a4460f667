/*
 * Creates planar sample buffers after checking their size, and reports overflow or allocation
 * failure either as values or, through the constructor, as a fatal stop. It formats those errors
 * as text. It hands out channel spans and slice views over the single sample vector.
 */
#include "dravel/core/audio/audio_buffer.hpp"

#include <cstddef>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "dravel/core/audio/audio_slice.hpp"
#include "support/fatal.hpp"

namespace dravel {

std::string display_text(const AudioBufferError& error) {
    switch (error.kind) {
        case AudioBufferError::Kind::CapacityOverflow:
            return fmt::format(
                "an audio buffer of {} channels × {} frames exceeds the "
                "addressable range",
                error.channels, error.frames);
        case AudioBufferError::Kind::AllocationFailed:
            return fmt::format("could not allocate an audio buffer of {} channels × {} frames",
                               error.channels, error.frames);
    }
    // Reached only for a kind value outside the enumerators, since every listed kind returns
    // above.
    support::fatal("unknown audio buffer error kind {}", static_cast<int>(error.kind));
}

std::expected<AudioBuffer, AudioBufferError> AudioBuffer::create(std::uint64_t channels,
                                                                 std::uint64_t frames) {
    // The byte size must fit a signed 64-bit size, as every allocation's does.
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    // Example: 2^32 channels × 2^32 frames wraps the first product, while 2^62 × 1 passes it, but
    // 2^62 × 4 bytes then wraps the second.
    if (__builtin_mul_overflow(channels, frames, &count) ||
        __builtin_mul_overflow(count, sizeof(float), &bytes) ||
        bytes > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
        return std::unexpected(
            AudioBufferError{AudioBufferError::Kind::CapacityOverflow, channels, frames});
    }
    std::vector<float> samples;
    try {
        // resize value-initialises the new elements, so every sample starts at 0.0f.
        samples.resize(count);
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            AudioBufferError{AudioBufferError::Kind::AllocationFailed, channels, frames});
    }
    return AudioBuffer(std::move(samples), channels, frames);
}

AudioBuffer::AudioBuffer(std::uint64_t channels, std::uint64_t frames) {
    auto made = create(channels, frames);
    // Delegates to create so that both paths share the same checks and error texts.
    if (!made) support::fatal("{}", made.error());
    *this = std::move(*made);
}

std::span<float> AudioBuffer::channel(std::uint64_t c) {
    support::check_index(c, channels_);
    // c is checked first, so c × frames_ stays below the vector's size and cannot overflow.
    return std::span<float>(samples_).subspan(c * frames_, frames_);
}

std::span<const float> AudioBuffer::channel(std::uint64_t c) const {
    support::check_index(c, channels_);
    return std::span<const float>(samples_).subspan(c * frames_, frames_);
}

AudioSlice AudioBuffer::slice(std::uint64_t start, std::uint64_t end) {
    return AudioSlice(samples_, channels_, frames_, start, end);
}

AudioSlice AudioBuffer::all() { return slice(0, frames_); }

}  // namespace dravel
