/*
 * Keeps a window of source frames in step with the range a resample filter asks for. Frames before
 * `first` are shifted out of each channel, then the reader fills the free tail until `last` is
 * held or a zero-frame read marks the end. The window's start, held count and end flag carry over
 * between calls, so each call only shifts and reads what the new range needs.
 */
#include "dravel/io/stream/resample_window.hpp"

#include <algorithm>

namespace dravel {

std::expected<void, FormatReadError> push_resample_window(ResampleWindow& window,
                                                          FormatReader& reader, std::int64_t first,
                                                          std::int64_t last) {
    if (first > window.start) {
        // first − start is positive and fits u64 even across the whole i64 range.
        const std::uint64_t gap =
            static_cast<std::uint64_t>(first) - static_cast<std::uint64_t>(window.start);
        // Dropping stops at what is held: start 100, held 50 and first 180 give gap 80 and d 50,
        // so the window empties at start 150.
        const std::uint64_t d = std::min(gap, window.held);
        if (d > 0) {
            for (std::uint64_t c = 0; c < window.buffer.channels(); ++c) {
                const std::span<float> channel = window.buffer.channel(c);
                std::copy(channel.begin() + static_cast<std::ptrdiff_t>(d),
                          channel.begin() + static_cast<std::ptrdiff_t>(window.held),
                          channel.begin());
            }
            window.start += static_cast<std::int64_t>(d);
            window.held -= d;
        }
    }
    // A `last` below start counts as held, so no read happens for it.
    const auto holds_last = [&] {
        // last < start + held, computed without overflow.
        if (last < window.start) return true;
        return static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(window.start) <
               window.held;
    };
    while (!window.ended && !holds_last()) {
        if (window.held == window.capacity())
            return std::unexpected(FormatReadError::text("the resample window overflowed"));
        auto read = read_stream_frames(reader, window.buffer.slice(window.held, window.capacity()));
        if (!read) return std::unexpected(FormatReadError(read.error()));
        if (*read == 0) {
            window.ended = true;
            window.end = static_cast<std::uint64_t>(window.start) + window.held;
        } else {
            window.held += *read;
        }
    }
    return {};
}

}  // namespace dravel
