/*
 * Tests for the resample stream. `open_stream` builds a stream over scripted media, and `read`
 * drains it in chunks, so most tests compare the output with the source itself, with a sequential
 * read of the same source, or with `reference_frame`, which recomputes each frame independently.
 * Other tests cover seeks past the end and failed seeks, window overflow, positions near the
 * signed 64-bit limit, reader errors partway through a read, and the rate mismatch messages.
 */
#include "dravel/io/stream/resample_stream.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "dravel/io/format/testing/read_through.hpp"
#include "dravel/io/format/testing/scripted_media.hpp"
#include "dravel/testing/at_run_time.hpp"
#include "dravel/testing/rate_conversion.hpp"
#include "support/debug.hpp"
#include "support/fatal.hpp"
#include "support/testing/byte_sources.hpp"

namespace {

using dravel::AudioBuffer;
using dravel::FormatReadError;
using dravel::MediaError;
using dravel::RateConversion;
using dravel::ResampleStream;
using dravel::testing::MediaScript;
using dravel::testing::ScriptedMedia;
using dravel::testing::signal_script;
using dravel::testing::text;
using Signal = std::vector<std::vector<float>>;

using dravel::testing::asset_conversion;

// A reader over `media`, from an empty in-memory file.
dravel::FormatReader open_reader(const ScriptedMedia& media) {
    // The frames come from the scripted media, so the file stream is given no bytes.
    auto reader = dravel::open_decoded_source(
        std::make_unique<support::testing::ScriptedFileStream>(std::vector<std::uint8_t>{}),
        std::nullopt, media);
    // Every test needs a working reader, so a failure here stops the run rather than failing one
    // test.
    if (!reader) support::fatal("{}", reader.error());
    return std::move(*reader);
}

// A stream over a scripted reader; the layer lives as long as the stream.
struct OpenedStream {
    // Held on the heap so the media keeps one address while OpenedStream is moved, since the
    // reader was opened over `*media`.
    std::unique_ptr<ScriptedMedia> media;
    // Optional because ResampleStream can only be made through new_resample_stream and moved,
    // never default-constructed.
    std::optional<ResampleStream> stream;
    ResampleStream& operator*() { return *stream; }
};

OpenedStream open_stream(MediaScript script, std::shared_ptr<const RateConversion> c) {
    auto media = std::make_unique<ScriptedMedia>(std::move(script));
    auto stream = dravel::new_resample_stream(open_reader(*media), std::move(c));
    EXPECT_TRUE(stream);
    return OpenedStream{std::move(media), std::move(*stream)};
}

// Collects up to `count` frames per channel by repeated reads into offset 0 of a `chunk`-frame
// buffer. Tests pass different chunk sizes so that read boundaries fall in different places.
Signal read(ResampleStream& stream, std::uint64_t count, std::uint64_t chunk = 700) {
    Signal out(stream.channels());
    AudioBuffer buffer(stream.channels(), chunk);
    while (out[0].size() < count) {
        // For example, count 3000 with 2800 collected and chunk 700 asks for 200.
        const std::uint64_t want = std::min(chunk, count - out[0].size());
        const auto n = dravel::resample_stream_read(stream, buffer, 0, want);
        EXPECT_TRUE(n);
        // A zero count means the source has ended; an error also ends the loop, after EXPECT_TRUE
        // has recorded it.
        if (!n || *n == 0) break;
        for (std::uint64_t c = 0; c < out.size(); ++c)
            out[c].insert(out[c].end(), buffer.channel(c).begin(), buffer.channel(c).begin() + *n);
    }
    return out;
}

Signal constant(std::uint64_t channels, std::uint64_t frames, float value) {
    return Signal(channels, std::vector<float>(frames, value));
}

TEST(ResampleStream, TheIdentityCopiesUnchanged) {
    const Signal signal = dravel::testing::test_signal(2, 3000);
    OpenedStream s =
        open_stream(signal_script(signal, 48000, 500, false), asset_conversion(48000, 48000));
    // The identity still reports a block of 1024, but it holds no window because it copies the
    // reader's frames directly.
    EXPECT_EQ((*s).block(), 1024u);
    EXPECT_EQ((*s).window().capacity(), 0u);
    EXPECT_EQ(read(*s, 10000), signal);
    EXPECT_EQ((*s).out_position(), 3000u);
    ASSERT_TRUE(dravel::rational_resampler_seek(*s, 1234));
    EXPECT_EQ(read(*s, 10000)[1], std::vector<float>(signal[1].begin() + 1234, signal[1].end()));
    // The end is given in output frames, which for the identity are the input frames.
    EXPECT_EQ(text(dravel::rational_resampler_seek(*s, 5000)),
              "stream ends at frame 3000, before the seek target");
    EXPECT_EQ((*s).out_position(), 3000u);
}

// The window must hold the input span of a full block plus the filter's taps. That is ⌈(block − 1)
// × step⌉ + taps, where the step is the input frames advanced per output frame.
TEST(ResampleStream, BlocksAndWindowsFollowTheRates) {
    struct Case {
        std::uint32_t from, to;
        std::uint64_t block;
    };
    // For 44100 → 48000 the step is 147/160, so the capacity is ⌈1023 × 147 / 160⌉ + 68 = 940 + 68
    // = 1008. For 2000000 → 1000 the block is 1, so the span is 0 and the capacity equals the
    // taps.
    for (const Case c : {Case{44100, 48000, 1024}, Case{48000, 24000, 512}, Case{48000, 44100, 940},
                         Case{2000000, 1000, 1}}) {
        OpenedStream s = open_stream(signal_script(constant(1, 10, 0.5f), c.from, 10, false),
                                     asset_conversion(c.from, c.to));
        EXPECT_EQ((*s).block(), c.block) << c.from;
        const RateConversion& k = (*s).conversion();
        const double span = std::ceil(
            double(c.block - 1) * (double(k.step_int) + double(k.step_frac) / double(k.phases)));
        EXPECT_EQ((*s).window().capacity(), std::uint64_t(span) + k.taps) << c.from;
    }
}

TEST(ResampleStream, AConstantStaysConstantPastTheStart) {
    OpenedStream s = open_stream(signal_script(constant(2, 20000, 0.5f), 44100, 1000, true),
                                 asset_conversion(44100, 48000));
    const Signal out = read(*s, 30000);
    ASSERT_EQ(out[0].size(), 21769u);  // ⌈20000 × 48000 / 44100⌉
    // The first and last 40 frames are skipped because the zeros beyond the source pull them away
    // from 0.5. Inside, staying within 1e-5 of the constant shows the table rows sum to about 1.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 40; i + 40 < out[c].size(); ++i)
            ASSERT_NEAR(out[c][i], 0.5f, 1e-5f) << c << " " << i;
}

// The passband of the 100 dB design is flat within about 1e-5; the stated bound leaves room
// for f32 arithmetic over 68 taps.
TEST(ResampleStream, ASineAt44100ConvertsTo48000WithinTheDesignsError) {
    // One second of input, so exactly 48000 output frames are expected.
    constexpr std::uint64_t frames = 44100;
    const double pi = std::acos(dravel::testing::at_run_time(-1.0));
    Signal signal(1, std::vector<float>(frames));
    for (std::uint64_t i = 0; i < frames; ++i)
        signal[0][i] =
            float(std::sin(dravel::testing::at_run_time(2.0 * pi * 1000.0 * double(i) / 44100.0)));
    OpenedStream s =
        open_stream(signal_script(signal, 44100, 4096, true), asset_conversion(44100, 48000));
    const Signal out = read(*s, 100000);
    ASSERT_EQ(out[0].size(), 48000u);
    double worst = 0.0;
    // The 100 frames at each end are left out, since the zeros outside the source distort them.
    for (std::uint64_t n = 100; n < 47900; ++n) {
        const double expected =
            std::sin(dravel::testing::at_run_time(2.0 * pi * 1000.0 * double(n) / 48000.0));
        worst = std::max(worst, std::fabs(double(out[0][n]) - expected));
    }
    EXPECT_LT(worst, 2e-5);
}

TEST(ResampleStream, SeekThenReadEqualsASequentialReadBitForBit) {
    const Signal signal = dravel::testing::test_signal(2, 5000);
    // Each case runs with signal_script's `declared` flag off and on, and at two rate pairs.
    for (const bool declared : {false, true}) {
        for (const auto& [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 24000u}}) {
            const auto c = asset_conversion(from, to);
            OpenedStream whole = open_stream(signal_script(signal, from, 333, declared), c);
            const Signal sequential = read(*whole, 100000, 256);
            // The targets include the very start, where the filter reaches before frame 0, and
            // points past the first block; any target beyond the sequential output is skipped.
            for (const std::uint64_t target : {0u, 1u, 33u, 34u, 500u, 1777u, 2000u}) {
                if (target > sequential[0].size()) continue;
                OpenedStream s = open_stream(signal_script(signal, from, 333, declared), c);
                // Comparing the text rather than the truth value puts the error's message in the
                // failure output.
                ASSERT_EQ(text(dravel::rational_resampler_seek(*s, target)), "ok") << target;
                Signal expected;
                for (const auto& channel : sequential)
                    expected.emplace_back(channel.begin() + target, channel.end());
                // Reading in chunks of 313 instead of 256 moves the read boundaries, and EXPECT_EQ
                // on float vectors requires identical bits.
                EXPECT_EQ(read(*s, 100000, 313), expected)
                    << target << " " << from << " " << declared;
            }
        }
    }
}

