/*
 * Checked index arithmetic for strided streams: span counts the backing elements a frame range
 * covers, slice_stream turns a frame range into a backing range plus a narrowed shape, and the
 * channel-start functions find where one channel begins and test that every frame it reaches lies
 * inside the backing. Each overflow or out-of-range result stops through support::fatal instead of
 * returning, so callers only ever receive offsets that fit their backing.
 */
#include "tindra/io/stream_data_shape.hpp"

#include "support/fatal.hpp"

namespace tindra {
namespace {

[[noreturn, gnu::cold]] void fail_span() {
    support::fatal("shape spans more than usize::MAX elements");
}

[[noreturn, gnu::cold]] void fail_extent() {
    support::fatal("channel extends past the end of its backing");
}

[[noreturn, gnu::cold]] void fail_zero_stride() {
    support::fatal("channel stride must be > 0 across multiple frames");
}

// a·b, or the largest u64 when it overflows: an offset that no backing of real elements reaches.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// Stops unless frame `frame_count` − 1 of a channel starting at `start` lies in the backing.
void check_extent(const StreamShape& shape, std::uint64_t backing_count, std::uint64_t start) {
    std::uint64_t last = 0;
    // The last frame sits (frame_count − 1)·frame_stride past start; comparing it with
    // backing_count − start avoids computing start + last. E.g. backing 10, start 3, 4 frames of
    // stride 2: last 6 < 7, so elements 3..9 fit.
    if (__builtin_mul_overflow(shape.frame_count - 1, shape.frame_stride, &last) ||
        last >= backing_count - start) {
        fail_extent();
    }
}

}  // namespace

std::uint64_t StreamShape::span(std::uint64_t start, std::uint64_t end) const {
    // Both cases cover no elements, so no strides are multiplied.
    if (start == end || channels == 0) return 0;
    std::uint64_t across = 0;
    std::uint64_t along = 0;
    std::uint64_t sum = 0;
    // The farthest element is the last channel of the last frame, plus one to turn it into a
    // count. E.g. 2 channels, channel_stride 1, frame_stride 2, frames 1..4: 1·1 + 2·2 + 1 = 6
    // elements, starting at element 2.
    if (__builtin_mul_overflow(channel_stride, std::uint64_t{channels} - 1, &across) ||
        __builtin_mul_overflow(frame_stride, end - start - 1, &along) ||
        __builtin_add_overflow(across, along, &sum) || __builtin_add_overflow(sum, 1, &sum)) {
        fail_span();
    }
    return sum;
}

StreamSlice slice_stream(const StreamShape& shape, std::uint64_t backing_count, std::uint64_t start,
                         std::uint64_t end) {
    if (start > shape.frame_count || end > shape.frame_count) {
        support::fatal("frame range {}..{} out of range for {} frames", start, end,
                       shape.frame_count);
    }
    if (end < start) support::fatal("frame range {}..{} is reversed", start, end);
    StreamSlice slice;
    slice.shape = shape;
    slice.shape.frame_count = end - start;
    const std::uint64_t count = shape.span(start, end);
    // An empty range returns begin and count 0 with no backing check, so start = end = frame_count
    // is accepted.
    if (count == 0) return slice;
    // Saturation makes an overflowing begin fail the backing check that follows instead of
    // wrapping to a small offset.
    slice.begin = saturating_mul(start, shape.frame_stride);
    slice.count = count;
    support::check_span(slice.begin, slice.count, backing_count);
    return slice;
}

void check_channel_index(std::uint64_t index, std::uint16_t channels, std::string_view method) {
    if (index < channels) [[likely]]
        return;
    if (channels == 1) {
        support::fatal(
            "one-channel block accessed by {}({}); pre-broadcast the operand at compile time, or "
            "read its single channel at index 0",
            method, index);
    }
    support::fatal("channel index {} out of range for {} channels", index, channels);
}

std::uint64_t read_channel_start(const StreamShape& shape, std::uint64_t backing_count,
                                 std::uint64_t index) {
    const std::uint64_t start = saturating_mul(index, shape.channel_stride);
    // With frame_stride 0 every frame reads the single element at start, so only that element is
    // tested.
    if (shape.frame_stride == 0) {
        support::check_index(start, backing_count);
    } else {
        support::check_span(start, 0, backing_count);
        check_extent(shape, backing_count, start);
    }
    return start;
}

std::uint64_t write_channel_start(const StreamShape& shape, std::uint64_t backing_count,
                                  std::uint64_t index) {
    // Only a single frame may use a zero stride here; frame_count 0 with a zero stride stops as
    // well, while check_first_channel stops only for more than one frame.
    if (shape.frame_stride == 0 && shape.frame_count != 1) fail_zero_stride();
    return read_channel_start(shape, backing_count, index);
}

void check_first_channel(const StreamShape& shape, std::uint64_t backing_count) {
    check_extent(shape, backing_count, 0);
    if (shape.frame_stride == 0 && shape.frame_count > 1) fail_zero_stride();
}

}  // namespace tindra
