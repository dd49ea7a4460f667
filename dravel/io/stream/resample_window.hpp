// The source frames that a resample stream's filter currently needs: a fixed-capacity planar
// buffer holding frames start..start + held of the source, refilled from a format reader.
#pragma once

#include <cstdint>
#include <expected>

#include "dravel/core/audio/audio_buffer.hpp"
#include "dravel/io/format/reader.hpp"

namespace dravel {

struct ResampleWindow {
    bool ended = false;      // the reader returned no more frames
    std::uint64_t end = 0;   // when ended: one past the last source frame
    AudioBuffer buffer;      // the source's channels × the window's capacity
    std::int64_t start = 0;  // the source frame held at buffer frame 0
    std::uint64_t held = 0;  // frames held from start on

    std::uint64_t capacity() const { return buffer.frames(); }

    // Empties the window at source frame `at`, as after a seek.
    void reset(std::int64_t at) {
        ended = false;
        end = 0;
        start = at;
        held = 0;
    }
};

// Makes the window hold frames first..=last, or as many of them as the stream has: frames
// before `first` are dropped (the rest move to the front), then the reader fills the buffer
// until it holds `last` or ends. A window that is full before it reaches `last` fails with
// "the resample window overflowed"; reader errors are returned.
std::expected<void, FormatReadError> push_resample_window(ResampleWindow& window,
                                                          FormatReader& reader, std::int64_t first,
                                                          std::int64_t last);

}  // namespace dravel
