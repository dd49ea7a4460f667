/*
 * Checks that convert_channel_to_f32 turns every float sample that is not finite in f32 into zero
 * and passes every other sample through, rounded to f32. The input and expected output for each
 * format are laid out as channel 1 of a stereo chunk, once as two planes and once as one
 * interleaved plane. Channel 0 holds a finite ramp beside them, so reading the wrong channel or
 * the wrong stride fails one of the two checks.
 */
#include "dravel/io/format/sample_format.hpp"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace dravel {
namespace {

// One decoded sample of type T and the f32 it converts to.
template <typename T>
struct FloatSampleCase {
    T value;
    float expected;
};

template <typename T>
constexpr T infinity_of = std::numeric_limits<T>::infinity();
template <typename T>
constexpr T nan_of = std::numeric_limits<T>::quiet_NaN();
// Halfway between FLT_MAX and 2^128: an f64 of this magnitude rounds to infinity in f32, every
// smaller one to a finite float.
constexpr double f32_overflow = 0x1.ffffffp+127;

// NaN of either sign and both infinities go to 0. Values near FLT_MAX, the smallest subnormal and
// negative zero come through unchanged.
const FloatSampleCase<float> f32_sample_cases[] = {
    {nan_of<float>, 0.0f},        {-nan_of<float>, 0.0f}, {infinity_of<float>, 0.0f},
    {-infinity_of<float>, 0.0f},  {3e38f, 3e38f},         {-FLT_MAX, -FLT_MAX},
    {FLT_TRUE_MIN, FLT_TRUE_MIN}, {-0.0f, -0.0f},         {0.25f, 0.25f},
};

// These rows sit on the edge of f32 rounding: f32_overflow itself goes to 0, while the next double
// towards zero rounds to FLT_MAX. 1e300 lies far past either.
const FloatSampleCase<double> f64_sample_cases[] = {
    {nan_of<double>, 0.0f},
    {-nan_of<double>, 0.0f},
    {infinity_of<double>, 0.0f},
    {-infinity_of<double>, 0.0f},
    {1e300, 0.0f},
    {-1e300, 0.0f},
    {f32_overflow, 0.0f},
    {-f32_overflow, 0.0f},
    {std::nextafter(f32_overflow, 0.0), FLT_MAX},
    {std::nextafter(-f32_overflow, 0.0), -FLT_MAX},
    {3e38, 3e38f},
    {-0.0, -0.0f},
    {0.1, 0.1f},
};

template <typename T>
void append_sample(std::vector<std::uint8_t>& bytes, T value) {
    // Copies the object representation byte for byte in host order, so NaN bits and the sign of
    // zero reach the chunk exactly as stored.
    std::uint8_t raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// The rows converted as channel 1 of a stereo chunk of `format`, planar and interleaved, beside a
// finite channel 0; the results compared bit for bit (so the sign of zero counts).
template <typename T>
void check_float_samples(SampleFormat format, std::span<const FloatSampleCase<T>> rows) {
    std::vector<std::uint8_t> left;
    std::vector<std::uint8_t> right;
    std::vector<std::uint8_t> interleaved;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Channel 0 runs 0.5, 0.625, 0.75 and so on. Each value is exact in both f32 and f64, so
        // the later check of channel 0 can use plain equality.
        const T filler = static_cast<T>(0.5 + 0.125 * static_cast<double>(i));
        append_sample(left, filler);
        append_sample(right, rows[i].value);
        append_sample(interleaved, filler);
        append_sample(interleaved, rows[i].value);
    }
    for (const bool planar : {true, false}) {
        SCOPED_TRACE(planar ? "planar" : "interleaved");
        // When interleaved, the span is cut to length 1, so only the first pointer is used. When
        // planar, each channel reads its own plane.
        const std::uint8_t* planes[2] = {planar ? left.data() : interleaved.data(), right.data()};
        const DecodedChunk chunk{.format = format,
                                 .planar = planar,
                                 .channels = 2,
                                 .frames = rows.size(),
                                 .planes = std::span(planes, planar ? 2 : 1),
                                 .start = std::nullopt};
        std::vector<float> out(rows.size());
        convert_channel_to_f32(chunk, 1, out);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Compares bit patterns because float equality would treat -0.0 as equal to 0.0 and a
            // NaN as unequal to itself.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(out[i]),
                      std::bit_cast<std::uint32_t>(rows[i].expected))
                << "row " << i << ": " << out[i] << ", not " << rows[i].expected;
        }
        convert_channel_to_f32(chunk, 0, out);
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(out[i], 0.5f + 0.125f * static_cast<float>(i)) << "row " << i;
    }
}

TEST(ConvertChannelToF32, FloatSamplesThatAreNotFiniteInF32BecomeZero) {
    {
        SCOPED_TRACE("f32");
        check_float_samples<float>(SampleFormat::F32, f32_sample_cases);
    }
    SCOPED_TRACE("f64");
    check_float_samples<double>(SampleFormat::F64, f64_sample_cases);
}

}  // namespace
}  // namespace dravel
