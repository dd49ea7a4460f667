// Real files of every format, generated at test time from a known signal: our own WAV writer
// for PCM and float WAV, the ffmpeg and sox programs for the rest.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "dravel/core/audio/audio_buffer.hpp"
#include "dravel/io/format/reader.hpp"
#include "dravel/io/format/testing/audio_files.hpp"

namespace {

using dravel::AudioBuffer;
using dravel::FormatReader;
using dravel::testing::Planes;
using dravel::testing::TempFolder;
using dravel::testing::WavEncoding;

constexpr std::uint32_t signal_rate = 44100;
constexpr std::uint64_t signal_frames = 20000;

std::expected<FormatReader, dravel::MediaError> open_path(const std::filesystem::path& path,
                                                          std::optional<std::string_view> hint) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    return dravel::open_decoded_source(std::make_unique<support::DescriptorSource>(fd), hint);
}

Planes read_all(FormatReader& reader, std::uint64_t limit = 1u << 24) {
    const std::uint64_t channels = reader.declared_channel_count();
    Planes out(channels);
    AudioBuffer buffer(channels, 1000);
    while (out[0].size() < limit) {
        const auto n = dravel::read_stream_frames(
            reader, buffer.slice(0, std::min<std::uint64_t>(1000, limit - out[0].size())));
        EXPECT_TRUE(n) << (n ? "" : display_text(n.error()));
        if (!n || *n == 0) break;
        for (std::uint64_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), buffer.channel(c).begin(), buffer.channel(c).begin() + *n);
    }
    return out;
}

// The normalised correlation of a and b over their common frames.
double correlation(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

double max_difference(const std::vector<float>& a, const std::vector<float>& b) {
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::fabs(double(a[i]) - double(b[i])));
    return worst;
}

// Makes `out` from the 16-bit WAV `source`.
using Maker = std::function<std::expected<void, std::string>(const std::filesystem::path& source,
                                                             const std::filesystem::path& out)>;

Maker ffmpeg(std::vector<std::string> codec) {
    return [codec](const std::filesystem::path& source, const std::filesystem::path& out) {
        std::vector<std::string> args{"-nostdin", "-loglevel", "error",
                                      "-y",       "-i",        source.string()};
        args.insert(args.end(), codec.begin(), codec.end());
        args.push_back(out.string());
        return dravel::testing::run_program("ffmpeg", args);
    };
}

Maker sox() {
    return [](const std::filesystem::path& source, const std::filesystem::path& out) {
        return dravel::testing::run_program("sox", {source.string(), out.string()});
    };
}

struct FileCase {
    const char* name;
    const char* file;
    std::optional<std::string_view> hint;
    std::optional<WavEncoding> wav;  // our own writer, else `make`
    Maker make;
    bool lossless;
    bool exact_total;  // the container states its total frame count
};

std::vector<FileCase> file_cases() {
    return {
        {"WAV 16-bit", "a.wav", "wav", WavEncoding::Pcm16, nullptr, true, true},
        {"WAV 24-bit", "a.wav", "wav", WavEncoding::Pcm24, nullptr, true, true},
        {"WAV float", "a.wav", "wav", WavEncoding::Float32, nullptr, true, true},
        {"AIFF", "a.aiff", "aiff", std::nullopt, sox(), true, true},
        {"FLAC", "a.flac", "flac", std::nullopt, ffmpeg({"-c:a", "flac"}), true, true},
        {"Matroska", "a.mka", "mka", std::nullopt, ffmpeg({"-c:a", "pcm_s16le"}), true, false},
        {"Ogg Vorbis", "a.ogg", "ogg", std::nullopt, ffmpeg({"-c:a", "libvorbis", "-q:a", "6"}),
         false, true},
        {"WebM", "a.webm", "webm", std::nullopt, ffmpeg({"-c:a", "libvorbis", "-q:a", "6"}), false,
         false},
        {"IMA ADPCM WAV", "a.wav", "wav", std::nullopt, ffmpeg({"-c:a", "adpcm_ima_wav"}), false,
         true},
        {"MS ADPCM WAV", "a.wav", "wav", std::nullopt, ffmpeg({"-c:a", "adpcm_ms"}), false, true},
    };
}

