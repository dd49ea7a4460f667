#include "dravel/io/format/sample_format.hpp"

#include <cmath>
#include <cstring>

#include "support/fatal.hpp"

namespace dravel {
namespace {

template <typename T>
T load(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Each converter is exact where f32 holds the quotient and rounds once otherwise: the integer
// is rounded to f32 first, and the power-of-two scale is exact.
float from_u8(const std::uint8_t* p) { return (static_cast<float>(*p) - 128.0f) * 0x1p-7f; }
float from_s16(const std::uint8_t* p) {
    return static_cast<float>(load<std::int16_t>(p)) * 0x1p-15f;
}
float from_s32(const std::uint8_t* p) {
    return static_cast<float>(load<std::int32_t>(p)) * 0x1p-31f;
}
float from_s64(const std::uint8_t* p) {
    return static_cast<float>(load<std::int64_t>(p)) * 0x1p-63f;
}
// A float sample that is not finite in f32 is 0: a file may hold NaN or an infinity, and one such
// sample would make everything a recursive filter computes after it non-finite. Finite samples
// keep their values.
float from_f32(const std::uint8_t* p) {
    const float value = load<float>(p);
    return std::isfinite(value) ? value : 0.0f;
}
// An f64 converts when its magnitude lies below 0x1.ffffffp+127, halfway between FLT_MAX and
// 2^128: every such value rounds to a finite f32, every larger one to infinity. The comparison
// is false for NaN, and nothing out of f32's range is cast (such a cast is undefined in C++).
float from_f64(const std::uint8_t* p) {
    const double value = load<double>(p);
    return std::fabs(value) < 0x1.ffffffp+127 ? static_cast<float>(value) : 0.0f;
}

template <float (*Convert)(const std::uint8_t*)>
void convert(const std::uint8_t* first, std::size_t stride, std::span<float> out) {
    for (float& sample : out) {
        sample = Convert(first);
        first += stride;
    }
}

std::size_t sample_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::U8: return 1;
        case SampleFormat::S16: return 2;
        case SampleFormat::S32:
        case SampleFormat::F32: return 4;
        case SampleFormat::S64:
        case SampleFormat::F64: return 8;
    }
    support::fatal("unknown sample format {}", static_cast<int>(format));
}

}  // namespace

void convert_channel_to_f32(const DecodedChunk& chunk, std::uint64_t channel,
                            std::span<float> out) {
    support::check_index(channel, chunk.channels);
    support::check_range(0, out.size(), chunk.frames);
    const std::size_t bytes = sample_bytes(chunk.format);
    const std::uint8_t* first = nullptr;
    std::size_t stride = bytes;
    if (chunk.planar) {
        support::check_index(channel, chunk.planes.size());
        first = chunk.planes[channel];
    } else {
        support::check_index(0, chunk.planes.size());
        first = chunk.planes[0] + channel * bytes;
        stride = bytes * chunk.channels;
    }
    if (out.empty()) return;
    switch (chunk.format) {
        case SampleFormat::U8: convert<from_u8>(first, stride, out); return;
        case SampleFormat::S16: convert<from_s16>(first, stride, out); return;
        case SampleFormat::S32: convert<from_s32>(first, stride, out); return;
        case SampleFormat::S64: convert<from_s64>(first, stride, out); return;
        case SampleFormat::F32: convert<from_f32>(first, stride, out); return;
        case SampleFormat::F64: convert<from_f64>(first, stride, out); return;
    }
}

}  // namespace dravel
