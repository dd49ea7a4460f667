// Real files of every accepted format, generated at test time from a known signal: our own WAV
// writer for PCM and float WAV, the ffmpeg and sox programs for the rest. Every file decodes to
// what the ffmpeg program decodes from it, bit for bit; its declared total is the frames read;
// a seek gives the frames of a read from the start.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "dravel/core/audio/audio_buffer.hpp"
#include "dravel/io/format/ogg_layout.hpp"
#include "dravel/io/format/reader.hpp"
#include "dravel/io/format/testing/audio_files.hpp"
#include "dravel/io/format/testing/read_through.hpp"
#include "support/testing/byte_sources.hpp"
#include "support/testing/log_capture.hpp"

namespace {

using dravel::AudioBuffer;
using dravel::FormatReader;
using dravel::MediaError;
using dravel::testing::frames_of;
using dravel::testing::Planes;
using dravel::testing::read_through;
using dravel::testing::TempFolder;
using dravel::testing::WavEncoding;

// The rate of every signal unless a test names its own; check_format expects each reader's
// sample_rate() to give it back.
constexpr std::uint32_t signal_rate = 44100;
// 20,000 frames is about 0.45 s at 44,100 Hz. It is the default length of a FileCase, above
// check_format's demand of more than 10,000 decoded frames and its seek target of 15,000.
constexpr std::uint64_t signal_frames = 20000;
// FFmpeg's Ogg muxer ends a page every second: a longer signal's audio spans several pages.
// (One-page files have a test of their own.)
constexpr std::uint64_t many_page_frames = 2 * signal_rate;

// Opens `path` through a file descriptor source, so the reader sees the same bytes as the ffmpeg
// and sox programs. `hint` is passed on as given; tests pass either none or a name such as "wav"
// or "m3u8".
std::expected<FormatReader, MediaError> open_path(const std::filesystem::path& path,
                                                  std::optional<std::string_view> hint) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open is recorded as a test failure, but the descriptor is still handed on to
    // open_decoded_source.
    EXPECT_GE(fd, 0) << path;
    return dravel::open_decoded_source(std::make_unique<support::DescriptorSource>(fd), hint);
}

// Gives the reader the whole file from memory through a stream that refuses seeks, with no format
// hint, so detection and decoding must work reading forward only.
std::expected<FormatReader, MediaError> open_unseekable(const std::filesystem::path& path) {
    return dravel::open_decoded_source(
        std::make_unique<support::testing::ScriptedFileStream>(
            dravel::testing::read_file(path),
            support::testing::ScriptedFileStream::Options{.seekable = false, .seek_error = {}}),
        std::nullopt);
}

// Turns an open result into one comparable string: the error's display text, or "opened" when the
// open succeeded, which no expected error text equals.
std::string open_error(const std::expected<FormatReader, MediaError>& reader) {
    return reader ? "opened" : display_text(reader.error());
}

// Reads up to `limit` frames in reads of `chunk`, stopping at the end or at the first error.
Planes read_all(FormatReader& reader, std::uint64_t limit = 1u << 24, std::uint64_t chunk = 1000) {
    // The declared channel count sizes both the output planes and the scratch buffer, so every
    // read fills that many channels.
    const std::uint64_t channels = reader.declared_channel_count();
    Planes out(channels);
    AudioBuffer buffer(channels, chunk);
    // Plane 0's length is the count of frames kept so far. Each read asks for at most the frames
    // still allowed: with limit 3000 and 2500 kept, it asks for 500.
    while (out[0].size() < limit) {
        const auto n = dravel::read_stream_frames(
            reader, buffer.slice(0, std::min<std::uint64_t>(chunk, limit - out[0].size())));
        // An error and a read of zero frames both end the loop. The error itself is dropped here,
        // so tests that check it call read_stream_frames directly.
        if (!n || *n == 0) break;
        // Only the first *n frames of the buffer are new; the rest may still hold an earlier
        // read's samples.
        for (std::uint64_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), buffer.channel(c).begin(), buffer.channel(c).begin() + *n);
    }
    return out;
}

// Runs `program` to convert `source` into `out`, whose extension picks the container. `arguments`
// holds codec or output options separated by spaces.
void make_file(const std::filesystem::path& out, const char* program, std::string_view arguments,
               const std::filesystem::path& source) {
    std::vector<std::string> args;
    // sox takes the input file first and reads the options after it as options of the output file.
    if (program == std::string_view("sox")) {
        args.push_back(source.string());
    } else {
        // ffmpeg reads no standard input, prints only errors and overwrites an earlier output, so
        // repeated runs into one temporary folder never stop to ask.
        args = {"-nostdin", "-loglevel", "error", "-y", "-i", source.string()};
    }
    // A token is kept only when space > at, so two spaces in a row or an empty string give no
    // empty argument. "-c:a pcm_s16le -rf64 always" gives four arguments.
    for (std::size_t at = 0; at < arguments.size();) {
        const std::size_t space = std::min(arguments.find(' ', at), arguments.size());
        if (space > at) args.emplace_back(arguments.substr(at, space - at));
        at = space + 1;
    }
    args.push_back(out.string());
    const auto made = dravel::testing::run_program(program, args);
    // A failure here is fatal only within this helper; the calling test goes on to its next step.
    ASSERT_TRUE(made) << made.error();
}

// Writes the signal as 16-bit PCM WAV, the input of every conversion. Each call rewrites
// source.wav in the folder.
std::filesystem::path signal_file(TempFolder& folder, const Planes& signal) {
    const auto path = folder.file("source.wav");
    dravel::testing::write_file(path,
                                dravel::testing::wav_file(signal, signal_rate, WavEncoding::Pcm16));
    return path;
}

// One accepted format: how to make a file of it and what its decode must satisfy in check_format.
struct FileCase {
    const char* name;
    const char* file;                // its extension names the container to ffmpeg and sox
    std::optional<WavEncoding> wav;  // our own writer; else `program` with `arguments`
    const char* program;
    const char* arguments;
    // Lossless cases must decode to the generated signal exactly, besides matching ffmpeg's
    // decode.
    bool lossless;        // decodes to the signal itself
    // When false, check_format expects total_frames() to be empty rather than a count.
    bool declares_total;  // the container states its length
    // In the tables only the two Ogg Vorbis cases override this, with many_page_frames.
    std::uint64_t frames = signal_frames;
};

