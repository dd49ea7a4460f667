// The conversion worker: every failure in the order it is checked, with its text, and the
// frames it holds for whole and streamed assets.
#include "src/run/contents_worker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "dravel/io/format/testing/scripted_media.hpp"
#include "src/run/testing/contents_fixture.hpp"
#include "support/io/folder_file_system.hpp"
#include "support/sha256.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/byte_sources.hpp"
#include "support/testing/temp_folder.hpp"

namespace kalvo::run {
namespace {

using kalvo::run::testing::asset_id;
using kalvo::run::testing::ContentsFixture;
using kalvo::run::testing::planes_of;
using kalvo::run::testing::prime;
using kalvo::run::testing::ramp;
using kalvo::run::testing::whole;
using Code = ContentsFailureCode;

// As a body frame at 8000 Hz, this value scaled by 48000/8000 = 6 no longer fits 64 bits.
constexpr std::uint64_t two_to_63 = std::uint64_t{1} << 63;

// A loaded outcome prints as "loaded", and a failure prints as its display text.
std::string text_of(const LoadOutcome& outcome) {
    return outcome.result ? "loaded" : display_text(outcome.result.error());
}

// Setups of asset 1 that make its request fail.
void missing(ContentsFixture& f) { f.register_only(1, "gone.wav", 48000, 10); }
// Reads of the file fail (scripted), so the hash step reports Read.
void failing_read(ContentsFixture& f) {
    f.add(1, {.planes = ramp(1, 10)});
    f.files->fail_read("assets/a.wav", 20);
}
// The seek fails, so the rewind after hashing reports Read with that seek error.
void failing_rewind(ContentsFixture& f) {
    f.add(1, {.planes = ramp(1, 10)});
    f.files->fail_seek("assets/a.wav");
}
// One bit of the registered hash is flipped so that the digest check reports ContentChanged.
void changed(ContentsFixture& f) { f.add(1, {.planes = ramp(1, 10)});
    f.entry(asset_id(1)).content_hash[0] ^= 1; }
// Text replaces the file and its hash is updated to match, so hashing passes and the decoder
// fails.
void not_audio(ContentsFixture& f) {
    f.add(1, {.planes = ramp(1, 10)});
    f.files->add_file("assets/a.wav", "this is not audio at all");
    f.entry(asset_id(1)).content_hash = support::sha256(support::testing::bytes_of("this is not audio at all"));
}
// The file is at 44100 Hz while the registry says 48000 Hz.
void rate_44100_as_48000(ContentsFixture& f) { f.add(1, {.planes = ramp(1, 10), .rate = 44100, .declared_rate = 48000}); }
void stereo_as_mono(ContentsFixture& f) { f.add(1, {.planes = ramp(2, 10), .declared_layout = dravel::ChannelCount::Mono}); }
void six_as_stereo(ContentsFixture& f) { f.add(1, {.planes = ramp(6, 10), .declared_layout = dravel::ChannelCount::Stereo}); }
void one_frame_more(ContentsFixture& f) { f.add(1, {.planes = ramp(1, 11), .declared_frames = 10}); }
void one_frame_fewer(ContentsFixture& f) { f.add(1, {.planes = ramp(1, 9), .declared_frames = 10}); }
// A 0 Hz registry rate gets past the conversion step and then fails the rate check.
void registered_at_0(ContentsFixture& f) { f.add(1, {.planes = ramp(1, 10), .declared_rate = 0}); }
void plain(ContentsFixture& f) { f.add(1, {.planes = ramp(1, 10)}); }
void at_8000(ContentsFixture& f) { f.add(1, {.planes = ramp(1, 10), .rate = 8000}); }
// This rate has no usable table, so the failure comes before any file is opened.
void rate_without_table(ContentsFixture& f) { f.register_only(1, "huge.wav", 4294967291u, 10); }

// One case per row: a setup of asset 1, a request, a byte bound, and the failure expected from
// them.
struct FailureRow {
    const char* name;
    void (*setup)(ContentsFixture&);
    tindra::ContentsRequest request;
    std::uint64_t max_held_bytes;
    Code code;
    const char* text;  // empty: not compared (a decoder's own words)
};

TEST(ConvertAssetsWorker, FailsWithTheFirstCheckInOrder) {
    const document::AssetId a = asset_id(1);
    const std::uint64_t bound = default_max_held_bytes;
    // Rows follow the order of the checks. For "whole beyond the bound", 1 channel × 10 frames × 4
    // bytes = 40, which is over 39. For the held start, 1000 ms at 48000 Hz is clamped to the 10
    // frames of the asset, which is also 40 bytes.
    const FailureRow rows[] = {
        {"missing file", missing, whole(a), bound, Code::Open, "no file assets/gone.wav"},
        {"missing streamed file", missing, prime(a, 0, 0, 10), bound, Code::Open, "no file assets/gone.wav"},
        {"failing read", failing_read, whole(a), bound, Code::Read, "scripted read failure"},
        {"failing rewind", failing_rewind, whole(a), bound, Code::Read, "scripted seek failure"},
        {"changed bytes", changed, whole(a), bound, Code::ContentChanged, "the file changed since it was imported"},
        {"not audio", not_audio, whole(a), bound, Code::Decode, ""},
        {"44100 Hz declared as 48000 Hz", rate_44100_as_48000, whole(a), bound, Code::RateMismatch,
         "it is 44100 Hz, not 48000 Hz"},
        {"stereo as mono", stereo_as_mono, whole(a), bound, Code::ChannelMismatch, "it is stereo, not mono"},
        {"six channels as stereo", six_as_stereo, prime(a, 0, 0, 10), bound, Code::ChannelMismatch,
         "it is 6 channels, not stereo"},
        {"a frame more", one_frame_more, whole(a), bound, Code::LengthMismatch, "it is 11 frames long, not 10"},
        {"a frame fewer", one_frame_fewer, whole(a), bound, Code::LengthMismatch, "it is 9 frames long, not 10"},
        {"registered at 0 Hz", registered_at_0, whole(a), bound, Code::RateMismatch, "it is 48000 Hz, not 0 Hz"},
        {"start after body", plain, prime(a, 5, 4, 10), bound, Code::LengthMismatch, "it is 10 frames long, not 5"},
        {"whole beyond the bound", plain, whole(a), 39, Code::TooLong, "is too long to hold in memory"},
        {"held start beyond the bound", plain, prime(a, 0, 0, 1000), 39, Code::TooLong,
         "is too long to hold in memory"},
        {"body frame past 64 bits", at_8000, prime(a, 0, two_to_63, 10), bound, Code::TooLong,
         "is too long to hold in memory"},
        {"rate without a table", rate_without_table, whole(a), bound, Code::TooLong, "is too long to hold in memory"},
    };
    // Each row gets a fresh fixture so that no setup leaks into the next row.
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        ContentsFixture f;
        row.setup(f);
        const LoadOutcome outcome = f.run_one(row.request, 48000, row.max_held_bytes);
        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.request, row.request);
        EXPECT_EQ(outcome.result.error().code(), row.code);
        // An empty text means the decoder's own wording, which is not compared.
        if (*row.text != '\0') {
            EXPECT_EQ(text_of(outcome), row.text);
        }
    }
}

