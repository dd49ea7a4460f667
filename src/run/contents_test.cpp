// Loading the contents of a module: the cache across calls, the conversions, the failures and
// the stream sources.
#include "src/run/contents.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "src/run/testing/contents_fixture.hpp"
#include "support/sha256.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/counting_file_system.hpp"
#include "support/testing/fatal_capture.hpp"
#include "support/testing/log_capture.hpp"
#include "tindra/compile/module_compiler.hpp"
#include "tindra/std/testing/engine_double.hpp"

namespace kalvo::run {
namespace {

using kalvo::run::testing::asset_id;
using kalvo::run::testing::ContentsFixture;
using kalvo::run::testing::planes_of;
using kalvo::run::testing::prime;
using kalvo::run::testing::ramp;
using kalvo::run::testing::requesting_module;
using kalvo::run::testing::whole;

// Asset 1 held whole at 48 kHz, asset 2 streamed at 44.1 kHz, asset 3 at 96 kHz never requested.
struct CacheRig {
    // Asset 3 is registered but never requested. It shows up only in the stream sources (three
    // resolver entries), never in opens or conversions.
    CacheRig() {
        f.add(1, {.path = "one.wav", .planes = ramp(1, 64)});
        f.add(2, {.path = "two.wav", .planes = ramp(2, 300), .rate = 44100});
        f.add(3, {.path = "three.wav", .planes = ramp(1, 8), .rate = 96000});
        // The counting file system records every path opened, so tests can check how many files,
        // and which, were loaded. The cache tells file systems apart by object, so `files` must
        // stay the same object across loads.
        files = std::make_shared<support::testing::CountingFileSystem>(*f.files);
    }
    LoadedContents load(const std::vector<tindra::ContentsRequest>& requests,
                        std::uint32_t rate = 48000) {
        // Every call shares the rig's one cache, so consecutive loads test what it keeps and what
        // it drops.
        return load_contents(cache, requesting_module(requests), files, f.registry, rate);
    }
    std::size_t opens() const { return files->opened().size(); }

