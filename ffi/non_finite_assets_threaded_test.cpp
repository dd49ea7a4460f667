// 32-bit float WAV assets that hold one NaN or infinite frame, in a project opened as a host opens
// one (its registry matches the file, so it opens without a diagnostic) and played alone through
// the processor, from memory and streamed, into a low-pass filter whose tail the voice waits for:
// the frame plays as silence. The output stays finite and is the output of the same asset with 0
// in that frame, and the voice ends once its tail has faded. (Preparing a program starts the
// asset load threads, and the processor its stream worker.)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dravel/io/format/testing/audio_files.hpp"
#include "ffi/testing/rendering.hpp"
#include "support/uuid.hpp"

// A namespace of its own: the unity build compiles this file with the other tests of the folder.
namespace non_finite_assets {
namespace {

using dravel::testing::Planes;
using kalvo::ffi::testing::first_difference;
using kalvo::ffi::testing::memory_clip;
using kalvo::ffi::testing::Played;
using kalvo::ffi::testing::streamed_clip;

constexpr std::uint32_t rate = kalvo::ffi::testing::project_rate;
constexpr std::uint32_t block = 256;
constexpr std::uint64_t asset_frames = 2400;
// The streamed clip holds its first 10 ms (480 frames) from memory: this frame comes from the
// stream worker.
constexpr std::uint64_t odd_frame = 1500;
// Two seconds, far past the clip's end and its filter's tail.
constexpr int max_blocks = 2 * rate / block;

// A low-pass filter, whose tail the voice waits for.
constexpr std::string_view filter_steps = R"([{"id": "5e000000-0000-4000-8000-000000000001",
  "name": null, "kind": {"device": {"filter": {"mode": "low_pass", "cutoff_hz": 2000,
  "resonance": 0.7}}}, "bypassed": false, "label": null}])";

// Opens the project of the two clips over one mono 32-bit float WAV of `planes`, registered with
// its SHA-256, size and format, and plays `clip` alone until its voice ends.
Played play(const Planes& planes, const support::Uuid& clip) {
    const auto clips = kalvo::ffi::testing::memory_and_streamed(
        asset_frames, R"({"stream": {"prefetch_ms": 10}})", filter_steps);
    const std::string facts = fmt::format(
        R"("container": "wav", "codec": "pcm_f32le", "sample_format": "f32",
           "bits_per_sample": 32, "sample_rate": {}, "channel_layout": "mono",
           "duration_frames": {})",
        rate, asset_frames);
    return kalvo::ffi::testing::play_alone(
        kalvo::ffi::testing::asset_project(
            "odd.wav",
            dravel::testing::wav_file(planes, rate, dravel::testing::WavEncoding::Float32), facts,
            clips),
        clip, block, max_blocks);
}

TEST(NonFiniteAssetFrames, PlayAsSilenceFromMemoryAndStreamed) {
    const Planes clean = dravel::testing::pcm_exact_signal(1, asset_frames, 1000.0, rate);
    struct Row {
        const char* name;
        float value;
    };
    const Row rows[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN()},
        {"+infinity", std::numeric_limits<float>::infinity()},
    };
    for (const support::Uuid& clip : {memory_clip, streamed_clip}) {
        SCOPED_TRACE(clip == memory_clip ? "from memory" : "streamed");
        Planes silenced = clean;
        silenced[0][odd_frame] = 0.0f;
        const Played want = play(silenced, clip);
        ASSERT_TRUE(want.ended) << "the voice of the finite asset never ends";
        ASSERT_TRUE(std::ranges::any_of(want.output, [](float x) { return x != 0.0f; }));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            Planes odd = clean;
            odd[0][odd_frame] = row.value;
            const Played got = play(odd, clip);
            EXPECT_EQ(got.diagnostics, std::set<std::uint32_t>{});
            EXPECT_EQ(got.reports, std::multiset<std::uint32_t>{});
            const auto non_finite =
                std::ranges::find_if(got.output, [](float x) { return !std::isfinite(x); });
            EXPECT_TRUE(non_finite == got.output.end())
                << "sample " << (non_finite - got.output.begin()) << " is not finite";
            EXPECT_TRUE(got.ended) << "the voice never ends";
            EXPECT_EQ(first_difference(got.output, want.output), "");
        }
    }
}

}  // namespace
}  // namespace non_finite_assets