// The field order differs between failures. RateMismatch is {declared, actual}, LengthMismatch is
// {actual, declared}, and ChannelMismatch is {declared layout, actual count}.
TEST(ConvertAssetsWorker, MismatchesKeepDeclaredAndActualInTheirFields) {
    ContentsFixture f;
    rate_44100_as_48000(f);
    EXPECT_EQ(f.run_one(whole(asset_id(1))).result.error(),
              (ContentsFailure{ContentsFailure::RateMismatch{48000, 44100}}));
    ContentsFixture g;
    one_frame_more(g);
    EXPECT_EQ(g.run_one(whole(asset_id(1))).result.error(),
              (ContentsFailure{ContentsFailure::LengthMismatch{11, 10}}));
    ContentsFixture h;
    six_as_stereo(h);
    EXPECT_EQ(h.run_one(whole(asset_id(1))).result.error(),
              (ContentsFailure{ContentsFailure::ChannelMismatch{dravel::ChannelCount::Stereo, 6}}));
}

TEST(ConvertAssetsWorker, RateWithoutATableFailsBeforeOpeningAndWithoutALargeAllocation) {
    ContentsFixture f;
    rate_without_table(f);
    LoadOutcome outcome{whole(asset_id(1)), dravel::AudioBuffer{}};
    {
        // While this guard of 1 << 20 bytes is alive, the failing run must not need a large
        // allocation.
        const support::testing::RefusedAllocations refused(std::size_t{1} << 20);
        outcome = f.run_one(whole(asset_id(1)));
    }
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().code(), Code::TooLong);
    // No file was opened, so the TooLong came from the conversion step.
    EXPECT_TRUE(f.files->opened().empty());
}

