// Conversion of decoded samples to f32, by our own rules for every sample format: integer PCM of
// b bits as x / 2^(b − 1), unsigned 8-bit as (x − 128) / 128, floats rounded to f32 — except
// that a float sample that is not finite in f32 is 0: NaN, either infinity, and an f64 whose
// magnitude rounds to infinity in f32 (0x1.ffffffp+127 and above). A file may hold such samples;
// what the reader hands on is always finite.
#pragma once

#include <cstdint>
#include <span>

#include "dravel/io/format/media.hpp"

namespace dravel {

// Converts frames [0, out.size()) of channel `channel` of `chunk` into `out`; stops unless the
// channel and the frames lie inside the chunk.
void convert_channel_to_f32(const DecodedChunk& chunk, std::uint64_t channel, std::span<float> out);

}  // namespace dravel