TEST(RealFiles, EveryFormatDecodesTheSignalAndSeeksInPlace) {
    for (const std::uint64_t channels : {1u, 2u}) {
        const Planes signal =
            dravel::testing::pcm_exact_signal(channels, signal_frames, 440.0, signal_rate);
        for (const FileCase& c : file_cases()) {
            SCOPED_TRACE(fmt::format("{}, {} channels", c.name, channels));
            TempFolder folder;
            const auto source = folder.file("source.wav");
            dravel::testing::write_file(
                source, dravel::testing::wav_file(signal, signal_rate, WavEncoding::Pcm16));
            const auto path = folder.file(c.file == std::string_view("a.wav") ? "out.wav" : c.file);
            if (c.wav) {
                dravel::testing::write_file(path,
                                            dravel::testing::wav_file(signal, signal_rate, *c.wav));
            } else {
                const auto made = c.make(source, path);
                ASSERT_TRUE(made) << made.error();
            }

            auto reader = open_path(path, c.hint);
            ASSERT_TRUE(reader) << display_text(reader.error());
            EXPECT_EQ(reader->declared_channel_count(), channels);
            EXPECT_EQ(reader->sample_rate(), signal_rate);
            if (c.exact_total && c.lossless) {
                EXPECT_EQ(reader->total_frames(), signal_frames);
            }
            if (!c.exact_total) {
                EXPECT_EQ(reader->total_frames(), std::nullopt);
            }

            const Planes decoded = read_all(*reader);
            if (c.lossless) {
                EXPECT_EQ(decoded, signal);
            } else {
                // Lossy codecs keep the length within a block (ADPCM pads its last block, the
                // Vorbis decoder gives nothing for the first packet) and the shape.
                EXPECT_GT(decoded[0].size(), signal_frames - 1024);
                EXPECT_LT(decoded[0].size(), signal_frames + 2048);
                for (std::uint64_t ch = 0; ch < channels; ++ch)
                    EXPECT_GT(correlation(decoded[ch], signal[ch]), 0.99) << ch;
            }
            if (reader->total_frames()) {
                EXPECT_EQ(decoded[0].size(), *reader->total_frames());
            }

            for (const std::uint64_t target : {0u, 1u, 4095u, 7777u, 15000u}) {
                SCOPED_TRACE(target);
                const auto sought = dravel::seek_frame(*reader, target);
                ASSERT_TRUE(sought) << display_text(sought.error());
                const Planes after = read_all(*reader, 3000);
                ASSERT_EQ(after[0].size(), 3000u);
                for (std::uint64_t ch = 0; ch < channels; ++ch) {
                    const std::vector<float> expected(decoded[ch].begin() + target,
                                                      decoded[ch].begin() + target + 3000);
                    if (c.lossless) {
                        EXPECT_EQ(after[ch], expected);
                    } else {
                        // In position: a frame off would already differ by a sixteenth of the
                        // amplitude at 440 Hz.
                        EXPECT_LT(max_difference(after[ch], expected), 0.02) << ch;
                    }
                }
            }
            const auto past = dravel::seek_frame(*reader, decoded[0].size() + 10);
            ASSERT_FALSE(past);
            EXPECT_TRUE(past.error().is_past_end());
            EXPECT_EQ(past.error().past_end(), decoded[0].size());
        }
    }
}

TEST(RealFiles, AnUnknownWavFormatTagIsUnsupported) {
    TempFolder folder;
    const auto path = folder.file("odd.wav");
    dravel::testing::write_file(
        path,
        dravel::testing::wav_file(dravel::testing::pcm_exact_signal(1, 100, 440.0, signal_rate),
                                  signal_rate, WavEncoding::UnknownTag));
    const auto reader = open_path(path, "wav");
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind, dravel::MediaError::Kind::Unsupported);
    EXPECT_TRUE(display_text(reader.error()).starts_with("unsupported codec"))
        << display_text(reader.error());
}

TEST(RealFiles, AVideoOnlyMatroskaFileHasNoAudioTracks) {
    TempFolder folder;
    const auto path = folder.file("video.mkv");
    const auto made = dravel::testing::run_program(
        "ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc=duration=0.5:size=32x32:rate=10", "-c:v", "ffv1", path.string()});
    ASSERT_TRUE(made) << made.error();
    const auto reader = open_path(path, "mkv");
    ASSERT_FALSE(reader);
    EXPECT_EQ(display_text(reader.error()), "stream contains no audio tracks");
}

TEST(RealFiles, NotAnAudioFileIsAnErrorValue) {
    TempFolder folder;
    const auto path = folder.file("text.wav");
    dravel::testing::write_file(path, std::vector<std::uint8_t>(5000, 'x'));
    EXPECT_FALSE(open_path(path, "wav"));
    const auto empty = folder.file("empty.flac");
    dravel::testing::write_file(empty, {});
    EXPECT_FALSE(open_path(empty, "flac"));
}

TEST(RealFiles, AMissingProgramFailsWithAClearMessage) {
    const auto result = dravel::testing::run_program("kalvo-no-such-program", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "the kalvo-no-such-program program is missing or cannot start; scripts/setup "
              "installs it");
}

}  // namespace
