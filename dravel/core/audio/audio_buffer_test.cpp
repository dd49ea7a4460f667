/*
 * Checks buffer shape and planar layout, that slices write only their frame range at the channel
 * stride, that out-of-range views and indices stop with their messages, and that fallible creation
 * refuses byte sizes beyond the signed 64-bit range.
 */
#include "dravel/core/audio/audio_buffer.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "dravel/core/audio/audio_slice.hpp"
#include "support/testing/fatal_capture.hpp"

namespace dravel {
namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

TEST(AudioBuffer, EmptyShapesAreValid) {
    // Any zero dimension gives an empty sample vector, even with u64_max frames, because the
    // product is 0 and nothing overflows.
    for (const auto& [channels, frames] :
         {std::pair<std::uint64_t, std::uint64_t>{0, 0}, {0, 5}, {3, 0}, {0, u64_max}}) {
        const AudioBuffer buffer(channels, frames);
        EXPECT_TRUE(buffer.samples().empty()) << channels << " × " << frames;
        EXPECT_EQ(buffer.channels(), channels);
        EXPECT_EQ(buffer.frames(), frames);
    }
}

TEST(AudioBuffer, StartsZeroedWithPlanarChannels) {
    AudioBuffer buffer(3, 4);
    ASSERT_EQ(buffer.samples().size(), 12u);
    for (const float s : buffer.samples()) EXPECT_EQ(s, 0.0f);
    buffer.channel(2)[1] = 5.0f;
    // Channel 2, frame 1 of a 4-frame buffer is index 2 × 4 + 1 = 9.
    EXPECT_EQ(buffer.samples()[2 * 4 + 1], 5.0f);
    EXPECT_EQ(buffer.channel(2).size(), 4u);
}

TEST(AudioSlice, WritesLandAtChannelStrideStartAndFrameOnly) {
    AudioBuffer buffer(2, 10);
    AudioSlice slice = buffer.slice(3, 7);
    ASSERT_EQ(slice.frames(), 4u);
    for (std::uint64_t c = 0; c < 2; ++c)
        for (std::uint64_t k = 0; k < 4; ++k) slice.sample(c, k) = float(1 + c * 10 + k);

    for (std::uint64_t c = 0; c < 2; ++c) {
        for (std::uint64_t f = 0; f < 10; ++f) {
            const bool inside = f >= 3 && f < 7;
            const float expected = inside ? float(1 + c * 10 + (f - 3)) : 0.0f;
            EXPECT_EQ(buffer.samples()[c * 10 + f], expected) << "channel " << c << " frame " << f;
        }
    }
    // Channel 1 of the view starts at stride 10 plus start 3, which is index 13.
    EXPECT_EQ(slice.channel(1).data(), buffer.samples().data() + 13);
}

TEST(AudioSlice, ViewsACallersPlanarArea) {
    std::array<float, 12> area{};
    AudioSlice slice(area, 2, 6, 1, 4);
    slice.channel(1)[2] = 7.0f;
    // Frame 2 of channel 1 in a view starting at frame 1 is 1 × 6 + 1 + 2 = 9.
    EXPECT_EQ(area[1 * 6 + 1 + 2], 7.0f);
    EXPECT_EQ(slice.stride(), 6u);
}

TEST(AudioSlice, OutOfRangeViewsAndIndicesStop) {
    AudioBuffer buffer(2, 10);
    EXPECT_FATAL(buffer.slice(5, 11), "range 5..11 out of range for length 10");
    EXPECT_FATAL(buffer.slice(7, 3), "range 7..3 out of range for length 10");
    AudioSlice slice = buffer.slice(3, 7);
    EXPECT_FATAL(slice.sample(0, 4), "index 4 out of range for length 4");
    EXPECT_FATAL(slice.channel(2), "index 2 out of range for length 2");
    EXPECT_FATAL(buffer.channel(2), "index 2 out of range for length 2");

    std::array<float, 11> area{};
    // 2 × 6 = 12 samples exceed the 11 given.
    EXPECT_FATAL(AudioSlice(area, 2, 6, 0, 6), "2 channels of stride 6 do not fit in 11 samples");
    // u64_max × 2 overflows and is reported the same way as a plain misfit.
    EXPECT_FATAL(AudioSlice(area, u64_max, 2, 0, 1),
                 "18446744073709551615 channels of stride 2 do not fit in 11 samples");
}

TEST(AudioBuffer, FallibleCreationRefusesShapesBeyondTheAddressableRange) {
    // int64 max / 4 is the most floats whose byte count fits in ptrdiff_t, so one more frame must
    // be refused.
    const std::uint64_t largest_count = std::numeric_limits<std::int64_t>::max() / 4;
    for (const auto& [channels, frames] : {std::pair<std::uint64_t, std::uint64_t>{u64_max, 2},
                                           {std::uint64_t{1} << 32, std::uint64_t{1} << 32},
                                           {std::uint64_t{1} << 62, 1},
                                           {1, largest_count + 1}}) {
        const auto made = AudioBuffer::create(channels, frames);
        ASSERT_FALSE(made.has_value()) << channels << " × " << frames;
        EXPECT_EQ(made.error(),
                  (AudioBufferError{AudioBufferError::Kind::CapacityOverflow, channels, frames}));
    }
    // The constructor stops with the same text that display_text gives for the error.
    EXPECT_FATAL(AudioBuffer(std::uint64_t{1} << 62, 1),
                 "an audio buffer of 4611686018427387904 channels × 1 frames exceeds the "
                 "addressable range");

    const auto made = AudioBuffer::create(2, 3);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->samples().size(), 6u);
}

}  // namespace
}  // namespace dravel