// Output frame n by the convolution's definition, in its fixed order: sixteen partial sums, sum
// s taking the taps j ≡ s (mod 16) in ascending j, combined as (s, s + 8), (s, s + 4), (s, s + 2)
// and (0, 1); samples outside the signal read 0.
float reference_frame(const RateConversion& c, const std::vector<float>& x, std::uint64_t n) {
    // `advance` is the step counted in phases. Frame n sits at input frame n·advance / phases with
    // phase n·advance mod phases. For 44100 → 48000, advance = 147: frame 1 is at input 0, phase
    // 147; frame 2 is at input 1, phase 134.
    const std::uint64_t advance = std::uint64_t(c.step_int) * c.phases + c.step_frac;
    const std::int64_t position = std::int64_t(n * advance / c.phases);
    const std::uint64_t frac = n * advance % c.phases;
    float sums[16] = {};
    for (std::uint64_t j = 0; j < c.taps; ++j) {
        // Tap j reads input frame position − (half − 1) + j, so tap half − 1 lies on the position
        // itself. For the 68-tap table that is tap 33, as the impulse test relies on.
        const std::int64_t k = position - std::int64_t(c.half - 1) + std::int64_t(j);
        const float sample = k >= 0 && k < std::int64_t(x.size()) ? x[std::size_t(k)] : 0.0f;
        // `frac` comes from a remainder by `phases`, so it is always below `phases` and the `min`
        // leaves it unchanged.
        sums[j % 16] += c.table[std::min(frac, c.phases - 1) * c.taps + j] * sample;
    }
    // Float addition is not associative, so the stream must combine its sums in this same pairwise
    // order for the exact comparisons below to hold.
    for (std::uint64_t width = 8; width >= 2; width /= 2)
        for (std::uint64_t s = 0; s < width; ++s) sums[s] += sums[s + width];
    return sums[0] + sums[1];
}

