/*
 * Runs one input through each reader stage in turn and records how far it got, returning early
 * when opening or buffer creation fails. One block buffer, sized to the declared channel count,
 * serves the bounded read, both seek reads and the resample stream.
 */
#include "dravel/io/stream/testing/fuzz_decoder.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "dravel/core/audio/audio_buffer.hpp"
#include "dravel/core/resample/rational.hpp"
#include "dravel/io/format/reader.hpp"
#include "dravel/io/stream/resample_stream.hpp"
#include "support/io/byte_source.hpp"

namespace dravel::testing {
namespace {

// The first input byte modulo these 7 entries picks the hint: byte 8 gives "aiff", and byte 6
// gives no hint.
constexpr std::array<std::optional<std::string_view>, 7> hints{
    "wav", "aiff", "flac", "ogg", "webm", "mkv", std::nullopt};
constexpr std::uint64_t block_frames = 1024;
constexpr std::uint32_t engine_rate = 48000;

// Each call wraps the same bytes in a new source, so the probe and the open do not share a stream.
std::unique_ptr<support::FileStream> memory_stream(std::span<const std::uint8_t> file) {
    return std::make_unique<support::MemorySource>(file);
}

// Reads block by block until the end, an error or `limit` frames; returns the frames read.
std::uint64_t read_frames(FormatReader& reader, AudioBuffer& block, std::uint64_t limit) {
    std::uint64_t total = 0;
    while (total < limit) {
        const std::uint64_t want = std::min(block_frames, limit - total);
        auto read = read_stream_frames(reader, block.slice(0, want));
        // A failed read ends the loop just as the end of the file does, and the frames counted so
        // far are returned.
        if (!read || *read == 0) break;
        total += *read;
    }
    return total;
}

std::optional<std::uint64_t> resampled_frames(FormatReader reader, std::uint32_t rate,
                                              AudioBuffer& block) {
    const auto kernel =
        design_rational_resampler(rate, engine_rate, asset_resampler_params,
                                  asset_table_element_bytes);
    // A failure to design the kernel, build the conversion or make the stream gives nullopt, which
    // stays distinct from a stream that yields 0 frames.
    if (!kernel) return std::nullopt;
    auto conversion = build_rate_conversion(*kernel, rate, engine_rate);
    if (!conversion) return std::nullopt;
    auto stream = new_resample_stream(
        std::move(reader), std::make_shared<const RateConversion>(std::move(*conversion)));
    if (!stream) return std::nullopt;
    std::uint64_t total = 0;
    while (total < fuzz_max_frames) {
        auto read = resample_stream_read(*stream, block, 0, block_frames);
        if (!read || *read == 0) break;
        total += *read;
    }
    return total;
}

}  // namespace

FuzzDecodeResult decode_fuzz_input(std::span<const std::uint8_t> bytes) {
    FuzzDecodeResult result;
    if (bytes.empty()) return result;
    const std::optional<std::string_view> hint = hints[bytes[0] % hints.size()];
    const std::span<const std::uint8_t> file = bytes.subspan(1);

    result.probed = probe_source(ffmpeg_media_layer(), memory_stream(file), hint).has_value();
    auto reader = open_decoded_source(memory_stream(file), hint);
    if (!reader) return result;
    result.opened = true;
    result.channels = reader->declared_channel_count();
    result.sample_rate = reader->sample_rate();
    const bool readable = result.channels >= 1 && result.channels <= fuzz_max_channels;

    AudioBuffer block;
    if (readable) {
        auto created = AudioBuffer::create(result.channels, block_frames);
        if (!created) return result;
        block = std::move(*created);
        result.frames_read = read_frames(*reader, block, fuzz_max_frames);
    }
    // Counting runs even for channel counts that are not read, so remaining is reported for them
    // too.
    if (auto remaining = count_remaining_frames(*reader)) result.remaining = *remaining;
    if (!readable) return result;

    if (seek_frame(*reader, 0)) read_frames(*reader, block, block_frames);
    // With 4000 frames read and 2000 counted as remaining, the seek goes to 3000; a remainder that
    // could not be counted adds 0.
    const std::uint64_t middle = (result.frames_read + result.remaining.value_or(0)) / 2;
    if (seek_frame(*reader, middle)) read_frames(*reader, block, block_frames);

    // The resample stream starts from frame 0 and takes over the reader, which is not touched
    // afterwards.
    if (result.sample_rate && seek_frame(*reader, 0))
        result.resampled = resampled_frames(std::move(*reader), *result.sample_rate, block);
    return result;
}

}  // namespace dravel::testing