    ContentsFixture f;
    std::shared_ptr<support::testing::CountingFileSystem> files;
    ContentsCache cache;
    const tindra::ContentsRequest w1 = whole(asset_id(1));
    // Only the last argument differs from the `longer` request below. 5 gives 240 frames at 48 kHz
    // and 6 gives 288, so they are two distinct requests.
    const tindra::ContentsRequest p2 = prime(asset_id(2), 10, 20, 5);
};

// Keys come out in the resources' iteration order, so comparing against a vector also checks that
// order: w1 before p2, and w1 before the request of asset 4.
std::vector<tindra::ContentsRequest> keys_of(const tindra::ContentsResources& contents) {
    std::vector<tindra::ContentsRequest> keys;
    for (const auto& entry : contents) keys.push_back(entry.first);
    return keys;
}

TEST(LoadContents, LoadsEveryRequestOnceAndCachesIt) {
    CacheRig rig;
    const LoadedContents first = rig.load({rig.w1, rig.p2, rig.w1});
    EXPECT_TRUE(first.failures.empty());
    EXPECT_EQ(keys_of(first.contents), (std::vector{rig.w1, rig.p2}));
    ASSERT_TRUE(first.contents.at(rig.w1) && first.contents.at(rig.w1)->audio);
    EXPECT_EQ(planes_of(*first.contents.at(rig.w1)->audio), ramp(1, 64));
    // The duplicate w1 collapses into one request, so only two files are opened, one per distinct
    // request.
    EXPECT_EQ(rig.opens(), 2u);

    // The same document again through the same file system opens nothing and shares the audio.
    const LoadedContents again = rig.load({rig.w1, rig.p2});
    // No new opens: both entries come from the cache. Equal audio pointers show the cached shared
    // buffer is handed out again rather than reloaded.
    EXPECT_EQ(rig.opens(), 2u);
    EXPECT_EQ(again.contents.at(rig.w1)->audio, first.contents.at(rig.w1)->audio);
    EXPECT_EQ(again.contents.at(rig.p2)->audio, first.contents.at(rig.p2)->audio);
}

TEST(LoadContents, ANewRateOrAnotherFileSystemReloadsEverything) {
    CacheRig rig;
    rig.load({rig.w1, rig.p2});
    // This pointer is kept to show later that the 44.1 kHz conversion is rebuilt after the engine
    // rate changes twice.
    const auto conversion = rig.cache.conversions->at(44100);
    rig.load({rig.w1, rig.p2}, 44100);
    // Each rate change drops every entry. Loading at 44100 reopens both files (4), and returning
    // to 48000 reopens them again (6).
    EXPECT_EQ(rig.opens(), 4u);
    EXPECT_EQ(rig.cache.conversions_rate, 44100u);

    rig.load({rig.w1, rig.p2});
    EXPECT_EQ(rig.opens(), 6u);
    EXPECT_NE(rig.cache.conversions->at(44100), conversion);  // made again after the rate changed

    // Another object over the same files: everything is loaded again, the conversions kept.
    const auto same_rate = rig.cache.conversions->at(44100);
    auto other = std::make_shared<support::testing::CountingFileSystem>(*rig.f.files);
    // A different object over the same files drops the entries (two opens on `other`) but keeps
    // the conversions, because the rate is unchanged.
    load_contents(rig.cache, requesting_module({rig.w1, rig.p2}), other, rig.f.registry, 48000);
    EXPECT_EQ(other->opened().size(), 2u);
    EXPECT_EQ(rig.cache.conversions->at(44100), same_rate);
    EXPECT_EQ(rig.cache.file_system, other);
}

TEST(LoadContents, AChangedHashReloadsOnlyThatAsset) {
    CacheRig rig;
    rig.load({rig.w1, rig.p2});
    const std::vector<std::uint8_t> bytes =
        dravel::testing::wav_file(ramp(1, 32), 48000, dravel::testing::WavEncoding::Float32);
    // The file, its registry hash and its declared length are replaced together. Only w1's hash
    // differs, so only `one.wav` is reopened and the new buffer has 32 frames.
    rig.f.files->add_file("assets/one.wav", bytes);
    rig.f.entry(asset_id(1)).content_hash = support::sha256(bytes);
    // The declared length is set to the new file's 32 frames so that the reload matches what the
    // registry says.
    std::get<document::AudioAssetMeta>(rig.f.entry(asset_id(1)).kind).duration_frames = 32;
    const LoadedContents loaded = rig.load({rig.w1, rig.p2});
    EXPECT_EQ(rig.files->opened(), (std::vector<std::string>{"assets/one.wav", "assets/two.wav",
                                                             "assets/one.wav"}));
    EXPECT_EQ(loaded.contents.at(rig.w1)->audio->frames(), 32u);
}

TEST(LoadContents, KeepsUnusedWholeEntriesAndDropsUnusedStreamedOnes) {
    CacheRig rig;
    rig.load({rig.w1, rig.p2});
    // With nothing requested, the whole entry w1 stays (its hash is unchanged), but the prime
    // entry p2 is dropped. Loading both again reopens only `two.wav`, for 3 opens in total.
    const LoadedContents none = rig.load({});
    EXPECT_TRUE(none.contents.empty());
    EXPECT_EQ(rig.cache.entries.size(), 1u);
    EXPECT_TRUE(rig.cache.entries.contains(rig.w1));
    rig.load({rig.w1, rig.p2});
    EXPECT_EQ(rig.files->opened().back(), "assets/two.wav");
    EXPECT_EQ(rig.opens(), 3u);
}

// The compile takes the loaded contents as they are: every operator gets its own request's
// entry, and one whose load failed an empty entry.
TEST(LoadContents, TheCompileBindsEachOperatorItsOwnEntry) {
    CacheRig rig;
    rig.f.register_only(4, "gone.wav", 48000, 10);
    const std::vector<tindra::ContentsRequest> requests{rig.p2, whole(asset_id(4)), rig.w1};
    const tindra::MirModule module = requesting_module(requests);
    // Asset 4 is registered but has no file, so its entry is null while the others hold audio.
    const LoadedContents loaded = load_contents(rig.cache, module, rig.files, rig.f.registry, 48000);
    tindra::PipelineIndexTable table;
    const auto compiled = tindra::compile_module(table, module, {8, 48000.0f}, loaded.contents);
    ASSERT_TRUE(compiled.has_value());
    // The test relies on function `i + 1` of the requesting module being built from `requests[i]`.
    for (std::uint64_t i = 0; i < requests.size(); ++i) {
        const tindra::Pipeline& pipeline =
            compiled->program.pipeline(compiled->function_pipelines.at(tindra::FunctionId{i + 1}));
        const auto* stage = pipeline.stages.at(0).get_if<tindra::stage::Process>();
        ASSERT_NE(stage, nullptr);
        // Entries are compared as pointers. Each processor holds exactly its own request's entry,
        // including the null one for asset 4.
        EXPECT_EQ(tindra::testing::engine_double_contents(stage->processor), loaded.contents.at(requests[i]));
    }
    EXPECT_EQ(loaded.contents.at(whole(asset_id(4))), nullptr);
}

TEST(LoadContents, StreamedRequestsThatDifferInPrefetchLoadTwice) {
    CacheRig rig;
    const tindra::ContentsRequest longer = prime(asset_id(2), 10, 20, 6);
    // Same asset, but a different last `prime` argument: two distinct requests and two opens of
    // `two.wav`.
    const LoadedContents loaded = rig.load({rig.p2, longer});
    EXPECT_EQ(rig.opens(), 2u);
    EXPECT_EQ(loaded.contents.size(), 2u);
    EXPECT_EQ(loaded.contents.at(rig.p2)->audio->frames(), 240u);  // 5 ms at 48 kHz
    EXPECT_EQ(loaded.contents.at(longer)->audio->frames(), 288u);
}

TEST(LoadContents, AFailedRequestIsPresentWithoutAudioAndListedOnce) {
    CacheRig rig;
    rig.f.register_only(4, "gone.wav", 48000, 10);
    const tindra::ContentsRequest gone = whole(asset_id(4));
    // The missing file fails with `Open`. The duplicate `gone` is listed once, and it still gets a
    // null entry beside w1.
    const LoadedContents loaded = rig.load({gone, rig.w1, gone});
    ASSERT_EQ(loaded.failures.size(), 1u);
    EXPECT_EQ(loaded.failures[0].request, gone);
    EXPECT_EQ(loaded.failures[0].failure.code(), ContentsFailureCode::Open);
    EXPECT_EQ(keys_of(loaded.contents), (std::vector{rig.w1, gone}));
    EXPECT_EQ(loaded.contents.at(gone), nullptr);
    EXPECT_FALSE(rig.cache.entries.contains(gone));
    // It is tried again next time.
    rig.load({gone});
    // Failures are never cached, so the next load opens the file again.
    EXPECT_EQ(rig.files->opened().back(), "assets/gone.wav");
}

TEST(LoadContents, FailuresAreSortedByRequest) {
    CacheRig rig;
    rig.f.register_only(9, "nine.wav", 48000, 10);
    rig.f.register_only(5, "five.wav", 48000, 10);
    // They are requested in the order prime 9, whole 9, whole 5. They come out sorted by request:
    // whole 5, whole 9, prime 9, so a whole request sorts before a prime one of the same asset.
    const LoadedContents loaded =
        rig.load({prime(asset_id(9), 0, 0, 1), whole(asset_id(9)), whole(asset_id(5))});
    ASSERT_EQ(loaded.failures.size(), 3u);
    EXPECT_EQ(loaded.failures[0].request, whole(asset_id(5)));
    EXPECT_EQ(loaded.failures[1].request, whole(asset_id(9)));
    EXPECT_EQ(loaded.failures[2].request, prime(asset_id(9), 0, 0, 1));
}

TEST(LoadContents, WithoutAFileSystemEveryRequestFails) {
    CacheRig rig;
    const LoadedContents loaded =
        load_contents(rig.cache, requesting_module({rig.w1, rig.p2}), nullptr, rig.f.registry, 48000);
    ASSERT_EQ(loaded.failures.size(), 2u);
    for (const RequestFailure& failure : loaded.failures)
        EXPECT_EQ(failure.failure, ContentsFailure{ContentsFailure::NoFileSystem{}});
    EXPECT_EQ(loaded.contents.at(rig.w1), nullptr);
    EXPECT_EQ(loaded.contents.at(rig.p2), nullptr);
    EXPECT_FALSE(loaded.stream_sources);
    EXPECT_EQ(rig.opens(), 0u);
}

TEST(LoadContents, AModuleWithoutAudioClipsGetsNoConversions) {
    CacheRig rig;
    // An empty module still gets a non-null, empty conversion table, and stream sources that cover
    // all three registry assets.
    const LoadedContents loaded = rig.load({});
    EXPECT_TRUE(loaded.failures.empty());
    EXPECT_TRUE(loaded.contents.empty());
    ASSERT_TRUE(rig.cache.conversions);
    EXPECT_TRUE(rig.cache.conversions->empty());
    ASSERT_TRUE(loaded.stream_sources);
    EXPECT_EQ(loaded.stream_sources->resolver.size(), 3u);
}

TEST(LoadContents, MakesConversionsOnlyForTheRequestedRates) {
    CacheRig rig;
    rig.f.register_only(4, "zero.wav", 0, 10);
    // Asset 4 is at 0 Hz and gets no conversion. W1's 48 kHz is not requested here, so 44100 is
    // the only key.
    rig.load({rig.p2, whole(asset_id(4))});
    std::vector<std::uint32_t> rates;
    for (const auto& entry : *rig.cache.conversions) rates.push_back(entry.first);
    EXPECT_EQ(rates, (std::vector<std::uint32_t>{44100}));
}

TEST(LoadContents, AnAssetAtZeroHertzFailsItsRateCheck) {
    ContentsFixture f;
    // The registry declares 0 Hz while the file is at 48000 Hz. The failure text puts the file's
    // rate first.
    f.add(1, {.planes = ramp(1, 10), .declared_rate = 0});
    ContentsCache cache;
    const LoadedContents loaded =
        load_contents(cache, requesting_module({whole(asset_id(1))}), f.files, f.registry, 48000);
    ASSERT_EQ(loaded.failures.size(), 1u);
    EXPECT_EQ(display_text(loaded.failures[0].failure), "it is 48000 Hz, not 0 Hz");
}

TEST(LoadContents, ARequestOfAnUnregisteredAssetBreaksTheInvariant) {
    CacheRig rig;
    // A request for an asset missing from the registry is a fatal stop with the invariant's
    // message, not a request failure.
    EXPECT_FATAL(rig.load({whole(asset_id(77))}),
                 "the build omits a clip whose asset isn't in the registry");
}

TEST(MakeAssetConversion, HasTheShapesOfTheDesign) {
    struct Row {
        std::uint32_t from;
        std::uint64_t phases, half, taps, step_int, step_frac, coefficients;
    };
    // In every row the table holds phases × taps coefficients: 160 × 68 = 10880 and 1 × 136 = 136.
    // 48000 to 48000 is one phase with one tap.
    const Row rows[] = {
        {44100, 160, 34, 68, 0, 147, 10880},
        {96000, 1, 68, 136, 2, 0, 136},
        {48000, 1, 0, 1, 1, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.from);
        const auto c = make_asset_conversion(row.from, 48000);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->phases, row.phases);
        EXPECT_EQ(c->half, row.half);
        EXPECT_EQ(c->taps, row.taps);
        EXPECT_EQ(c->step_int, static_cast<std::int64_t>(row.step_int));
        EXPECT_EQ(c->step_frac, row.step_frac);
        EXPECT_EQ(c->table.size(), row.coefficients);
        EXPECT_EQ(c->from_rate, row.from);
        EXPECT_EQ(c->to_rate, 48000u);
    }
    EXPECT_EQ(make_asset_conversion(48000, 48000)->table, std::vector<float>{1.0f});
}

TEST(MakeAssetConversion, GivesNoneForZeroAndForATableTooLarge) {
    // With large allocations refused, both 0 Hz and a rate near the 32-bit maximum give a null
    // conversion.
    const support::testing::RefusedAllocations refused(std::size_t{1} << 20);
    EXPECT_EQ(make_asset_conversion(0, 48000), nullptr);
    EXPECT_EQ(make_asset_conversion(4294967291u, 48000), nullptr);
}

TEST(BuildStreamSources, CoversEveryRegistryAsset) {
    CacheRig rig;
    // Only p2 is requested, yet the resolver has one entry per registry asset. Paths get the
    // `assets/` prefix, the hint is the lower-case extension, and `stereo` follows the asset's two
    // planes.
    const LoadedContents loaded = rig.load({rig.p2});
    ASSERT_TRUE(loaded.stream_sources);
    const dravel::StreamSources& sources = *loaded.stream_sources;
    EXPECT_EQ(sources.file_system, rig.files);
    EXPECT_EQ(sources.rate, 48000u);
    EXPECT_EQ(sources.conversions, *rig.cache.conversions);
    ASSERT_EQ(sources.resolver.size(), 3u);
    const dravel::StreamEntry& two = sources.resolver.at(asset_id(2).uuid);
    EXPECT_EQ(two.path, "assets/two.wav");
    EXPECT_EQ(two.hint, "wav");
    EXPECT_EQ(two.frames, 300u);
    EXPECT_EQ(two.sample_rate, 44100u);
    EXPECT_TRUE(two.stereo);
    EXPECT_FALSE(sources.resolver.at(asset_id(1).uuid).stereo);
}

// A start that always fails, counting its calls.
std::uint64_t refused_starts = 0;
// Test code resets the counter right before use, because it is global and shared across tests.
std::expected<support::NamedThread, support::IoError> refuse_start(std::move_only_function<void()>) {
    ++refused_starts;
    return std::unexpected(support::IoError{support::IoErrorKind::Other, "no threads today"});
}

TEST(LoadContents, ThreadsThatDoNotStartLeaveTheWorkToTheCaller) {
    ContentsFixture f;
    std::vector<tindra::ContentsRequest> requests;
    for (std::uint64_t n = 1; n <= 5; ++n) {
        f.add(n, {.path = std::to_string(n) + ".wav", .planes = ramp(1, 16)});
        requests.push_back(whole(asset_id(n)));
    }
    ContentsCache cache;
    cache.start_thread = refuse_start;
    refused_starts = 0;
    load_contents(cache, requesting_module(requests), f.files, f.registry, 48000);
    // With `load_threads` at 1, the caller loads alone and no start is attempted.
    EXPECT_EQ(refused_starts, 0u);  // one thread: none is started

    // Clearing the entries gives the second call jobs again. Otherwise everything is cached and
    // there is nothing for threads to take.
    cache.entries.clear();
    cache.load_threads = 3;
    const support::testing::LogCapture log(support::LogLevel::Warn);
    const LoadedContents loaded =
        load_contents(cache, requesting_module(requests), f.files, f.registry, 48000);
    // Three threads counting the caller means two starts are tried. Both fail, each is logged
    // once, and the caller loads all five requests itself.
    EXPECT_EQ(refused_starts, 2u);
    EXPECT_TRUE(loaded.failures.empty());
    EXPECT_EQ(cache.entries.size(), 5u);
    const support::testing::CapturedEvent warning{
        support::LogLevel::Warn,
        "kalvo::run::contents",
        {{"message", "Failed to start an audio load thread: no threads today"}}};
    EXPECT_EQ(log.events(), (std::vector{warning, warning}));
}

TEST(NextUncachedRequest, SkipsCachedRequestsInSetOrder) {
    const std::set<tindra::ContentsRequest> requests{whole(asset_id(1)), whole(asset_id(2)),
                                                     prime(asset_id(2), 0, 0, 1)};
    std::map<tindra::ContentsRequest, CachedContents> entries;
    entries[whole(asset_id(2))] = {};
    auto at = requests.begin();
    // The set order is whole 1, whole 2, prime 2. Whole 2 is cached and skipped, and `at` ends
    // past the last request.
    EXPECT_EQ(next_uncached_request(at, requests.end(), entries), whole(asset_id(1)));
    EXPECT_EQ(next_uncached_request(at, requests.end(), entries), prime(asset_id(2), 0, 0, 1));
    EXPECT_EQ(next_uncached_request(at, requests.end(), entries), std::nullopt);
}

}  // namespace
}  // namespace kalvo::run