// The accepted containers with every codec they may carry.
constexpr FileCase wav_cases[] = {
    {"WAV 16-bit", "a.wav", WavEncoding::Pcm16, "", "", true, true},
    {"WAV 24-bit", "a.wav", WavEncoding::Pcm24, "", "", true, true},
    {"WAV float", "a.wav", WavEncoding::Float32, "", "", true, true},
    {"WAV 8-bit", "a.wav", std::nullopt, "ffmpeg", "-c:a pcm_u8", false, true},
    {"WAV extensible 24-bit", "a.wav", std::nullopt, "ffmpeg", "-c:a pcm_s24le", true, true},
    {"WAV 32-bit", "a.wav", std::nullopt, "ffmpeg", "-c:a pcm_s32le", true, true},
    {"WAV double", "a.wav", std::nullopt, "ffmpeg", "-c:a pcm_f64le", true, true},
    {"WAV A-law", "a.wav", std::nullopt, "ffmpeg", "-c:a pcm_alaw", false, true},
    {"WAV mu-law", "a.wav", std::nullopt, "ffmpeg", "-c:a pcm_mulaw", false, true},
    {"RF64", "a.wav", std::nullopt, "ffmpeg", "-c:a pcm_s16le -rf64 always", true, true},
    {"IMA ADPCM WAV", "a.wav", std::nullopt, "ffmpeg", "-c:a adpcm_ima_wav", false, false},
    {"MS ADPCM WAV", "a.wav", std::nullopt, "ffmpeg", "-c:a adpcm_ms", false, false},
};
// sox makes the plain 16-bit AIFF; ffmpeg makes the rest, one codec each, and the names record
// which become AIFF-C.
constexpr FileCase aiff_cases[] = {
    {"AIFF 16-bit", "a.aiff", std::nullopt, "sox", "", true, true},
    {"AIFF 8-bit", "a.aiff", std::nullopt, "ffmpeg", "-c:a pcm_s8", false, true},
    {"AIFF-C unsigned 8-bit", "a.aiff", std::nullopt, "ffmpeg", "-c:a pcm_u8", false, true},
    {"AIFF-C little-endian 16-bit", "a.aiff", std::nullopt, "ffmpeg", "-c:a pcm_s16le", true, true},
    {"AIFF 24-bit", "a.aiff", std::nullopt, "ffmpeg", "-c:a pcm_s24be", true, true},
    {"AIFF 32-bit", "a.aiff", std::nullopt, "ffmpeg", "-c:a pcm_s32be", true, true},
    {"AIFF-C float", "a.aiff", std::nullopt, "ffmpeg", "-c:a pcm_f32be", true, true},
    {"AIFF-C double", "a.aiff", std::nullopt, "ffmpeg", "-c:a pcm_f64be", true, true},
    {"AIFF-C A-law", "a.aiff", std::nullopt, "ffmpeg", "-c:a pcm_alaw", false, true},
    {"AIFF-C mu-law", "a.aiff", std::nullopt, "ffmpeg", "-c:a pcm_mulaw", false, true},
    {"AIFF-C IMA4", "a.aiff", std::nullopt, "ffmpeg", "-c:a adpcm_ima_qt", false, true},
};
// The Ogg Vorbis rows use 88,200 frames so their audio spans several pages. The one-page shape is
// covered by OggVorbisPlaysToItsFinalGranulePosition.
constexpr FileCase flac_and_ogg_cases[] = {
    {"FLAC", "a.flac", std::nullopt, "ffmpeg", "-c:a flac", true, true},
    {"FLAC 24-bit", "a.flac", std::nullopt, "ffmpeg",
     "-c:a flac -sample_fmt s32 -bits_per_raw_sample 24", true, true},
    {"FLAC by sox", "a.flac", std::nullopt, "sox", "", true, true},
    {"Ogg Vorbis", "a.ogg", std::nullopt, "ffmpeg", "-c:a libvorbis -q:a 6", false, true,
     many_page_frames},
    {"Ogg Vorbis by sox", "a.ogg", std::nullopt, "sox", "-C 10", false, true, many_page_frames},
};
// No Matroska or WebM case declares a total, so check_format expects total_frames() to be empty
// for every one.
constexpr FileCase matroska_cases[] = {
    {"Matroska 16-bit", "a.mka", std::nullopt, "ffmpeg", "-c:a pcm_s16le", true, false},
    {"Matroska 24-bit", "a.mka", std::nullopt, "ffmpeg", "-c:a pcm_s24le", true, false},
    {"Matroska 32-bit", "a.mka", std::nullopt, "ffmpeg", "-c:a pcm_s32le", true, false},
    {"Matroska float", "a.mka", std::nullopt, "ffmpeg", "-c:a pcm_f32le", true, false},
    {"Matroska FLAC", "a.mka", std::nullopt, "ffmpeg", "-c:a flac", true, false},
    {"Matroska Vorbis", "a.mka", std::nullopt, "ffmpeg", "-c:a libvorbis", false, false},
    {"WebM Vorbis", "a.webm", std::nullopt, "ffmpeg", "-c:a libvorbis", false, false},
};

// Seeks to `target` and expects the frames of `decoded` from there on (up to 3000 of them).
void expect_seek_lands(FormatReader& reader, const Planes& decoded, std::uint64_t target) {
    // Every failure inside names its target in the test output.
    SCOPED_TRACE(fmt::format("seek to {}", target));
    const auto sought = dravel::seek_frame(reader, target);
    ASSERT_TRUE(sought) << display_text(sought.error());
    // The comparison stops at 3000 frames or at the decode's end, whichever comes first. With
    // 20,000 decoded frames, a seek to 19,900 compares 100 frames.
    const std::uint64_t end = std::min<std::uint64_t>(decoded[0].size(), target + 3000);
    // read_all is limited to end - target frames, so the reader is left at `end` when the next
    // seek starts.
    EXPECT_EQ(read_all(reader, end - target), frames_of(decoded, target, end));
}

// Decodes, counts and seeks one file made from the signal, for mono and stereo.
void check_format(const FileCase& c) {
    // Every format is checked once mono and once stereo, each with a fresh folder, signal and
    // file.
    for (const std::uint64_t channels : {1u, 2u}) {
        SCOPED_TRACE(fmt::format("{}, {} channels", c.name, channels));
        // Lossless cases compare the decode with this signal bit for bit. It must therefore come
        // through the 16-bit source WAV and every lossless encoding unchanged.
        const Planes signal =
            dravel::testing::pcm_exact_signal(channels, c.frames, 440.0, signal_rate);
        TempFolder folder;
        // WAV cases write out.wav; the other cases keep the table's file name.
        const auto path = folder.file(c.file == std::string_view("a.wav") ? "out.wav" : c.file);
        // Cases with our own encoding write the signal directly; the rest convert the 16-bit
        // source WAV with the case's program.
        if (c.wav) {
            dravel::testing::write_file(path,
                                        dravel::testing::wav_file(signal, signal_rate, *c.wav));
        } else {
            make_file(path, c.program, c.arguments, signal_file(folder, signal));
        }
        // The ffmpeg program's decode to 32-bit float is the reference. Every case must equal it
        // exactly, lossy codecs included.
        const auto reference =
            dravel::testing::ffmpeg_decode(path, channels, folder.file("reference.f32"));
        ASSERT_TRUE(reference) << reference.error();

        auto reader = open_path(path, std::nullopt);
        ASSERT_TRUE(reader) << display_text(reader.error());
        EXPECT_EQ(reader->declared_channel_count(), channels);
        EXPECT_EQ(reader->sample_rate(), signal_rate);
        // Reads of 999 frames, so read boundaries fall in other places than with read_all's
        // default of 1000.
        const Planes decoded = read_all(*reader, 1u << 24, 999);
        EXPECT_EQ(decoded, *reference);
        if (c.lossless) {
            EXPECT_EQ(decoded, signal);
        }
        const std::uint64_t n = decoded[0].size();
        // More than 10,000 frames keeps targets such as n - 3000 from wrapping below zero, since n
        // - 3000 is then above 7,000.
        ASSERT_GT(n, 10000u);
        if (c.declares_total) {
            EXPECT_EQ(reader->total_frames(), n);
        } else {
            EXPECT_EQ(reader->total_frames(), std::nullopt);
        }

        // Targets go forward, then jump back: 15000 after n - 1, then 1 again. This checks seeks
        // both ahead of and behind the read position, and the repeat of 1 follows reads near the
        // end.
        for (const std::uint64_t target :
             {0ul, 1ul, 4095ul, 7777ul, n - 3000, n - 1000, n - 100, n - 1, 15000ul, 1ul})
            expect_seek_lands(*reader, decoded, target);
        // A seek to exactly the decoded length is allowed and leaves nothing to read.
        ASSERT_TRUE(dravel::seek_frame(*reader, n));
        EXPECT_EQ(read_all(*reader)[0].size(), 0u);
        // Nothing in a sound file shows damage.
        EXPECT_TRUE(reader->seeks_by_timestamps());
        // Ten frames past the end must fail, and the error carries the true end, n, as its
        // past_end value.
        const auto past = dravel::seek_frame(*reader, n + 10);
        ASSERT_FALSE(past);
        ASSERT_TRUE(past.error().is_past_end()) << display_text(past.error());
        EXPECT_EQ(past.error().past_end(), n);
    }
}