// Every frame, at the edges and inside, of one channel, of two and of three (a pair and one
// alone), read in chunks that start and end anywhere.
TEST(ResampleStream, EveryFrameIsTheConvolutionInItsFixedOrder) {
    for (const std::uint64_t channels : {1u, 2u, 3u}) {
        for (const auto& [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}}) {
            const Signal signal = dravel::testing::test_signal(channels, 3000);
            const auto c = asset_conversion(from, to);
            OpenedStream s = open_stream(signal_script(signal, from, 333, true), c);
            const Signal out = read(*s, 100000, 301);
            for (std::uint64_t ch = 0; ch < channels; ++ch) {
                ASSERT_FALSE(out[ch].empty());
                // ASSERT_EQ on floats demands bit equality, so any change to the order of
                // accumulation in the stream fails here.
                for (std::uint64_t n = 0; n < out[ch].size(); ++n)
                    ASSERT_EQ(out[ch][n], reference_frame(*c, signal[ch], n))
                        << channels << " channels, " << from << " → " << to << ", channel " << ch
                        << ", frame " << n;
            }
        }
    }
}

TEST(ResampleStream, TheFirstOutputFrameSeesZerosBeforeTheSource) {
    Signal impulse(1, std::vector<float>(200, 0.0f));
    // With a single 1 at frame 0, each output frame is just the table entry that lands on frame 0,
    // since every other sample is 0.
    impulse[0][0] = 1.0f;
    const auto c = asset_conversion(44100, 48000);
    OpenedStream s = open_stream(signal_script(impulse, 44100, 50, false), c);
    ASSERT_TRUE(dravel::rational_resampler_seek(*s, 0));
    const Signal out = read(*s, 3);
    // Frame 0 is at input 0 and phase 0, with frame 0 under tap 33; taps 0 to 32 read frames
    // before the source and add nothing.
    EXPECT_EQ(out[0][0], c->table[0 * 68 + 33]);
    // Output frame 1 lies at input 147/160: phase 147, with frame 0 under tap 33.
    EXPECT_EQ(out[0][1], c->table[147 * 68 + 33]);
}

