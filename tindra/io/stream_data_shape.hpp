// Stream shapes: where the elements of a stream lie in its backing. Element (frame f, channel c)
// is backing element f·frame_stride + c·channel_stride; any strides are accepted, 0 included.
// Also the checked arithmetic that every stream view shares: the span rule, the backing range
// of a frame range, and the start of one channel with its tests against the backing.
#pragma once

#include <cstdint>
#include <string_view>

namespace tindra {

struct StreamShape {
    std::uint64_t channel_stride = 0;  // elements from channel c to c + 1 of one frame
    std::uint64_t frame_count = 0;     // frames in the view
    std::uint64_t frame_stride = 0;    // elements from frame f to f + 1 of one channel
    std::uint16_t channels = 0;

    // A frame's channels adjacent: channel_stride 1, frame_stride `channels`.
    static constexpr StreamShape interleaved(std::uint16_t channels, std::uint64_t frames) {
        return {1, frames, channels, channels};
    }

    // Backing elements that frames [start, end) occupy from element start·frame_stride (needs
    // start <= end): 0 when start = end or there are no channels, else
    // channel_stride·(channels − 1) + frame_stride·(end − start − 1) + 1. An overflow stops with
    // "shape spans more than usize::MAX elements".
    std::uint64_t span(std::uint64_t start, std::uint64_t end) const;

    friend constexpr bool operator==(const StreamShape&, const StreamShape&) = default;
};

// Frames [start, end) of a stream over `backing_count` elements: the backing elements
// [begin, begin + count) and the narrowed shape.
struct StreamSlice {
    std::uint64_t begin = 0;
    std::uint64_t count = 0;
    StreamShape shape;
};

// Checks the range ("frame range {}..{} out of range for {} frames", then "frame range {}..{} is
// reversed"), applies the span rule and checks that the result lies inside the backing.
StreamSlice slice_stream(const StreamShape& shape, std::uint64_t backing_count, std::uint64_t start,
                         std::uint64_t end);

// Stops unless `index` < `channels`: "one-channel block accessed by {method}({index}); …" for a
// one-channel value, "channel index {} out of range for {} channels" otherwise.
void check_channel_index(std::uint64_t index, std::uint16_t channels, std::string_view method);

// Backing offset of channel `index` (below `channels`) of a stream with frames, tested against
// the backing for reading: the start inside the backing, and for a non-zero frame_stride the
// last frame too ("channel extends past the end of its backing").
std::uint64_t read_channel_start(const StreamShape& shape, std::uint64_t backing_count,
                                 std::uint64_t index);

// The same for writing; a zero frame_stride over several frames stops with "channel stride must
// be > 0 across multiple frames", since two frames would share one element.
std::uint64_t write_channel_start(const StreamShape& shape, std::uint64_t backing_count,
                                  std::uint64_t index);

// Tests channel 0 of a stream with frames for `into_channel`: its last frame inside the backing,
// and no zero frame_stride over several frames.
void check_first_channel(const StreamShape& shape, std::uint64_t backing_count);

}  // namespace tindra