// A fatal failure inside check_format ends only that row's call; the loop goes on with the next
// row.
TEST(RealFiles, WavFilesDecodeCountAndSeekExactly) {
    for (const FileCase& c : wav_cases) check_format(c);
}

TEST(RealFiles, AiffFilesDecodeCountAndSeekExactly) {
    for (const FileCase& c : aiff_cases) check_format(c);
}

TEST(RealFiles, FlacAndOggFilesDecodeCountAndSeekExactly) {
    for (const FileCase& c : flac_and_ogg_cases) check_format(c);
}

TEST(RealFiles, MatroskaFilesDecodeCountAndSeekExactly) {
    for (const FileCase& c : matroska_cases) check_format(c);
}

TEST(RealFiles, OggSeeksIntoTheFinalPagesLandExactly) {
    // A few seconds of Vorbis: targets every 97 frames through the last 12,000, from the end
    // backwards (FFmpeg's own seek lands wrong there, after a read to the end in particular).
    TempFolder folder;
    // Four seconds of stereo at 523 Hz, 176,400 frames, so the last 12,000 frames lie in the final
    // pages of the file.
    const Planes signal = dravel::testing::pcm_exact_signal(2, 4 * signal_rate, 523.0, signal_rate);
    const auto path = folder.file("a.ogg");
    make_file(path, "ffmpeg", "-c:a libvorbis", signal_file(folder, signal));
    auto reader = open_path(path, std::nullopt);
    ASSERT_TRUE(reader) << display_text(reader.error());
    const Planes decoded = read_all(*reader);
    const std::uint64_t n = decoded[0].size();
    // The reader's declared total must equal the frames it reads.
    ASSERT_EQ(reader->total_frames(), n);
    // 124 targets, from n - 1 down by 97 to n - 11,932. Each follows a short read that leaves the
    // reader just past the previous target. n must exceed 12,000 so the bound does not wrap;
    // 176,400 leaves room.
    for (std::uint64_t target = n - 1; target > n - 12000; target -= 97) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(dravel::seek_frame(*reader, target));
        // 64 frames a target keep the loop short; fewer remain near the end, e.g. 1 at n - 1.
        const std::uint64_t end = std::min<std::uint64_t>(n, target + 64);
        ASSERT_EQ(read_all(*reader, end - target), frames_of(decoded, target, end));
    }
    EXPECT_TRUE(reader->seeks_by_timestamps());
}

// The layout of the Ogg file at `path`.
std::optional<dravel::OggLayout> ogg_layout_of(const std::filesystem::path& path) {
    // Opens a descriptor of its own for reading the layout, apart from any reader on the same
    // file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    support::DescriptorSource source(fd);
    auto layout = dravel::read_ogg_layout(source);
    EXPECT_TRUE(layout) << display_text(layout.error());
    // read_ogg_layout's result holds an optional layout. An error becomes an empty optional, after
    // the expectation above has recorded it.
    return layout ? *layout : std::nullopt;
}

// The largest difference between two decodes of one length; infinity when a sample of either is
// not finite.
float largest_difference(const Planes& a, const Planes& b) {
    // Both decodes are walked by a's channel and frame counts, so b must be at least as large. The
    // Ogg test asserts both lengths equal the granule count before calling this.
    float largest = 0.0f;
    for (std::size_t c = 0; c < a.size(); ++c) {
        for (std::size_t i = 0; i < a[c].size(); ++i) {
            const float difference = std::fabs(a[c][i] - b[c][i]);
            // A NaN or infinite sample gives a difference that is not finite, so one bad sample
            // makes the result infinity and fails any bound.
            if (!std::isfinite(difference)) return std::numeric_limits<float>::infinity();
            largest = std::max(largest, difference);
        }
    }
    return largest;
}

