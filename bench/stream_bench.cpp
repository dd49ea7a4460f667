// Decoding and converting a long file to the engine rate: a generated three-minute 44,100 Hz
// stereo FLAC file read through `FormatReader` and `ResampleStream` into 48,000 Hz f32, beside
// the ffmpeg program converting the same file to raw f32 at 48,000 Hz into a null sink, in the
// same run. A decode-only read shows the resampler's share.
//
// Every iteration times the three alternately and reports frames per second of output for each
// (`ours_fps`, `ffmpeg_fps`, `decode_only_fps`), `x_ffmpeg` (our time over ffmpeg's) and
// `resampler_share` (the part of our time the resampler takes).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>

#include "dravel/core/resample/rational.hpp"
#include "dravel/io/format/reader.hpp"
#include "dravel/io/format/testing/audio_files.hpp"
#include "dravel/io/stream/resample_stream.hpp"
#include "dravel/testing/rate_conversion.hpp"
#include "support/fatal.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int stream_seconds = 180;
constexpr std::uint64_t block_frames = 4096;

struct Input {
    dravel::testing::TempFolder folder;
    std::filesystem::path path = folder.file("long.flac");

    Input() {
        const auto made = dravel::testing::run_program(
            "ffmpeg",
            {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             fmt::format("sine=frequency=440:sample_rate=44100:duration={}", stream_seconds), "-f",
             "lavfi", "-i",
             fmt::format("anoisesrc=sample_rate=44100:amplitude=0.2:duration={}", stream_seconds),
             "-filter_complex", "[0][1]amerge=inputs=2", "-c:a", "flac", path.string()});
        if (!made) support::fatal("{}", made.error());
    }
};

const Input& input() {
    static const Input made;
    return made;
}

dravel::FormatReader open_input() {
    const int fd = ::open(input().path.c_str(), O_RDONLY | O_CLOEXEC);
    auto reader =
        dravel::open_decoded_source(std::make_unique<support::DescriptorSource>(fd), "flac");
    if (!reader) support::fatal("{}", reader.error());
    return std::move(*reader);
}

std::uint64_t decode_and_resample(const std::shared_ptr<const dravel::RateConversion>& c) {
    auto stream = dravel::new_resample_stream(open_input(), c);
    if (!stream) support::fatal("{}", stream.error());
    dravel::AudioBuffer out(2, block_frames);
    std::uint64_t frames = 0;
    for (;;) {
        const auto n = dravel::resample_stream_read(*stream, out, 0, block_frames);
        if (!n) support::fatal("{}", n.error());
        if (*n == 0) return frames;
        benchmark::DoNotOptimize(out.samples().data());
        frames += *n;
    }
}

std::uint64_t decode_only() {
    dravel::FormatReader reader = open_input();
    dravel::AudioBuffer out(2, block_frames);
    std::uint64_t frames = 0;
    for (;;) {
        const auto n = dravel::read_stream_frames(reader, out.all());
        if (!n) support::fatal("{}", n.error());
        if (*n == 0) return frames;
        benchmark::DoNotOptimize(out.samples().data());
        frames += *n;
    }
}

void ffmpeg_program() {
    const auto ran = dravel::testing::run_program(
        "ffmpeg", {"-nostdin", "-loglevel", "error", "-threads", "1", "-i", input().path.string(),
                   "-ar", "48000", "-c:a", "pcm_f32le", "-f", "null", "-"});
    if (!ran) support::fatal("{}", ran.error());
}

double seconds_of(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void BM_DecodeAndResampleAgainstFfmpeg(benchmark::State& state) {
    const auto c = dravel::testing::asset_conversion(44100, 48000);
    (void)input();
    double ours = 0.0, theirs = 0.0, decoding = 0.0;
    std::uint64_t out_frames = 0, in_frames = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        out_frames = decode_and_resample(c);
        const auto t1 = Clock::now();
        ffmpeg_program();
        const auto t2 = Clock::now();
        in_frames = decode_only();
        const auto t3 = Clock::now();
        ours += seconds_of(t0, t1);
        theirs += seconds_of(t1, t2);
        decoding += seconds_of(t2, t3);
        state.SetIterationTime(seconds_of(t0, t1));
    }
    const double runs = double(state.iterations());
    state.counters["ours_fps"] = double(out_frames) * runs / ours;
    state.counters["ffmpeg_fps"] = double(out_frames) * runs / theirs;
    state.counters["decode_only_fps"] = double(in_frames) * runs / decoding;
    state.counters["x_ffmpeg"] = ours / theirs;
    state.counters["resampler_share"] = (ours - decoding) / ours;
}

}  // namespace

BENCHMARK(BM_DecodeAndResampleAgainstFfmpeg)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