TEST(ResampleStream, ASeekPastTheEndGivesTheEndInOutputFrames) {
    for (const bool declared : {true, false}) {
        OpenedStream s = open_stream(signal_script(constant(1, 1000, 0.25f), 44100, 128, declared),
                                     asset_conversion(44100, 48000));
        // 1000 frames at 44100 give ⌈1000 × 48000 / 44100⌉ = ⌈1088.4⌉ = 1089 output frames,
        // whether or not the length is declared.
        EXPECT_EQ(text(dravel::rational_resampler_seek(*s, 5000)),
                  "stream ends at frame 1089, before the seek target")
            << declared;
        EXPECT_EQ((*s).out_position(), 1089u);
        EXPECT_TRUE((*s).positioned());
        // Once positioned at the end, reads return 0 frames rather than an error.
        EXPECT_EQ(read(*s, 10)[0].size(), 0u);
        // Seeking back works and the end is where it was.
        ASSERT_TRUE(dravel::rational_resampler_seek(*s, 1080));
        EXPECT_EQ(read(*s, 100)[0].size(), 9u);
    }
}

TEST(ResampleStream, AReadAfterAFailedSeekAsksForAnotherSeek) {
    MediaScript script = signal_script(constant(1, 1000, 0.25f), 44100, 128, false);
    // The first two media seeks fail and later ones succeed, so the third stream seek is the first
    // that lands.
    script.seek_results = {std::unexpected(MediaError::other("no index")),
                           std::unexpected(MediaError::other("no index"))};
    OpenedStream s = open_stream(std::move(script), asset_conversion(44100, 48000));
    EXPECT_EQ(text(dravel::rational_resampler_seek(*s, 500)), "no index");
    // After the failed seek the stream refuses to read, because its input position no longer
    // matches the reader.
    EXPECT_FALSE((*s).positioned());
    AudioBuffer buffer(1, 10);
    const auto n = dravel::resample_stream_read(*s, buffer, 0, 10);
    ASSERT_FALSE(n);
    EXPECT_EQ(display_text(n.error()),
              "the source position is unknown after a failed seek; seek again");
    EXPECT_EQ(text(dravel::rational_resampler_seek(*s, 500)), "no index");
    ASSERT_TRUE(dravel::rational_resampler_seek(*s, 500));  // the script's errors are spent
    EXPECT_EQ(read(*s, 10)[0].size(), 10u);
}

TEST(ResampleStream, AWindowThatFillsBeforeItsLastFrameOverflows) {
    dravel::testing::ScriptedMedia media(signal_script(constant(1, 100, 0.1f), 48000, 10, false));
    dravel::FormatReader reader = open_reader(media);
    dravel::ResampleWindow window;
    window.buffer = AudioBuffer(1, 8);
    // The window's buffer holds 8 frames; pushing up to frame 7 from 0 fills it exactly.
    EXPECT_TRUE(dravel::push_resample_window(window, reader, 0, 7));
    EXPECT_EQ(window.held, 8u);
    // Dropping frames 0..4 moves 5..7 to the front.
    EXPECT_TRUE(dravel::push_resample_window(window, reader, 5, 12));
    EXPECT_EQ(window.start, 5);
    EXPECT_EQ(window.held, 8u);
    // Frames 5 to 13 are nine frames, one more than the buffer holds, and no frame before 5 may be
    // dropped, so the push fails.
    const auto overflowed = dravel::push_resample_window(window, reader, 5, 13);
    ASSERT_FALSE(overflowed);
    EXPECT_EQ(display_text(overflowed.error()), "the resample window overflowed");
}

TEST(ResampleStream, PositionsBeyondTheSignedRangeAreErrors) {
    const auto down = asset_conversion(48000, 24000);
    {
        OpenedStream s = open_stream(signal_script(constant(1, 100, 0.1f), 48000, 10, false), down);
        EXPECT_EQ(
            text(dravel::rational_resampler_seek(*s, std::numeric_limits<std::uint64_t>::max())),
            "the seek target overflows isize");
    }
    {
        // A source whose frames start just below 2^63: the seek lands, the read runs out.
        MediaScript script = signal_script(constant(1, 1000, 0.1f), 48000, 1000, false);
        const std::int64_t near = std::numeric_limits<std::int64_t>::max() - 500;
        // The source's 1000 frames would run 499 frames past the signed maximum, so reading must
        // stop with an error before reaching them.
        script.packets[0].pts = near;
        OpenedStream s = open_stream(std::move(script), down);
        const std::uint64_t target = std::uint64_t(near) / 2 + 60;  // window from near + 52
        ASSERT_EQ(text(dravel::rational_resampler_seek(*s, target)), "ok");
        AudioBuffer buffer(1, 100);
        std::uint64_t produced = 0;
        std::expected<std::uint64_t, FormatReadError> n;
        while ((n = dravel::resample_stream_read(*s, buffer, 0, 100)) && *n > 0) produced += *n;
        EXPECT_GT(produced, 0u);
        ASSERT_FALSE(n);
        const auto second = n;
        EXPECT_EQ(display_text(second.error()), "the resample position overflows isize");
    }
}