// Short sounds are often Ogg Vorbis files whose audio lies on one page. Each plays exactly as
// many frames as its final granule position says, as libvorbisfile decodes: the frames that
// FFmpeg's decode gives keep their bits, and those after it (FFmpeg cuts the last packet short
// by the first packet's frames) are the decoder's own, cut at the granule position. A many-page
// file keeps the count and frames of FFmpeg's decode, which end at its granule position too.
TEST(RealFiles, OggVorbisPlaysToItsFinalGranulePosition) {
    struct Row {
        std::uint32_t rate;
        std::uint64_t channels;
        std::uint64_t frames;
        bool one_page;
    };
    // Seven one-page files over three rates, mono and stereo, of 300, 1000 or 3675 frames, and one
    // two-second file spanning several pages.
    const Row rows[] = {
        {8000, 1, 300, true},   {8000, 2, 3675, true},
        {11025, 1, 3675, true}, {11025, 2, 1000, true},
        {44100, 1, 1000, true}, {44100, 2, 300, true},
        {44100, 2, 3675, true}, {signal_rate, 2, many_page_frames, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(
            fmt::format("{} Hz, {} channels, {} frames", row.rate, row.channels, row.frames));
        TempFolder folder;
        const Planes signal =
            dravel::testing::pcm_exact_signal(row.channels, row.frames, 440.0, row.rate);
        const auto source = folder.file("source.wav");
        dravel::testing::write_file(
            source, dravel::testing::wav_file(signal, row.rate, WavEncoding::Pcm16));
        const auto path = folder.file("a.ogg");
        make_file(path, "ffmpeg", "-c:a libvorbis", source);
        const auto layout = ogg_layout_of(path);
        ASSERT_TRUE(layout);
        // The file itself must have the row's page shape and a final granule position equal to the
        // signal's length before the reader is judged by that position.
        ASSERT_EQ(layout->audio_on_final_page, row.one_page);
        ASSERT_EQ(layout->last_granule, row.frames);

        auto reader = open_path(path, std::nullopt);
        ASSERT_TRUE(reader) << display_text(reader.error());
        // Both the declared total and the decode's length must equal the granule count.
        EXPECT_EQ(reader->total_frames(), row.frames);
        const Planes decoded = read_all(*reader);
        ASSERT_EQ(decoded[0].size(), row.frames);

        const auto ffmpeg =
            dravel::testing::ffmpeg_decode(path, row.channels, folder.file("ffmpeg.f32"));
        ASSERT_TRUE(ffmpeg) << ffmpeg.error();
        // Only the many-page file must equal ffmpeg's decode throughout. A one-page file's decode
        // goes on past where ffmpeg's stops.
        if (!row.one_page) {
            EXPECT_EQ(decoded, *ffmpeg);
        }
        // Over the frames both decodes share, the bits must match. That span is the shorter of
        // ffmpeg's length and the granule count.
        const std::uint64_t common = std::min<std::uint64_t>((*ffmpeg)[0].size(), row.frames);
        EXPECT_EQ(frames_of(decoded, 0, common), frames_of(*ffmpeg, 0, common));
        // libvorbisfile's frames, in 16-bit samples: another decoder's rounding apart.
        const auto vorbisfile =
            dravel::testing::sox_decode(path, row.channels, folder.file("sox.f32"));
        ASSERT_TRUE(vorbisfile) << vorbisfile.error();
        ASSERT_EQ((*vorbisfile)[0].size(), row.frames);
        // The bound of 1e-3 is about 33 steps of a 16-bit sample, since one step is 1/32,768.
        EXPECT_LT(largest_difference(decoded, *vorbisfile), 1e-3f);

        // Seeks to the last frame, the middle and the start, in that order, each compared with the
        // straight decode; for 300 frames these are 299, 150 and 0.
        for (const std::uint64_t target : {row.frames - 1, row.frames / 2, 0ul})
            expect_seek_lands(*reader, decoded, target);
        EXPECT_TRUE(reader->seeks_by_timestamps());
    }
}

TEST(RealFiles, RefusedFormatsAreUnsupportedAndNamed) {
    struct Case {
        const char* file;
        const char* arguments;  // for ffmpeg
        const char* error;
    };
    const Case cases[] = {
        {"a.mp3", "-c:a libmp3lame", "unsupported container: MP3"},
        {"a.m4a", "-c:a aac", "unsupported container: MP4/M4A/MOV"},
        {"a.mp4", "-c:a aac", "unsupported container: MP4/M4A/MOV"},
        {"a.aac", "-c:a aac", "unsupported container: AAC (ADTS)"},
        {"a.ac3", "-c:a ac3", "unsupported container: AC-3"},
        {"a.caf", "-c:a pcm_s16le", "unsupported container: CAF"},
        {"a.opus", "-c:a libopus", "unsupported codec: opus in Ogg"},
        {"a.oga", "-c:a flac", "unsupported codec: flac in Ogg"},
        {"b.wav", "-c:a libmp3lame", "unsupported codec: mp3 in WAV"},
        {"a.mkv", "-c:a libopus", "unsupported codec: opus in Matroska/WebM"},
        {"a.webm", "-c:a libopus", "unsupported codec: opus in Matroska/WebM"},
    };
    // One stereo source is converted into every refused format in the table.
    TempFolder folder;
    const auto source = signal_file(
        folder, dravel::testing::pcm_exact_signal(2, signal_frames, 440.0, signal_rate));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = folder.file(c.file);
        make_file(path, "ffmpeg", c.arguments, source);
        // No hint is given, so detection from content alone must refuse the file and name what it
        // found.
        const auto reader = open_path(path, std::nullopt);
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error().kind, MediaError::Kind::Unsupported);
        EXPECT_EQ(display_text(reader.error()), c.error);
    }
}

// Whether anything opened or read `path` while the watch was on.
class AccessWatch {
public:
    // Starts a nonblocking inotify instance watching `path` for opens and reads; setup failures
    // are recorded as test failures.
    explicit AccessWatch(const std::filesystem::path& path)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS), 0);
    }
    // Closing the inotify descriptor ends the watch.
    ~AccessWatch() { ::close(fd_); }
    // With IN_NONBLOCK, an empty queue makes read return -1 at once, and queued events make it
    // return their size. The read also removes the events it returns, so a later call sees only
    // newer ones.
    bool touched() const {
        // Aligned for inotify_event records; 4096 bytes hold several of them.
        alignas(inotify_event) char buffer[4096];
        return ::read(fd_, buffer, sizeof buffer) > 0;
    }

private:
    int fd_;
};