// Sources that a WAV file cannot state: no rate, a rate of 0, no declared length.
struct ScriptRow {
    const char* name;
    std::optional<std::uint32_t> rate;
    std::uint64_t frames;  // in the file; the registry declares 10 at 48000 Hz
    // When this is false the source states no total, so the worker must count frames to find the
    // length.
    bool declare_total;
    tindra::ContentsRequest request;
    const char* text;
};

// These cases use scripted media whose rate is overridden, covering sources a WAV file cannot
// express.
TEST(ConvertAssetsWorker, ChecksWhatTheSourceStates) {
    const tindra::ContentsRequest all = whole(asset_id(1));
    const ScriptRow rows[] = {
        {"no rate", std::nullopt, 10, true, all, "it has no sample rate, but 48000 Hz was declared"},
        {"rate 0", 0u, 10, true, all, "it has no sample rate, but 48000 Hz was declared"},
        {"a frame more, counted", 48000u, 11, false, all, "it is 11 frames long, not 10"},
        {"a frame fewer, counted", 48000u, 9, false, all, "it is 9 frames long, not 10"},
        {"a seek past a shorter end", 48000u, 5, false, prime(asset_id(1), 8, 8, 10),
         "it is 5 frames long, not 10"},
        {"a held start past a shorter end", 48000u, 5, false, prime(asset_id(1), 0, 0, 1000),
         "it is 5 frames long, not 10"},
    };
    // In the seek row, prime(8, 8, 10) seeks to frame 8 of a 5-frame source with no declared
    // total, so the past-end position gives 5 ≠ 10. In the held-start row, 10 frames are wanted
    // but the read runs dry at position 5.
    for (const ScriptRow& row : rows) {
        SCOPED_TRACE(row.name);
        dravel::testing::MediaScript script = dravel::testing::signal_script(
            dravel::testing::test_signal(1, row.frames), 48000, 4, row.declare_total);
        script.tracks[0].audio->sample_rate = row.rate;
        const dravel::testing::ScriptedMedia media(std::move(script));
        ContentsFixture f;
        f.add(1, {.planes = ramp(1, 10)});
        const LoadOutcome outcome = f.run_one(row.request, 48000, default_max_held_bytes, &media);
        EXPECT_EQ(text_of(outcome), row.text);
    }
}

// A folder-backed file system refuses paths that leave its root. The worker reports this as Open
// with InvalidInput and the full "assets/" path.
TEST(ConvertAssetsWorker, RefusesPathsThatLeaveTheFolder) {
    support::testing::TempFolder folder;
    folder.write("x.wav", "outside the assets");
    ContentsFixture f;
    // Without the fixture's memory files, only the folder file system below is reached.
    f.files = nullptr;
    // The explicit length of 7 keeps the embedded NUL in the second path.
    const std::string paths[] = {"../x.wav", std::string("a\0b.wav", 7)};
    std::uint64_t number = 1;
    for (const std::string& path : paths) {
        f.register_only(number, path, 48000, 10);
        LoadJobs jobs;
        jobs.jobs = {whole(asset_id(number++))};
        jobs.file_system = std::make_shared<support::FolderFileSystem>(folder.path().string());
        jobs.registry = &f.registry;
        jobs.conversions = std::make_shared<ConversionTable>(
            ConversionTable{{48000, make_asset_conversion(48000, 48000)}});
        jobs.engine_rate = 48000;
        const std::vector<LoadOutcome> outcomes = convert_assets_worker(jobs);
        ASSERT_EQ(outcomes.size(), 1u);
        ASSERT_FALSE(outcomes[0].result);
        EXPECT_EQ(outcomes[0].result.error(),
                  (ContentsFailure{ContentsFailure::Open{{support::IoErrorKind::InvalidInput,
                                                          "path escapes root: assets/" + path}}}));
    }
}

