/*
 * Checks how dense views narrow to a frame range. One table of stream slices runs through DataRef,
 * DataMut, the read of a written value and the typed StreamDataRef, and each must give the same
 * backing offset, trimmed count and frame count, or the same fatal message. Further tests cover
 * zero channels, span overflow, backings shorter than their shape, unit data, uniform slices that
 * ignore their bounds, timings, flat_slice and typed views. Every backing is a window over
 * counting floats from the testing helpers.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/io/testing/dense_values.hpp"

namespace tindra {
namespace {

using testing::counting;

// A Backing is a named stream shape over the first count elements of a nine-float array.
struct Backing {
    const char* name;
    std::uint64_t count;  // elements of the backing (at most 9)
    StreamShape shape;
};

const Backing interleaved_8{"interleaved 4x2 over 8", 8, StreamShape::interleaved(2, 4)};
// This is one element longer than the shape spans, to show that slices trim to exactly the span.
const Backing interleaved_9{"interleaved 4x2 over 9", 9, StreamShape::interleaved(2, 4)};
// Frame stride 0 makes every frame read the same two channel elements, so any non-empty slice
// spans 1·(2 − 1) + 1 = 2 elements.
const Backing zero_stride{"frame_stride 0 over 8 frames", 2, {1, 8, 0, 2}};
// Channel stride 4 with frame stride 1 puts channel 0 at 0..4 and channel 1 at 4..8.
const Backing channel_major{"channel-major 2x4", 8, {4, 4, 1, 2}};
const Backing no_frames{"frame_count 0", 0, {1, 0, 2, 2}};
const Backing repeated{"one channel of one element over 8 frames", 3, {0, 8, 0, 1}};
// The shape spans one element, but the backing has none, so the backing check fails even when the
// frame range is valid.
const Backing repeated_none{"one channel of no element over 8 frames", 0, {0, 8, 0, 1}};

// Each case gives the frame range start..end to slice, together with its expected result.
struct SliceCase {
    const Backing* backing;
    std::uint64_t start;
    std::uint64_t end;
    // Expected: the backing offset, its count, and the new frame count; or the fatal message.
    std::uint64_t offset;
    std::uint64_t count;
    std::uint64_t frames;
    // A null value here means the slice must succeed with the numbers above.
    const char* fatal;
};

// The count is frame_stride·(frames − 1) + channel_stride·(channels − 1) + 1. For interleaved_8
// over [1,3), the offset is 1·2 = 2 and the count is 2·1 + 1·1 + 1 = 4. Empty ranges give offset 0
// and count 0. 5..2 fails on range before order; channel_major over [1,3) gives offset 1 and count
// 1 + 4 + 1 = 6.
const SliceCase slice_cases[] = {
    {&interleaved_8, 1, 3, 2, 4, 2, nullptr},
    {&interleaved_8, 0, 4, 0, 8, 4, nullptr},
    {&interleaved_9, 0, 4, 0, 8, 4, nullptr},  // trimmed to exactly the span
    {&interleaved_9, 3, 4, 6, 2, 1, nullptr},
    {&interleaved_8, 2, 2, 0, 0, 0, nullptr},
    {&interleaved_8, 4, 4, 0, 0, 0, nullptr},
    {&interleaved_8, 5, 2, 0, 0, 0, "frame range 5..2 out of range for 4 frames"},
    {&interleaved_8, 3, 2, 0, 0, 0, "frame range 3..2 is reversed"},
    {&interleaved_8, 0, 5, 0, 0, 0, "frame range 0..5 out of range for 4 frames"},
    {&zero_stride, 2, 5, 0, 2, 3, nullptr},  // span channel_stride·(channels − 1) + 1
    {&zero_stride, 7, 8, 0, 2, 1, nullptr},
    {&channel_major, 1, 3, 1, 6, 2, nullptr},
    {&channel_major, 0, 1, 0, 5, 1, nullptr},
    {&no_frames, 0, 0, 0, 0, 0, nullptr},
    {&no_frames, 0, 1, 0, 0, 0, "frame range 0..1 out of range for 0 frames"},
    {&repeated, 2, 5, 0, 1, 3, nullptr},  // the one element, whatever the frames
    {&repeated, 0, 8, 0, 1, 8, nullptr},
    {&repeated, 3, 3, 0, 0, 0, nullptr},
    {&repeated, 0, 9, 0, 0, 0, "frame range 0..9 out of range for 8 frames"},
    {&repeated_none, 1, 2, 0, 0, 0, "range 0..1 out of range for length 0"},
};

// Labels each failure with the backing's name and the half-open range.
std::string describe(const SliceCase& c) {
    return std::string(c.backing->name) + " [" + std::to_string(c.start) + ", " +
           std::to_string(c.end) + ")";
}

// The pointer is compared only for non-empty results, since the cases give no offset for empty
// ones.
void expect_stream(const float* base, const StreamRef& s, const SliceCase& c) {
    EXPECT_EQ(s.backing.count, c.count) << describe(c);
    if (c.count != 0) {
        EXPECT_EQ(s.backing.data, base + c.offset) << describe(c);
    }
    EXPECT_EQ(s.backing.element_type, PrimitiveType::F32);
    // Slicing changes only frame_count; strides and channel count must stay as the backing had
    // them.
    StreamShape shape = c.backing->shape;
    shape.frame_count = c.frames;
    EXPECT_EQ(s.shape, shape) << describe(c);
}

// One table of slices over every form that narrows a stream: DataRef, DataMut, the read of a
// written value, and the typed StreamDataRef.
TEST(StreamSlices, EveryFormAgrees) {
    for (const SliceCase& c : slice_cases) {
        // Each case gets a fresh counting array, so a case cannot see another case's data.
        std::array<float, 9> values = counting<9>();
        const StreamShape shape = c.backing->shape;
        const DataRef ref = StreamRef{{PrimitiveType::F32, values.data(), c.backing->count}, shape};
        const DataMut mut = StreamMut{{PrimitiveType::F32, values.data(), c.backing->count}, shape};
        const StreamDataRef<float> typed{values.data(), c.backing->count, shape};

        if (c.fatal != nullptr) {
            EXPECT_FATAL(ref.slice_frames(c.start, c.end), c.fatal) << describe(c);
            EXPECT_FATAL(mut.slice_frames(c.start, c.end), c.fatal) << describe(c);
            EXPECT_FATAL(mut.as_ref_slice_frames(c.start, c.end), c.fatal) << describe(c);
            EXPECT_FATAL(typed.slice_frames(c.start, c.end), c.fatal) << describe(c);
            continue;
        }
        const DataRef sliced = ref.slice_frames(c.start, c.end);
        ASSERT_TRUE(sliced.stream());
        expect_stream(values.data(), *sliced.stream(), c);

        const DataMut sliced_mut = mut.slice_frames(c.start, c.end);
        ASSERT_TRUE(sliced_mut.stream());
        const StreamMut& m = *sliced_mut.stream();
        // The mutable result is compared through its const form, so the same checks apply to all
        // four forms.
        expect_stream(values.data(), StreamRef{m.backing.as_const(), m.shape}, c);

        const DataRef read = mut.as_ref_slice_frames(c.start, c.end);
        ASSERT_TRUE(read.stream());
        expect_stream(values.data(), *read.stream(), c);

        const StreamDataRef<float> t = typed.slice_frames(c.start, c.end);
        expect_stream(values.data(),
                      StreamRef{ElementSlice::of(std::span<const float>(t.data, t.count)), t.shape},
                      c);
    }
}

// With zero channels the shape spans nothing, so the backing is emptied while the frame count
// still becomes 3 − 1 = 2.
TEST(StreamSlices, NoChannelsGiveEmptyBackings) {
    std::array<float, 4> values{};
    const DataRef ref = StreamRef{{PrimitiveType::F32, values.data(), 4}, {1, 4, 0, 0}};
    const DataRef sliced = ref.slice_frames(1, 3);
    EXPECT_EQ(sliced.stream()->backing.count, 0u);
    EXPECT_EQ(sliced.stream()->shape.frame_count, 2u);
}

// Span arithmetic that would wrap is fatal instead. Channel stride times 3, frame stride times 3,
// and UINT64_MAX plus the final 1 each overflow.
TEST(StreamSlices, SpanOverflow) {
    std::array<float, 4> values{};
    const DataRef wide =
        StreamRef{{PrimitiveType::F32, values.data(), 4}, {UINT64_MAX / 2, 4, 1, 4}};
    EXPECT_FATAL(wide.slice_frames(0, 1), "shape spans more than usize::MAX elements");
    const DataRef long_frames =
        StreamRef{{PrimitiveType::F32, values.data(), 4}, {0, 4, UINT64_MAX / 2, 1}};
    EXPECT_FATAL(long_frames.slice_frames(0, 4), "shape spans more than usize::MAX elements");
    // The final + 1 overflows too.
    const DataRef last = StreamRef{{PrimitiveType::F32, values.data(), 4}, {UINT64_MAX, 1, 1, 2}};
    EXPECT_FATAL(last.slice_frames(0, 1), "shape spans more than usize::MAX elements");
    // The span fits but its start does not.
    const DataRef far =
        StreamRef{{PrimitiveType::F32, values.data(), 4}, {1, 4, UINT64_MAX / 2, 1}};
    // For the last frame, 3·(UINT64_MAX / 2) cannot be an offset. The message gives the start as
    // 18446744073709551615, which is UINT64_MAX.
    EXPECT_FATAL(far.slice_frames(3, 4),
                 "range of 1 from 18446744073709551615 overflows for length 4");
}

// The shape spans 8 elements over a backing of 6. Frames 0..3 span 2·2 + 1 + 1 = 6 and fit, while
// any range reaching frame 3 needs elements 6..8.
TEST(StreamSlices, BackingShorterThanItsShape) {
    std::array<float, 6> values = counting<6>();
    const DataRef short_backing =
        StreamRef{{PrimitiveType::F32, values.data(), 6}, StreamShape::interleaved(2, 4)};
    EXPECT_EQ(short_backing.slice_frames(0, 3).stream()->backing.count, 6u);
    EXPECT_FATAL(short_backing.slice_frames(0, 4), "range 0..8 out of range for length 6");
    EXPECT_FATAL(short_backing.slice_frames(3, 4), "range 6..8 out of range for length 6");
}

// Unit data has no storage: the pointer stays null and only the count becomes the span, 2·1 + 1·1
// + 1 = 4.
TEST(StreamSlices, UnitDataChangesOnlyItsCount) {
    const DataRef units =
        StreamRef{{PrimitiveType::Unit, nullptr, 8}, StreamShape::interleaved(2, 4)};
    const DataRef sliced = units.slice_frames(1, 3);
    EXPECT_EQ(sliced.stream()->backing.data, nullptr);
    EXPECT_EQ(sliced.stream()->backing.count, 4u);
}

// Uniform data has no frames, so any bounds, reversed or out of range, return the whole slice
// unchanged.
TEST(UniformSlices, AreUnchangedWhateverTheBounds) {
    std::array<float, 3> values = counting<3>();
    const ElementSlice slice{PrimitiveType::F32, values.data(), 3};
    const std::pair<std::uint64_t, std::uint64_t> bounds[] = {{0, 1}, {5, 2}, {3, 2}, {9, 99}};
    for (const auto& [start, end] : bounds) {
        const DataRef sliced = DataRef(slice).slice_frames(start, end);
        ASSERT_TRUE(sliced.uniform());
        EXPECT_EQ(sliced.uniform()->data, values.data());
        EXPECT_EQ(sliced.uniform()->count, 3u);
        const DataMut mut = ElementSliceMut{PrimitiveType::F32, values.data(), 3};
        EXPECT_EQ(mut.slice_frames(start, end).uniform()->count, 3u);
        EXPECT_EQ(mut.as_ref_slice_frames(start, end).uniform()->data, values.data());
    }
}

// Timing follows the alternative held, even for default-constructed views.
TEST(DenseViews, Timings) {
    std::array<float, 2> values{};
    EXPECT_EQ(DataRef(ElementSlice{PrimitiveType::F32, values.data(), 2}).timing(),
              Timing::Uniform);
    EXPECT_EQ(DataRef(StreamRef{}).timing(), Timing::Stream);
    EXPECT_EQ(DataMut(ElementSliceMut{}).timing(), Timing::Uniform);
    EXPECT_EQ(DataMut(StreamMut{}).timing(), Timing::Stream);
}

// flat_slice returns the whole backing: 9 elements here, though this shape spans only 4 + 1 + 1 =
// 6.
TEST(FlatSlice, IsTheWholeBacking) {
    std::array<float, 9> values = counting<9>();
    const DataMut stream = StreamMut{{PrimitiveType::F32, values.data(), 9}, {4, 2, 1, 2}};
    const std::span<float> flat = stream.flat_slice<float>();
    EXPECT_EQ(flat.data(), values.data());
    EXPECT_EQ(flat.size(), 9u);

    // The layout the run allocator makes: frame after frame, a frame's channels adjacent.
    const DataMut allocated =
        StreamMut{{PrimitiveType::F32, values.data(), 8}, StreamShape::interleaved(2, 4)};
    const std::span<float> frames = allocated.flat_slice<float>();
    ASSERT_EQ(frames.size(), 8u);
    // Channel 1, frame 1 sits at 1 + 1·2 = 3 in the interleaved layout.
    EXPECT_EQ(&frames[3], &allocated.channel_mut<float>(1)[1]);

    const DataMut uniform = ElementSliceMut{PrimitiveType::F32, values.data(), 3};
    EXPECT_EQ(uniform.flat_slice<float>().size(), 3u);

    EXPECT_FATAL(stream.flat_slice<std::int32_t>(), "expected i32, got f32");
}

// typed succeeds only when the template type matches the element type, for uniform, stream and
// mutable views alike, and the typed view keeps the same storage and count.
TEST(TypedViews, CheckTheElementType) {
    std::array<std::int32_t, 4> values{1, 2, 3, 4};
    const DataRef uniform = ElementSlice::of(std::span<const std::int32_t>(values));
    const TypedDataRef<std::int32_t> typed = uniform.typed<std::int32_t>();
    ASSERT_TRUE(typed.uniform());
    EXPECT_EQ(typed.uniform()->size(), 4u);
    EXPECT_EQ(typed.timing(), Timing::Uniform);
    EXPECT_FATAL(uniform.typed<float>(), "expected f32, got i32");

    const DataRef stream = StreamRef{ElementSlice::of(std::span<const std::int32_t>(values)),
                                     StreamShape::interleaved(1, 4)};
    ASSERT_TRUE(stream.typed<std::int32_t>().stream());
    EXPECT_EQ(stream.typed<std::int32_t>().stream()->count, 4u);
    EXPECT_FATAL(stream.typed<std::int64_t>(), "expected i64, got i32");

    const DataMut mut = ElementSliceMut::of(std::span<std::int32_t>(values));
    EXPECT_EQ(mut.typed<std::int32_t>().uniform()->data(), values.data());
    EXPECT_FATAL(mut.typed<bool>(), "expected bool, got i32");
}

}  // namespace
}  // namespace tindra