TEST(RealFiles, APlaylistOrScriptAssetOpensNothingElse) {
    TempFolder folder;
    // A real WAV that both assets name. Opening or reading it during the opens below would show on
    // the watch.
    const auto secret = folder.file("secret.wav");
    dravel::testing::write_file(
        secret, dravel::testing::wav_file(dravel::testing::pcm_exact_signal(1, 1000, 440.0, 8000),
                                          8000, WavEncoding::Pcm16));
    // A listener that no connection may reach.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The zeroed address leaves port 0, so bind takes a free loopback port; getsockname then
    // writes the chosen port back into `address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The URL points at the listener, so any fetch of it would leave a connection waiting to be
    // accepted.
    const std::string url = fmt::format("http://127.0.0.1:{}/a.wav", ntohs(address.sin_port));
    // The same file named relative to the current directory, so resolving a relative entry would
    // also reach it.
    const std::string relative =
        std::filesystem::relative(secret, std::filesystem::current_path()).string();

    struct Case {
        const char* file;
        std::string text;
        const char* error;
    };
    // An HLS playlist saved as .wav and an ffconcat script saved as .flac. Each names the secret
    // by absolute path and the listener's URL; the playlist also names it by relative path.
    const Case cases[] = {
        {"playlist.wav",
         fmt::format("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n{}\n#EXTINF:1,\n{}\n"
                     "#EXTINF:1,\n{}\n#EXT-X-ENDLIST\n",
                     secret.string(), relative, url),
         "unsupported container: HLS playlist"},
        {"script.flac",
         fmt::format("ffconcat version 1.0\nfile '{}'\nfile '{}'\n", secret.string(), url),
         "unsupported container: concat script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = folder.file(c.file);
        dravel::testing::write_file(path, support::testing::bytes_of(c.text));
        // The watch starts after the asset is written, so only activity during the opens counts.
        const AccessWatch watch(secret);
        // Once with no hint and once with "m3u8": neither content detection nor a playlist hint
        // may make the reader follow the entries.
        for (const auto hint :
             {std::optional<std::string_view>{}, std::optional<std::string_view>{"m3u8"}}) {
            const auto reader = open_path(path, hint);
            EXPECT_EQ(open_error(reader), c.error);
        }
        EXPECT_FALSE(watch.touched());
        // On the nonblocking listener, accept returns -1 with EAGAIN when no connection is
        // waiting, so nothing connected.
        EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
        EXPECT_EQ(errno, EAGAIN);
    }
    {
        // The watch does see an open.
        const AccessWatch watch(secret);
        // A direct open of the secret must show on a fresh watch, so touched() returning false
        // above means nothing was opened.
        ASSERT_TRUE(open_path(secret, "wav"));
        EXPECT_TRUE(watch.touched());
    }
    ::close(listener);
}

TEST(RealFiles, ATruncatedFlacFileGivesEveryGoodFrameAndItsTrueEnd) {
    TempFolder folder;
    // Two seconds of stereo, 88,200 frames.
    const Planes signal = dravel::testing::pcm_exact_signal(2, 2 * signal_rate, 440.0, signal_rate);
    const auto whole = folder.file("whole.flac");
    make_file(whole, "ffmpeg", "-c:a flac", signal_file(folder, signal));
    std::vector<std::uint8_t> bytes = dravel::testing::read_file(whole);
    // Keeps the first half of the bytes and 77 more. The STREAMINFO block at the start, which
    // states 88,200 frames, is kept.
    bytes.resize(bytes.size() / 2 + 77);
    const auto path = folder.file("cut.flac");
    dravel::testing::write_file(path, bytes);

    // One read of 65,536 frames and reads of one frame give the same good frames.
    Planes one_read;
    {
        auto reader = open_path(path, std::nullopt);
        ASSERT_TRUE(reader) << display_text(reader.error());
        // 65,536 frames a channel, filled by one call; *n is how many frames it holds.
        AudioBuffer buffer(2, 65536);
        const auto n = dravel::read_stream_frames(*reader, buffer.all());
        ASSERT_TRUE(n) << display_text(n.error());
        // Copies both channels and keeps frames 0 to *n.
        one_read = frames_of({{buffer.channel(0).begin(), buffer.channel(0).end()},
                              {buffer.channel(1).begin(), buffer.channel(1).end()}},
                             0, *n);
        // The error that stopped the read comes with the next one.
        const auto next = dravel::read_stream_frames(*reader, buffer.all());
        ASSERT_FALSE(next);
        // The deferred error is of kind Decode.
        EXPECT_EQ(next.error().kind, MediaError::Kind::Decode);
    }
    const std::uint64_t good = one_read[0].size();
    // More than 10,000 good frames, equal to the signal's start, so no frame before the damage is
    // lost.
    ASSERT_GT(good, 10000u);
    EXPECT_EQ(one_read, frames_of(signal, 0, good));
    const auto reference = dravel::testing::ffmpeg_decode(path, 2, folder.file("reference.f32"));
    ASSERT_TRUE(reference) << reference.error();
    // The good frames must also be exactly what ffmpeg decodes from the cut file.
    EXPECT_EQ(one_read, *reference);
    auto reader = open_path(path, std::nullopt);
    ASSERT_TRUE(reader);
    // Reads of one frame each must stop at the same frame as the single large read.
    EXPECT_EQ(read_all(*reader, 1u << 24, 1), one_read);

    ::testing::internal::CaptureStderr();
    // Seeks among the good frames, including the last and then back to 5; each reads on to the
    // last good frame.
    for (const std::uint64_t target : {0ul, 1000ul, good - 1, 5ul}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(dravel::seek_frame(*reader, target));
        EXPECT_EQ(read_all(*reader, good - target), frames_of(signal, target, good));
    }
    // Into the damaged tail and past the declared end: the true end.
    for (const std::uint64_t target : {good + 1, good + 100, 80000ul, 200000ul}) {
        SCOPED_TRACE(target);
        const auto past = dravel::seek_frame(*reader, target);
        ASSERT_FALSE(past);
        ASSERT_TRUE(past.error().is_past_end()) << display_text(past.error());
        // past_end reports the last good frame count, not the 88,200 that STREAMINFO states.
        EXPECT_EQ(past.error().past_end(), good);
    }
    (void)::testing::internal::GetCapturedStderr();
}

TEST(RealFiles, AWavFileCutInsideAnAdpcmPacketGivesTheFramesBeforeTheCut) {
    TempFolder folder;
    const Planes signal = dravel::testing::pcm_exact_signal(2, 2 * signal_rate, 440.0, signal_rate);
    const auto whole = folder.file("whole.wav");
    // IMA ADPCM made by ffmpeg from 88,200 stereo frames.
    make_file(whole, "ffmpeg", "-c:a adpcm_ima_wav", signal_file(folder, signal));
    std::vector<std::uint8_t> bytes = dravel::testing::read_file(whole);
    // The demuxer reads 4 KiB packets of four 1,024-byte blocks; the fourth packet is cut three
    // bytes into its third block, which the decoder refuses after giving the first two.
    const auto data = std::search(bytes.begin(), bytes.end(), "data", "data" + 4) - bytes.begin();
    // Keeps the 8 chunk-header bytes, three 4,096-byte packets, two 1,024-byte blocks and 3 bytes
    // of the next block.
    bytes.resize(static_cast<std::size_t>(data) + 8 + 3 * 4096 + 2 * 1024 + 3);
    const auto path = folder.file("cut.wav");
    dravel::testing::write_file(path, bytes);

    const auto reference = dravel::testing::ffmpeg_decode(path, 2, folder.file("reference.f32"));
    ASSERT_TRUE(reference) << reference.error();
    auto reader = open_path(path, std::nullopt);
    ASSERT_TRUE(reader) << display_text(reader.error());
    ::testing::internal::CaptureStderr();
    const Planes decoded = read_all(*reader, 1u << 24, 65536);
    (void)::testing::internal::GetCapturedStderr();
    // A 1,024-byte stereo IMA block holds (1024 - 8) / 8 × 8 + 1 = 1,017 frames. Three packets of
    // four blocks plus two blocks make 14 blocks, 14,238 frames.
    EXPECT_EQ(decoded[0].size(), 14u * 1017u);
    EXPECT_EQ(decoded, *reference);
    // The position must equal the frames delivered; the refused block does not advance it.
    EXPECT_EQ(reader->position(), decoded[0].size());
}

TEST(RealFiles, DamagedFlacFilesSeekWhereAStraightDecodeLands) {
    TempFolder folder;
    const std::uint64_t frames = 2 * signal_rate;
    const Planes signal = dravel::testing::pcm_exact_signal(2, frames, 440.0, signal_rate);
    const auto whole = folder.file("whole.flac");
    // FLAC made by sox from 88,200 stereo frames.
    make_file(whole, "sox", "", signal_file(folder, signal));
    const std::vector<std::uint8_t> intact = dravel::testing::read_file(whole);
    // The frame headers: a sync code after the metadata blocks. Damage to a header makes
    // FFmpeg's parser take two frames for one, and a frame is lost; damage inside a frame
    // decodes to other samples, or the decoder refuses the frame.
    std::vector<std::size_t> headers;
    // Scans from byte 8,192 for the bytes 0xFF 0xF8, the sync code that opens a FLAC frame of
    // fixed block size.
    for (std::size_t at = 8 * 1024; at + 1 < intact.size(); ++at)
        if (intact[at] == 0xFF && intact[at + 1] == 0xF8) headers.push_back(at);
    // More than 12 matches, so headers[12] exists.
    ASSERT_GT(headers.size(), 12u);
    std::size_t losing = 0;  // damage points that lose frames
    // Damages three frame headers, a point midway between the fifth and sixth headers, and a point
    // four fifths into the file.
    for (const std::size_t at : {headers[2], headers[7], headers[12], (headers[4] + headers[5]) / 2,
                                 intact.size() * 4 / 5}) {
        SCOPED_TRACE(fmt::format("damage at byte {}", at));
        std::vector<std::uint8_t> bytes = intact;
        // XOR with 0x5A flips four bits in each of the 8 bytes.
        for (std::size_t i = at; i < at + 8; ++i) bytes[i] ^= 0x5A;
        const auto path = folder.file("damaged.flac");
        dravel::testing::write_file(path, bytes);
        auto reader = open_path(path, std::nullopt);
        ASSERT_TRUE(reader) << display_text(reader.error());
        // Before any decoding, the reader still reports STREAMINFO's 88,200 frames.
        ASSERT_EQ(reader->total_frames(), frames);
        const Planes decoded = read_through(*reader);
        const std::uint64_t n = decoded[0].size();
        // More than half the frames must survive each damage point.
        ASSERT_GT(n, frames / 2);
        // A declared total that the frames do not reach is declared no more.
        if (n < frames) {
            ++losing;
            EXPECT_EQ(reader->total_frames(), std::nullopt);
        } else {
            EXPECT_EQ(reader->total_frames(), frames);
        }
        // Targets in the middle, at the end, then back towards the start. Each must land where the
        // straight decode put that frame, even when frames were lost before it.
        for (const std::uint64_t target :
             {40000ul, 60000ul, 80000ul, n - 1, 1000ul, 20000ul, 0ul}) {
            SCOPED_TRACE(fmt::format("seek to {}", target));
            const auto sought = dravel::seek_frame(*reader, target);
            ASSERT_TRUE(sought) << display_text(sought.error());
            const std::uint64_t end = std::min<std::uint64_t>(n, target + 3000);
            EXPECT_EQ(read_through(*reader, end - target), frames_of(decoded, target, end));
        }
        // A seek to the decoded length succeeds and leaves nothing to read.
        ASSERT_TRUE(dravel::seek_frame(*reader, n));
        EXPECT_EQ(read_through(*reader)[0].size(), 0u);
        // Targets at or below n are skipped, so frames - 1 is tried only when frames were lost.
        for (const std::uint64_t target : {frames - 1, n + 1, frames + 5}) {
            if (target <= n) continue;
            SCOPED_TRACE(fmt::format("seek to {}", target));
            ::testing::internal::CaptureStderr();
            const auto past = dravel::seek_frame(*reader, target);
            (void)::testing::internal::GetCapturedStderr();
            ASSERT_FALSE(past);
            ASSERT_TRUE(past.error().is_past_end()) << display_text(past.error());
            EXPECT_EQ(past.error().past_end(), n);
        }
    }
    // At least three of the five damage points must lose frames, so the withdrawn-total branch
    // runs repeatedly.
    EXPECT_GE(losing, 3u);
}

TEST(RealFiles, AWavOrAiffFileCutShortDeclaresNoTotalBeyondItsData) {
    TempFolder folder;
    const Planes signal = dravel::testing::pcm_exact_signal(2, signal_frames, 440.0, signal_rate);
    const auto source = signal_file(folder, signal);
    struct Case {
        const char* name;
        const char* file;
        const char* arguments;  // for sox
    };
    // sox states the frame count of a float WAV in its "fact" chunk and of AIFF in "COMM".
    const Case cases[] = {
        {"float WAV", "a.wav", "-e floating-point -b 32"},
        {"AIFF", "a.aiff", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = folder.file(c.file);
        make_file(whole, "sox", c.arguments, source);
        std::vector<std::uint8_t> bytes = dravel::testing::read_file(whole);
        // Keeps half the bytes; the chunk sizes and the stated frame count still describe the
        // whole file.
        bytes.resize(bytes.size() / 2);
        const auto path = folder.file(std::string("cut-") + c.file);
        dravel::testing::write_file(path, bytes);
        auto reader = open_path(path, std::nullopt);
        ASSERT_TRUE(reader) << display_text(reader.error());
        // No total may be declared, since the data no longer holds the stated frame count.
        EXPECT_EQ(reader->total_frames(), std::nullopt);
        const Planes decoded = read_all(*reader);
        // The frames read are the signal's start, and more than 6,666 of them.
        EXPECT_EQ(decoded, frames_of(signal, 0, decoded[0].size()));
        EXPECT_GT(decoded[0].size(), signal_frames / 3);
    }
}

// A stereo IMA ADPCM WAV of silence in blocks of `block` bytes, `data` bytes of them, without a
// "fact" chunk: FFmpeg estimates the length from the data's size.
std::vector<std::uint8_t> ima_adpcm_wav(std::uint32_t block, std::uint32_t data) {
    std::vector<std::uint8_t> bytes;
    // Appends four characters, such as a chunk id.
    const auto text = [&](const char* four) { bytes.insert(bytes.end(), four, four + 4); };
    // Appends `value` little-endian in `size` bytes, lowest byte first.
    const auto le = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const std::uint32_t channels = 2;
    // A block opens with 4 header bytes a channel, then packs 8 frames for every 4 bytes a
    // channel; the header's own sample adds one. For 65,535 bytes: (65,535 - 8) / 8 = 8,190 by
    // integer division, × 8 + 1 = 65,521.
    const std::uint32_t frames_per_block = (block - 4 * channels) / (4 * channels) * 8 + 1;
    text("RIFF");
    // The RIFF size counts everything after its own 8 bytes: "WAVE", the fmt chunk's 8-byte header
    // and 20-byte body, the data chunk's 8-byte header, and the data.
    le(4 + 8 + 20 + 8 + data, 4);
    text("WAVE");
    text("fmt ");
    // A 20-byte fmt body: the 16 standard bytes, a 2-byte extension size and the 2-byte frames per
    // block.
    le(20, 4);
    le(0x11, 2);  // IMA ADPCM
    le(channels, 2);
    le(signal_rate, 4);
    // Byte rate is rate × block / frames per block, rounded down: 44,100 × 65,535 / 65,521 =
    // 44,109.
    le(static_cast<std::uint32_t>(std::uint64_t{signal_rate} * block / frames_per_block), 4);
    le(block, 2);
    le(4, 2);  // bits a sample
    le(2, 2);  // the extension's size
    le(frames_per_block, 2);
    text("data");
    le(data, 4);
    // The data is zero bytes; its last block is partial when `data` is not a multiple of `block`.
    bytes.resize(bytes.size() + data, 0);
    return bytes;
}

TEST(RealFiles, AnAdpcmWavFileDeclaresNoTotalItsBlocksDoNotHold) {
    // One whole block of 65,535 bytes and part of another: the data's size says 88,479 frames.
    TempFolder folder;
    const auto path = folder.file("a.wav");
    // One whole block of 65,535 bytes and 22,944 bytes of a second.
    dravel::testing::write_file(path, ima_adpcm_wav(65535, 88479));
    auto reader = open_path(path, std::nullopt);
    ASSERT_TRUE(reader) << display_text(reader.error());
    const std::optional<std::uint64_t> total = reader->total_frames();
    const std::uint64_t n = read_through(*reader)[0].size();
    // At least the 65,521 frames of the whole block must be read.
    ASSERT_GE(n, 65521u);
    // A total is optional, but when one is declared it must equal the frames read.
    if (total) {
        EXPECT_EQ(*total, n);
    }
}

TEST(RealFiles, AWavFileWhoseByteRateContradictsItsRateIsRefused) {
    TempFolder folder;
    const Planes signal = dravel::testing::pcm_exact_signal(2, 2 * signal_rate, 440.0, signal_rate);
    std::vector<std::uint8_t> bytes =
        dravel::testing::wav_file(signal, signal_rate, WavEncoding::Pcm16);
    const auto path = folder.file("a.wav");
    dravel::testing::write_file(path, bytes);
    auto reader = open_path(path, std::nullopt);
    ASSERT_TRUE(reader) << display_text(reader.error());
    // The intact file declares its 88,200 frames, and a seek to 60,000 lands on the signal.
    EXPECT_EQ(reader->total_frames(), 2u * signal_rate);
    expect_seek_lands(*reader, signal, 60000);

    // The rate, 24 bytes into the file, made 2,147,483,647 Hz; the byte rate stays 176,400.
    const std::uint8_t rate[] = {0xFF, 0xFF, 0xFF, 0x7F};
    // Offset 24 is the sample rate field of the fmt chunk: 12 bytes of RIFF header, 8 of chunk
    // header, then 2 bytes of format tag and 2 of channel count.
    std::copy(std::begin(rate), std::end(rate), bytes.begin() + 24);
    dravel::testing::write_file(path, bytes);
    // 2,147,483,647 frames a second × 4 bytes a frame (2 channels × 2 bytes) = 8,589,934,588,
    // against the 176,400 = 44,100 × 4 that the header states.
    EXPECT_EQ(open_error(open_path(path, std::nullopt)),
              "malformed data: the WAV header contradicts itself: 2147483647 frames a second of 4 "
              "bytes take 8589934588 bytes a second, not 176400");
}

TEST(RealFiles, FFmpegsErrorTextKeepsItsCapitals) {
    // A damaged page of the Vorbis headers.
    TempFolder folder;
    const auto whole = folder.file("a.ogg");
    make_file(whole, "ffmpeg", "-c:a libvorbis",
              signal_file(folder, dravel::testing::pcm_exact_signal(1, 4000, 440.0, signal_rate)));
    std::vector<std::uint8_t> bytes = dravel::testing::read_file(whole);
    // Searching from byte 4 skips the first page's "OggS", so the match is the second page.
    const auto second_page = std::search(bytes.begin() + 4, bytes.end(), "OggS", "OggS" + 4);
    ASSERT_NE(second_page, bytes.end());
    // Flipping byte 40 of that page leaves its stored CRC unmatched.
    second_page[40] ^= 0xFF;
    const auto path = folder.file("damaged.ogg");
    dravel::testing::write_file(path, bytes);
    // The reader keeps ffmpeg's text, capital and exclamation mark included.
    EXPECT_EQ(open_error(open_path(path, std::nullopt)), "malformed data: CRC mismatch!");
}

TEST(RealFiles, ChainedOggStreams) {
    TempFolder folder;
    // Makes one second (rate frames) of a 330 Hz signal, writes it as name.wav and converts it to
    // name.ogg. It returns the Ogg bytes and leaves the WAV in the folder.
    const auto link = [&](const char* name, std::uint64_t channels, std::uint32_t rate) {
        const Planes signal = dravel::testing::pcm_exact_signal(channels, rate, 330.0, rate);
        const auto source = folder.file(fmt::format("{}.wav", name));
        dravel::testing::write_file(source,
                                    dravel::testing::wav_file(signal, rate, WavEncoding::Pcm16));
        const auto out = folder.file(fmt::format("{}.ogg", name));
        make_file(out, "ffmpeg", "-c:a libvorbis", source);
        return dravel::testing::read_file(out);
    };
    const std::vector<std::uint8_t> first = link("first", 2, 44100);
    // Writes the first link's bytes followed by `second` as one file: a chained Ogg stream of two
    // links.
    const auto chain = [&](const char* name, const std::vector<std::uint8_t>& second) {
        std::vector<std::uint8_t> bytes = first;
        bytes.insert(bytes.end(), second.begin(), second.end());
        const auto path = folder.file(name);
        dravel::testing::write_file(path, bytes);
        return path;
    };

    // Links of one rate and channel count: every frame of both, no declared total.
    const auto same = chain("same.ogg", link("second", 2, 44100));
    auto reader = open_path(same, std::nullopt);
    ASSERT_TRUE(reader) << display_text(reader.error());
    // A chain declares no total.
    EXPECT_EQ(reader->total_frames(), std::nullopt);
    const Planes decoded = read_all(*reader);
    const auto reference = dravel::testing::ffmpeg_decode(same, 2, folder.file("reference.f32"));
    ASSERT_TRUE(reference) << reference.error();
    EXPECT_EQ(decoded, *reference);
    // Close to two seconds of 44,100 Hz audio from the two one-second links.
    EXPECT_GT(decoded[0].size(), 2u * 44100u - 1000u);
    // 44,000 and 44,200 lie on either side of the join at 44,100, and 70,000 and 100 cross it in
    // both directions.
    for (const std::uint64_t target : {70000ul, 44000ul, 44200ul, 88000ul, 100ul})
        expect_seek_lands(*reader, decoded, target);

    // Two Vorbis streams side by side, not one after the other: the default one decodes as
    // ffmpeg decodes it, with no declared total, and seeks land exactly.
    const auto grouped = folder.file("grouped.ogg");
    // Uses first.wav and second.wav, which the link calls above left in the folder; the two -map
    // options put an audio stream from each input into one file.
    const auto made = dravel::testing::run_program(
        "ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", folder.file("first.wav").string(),
                   "-i", folder.file("second.wav").string(), "-map", "0:a", "-map", "1:a", "-c:a",
                   "libvorbis", grouped.string()});
    ASSERT_TRUE(made) << made.error();
    reader = open_path(grouped, std::nullopt);
    ASSERT_TRUE(reader) << display_text(reader.error());
    // Two side-by-side streams also declare no total.
    EXPECT_EQ(reader->total_frames(), std::nullopt);
    const Planes side_by_side = read_all(*reader);
    const auto grouped_reference =
        dravel::testing::ffmpeg_decode(grouped, 2, folder.file("reference.f32"));
    ASSERT_TRUE(grouped_reference) << grouped_reference.error();
    EXPECT_EQ(side_by_side, *grouped_reference);
    for (const std::uint64_t target : {40000ul, 44000ul, 100ul})
        expect_seek_lands(*reader, side_by_side, target);

    // Links of another rate or channel count are refused at open, and the text names both formats.
    EXPECT_EQ(open_error(open_path(chain("rate.ogg", link("slow", 2, 22050)), std::nullopt)),
              "the chained Ogg stream changes from 44100 Hz stereo to 22050 Hz stereo between "
              "its links");
    EXPECT_EQ(open_error(open_path(chain("mono.ogg", link("mono", 1, 44100)), std::nullopt)),
              "the chained Ogg stream changes from 44100 Hz stereo to 44100 Hz mono between its "
              "links");
}

TEST(RealFiles, HeadersThatFFmpegOrTheReaderRefuseSayWhy) {
    const Planes mono = dravel::testing::pcm_exact_signal(1, 1000, 440.0, signal_rate);
    const std::vector<std::uint8_t> wav =
        dravel::testing::wav_file(mono, signal_rate, WavEncoding::Pcm16);
    struct Case {
        const char* name;
        std::size_t at;  // a byte of the fmt chunk, 12 bytes into the file
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    const Case cases[] = {
        // Two channels in the header, the one-channel frame size of the data.
        {"channels",
         22,
         {2, 0},
         "malformed data: the WAV header contradicts itself: 2 channels of 16-bit samples take 4 "
         "bytes a frame, not 2"},
        // FFmpeg's own text, its capital kept.
        {"rate", 24, {0, 0, 0, 0}, "malformed data: Invalid sample rate: 0"},
        {"no channels", 22, {0, 0}, "malformed data: invalid channel count 0"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = wav;
        // Overwrites the case's bytes at `at` in a fresh copy of the good WAV.
        std::copy(c.bytes.begin(), c.bytes.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        const auto path = folder.file("a.wav");
        dravel::testing::write_file(path, bytes);
        // Collects the log events emitted while it lives.
        const support::testing::LogCapture log;
        ::testing::internal::CaptureStderr();
        // Each open uses the hint "wav".
        EXPECT_EQ(open_error(open_path(path, "wav")), c.error);
        // FFmpeg's own lines go to the logging facade, never to standard error.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        // For the rate case, ffmpeg's message must also reach the log as a Debug event with
        // ffmpeg's own level and component.
        if (c.name == std::string_view("rate")) {
            const support::testing::CapturedEvent expected{support::LogLevel::Debug,
                                                           "dravel::io::format::ffmpeg",
                                                           {{"message", "Invalid sample rate: 0"},
                                                            {"ffmpeg_level", "error"},
                                                            {"component", "wav"}}};
            const auto events = log.events();
            EXPECT_NE(std::find(events.begin(), events.end(), expected), events.end());
        }
    }
}

// (A stream that cannot seek is not walked for its Ogg pages, so a one-page Vorbis stream plays
// as FFmpeg decodes it there; the Ogg file here spans several pages.)
TEST(RealFiles, AStreamThatCannotSeekReadsTheSameFrames) {
    TempFolder folder;
    const Planes signal =
        dravel::testing::pcm_exact_signal(2, many_page_frames, 440.0, signal_rate);
    const auto source = signal_file(folder, signal);
    const auto flac = folder.file("a.flac");
    make_file(flac, "ffmpeg", "-c:a flac", source);
    // The same FLAC behind an ID3v2 tag of 3,000 bytes.
    std::vector<std::uint8_t> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x17, 0x2E};
    // An ID3v2.4 header with no flags, padded with zeros to 3,000 bytes. Its size is four 7-bit
    // bytes: 0x17 × 128 + 0x2E = 2,990, plus the 10-byte header, 3,000.
    tagged.resize(3000, 0);
    const std::vector<std::uint8_t> flac_bytes = dravel::testing::read_file(flac);
    tagged.insert(tagged.end(), flac_bytes.begin(), flac_bytes.end());
    const auto id3 = folder.file("tagged.flac");
    dravel::testing::write_file(id3, tagged);
    const auto ogg = folder.file("a.ogg");
    make_file(ogg, "ffmpeg", "-c:a libvorbis", source);

    // A 16-bit WAV, a FLAC, the tagged FLAC and a many-page Ogg Vorbis file.
    for (const auto& path : {source, flac, id3, ogg}) {
        SCOPED_TRACE(path.filename().string());
        auto seekable = open_path(path, std::nullopt);
        ASSERT_TRUE(seekable) << display_text(seekable.error());
        auto unseekable = open_unseekable(path);
        ASSERT_TRUE(unseekable) << display_text(unseekable.error());
        // Reading forward only must give exactly the frames of the seekable reader.
        EXPECT_EQ(read_all(*unseekable), read_all(*seekable));
        // The seek error wraps another error, whose kind must be Unseekable.
        EXPECT_EQ(dravel::seek_frame(*unseekable, 10).error().source().kind,
                  MediaError::Kind::Unseekable);
    }
}

TEST(RealFiles, AnUnknownWavFormatTagIsUnsupported) {
    TempFolder folder;
    const auto path = folder.file("odd.wav");
    dravel::testing::write_file(
        path,
        dravel::testing::wav_file(dravel::testing::pcm_exact_signal(1, 100, 440.0, signal_rate),
                                  signal_rate, WavEncoding::UnknownTag));
    // Opened with the hint "wav"; the tag number appears in the error text.
    const auto reader = open_path(path, "wav");
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().kind, MediaError::Kind::Unsupported);
    EXPECT_EQ(display_text(reader.error()), "unsupported codec: unknown (tag 0x1234) in WAV");
}

TEST(RealFiles, AVideoOnlyMatroskaFileHasNoAudioTracks) {
    TempFolder folder;
    const auto path = folder.file("video.mkv");
    // Half a second of ffmpeg's built-in test picture, 32×32 at 10 frames a second, in FFV1 with
    // no audio.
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
    // 5,000 bytes of 'x' under a .wav name.
    dravel::testing::write_file(path, std::vector<std::uint8_t>(5000, 'x'));
    EXPECT_EQ(open_error(open_path(path, "wav")), "no container format recognised");
    const auto empty = folder.file("empty.flac");
    // An empty file under a .flac name gives the same error.
    dravel::testing::write_file(empty, {});
    EXPECT_EQ(open_error(open_path(empty, "flac")), "no container format recognised");
}

TEST(RealFiles, AMissingProgramFailsWithAClearMessage) {
    // The program name is one that no setup installs.
    const auto result = dravel::testing::run_program("kalvo-no-such-program", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "the kalvo-no-such-program program is missing or cannot start; scripts/setup "
              "installs it");
}

}  // namespace
