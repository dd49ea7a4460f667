// A short Ogg Vorbis asset whose audio lies on one page, as short sounds are often stored, in a
// project whose registry states its length as the Vorbis stream defines it (the final granule
// position), played alone through the processor from memory and streamed with nothing of it held
// in memory. It opens without a diagnostic, plays every frame the reader decodes from memory, and
// streamed it plays the same once the stream worker has delivered: the block before that is
// silent, and reported. (Preparing a program starts the asset load threads, and the processor its
// stream worker.)
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dravel/core/audio/audio_buffer.hpp"
#include "dravel/io/format/reader.hpp"
#include "dravel/io/format/testing/audio_files.hpp"
#include "ffi/testing/rendering.hpp"
#include "support/io/memory_file_system.hpp"

// A namespace of its own: the unity build compiles this file with the other tests of the folder.
namespace short_vorbis_assets {
namespace {

using kalvo::ffi::testing::first_difference;
using kalvo::ffi::testing::memory_clip;
using kalvo::ffi::testing::play_alone;
using kalvo::ffi::testing::Played;
using kalvo::ffi::testing::streamed_clip;

constexpr std::uint32_t rate = kalvo::ffi::testing::project_rate;
constexpr std::uint32_t block = 256;
constexpr std::uint64_t asset_frames = 3000;
constexpr int max_blocks = rate / block;

// Every frame the reader decodes from `bytes`, of one channel.
std::vector<float> decoded_frames(const std::vector<std::uint8_t>& bytes) {
    auto reader =
        dravel::open_decoded_source(std::make_unique<support::MemoryFileStream>(
                                        std::make_shared<const std::vector<std::uint8_t>>(bytes)),
                                    std::nullopt);
    EXPECT_TRUE(reader) << display_text(reader.error());
    if (!reader) return {};
    std::vector<float> frames;
    dravel::AudioBuffer buffer(1, 1024);
    for (;;) {
        const auto read = dravel::read_stream_frames(*reader, buffer.all());
        EXPECT_TRUE(read) << display_text(read.error());
        if (!read || *read == 0) return frames;
        frames.insert(frames.end(), buffer.channel(0).begin(), buffer.channel(0).begin() + *read);
    }
}

TEST(ShortVorbisAsset, PlaysToItsGranulePositionFromMemoryAndStreamed) {
    dravel::testing::TempFolder folder;
    const auto source = folder.file("source.wav");
    dravel::testing::write_file(
        source,
        dravel::testing::wav_file(dravel::testing::pcm_exact_signal(1, asset_frames, 440.0, rate),
                                  rate, dravel::testing::WavEncoding::Pcm16));
    const auto ogg = folder.file("short.ogg");
    const auto made = dravel::testing::run_program(
        "ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", source.string(), "-c:a",
                   "libvorbis", ogg.string()});
    ASSERT_TRUE(made) << made.error();
    const std::vector<std::uint8_t> bytes = dravel::testing::read_file(ogg);
    const std::vector<float> decoded = decoded_frames(bytes);
    ASSERT_EQ(decoded.size(), asset_frames);

    const auto clips =
        kalvo::ffi::testing::memory_and_streamed(asset_frames, R"({"stream": {"prefetch_ms": 0}})");
    const std::string facts = fmt::format(
        R"("container": "ogg", "codec": "vorbis", "sample_rate": {}, "channel_layout": "mono",
           "duration_frames": {})",
        rate, asset_frames);
    const auto project = kalvo::ffi::testing::asset_project("short.ogg", bytes, facts, clips);

    const Played memory = play_alone(project, memory_clip, block, max_blocks);
    EXPECT_EQ(memory.diagnostics, std::set<std::uint32_t>{});
    EXPECT_EQ(memory.reports, std::multiset<std::uint32_t>{});
    ASSERT_TRUE(memory.ended);
    ASSERT_GE(memory.output.size(), asset_frames);
    EXPECT_EQ(first_difference(std::span(memory.output).first(asset_frames), decoded), "");
    EXPECT_TRUE(std::all_of(memory.output.begin() + asset_frames, memory.output.end(),
                            [](float x) { return x == 0.0f; }));

    // The first block sends the lane its request and reads the lane right after: nothing can be
    // there yet.
    const Played streamed = play_alone(project, streamed_clip, block, max_blocks);
    EXPECT_EQ(streamed.diagnostics, std::set<std::uint32_t>{});
    EXPECT_EQ(streamed.reports, std::multiset<std::uint32_t>{KALVO_REPORT_STREAM_TOO_SLOW});
    EXPECT_TRUE(streamed.ended);
    ASSERT_EQ(streamed.output.size(), memory.output.size());
    EXPECT_EQ(
        first_difference(std::span(streamed.output).first(block), std::vector<float>(block, 0.0f)),
        "");
    EXPECT_EQ(first_difference(std::span(streamed.output).subspan(block),
                               std::span(memory.output).subspan(block)),
              "");
}

}  // namespace
}  // namespace short_vorbis_assets
