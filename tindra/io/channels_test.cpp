/*
 * Tests the per-channel views of dense data: how uniform values and shaped streams split into
 * `ChannelRef`/`ChannelMut` views. It covers the fatal checks on channel index, zero frame stride,
 * backing extent and element type, and the helpers built on channel views: `copy_from`, `slice`,
 * stream `fill` and `last_values`. Each stream pairs a backing pointer and element count with a
 * `StreamShape`. The shapes built with braces here are, as the traces bear out, channel stride,
 * frame count, frame stride and channel count. The last test runs the whole view path under an
 * allocation counter.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/io/testing/dense_values.hpp"

namespace tindra {
namespace {

using testing::counting;

// A stream over `values` (its first `count` elements) as every view form.
struct ChannelsStream {
    float* values;
    std::uint64_t count;
    StreamShape shape;

    // All three views share one pointer, count and shape, so a test can reach the read,
    // typed-write and untyped-write entry points from a single stream.
    TypedDataRef<float> ref() const { return StreamDataRef<float>{values, count, shape}; }
    TypedDataMut<float> typed_mut() const { return StreamDataMut<float>{values, count, shape}; }
    DataMut mut() const { return StreamMut{{PrimitiveType::F32, values, count}, shape}; }
};

// Uniform values act as one channel per element, each with a single frame and stride 1.
// `channel(i)` is range-checked against the element count.
TEST(Channels, UniformValuesAreOneFrameChannels) {
    std::array<float, 3> values = counting<3>();
    const TypedDataRef<float> ref = std::span<const float>(values);
    const ChannelRef<float> second = ref.channel(1);
    EXPECT_EQ(second.data, &values[1]);
    EXPECT_EQ(second.frame_count, 1u);
    EXPECT_EQ(second.stride, 1u);
    EXPECT_FATAL(ref.channel(3), "index 3 out of range for length 3");

    const DataMut mut = ElementSliceMut::of(std::span<float>(values));
    EXPECT_EQ(mut.channel_mut<float>(2).data, &values[2]);
    EXPECT_FATAL(mut.channel_mut<float>(3), "index 3 out of range for length 3");
    EXPECT_EQ(mut.typed<float>().into_channel().data, &values[0]);
    // An empty uniform has no channel 0, so `into_channel` fails the same range check.
    EXPECT_FATAL(TypedDataMut<float>(std::span<float>()).into_channel(),
                 "index 0 out of range for length 0");

    std::vector<const float*> seen;
    // `counting<3>` gives 0, 1 and 2, so the last value of each one-frame channel is its own
    // element.
    for (ChannelRef<float> channel : ref.iter_channels()) seen.push_back(channel.data);
    EXPECT_EQ(seen, (std::vector<const float*>{&values[0], &values[1], &values[2]}));
    std::vector<float> last;
    for (float value : ref.last_values()) last.push_back(value);
    EXPECT_EQ(last, (std::vector<float>{0.0f, 1.0f, 2.0f}));
}

// The message depends on the shape. A one-channel stream gets a broadcasting hint, because index 0
// is its only legal channel. Wider and zero-channel streams get a plain range message.
TEST(Channels, IndexTexts) {
    std::array<float, 8> values = counting<8>();
    const ChannelsStream mono{values.data(), 4, StreamShape::interleaved(1, 4)};
    const ChannelsStream stereo{values.data(), 8, StreamShape::interleaved(2, 4)};
    const ChannelsStream none{values.data(), 0, StreamShape::interleaved(0, 4)};
    EXPECT_FATAL(mono.ref().channel(1),
                 "one-channel block accessed by channel(1); pre-broadcast the operand at compile "
                 "time, or read its single channel at index 0");
    EXPECT_FATAL(mono.mut().channel_mut<float>(3),
                 "one-channel block accessed by channel_mut(3); pre-broadcast the operand at "
                 "compile time, or read its single channel at index 0");
    EXPECT_FATAL(stereo.ref().channel(2), "channel index 2 out of range for 2 channels");
    EXPECT_FATAL(stereo.mut().channel_mut<float>(5), "channel index 5 out of range for 2 channels");
    // Zero channels means even `into_channel`'s implicit index 0 is out of range.
    EXPECT_FATAL(none.typed_mut().into_channel(), "channel index 0 out of range for 0 channels");
    EXPECT_FATAL(none.ref().channel(0), "channel index 0 out of range for 0 channels");
}

TEST(Channels, StreamChannelsFollowTheShape) {
    std::array<float, 8> values = counting<8>();
    const ChannelsStream stereo{values.data(), 8, StreamShape::interleaved(2, 4)};
    const ChannelRef<float> right = stereo.ref().channel(1);
    EXPECT_EQ(right.data, &values[1]);
    EXPECT_EQ(right.frame_count, 4u);
    EXPECT_EQ(right.stride, 2u);
    // Channel 1 starts at element 1 with frame stride 2, so frame 3 is element 1 + 3·2 = 7, which
    // holds 7.
    EXPECT_EQ(right[3], 7.0f);
    const ChannelMut<float> right_mut = stereo.mut().channel_mut<float>(1);
    EXPECT_EQ(right_mut.data, &values[1]);
    EXPECT_EQ(right_mut.stride, 2u);
    // into_channel gives channel 0 of a two-channel stream without complaint.
    const ChannelMut<float> left = stereo.typed_mut().into_channel();
    EXPECT_EQ(left.data, &values[0]);
    EXPECT_EQ(left.frame_count, 4u);

    // In channel-major layout, channel 1 starts at 1·4 = 4 and its frames are contiguous.
    const ChannelsStream channel_major{values.data(), 8, {4, 4, 1, 2}};
    EXPECT_EQ(channel_major.ref().channel(1).data, &values[4]);
    EXPECT_EQ(channel_major.ref().channel(1).stride, 1u);
}

// With frame stride 0, reads repeat one element for every frame: `channel[7]` is still
// `values[1]`. Writable views refuse this once there is more than one frame.
TEST(Channels, ZeroFrameStrideReadsButDoesNotWrite) {
    std::array<float, 2> values = counting<2>();
    const ChannelsStream held{values.data(), 2, {1, 8, 0, 2}};
    const ChannelRef<float> channel = held.ref().channel(1);
    EXPECT_EQ(channel.data, &values[1]);
    EXPECT_EQ(channel.frame_count, 8u);
    EXPECT_EQ(channel.stride, 0u);
    EXPECT_EQ(channel[7], 1.0f);
    const char* stride_message = "channel stride must be > 0 across multiple frames";
    EXPECT_FATAL(held.mut().channel_mut<float>(1), stride_message);
    EXPECT_FATAL(held.typed_mut().into_channel(), stride_message);

    // With a single frame the stride is never applied, so stride 0 is accepted for writing too.
    const ChannelsStream one_frame{values.data(), 2, {1, 1, 0, 2}};
    EXPECT_EQ(one_frame.ref().channel(1).data, &values[1]);
    EXPECT_EQ(one_frame.mut().channel_mut<float>(1).data, &values[1]);
    EXPECT_EQ(one_frame.typed_mut().into_channel().frame_count, 1u);

    // With a zero stride the start itself must lie in the backing.
    const ChannelsStream short_backing{values.data(), 1, {1, 8, 0, 2}};
    // The backing holds one element, and channel 1 starts at element 1.
    EXPECT_FATAL(short_backing.ref().channel(1), "index 1 out of range for length 1");
    const ChannelsStream short_one_frame{values.data(), 1, {1, 1, 0, 2}};
    EXPECT_FATAL(short_one_frame.mut().channel_mut<float>(1), "index 1 out of range for length 1");
}

TEST(Channels, BackingTests) {
    std::array<float, 8> values = counting<8>();
    const char* extent = "channel extends past the end of its backing";
    // Interleaved stereo over 7 elements: channel 0 fits, channel 1's last frame would be the 8th.
    const ChannelsStream short_stereo{values.data(), 7, StreamShape::interleaved(2, 4)};
    EXPECT_EQ(short_stereo.ref().channel(0).frame_count, 4u);
    // Channel 1's last frame is element 1 + 3·2 = 7, which needs 8 elements.
    EXPECT_FATAL(short_stereo.ref().channel(1), extent);
    EXPECT_FATAL(short_stereo.mut().channel_mut<float>(1), extent);
    const ChannelsStream short_mono{values.data(), 3, StreamShape::interleaved(1, 4)};
    // Four contiguous frames need 4 elements, and only 3 are present.
    EXPECT_FATAL(short_mono.typed_mut().into_channel(), extent);
    // Channel-major over 3 elements: channel 1 would start at 4.
    const ChannelsStream short_major{values.data(), 3, {4, 2, 1, 2}};
    // An out-of-backing start is reported as the empty range at that start.
    EXPECT_FATAL(short_major.ref().channel(1), "range 4..4 out of range for length 3");
    // A frame stride whose last frame overflows.
    const ChannelsStream huge_stride{values.data(), 8, {1, 3, UINT64_MAX / 2, 1}};
    // The last frame's offset, 2·(UINT64_MAX/2), lies far past 8 elements.
    EXPECT_FATAL(huge_stride.ref().channel(0), extent);
    // A channel stride whose start overflows.
    const ChannelsStream huge_channels{values.data(), 8, {UINT64_MAX / 2 + 1, 2, 1, 3}};
    // Channel 2's start, 2·(UINT64_MAX/2 + 1), does not fit in 64 bits. The start is reported as
    // the largest `uint64` value.
    EXPECT_FATAL(huge_channels.ref().channel(2),
                 "range 18446744073709551615..18446744073709551615 out of range for length 8");

    // iter_channels tests each channel as `channel` does; iter_channels_mut trusts the shape.
    ChannelRefIter<float> read = short_stereo.ref().iter_channels();
    EXPECT_EQ(read.next()->data, &values[0]);
    EXPECT_FATAL(read.next(), extent);
    std::vector<float*> written;
    // Mutable iteration yields channel 1's start even though `channel(1)` rejects its extent.
    for (ChannelMut<float> channel : short_stereo.mut().iter_channels_mut<float>()) {
        written.push_back(channel.data);
    }
    EXPECT_EQ(written, (std::vector<float*>{&values[0], &values[1]}));
}

// A null backing with count 0 passes because zero frames touch no element. Both channels are still
// produced and keep the given stride. `last_values` yields nothing, since no channel has a last
// frame.
TEST(Channels, ZeroFramesGiveEmptyChannelsWithoutBackingTests) {
    const ChannelsStream empty{nullptr, 0, {1, 0, 2, 2}};
    EXPECT_EQ(empty.ref().channel(1).frame_count, 0u);
    EXPECT_EQ(empty.ref().channel(1).stride, 2u);
    EXPECT_EQ(empty.mut().channel_mut<float>(1).frame_count, 0u);
    EXPECT_EQ(empty.typed_mut().into_channel().frame_count, 0u);
    int read = 0;
    for (ChannelRef<float> channel : empty.ref().iter_channels()) {
        EXPECT_EQ(channel.frame_count, 0u);
        ++read;
    }
    int written = 0;
    for (ChannelMut<float> channel : empty.mut().iter_channels_mut<float>()) {
        EXPECT_EQ(channel.frame_count, 0u);
        ++written;
    }
    EXPECT_EQ(read, 2);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(empty.ref().last_values().next(), std::nullopt);
}

// Writable channel access compares the requested `T` with the backing's element type. The message
// names the requested type first.
TEST(Channels, WriteAccessChecksTheElementType) {
    std::array<std::int32_t, 4> values{};
    const DataMut mut = ElementSliceMut::of(std::span<std::int32_t>(values));
    EXPECT_FATAL(mut.channel_mut<float>(0), "expected f32, got i32");
    EXPECT_FATAL(mut.iter_channels_mut<std::int64_t>(), "expected i64, got i32");
    const DataMut stream = StreamMut{ElementSliceMut::of(std::span<std::int32_t>(values)),
                                     StreamShape::interleaved(2, 2)};
    EXPECT_FATAL(stream.channel_mut<double>(0), "expected f64, got i32");
}

// A one-frame source broadcasts its value to every destination frame, whatever its stride. Any
// other source must match the destination's frame count exactly.
TEST(ChannelCopy, BroadcastsOneFrameAndCopiesEqualLengths) {
    std::array<float, 8> dst{};
    const float one = 5.0f;
    // A one-frame source into a strided destination.
    ChannelMut<float>{dst.data() + 1, 4, 2}.copy_from({&one, 1, 1});
    EXPECT_EQ(dst, (std::array<float, 8>{0, 5, 0, 5, 0, 5, 0, 5}));
    // ... into a contiguous one.
    ChannelMut<float>{dst.data(), 3, 1}.copy_from({&one, 1, 0});
    EXPECT_EQ(dst, (std::array<float, 8>{5, 5, 5, 5, 0, 5, 0, 5}));
    // ... into 0 frames: nothing is written.
    std::array<float, 2> untouched{1, 2};
    ChannelMut<float>{untouched.data(), 0, 1}.copy_from({&one, 1, 1});
    EXPECT_EQ(untouched, (std::array<float, 2>{1, 2}));

    const std::array<float, 6> src = {10, 11, 12, 13, 14, 15};
    std::array<float, 3> contiguous{};
    ChannelMut<float>{contiguous.data(), 3, 1}.copy_from({src.data(), 3, 1});
    EXPECT_EQ(contiguous, (std::array<float, 3>{10, 11, 12}));
    std::array<float, 6> strided{};
    // The source reads 10, 12 and 14 and writes them to elements 1, 3 and 5.
    ChannelMut<float>{strided.data() + 1, 3, 2}.copy_from({src.data(), 3, 2});
    EXPECT_EQ(strided, (std::array<float, 6>{0, 10, 0, 12, 0, 14}));
    // A repeated source (stride 0) of several frames.
    ChannelMut<float>{contiguous.data(), 3, 1}.copy_from({src.data() + 5, 3, 0});
    EXPECT_EQ(contiguous, (std::array<float, 3>{15, 15, 15}));

    // The left operand in the message is the source's frame count.
    EXPECT_FATAL(ChannelMut<float>(contiguous.data(), 3, 1).copy_from({src.data(), 2, 1}),
                 "equality assertion failed: left 2, right 3");
    // A zero-frame source is not broadcast. Only exactly one frame is.
    EXPECT_FATAL(ChannelMut<float>(contiguous.data(), 1, 1).copy_from({src.data(), 0, 1}),
                 "equality assertion failed: left 0, right 1");
}

// `slice(start, end)` keeps frames [start, end) and advances the data pointer by start·stride.
TEST(ChannelSlice, NarrowsFrames) {
    std::array<float, 8> values = counting<8>();
    const ChannelRef<float> channel{values.data() + 1, 4, 2};
    // The channel starts at element 1 with stride 2, so the slice starts at 1 + 1·2 = 3 and holds
    // 2 frames.
    const ChannelRef<float> middle = channel.slice(1, 3);
    EXPECT_EQ(middle.data, &values[3]);
    EXPECT_EQ(middle.frame_count, 2u);
    EXPECT_EQ(middle.stride, 2u);
    // An empty slice keeps the channel's original data pointer rather than advancing it.
    EXPECT_EQ(channel.slice(4, 4).data, channel.data);
    EXPECT_EQ(channel.slice(4, 4).frame_count, 0u);
    const char* message = "assertion failed: start <= end && end <= self.frame_count";
    EXPECT_FATAL(channel.slice(3, 2), message);
    EXPECT_FATAL(channel.slice(0, 5), message);
    const ChannelMut<float> writable{values.data(), 4, 2};
    // The slice starts at 2·2 = 4.
    EXPECT_EQ(writable.slice(2, 4).data, &values[4]);
    EXPECT_FATAL(writable.slice(5, 5), message);
}

// Fill must never write outside the shape's elements, even when the backing is longer.
TEST(StreamFill, BulkOnlyWhenTheShapeCoversTheBacking) {
    std::array<float, 9> values{};
    values.fill(-1.0f);
    StreamDataMut<float>{values.data(), 8, StreamShape::interleaved(2, 4)}.fill(3.0f);
    EXPECT_EQ(values, (std::array<float, 9>{3, 3, 3, 3, 3, 3, 3, 3, -1}));

    values.fill(-1.0f);
    // The shape covers 8 of 9 elements, so a whole-backing fill would wrongly set the ninth.
    StreamDataMut<float>{values.data(), 9, StreamShape::interleaved(2, 4)}.fill(3.0f);
    EXPECT_EQ(values, (std::array<float, 9>{3, 3, 3, 3, 3, 3, 3, 3, -1}));  // ninth untouched

    // Per channel with a contiguous frame run, and with a strided one.
    values.fill(-1.0f);
    // With channel stride 5, channel 0 covers elements 0 to 2 and channel 1 covers elements 5 to
    // 7.
    StreamDataMut<float>{values.data(), 9, {5, 3, 1, 2}}.fill(2.0f);
    EXPECT_EQ(values, (std::array<float, 9>{2, 2, 2, -1, -1, 2, 2, 2, -1}));
    values.fill(-1.0f);
    // With frame stride 4, channel 0 covers elements 0 and 4, and channel 1 covers elements 1 and
    // 5.
    StreamDataMut<float>{values.data(), 9, {1, 2, 4, 2}}.fill(2.0f);
    EXPECT_EQ(values, (std::array<float, 9>{2, 2, -1, -1, 2, 2, -1, -1, -1}));

    // No channels or no frames: nothing is written.
    values.fill(-1.0f);
    // This shape has zero channels, the next has zero frames, and the last has a null backing.
    StreamDataMut<float>{values.data(), 9, {1, 4, 2, 0}}.fill(2.0f);
    StreamDataMut<float>{values.data(), 9, {1, 0, 2, 2}}.fill(2.0f);
    StreamDataMut<float>{nullptr, 0, StreamShape::interleaved(2, 0)}.fill(2.0f);
    EXPECT_EQ(values[0], -1.0f);
}

// Channels of differing frame counts, as a walk of several values would give them.
struct ListedChannels {
    std::vector<ChannelRef<float>> channels;
    std::size_t next_index = 0;
    std::optional<ChannelRef<float>> next() {
        if (next_index == channels.size()) return std::nullopt;
        return channels[next_index++];
    }
};

TEST(LastValues, SkipChannelsWithoutFrames) {
    const std::array<float, 5> values = {1, 2, 3, 4, 5};
    const ListedChannels listed{
        {{values.data(), 2, 1}, {values.data(), 0, 1}, {values.data() + 2, 3, 1}}};
    // The yields are 2 (last of {1, 2}), then 5 (last of {3, 4, 5}). The empty channel is skipped.
    LastValues<float, ListedChannels> all(listed);
    EXPECT_EQ(all.next(), 2.0f);
    EXPECT_EQ(all.next(), 5.0f);
    EXPECT_EQ(all.next(), std::nullopt);
    // `nth` counts only yielded values, so index 1 is 5 and index 2 runs out.
    EXPECT_EQ((LastValues<float, ListedChannels>(listed).nth(1)), 5.0f);
    EXPECT_EQ((LastValues<float, ListedChannels>(listed).nth(2)), std::nullopt);

    std::array<float, 6> stereo = counting<6>();
    const ChannelsStream stream{stereo.data(), 6, StreamShape::interleaved(2, 3)};
    // Channel 0's last frame is element 0 + 2·2 = 4, and channel 1's is element 5.
    LastValues<float> last = stream.ref().last_values();
    EXPECT_EQ(last.nth(1), 5.0f);
    // `nth(1)` consumed both channels from the same iterator, so nothing is left.
    EXPECT_EQ(last.next(), std::nullopt);
    std::vector<float> both;
    for (float value : stream.ref().last_values()) both.push_back(value);
    EXPECT_EQ(both, (std::vector<float>{4.0f, 5.0f}));
}

// Every view operation runs on the render thread: none allocates or frees.
TEST(DenseViews, NoOperationAllocates) {
    std::array<float, 16> backing = counting<16>();
    std::array<float, 4> uniform_values = counting<4>();
    // Allocation counting starts here, and every view operation up to `none()` must stay off the
    // heap.
    support::testing::AllocationScope scope;

    const DataMut out =
        StreamMut{{PrimitiveType::F32, backing.data(), 8}, StreamShape::interleaved(2, 4)};
    // Converts the writable stream into a read view of frames 0 to 4.
    const DataRef in = out.as_ref_slice_frames(0, 4);
    const DataRef part = in.slice_frames(1, 3);
    const DataMut out_part = out.slice_frames(1, 3);
    const TypedDataRef<float> typed = part.typed<float>();
    float sum = 0.0f;
    for (ChannelRef<float> channel : typed.iter_channels()) sum += channel[1];
    for (float value : typed.last_values()) sum += value;
    const ChannelMut<float> right = out_part.channel_mut<float>(1);
    // Both views span two frames, so this is a frame-for-frame copy.
    right.copy_from(typed.channel(0));
    for (ChannelMut<float> channel : out.iter_channels_mut<float>()) channel.slice(0, 1)[0] = sum;
    // The fill sets every element to 1. `flat_slice` then sets element 0 to 2, which the final
    // check reads.
    out.typed<float>().stream()->fill(1.0f);
    out.flat_slice<float>()[0] = 2.0f;
    const DataMut uniform = ElementSliceMut::of(std::span<float>(uniform_values));
    uniform.channel_mut<float>(2).copy_from(
        uniform.as_ref_slice_frames(0, 1).typed<float>().channel(0));
    (void)uniform.typed<float>().into_channel();
    (void)StreamDataRef<float>{backing.data(), 16, {1, 8, 2, 2}}.slice_frames(2, 6);

    EXPECT_TRUE(scope.none());
    EXPECT_EQ(backing[0], 2.0f);
}

}  // namespace
}  // namespace tindra
