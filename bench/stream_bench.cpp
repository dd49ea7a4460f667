// Decoding and converting a long file to the engine rate, against the programs that do the same.
//
// The input is a generated five-minute 44,100 Hz stereo file, once as FLAC and once as 32-bit
// float WAV. Every iteration times, alternately:
//   ours             the FLAC read through `FormatReader` and `ResampleStream` into 48,000 Hz f32;
//   ffmpeg           the ffmpeg program (one thread) converting the FLAC to raw f32 at 48,000 Hz
//                    into a null sink;
//   ffmpeg_taps      the same with a resampling filter as long as ours (68 taps; ffmpeg's
//                    default filter is 32 taps long);
//   decode_only      the FLAC read through `FormatReader` alone (the decoder's share of ours);
//   ours_wav         the WAV read through `ResampleStream` (reading float WAV costs next to
//                    nothing, so this is the resampler's own time);
//   sox              the sox program converting the WAV to 48,000 Hz with `rate -m` (95 %
//                    bandwidth, 100 dB rejection: the passband and stopband of the engine's
//                    asset conversion), one thread, into a null sink;
// and the start-up of both programs, measured on a file of a tenth of a second.
//
// Our side runs inside this process and the programs each as a whole process, so the counters
// give each program's time as measured and with its start-up taken off: `x_ffmpeg` and
// `x_ffmpeg_less_startup` (our time over ffmpeg's), `x_ffmpeg_same_taps_less_startup` (the
// same against `ffmpeg_taps`), `x_sox` and `x_sox_less_startup` (ours_wav over sox's),
// `resampler_share` (the part of our FLAC time that is not decoding), frames per second of
// output of each (`*_fps`) and the start-ups (`*_startup_ms`). Each is measured twice:
// in wall-clock time, and in processor time (user and system, of this process for our side and
// of the finished child for a program; the `*_cpu` counters), which a machine shared with other
// work disturbs far less.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "dravel/core/resample/rational.hpp"
#include "dravel/io/format/reader.hpp"
#include "dravel/io/format/testing/audio_files.hpp"
#include "dravel/io/stream/resample_stream.hpp"
#include "dravel/testing/rate_conversion.hpp"
#include "support/fatal.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int stream_seconds = 300;
constexpr std::uint64_t block_frames = 4096;

void make_file(const std::filesystem::path& path, double seconds, const char* codec) {
    const auto made = dravel::testing::run_program(
        "ffmpeg",
        {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         fmt::format("sine=frequency=440:sample_rate=44100:duration={}", seconds), "-f", "lavfi",
         "-i", fmt::format("anoisesrc=sample_rate=44100:amplitude=0.2:duration={}", seconds),
         "-filter_complex", "[0][1]amerge=inputs=2", "-c:a", codec, path.string()});
    if (!made) support::fatal("{}", made.error());
}

struct Inputs {
    dravel::testing::TempFolder folder;
    std::filesystem::path flac = folder.file("long.flac");
    std::filesystem::path wav = folder.file("long.wav");
    std::filesystem::path tiny_flac = folder.file("tiny.flac");
    std::filesystem::path tiny_wav = folder.file("tiny.wav");

    Inputs() {
        make_file(flac, stream_seconds, "flac");
        make_file(wav, stream_seconds, "pcm_f32le");
        make_file(tiny_flac, 0.1, "flac");
        make_file(tiny_wav, 0.1, "pcm_f32le");
    }
};

const Inputs& inputs() {
    static const Inputs made;
    return made;
}

dravel::FormatReader open_input(const std::filesystem::path& path, const char* format) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto reader =
        dravel::open_decoded_source(std::make_unique<support::DescriptorSource>(fd), format);
    if (!reader) support::fatal("{}", reader.error());
    return std::move(*reader);
}