// Interrupted reads during hashing are retried, and the decoded planes still match the source
// exactly.
TEST(ConvertAssetsWorker, AnInterruptedReadIsRepeated) {
    ContentsFixture f;
    f.add(1, {.planes = ramp(2, 300)});
    f.files->interrupt_reads("assets/a.wav");
    const LoadOutcome outcome = f.run_one(whole(asset_id(1)));
    ASSERT_TRUE(outcome.result) << text_of(outcome);
    EXPECT_EQ(planes_of(*outcome.result), ramp(2, 300));
}

// The registered hash is wrong, yet a prime request loads, because streamed assets are never
// hashed.
TEST(ConvertAssetsWorker, StreamedAssetsAreNotHashed) {
    ContentsFixture f;
    changed(f);
    const LoadOutcome outcome = f.run_one(prime(asset_id(1), 0, 0, 1000));
    ASSERT_TRUE(outcome.result) << text_of(outcome);
    EXPECT_EQ(planes_of(*outcome.result), ramp(1, 10));
}

// 100,000 frames is more than the first 65,536, so the buffer grows once to exactly N, and the
// identity conversion keeps every sample bit for bit.
TEST(ConvertAssetsWorker, KeepsAnAssetAtTheEngineRateBitForBit) {
    ContentsFixture f;
    f.add(1, {.planes = ramp(2, 100'000)});  // more than the first buffer holds
    const LoadOutcome outcome = f.run_one(whole(asset_id(1)));
    ASSERT_TRUE(outcome.result) << text_of(outcome);
    EXPECT_EQ(planes_of(*outcome.result), ramp(2, 100'000));
}

// N = 0 gives a zero-frame buffer. The read loop never runs and nothing remains to be counted.
TEST(ConvertAssetsWorker, AnEmptyAssetHoldsNothing) {
    ContentsFixture f;
    f.add(1, {.planes = dravel::testing::Planes(1)});
    const LoadOutcome outcome = f.run_one(whole(asset_id(1)));
    ASSERT_TRUE(outcome.result) << text_of(outcome);
    EXPECT_EQ(outcome.result->frames(), 0u);
}

TEST(ConvertAssetsWorker, ConvertsToTheEngineRateFrameCount) {
    // 1000 frames give ⌈1088.4⌉ = 1089, 1470 frames give exactly 1600, and a single frame gives
    // ⌈1.09⌉ = 2.
    const std::uint64_t lengths[][2] = {{1000, 1089}, {1470, 1600}, {1, 2}};
    for (const auto& [frames, converted] : lengths) {
        ContentsFixture f;
        f.add(1, {.planes = ramp(2, frames), .rate = 44100});
        const LoadOutcome outcome = f.run_one(whole(asset_id(1)));
        ASSERT_TRUE(outcome.result) << text_of(outcome);
        EXPECT_EQ(outcome.result->frames(), converted) << frames;
        EXPECT_EQ(outcome.result->channels(), 2u);
    }
}

// With a single 1.0 in the input, each output equals one table tap, or zero outside the window.
// 200 frames convert to ⌈217.7⌉ = 218.
TEST(ConvertAssetsWorker, AnImpulseReproducesTheTableTaps) {
    constexpr std::int64_t frames = 200;
    constexpr std::int64_t impulse = 100;
    dravel::testing::Planes planes(1, std::vector<float>(frames));
    planes[0][impulse] = 1.0f;
    ContentsFixture f;
    f.add(1, {.planes = planes, .rate = 44100});
    const LoadOutcome outcome = f.run_one(whole(asset_id(1)));
    ASSERT_TRUE(outcome.result) << text_of(outcome);
    const auto conversion = make_asset_conversion(44100, 48000);
    const std::span<const float> out = outcome.result->channel(0);
    ASSERT_EQ(out.size(), 218u);
    std::uint64_t p = 0;
    std::int64_t q = 0;
    const auto taps = static_cast<std::int64_t>(conversion->taps);
    for (std::size_t k = 0; k < out.size(); ++k) {
        // The tap index mirrors convert_channel's window start of q + 1 − half.
        const std::int64_t j = impulse - (q + 1 - static_cast<std::int64_t>(conversion->half));
        const float expected = j >= 0 && j < taps ? conversion->table[p * conversion->taps + j] : 0.0f;
        EXPECT_EQ(out[k], expected) << k;
        p += conversion->step_frac;
        q += conversion->step_int;
        if (p >= conversion->phases) {
            p -= conversion->phases;
            q += 1;
        }
    }
}

TEST(ConvertAssetsWorker, AHeldStartIsTheSameFramesOfTheWholeConversion) {
    ContentsFixture f;
    f.add(1, {.planes = ramp(2, 2000), .rate = 44100});
    const LoadOutcome all = f.run_one(whole(asset_id(1)));
    ASSERT_TRUE(all.result) << text_of(all);
    // 2000 frames at 44100 Hz convert to ⌈2176.9⌉ = 2177 engine frames.
    ASSERT_EQ(all.result->frames(), 2177u);
    struct Row {
        tindra::ContentsRequest request;
        std::uint64_t first;  // engine frame b − h
        std::uint64_t frames;
    };
    // In the second row, S = B = 1900 gives h = 0 and b = ⌊182,444,100 / 88,200⌋ = 2068. That
    // leaves 2177 − 2068 = 109 frames, which is fewer than 960.
    const Row rows[] = {
        {prime(asset_id(1), 300, 700, 20), 327, 960},   // h 435, b 762, m 960
        {prime(asset_id(1), 1900, 1900, 20), 2068, 109},  // near the end: fewer than m
        {prime(asset_id(1), 300, 700, 0), 327, 0},       // no prefetch
        {prime(asset_id(1), 0, 0, 20), 0, 960},          // no seek
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(support::debug_text(row.request));
        const LoadOutcome held = f.run_one(row.request);
        ASSERT_TRUE(held.result) << text_of(held);
        ASSERT_EQ(held.result->frames(), row.frames);
        ASSERT_EQ(held.result->channels(), 2u);
        for (std::uint64_t c = 0; c < 2; ++c) {
            for (std::uint64_t i = 0; i < row.frames; ++i) {
                // The streamed frames are compared within 1e-5, not bit for bit.
                ASSERT_NEAR(held.result->channel(c)[i], all.result->channel(c)[row.first + i], 1e-5)
                    << c << " " << i;
            }
        }
    }
}

TEST(ConvertAssetsWorker, GivesThePathsExtensionAsTheFormatHint) {
    // Hints are lower-cased. A path with no dot in its last component, or only a leading dot,
    // gives no hint, while a trailing dot gives an empty one.
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"a.wav", "wav"},      {"Loud.WAV", "wav"},     {"dir/take.Flac", "flac"},
        {"noext", std::nullopt}, {".hidden", std::nullopt}, {"dir.d/noext", std::nullopt},
        {"x.", ""},            {"a.b.OGG", "ogg"},
    };
    for (const auto& [path, hint] : rows) {
        SCOPED_TRACE(path);
        const dravel::testing::ScriptedMedia media(
            dravel::testing::signal_script(dravel::testing::test_signal(1, 10), 48000, 4, true));
        ContentsFixture f;
        f.register_only(1, path, 48000, 10);
        f.files->add_file(std::string("assets/") + path, "bytes");
        const LoadOutcome outcome =
            f.run_one(prime(asset_id(1), 0, 0, 10), 48000, default_max_held_bytes, &media);
        EXPECT_TRUE(outcome.result) << text_of(outcome);
        ASSERT_EQ(media.hints().size(), 1u);
        EXPECT_EQ(media.hints()[0], hint);
        const ConversionTable none;
        // The stream sources' resolver must give the same hint the worker passed to the decoder.
        EXPECT_EQ(build_stream_sources(f.files, f.registry, none, 48000).resolver.at(asset_id(1).uuid).hint, hint);
    }
}

}  // namespace
}  // namespace kalvo::run