TEST(ResampleStream, AReaderErrorAfterSomeFramesReturnsTheCountAndRecurs) {
    // The container fails where it would end, every time it is asked.
    MediaScript script = signal_script(constant(1, 2000, 0.1f), 48000, 1000, false);
    // The error arrives where the source would end, so the first read delivers the frames before
    // it.
    script.end_error = MediaError::io({support::IoErrorKind::Other, "disk"});
    OpenedStream s = open_stream(std::move(script), asset_conversion(48000, 24000));
    AudioBuffer buffer(1, 2000);
    const auto first = dravel::resample_stream_read(*s, buffer, 0, 2000);
    ASSERT_TRUE(first);
    EXPECT_GT(*first, 0u);
    EXPECT_LT(*first, 2000u);
    // The stream reports the error again on the next call instead of treating the source as ended.
    const auto second = dravel::resample_stream_read(*s, buffer, 0, 2000);
    ASSERT_FALSE(second);
    EXPECT_EQ(display_text(second.error()), "disk");
}

TEST(ResampleStream, ReaderErrorsLeaveTheWindowInStepWithTheReader) {
    // Packet 4 fails after giving its frames, packet 7 without giving any: the stream's output
    // is the conversion of exactly the frames the reader delivered.
    const Signal signal = dravel::testing::test_signal(2, 3000);
    Signal delivered = signal;
    // With 300-frame packets, packet 7 covers frames 2100 to 2399. It fails before giving any
    // frames, so those frames are removed from the expected input. Packet 4 gives its frames
    // before failing, so they stay.
    for (auto& channel : delivered) channel.erase(channel.begin() + 2100, channel.begin() + 2400);
    for (const bool declared : {false, true}) {
        MediaScript script = signal_script(signal, 44100, 300, declared);
        script.packets[4].decode_error = MediaError::decode("cut short");
        script.packets[4].frames_before_error = true;
        script.packets[7].decode_error = MediaError::decode("bad frame");
        // 2700 is the 3000 frames minus the 300 that packet 7 never delivers.
        if (declared) script.tracks[0].audio->total_frames = 2700;
        OpenedStream broken = open_stream(std::move(script), asset_conversion(44100, 48000));
        Signal got(2);
        std::uint64_t errors = 0;
        AudioBuffer buffer(2, 256);
        // The loop keeps reading after an error, counting it, so the stream must resume with the
        // next packet. The cap of 1000 calls bounds the loop.
        for (int calls = 0; calls < 1000; ++calls) {
            const auto n = dravel::resample_stream_read(*broken, buffer, 0, 256);
            if (!n) {
                ++errors;
                continue;
            }
            if (*n == 0) break;
            for (std::uint64_t c = 0; c < 2; ++c)
                got[c].insert(got[c].end(), buffer.channel(c).begin(),
                              buffer.channel(c).begin() + *n);
        }
        // Exactly one error for each of the two broken packets.
        EXPECT_EQ(errors, 2u) << declared;
        OpenedStream clean = open_stream(signal_script(delivered, 44100, 300, declared),
                                         asset_conversion(44100, 48000));
        EXPECT_EQ(got, read(*clean, 100000)) << declared;
    }
}

TEST(ResampleStream, ARateMismatchNamesBothRates) {
    dravel::testing::ScriptedMedia media(signal_script(constant(1, 10, 0.1f), 44100, 10, false));
    dravel::FormatReader reader = open_reader(media);
    // The reader runs at 44100, but the conversion expects 48000, so creating the stream fails
    // with a rate mismatch.
    auto stream = dravel::new_resample_stream(std::move(reader), asset_conversion(48000, 44100));
    ASSERT_FALSE(stream);
    // fmt::format uses the display text, as registered by SUPPORT_FORMAT_AS_DISPLAY in the header.
    EXPECT_EQ(fmt::format("{}", stream.error()),
              "the source runs at Some(44100) Hz, but the kernel converts from 48000 Hz");
    EXPECT_EQ(display_text(dravel::RateMismatch{std::nullopt, 48000}),
              "the source runs at None Hz, but the kernel converts from 48000 Hz");
    EXPECT_EQ(support::debug_text(dravel::RateMismatch{44100, 48000}),
              "RateMismatch { found: Some(44100), expected: 48000 }");
}

}  // namespace