std::uint64_t decode_and_resample(const std::filesystem::path& path, const char* format,
                                  const std::shared_ptr<const dravel::RateConversion>& c) {
    auto stream = dravel::new_resample_stream(open_input(path, format), c);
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

std::uint64_t decode_only(const std::filesystem::path& path) {
    dravel::FormatReader reader = open_input(path, "flac");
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

void run(std::string_view program, std::vector<std::string> arguments) {
    const auto ran = dravel::testing::run_program(program, arguments);
    if (!ran) support::fatal("{}", ran.error());
}

void ffmpeg_program(const std::filesystem::path& path) {
    run("ffmpeg", {"-nostdin", "-loglevel", "error", "-threads", "1", "-i", path.string(), "-ar",
                   "48000", "-c:a", "pcm_f32le", "-f", "null", "-"});
}

// The same with a resampling filter of `taps` taps in place of ffmpeg's default of 32.
void ffmpeg_program_with_taps(const std::filesystem::path& path, std::uint64_t taps) {
    run("ffmpeg", {"-nostdin", "-loglevel", "error", "-threads", "1", "-i", path.string(), "-af",
                   fmt::format("aresample=48000:filter_size={}", taps), "-c:a", "pcm_f32le",
                   "-f", "null", "-"});
}

void sox_program(const std::filesystem::path& path) {
    run("sox", {"--single-threaded", "-V1", "-D", path.string(), "-n", "rate", "-m", "48000"});
}

double seconds_of(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// User and system time of `who` (this process, or its children that have been waited for).
double processor_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Seconds of `work()` in wall-clock time and in processor time.
struct Seconds {
    double wall = 0.0;
    double cpu = 0.0;

    Seconds& operator+=(const Seconds& other) {
        wall += other.wall;
        cpu += other.cpu;
        return *this;
    }
};

// `work()` timed; its processor time is that of this process (`RUSAGE_SELF`) or of the programs
// it ran (`RUSAGE_CHILDREN`).
template <typename Work>
Seconds timed(int who, Work work) {
    const double cpu0 = processor_seconds(who);
    const auto t0 = Clock::now();
    work();
    const auto t1 = Clock::now();
    return {seconds_of(t0, t1), processor_seconds(who) - cpu0};
}

void BM_DecodeAndResampleAgainstPrograms(benchmark::State& state) {
    const auto c = dravel::testing::asset_conversion(44100, 48000);
    const Inputs& in = inputs();
    Seconds ours, ffmpeg, ffmpeg_taps, decoding, ours_wav, sox, ffmpeg_startup, sox_startup;
    std::uint64_t out_frames = 0, in_frames = 0;
    for (auto _ : state) {
        const Seconds ours_once =
            timed(RUSAGE_SELF, [&] { out_frames = decode_and_resample(in.flac, "flac", c); });
        ours += ours_once;
        ffmpeg += timed(RUSAGE_CHILDREN, [&] { ffmpeg_program(in.flac); });
        ffmpeg_taps += timed(RUSAGE_CHILDREN, [&] { ffmpeg_program_with_taps(in.flac, c->taps); });
        decoding += timed(RUSAGE_SELF, [&] { in_frames = decode_only(in.flac); });
        ours_wav += timed(RUSAGE_SELF, [&] { decode_and_resample(in.wav, "wav", c); });
        sox += timed(RUSAGE_CHILDREN, [&] { sox_program(in.wav); });
        ffmpeg_startup += timed(RUSAGE_CHILDREN, [&] { ffmpeg_program(in.tiny_flac); });
        sox_startup += timed(RUSAGE_CHILDREN, [&] { sox_program(in.tiny_wav); });
        state.SetIterationTime(ours_once.wall);
    }
    const double runs = double(state.iterations());
    const double frames = double(out_frames) * runs;
    // The same figures in one clock: `suffix` "" for wall-clock time, "_cpu" for processor time.
    const auto report = [&](const std::string& suffix, double Seconds::*clock) {
        state.counters["ours_fps" + suffix] = frames / (ours.*clock);
        state.counters["ffmpeg_fps" + suffix] = frames / (ffmpeg.*clock);
        state.counters["decode_only_fps" + suffix] = double(in_frames) * runs / (decoding.*clock);
        state.counters["ours_wav_fps" + suffix] = frames / (ours_wav.*clock);
        state.counters["sox_fps" + suffix] = frames / (sox.*clock);
        state.counters["ffmpeg_startup_ms" + suffix] = (ffmpeg_startup.*clock) * 1e3 / runs;
        state.counters["sox_startup_ms" + suffix] = (sox_startup.*clock) * 1e3 / runs;
        state.counters["x_ffmpeg" + suffix] = (ours.*clock) / (ffmpeg.*clock);
        state.counters["x_ffmpeg_less_startup" + suffix] =
            (ours.*clock) / ((ffmpeg.*clock) - (ffmpeg_startup.*clock));
        state.counters["x_ffmpeg_same_taps_less_startup" + suffix] =
            (ours.*clock) / ((ffmpeg_taps.*clock) - (ffmpeg_startup.*clock));
        state.counters["x_sox" + suffix] = (ours_wav.*clock) / (sox.*clock);
        state.counters["x_sox_less_startup" + suffix] =
            (ours_wav.*clock) / ((sox.*clock) - (sox_startup.*clock));
        state.counters["resampler_share" + suffix] =
            ((ours.*clock) - (decoding.*clock)) / (ours.*clock);
    };
    report("", &Seconds::wall);
    report("_cpu", &Seconds::cpu);
}

}  // namespace

BENCHMARK(BM_DecodeAndResampleAgainstPrograms)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
