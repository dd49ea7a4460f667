// A voice input as a stream of its value.
#include "src/run/runner.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"

namespace {

using tindra::PrimitiveType;
using tindra::ScalarValue;

// The backing bytes of a one-channel stream of `frames` frames, checked for its shape.
std::vector<std::uint8_t> stream_bytes(const tindra::DataRef& view, PrimitiveType type,
                                       std::uint64_t frames) {
    // A missing stream is recorded as a failure, and an empty vector is returned so the caller's
    // comparison also fails instead of dereferencing null.
    const tindra::StreamRef* stream = view.stream();
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return {};
    EXPECT_EQ(stream->backing.element_type, type);
    EXPECT_EQ(stream->backing.count, frames);
    EXPECT_EQ(stream->shape, tindra::StreamShape::interleaved(1, frames));
    const auto* bytes = static_cast<const std::uint8_t*>(stream->backing.data);
    // Copies frames × element width bytes, so a stream of zero frames gives an empty vector.
    return std::vector<std::uint8_t>(bytes, bytes + frames * tindra::element_width(type));
}

TEST(FillVoiceParams, EveryFrameHoldsTheValue) {
    support::BumpArena arena(4096);
    // A bool is stored as one byte per frame, and each byte is 1.
    const auto bools = kalvo::run::fill_voice_params(arena, 5, ScalarValue::of(true));
    ASSERT_TRUE(bools);
    EXPECT_EQ(stream_bytes(*bools, PrimitiveType::Bool, 5), std::vector<std::uint8_t>(5, 1));

    const auto ints = kalvo::run::fill_voice_params(arena, 3, ScalarValue::of(std::int32_t{-3}));
    ASSERT_TRUE(ints);
    EXPECT_EQ(stream_bytes(*ints, PrimitiveType::I32, 3),
              (std::vector<std::uint8_t>{0xFD, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF,
                                         0xFF, 0xFF}));

    // Negative zero compares equal to zero, so only a byte-by-byte check shows that the fill keeps
    // its sign.
    const auto floats = kalvo::run::fill_voice_params(arena, 2, ScalarValue::of(-0.0f));
    ASSERT_TRUE(floats);
    EXPECT_EQ(stream_bytes(*floats, PrimitiveType::F32, 2),
              (std::vector<std::uint8_t>{0, 0, 0, 0x80, 0, 0, 0, 0x80}));

    // A fill of zero frames still succeeds and yields a well-formed stream of length zero.
    const auto empty = kalvo::run::fill_voice_params(arena, 0, ScalarValue::of(0.5f));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(stream_bytes(*empty, PrimitiveType::F32, 0).empty());
}

TEST(FillVoiceParams, UnitAnd64BitValuesStopAndAFullArenaSaysWhatItLacked) {
    support::BumpArena arena(64);
    EXPECT_FATAL(kalvo::run::fill_voice_params(arena, 4, ScalarValue::unit()),
                 "Unit voice params are not supported");
    EXPECT_FATAL(kalvo::run::fill_voice_params(arena, 4, ScalarValue::of(std::int64_t{1})),
                 "64-bit voice params are not supported");
    EXPECT_FATAL(kalvo::run::fill_voice_params(arena, 4, ScalarValue::of(1.0)),
                 "64-bit voice params are not supported");
    // 17 f32 frames need 17 × 4 = 68 bytes, which is more than the 64-byte arena. The error
    // reports the full 68 requested.
    EXPECT_EQ(kalvo::run::fill_voice_params(arena, 17, ScalarValue::of(1.0f)).error(),
              support::ArenaShortfall{68});
    // 2^62 frames times 4 bytes does not fit in 64 bits, so the shortfall saturates at the
    // all-ones maximum instead of wrapping.
    EXPECT_EQ(
        kalvo::run::fill_voice_params(arena, std::uint64_t{1} << 62, ScalarValue::of(1.0f)).error(),
        support::ArenaShortfall{~std::uint64_t{0}});
}

}  // namespace
