// Loading on several threads: every job is taken once, whatever thread takes it.
#include <gtest/gtest.h>

#include "src/run/contents.hpp"
#include "src/run/testing/contents_fixture.hpp"
#include "support/io/memory_file_system.hpp"
#include "support/testing/log_capture.hpp"

namespace kalvo::run {
namespace {

using kalvo::run::testing::asset_id;
using kalvo::run::testing::ContentsFixture;
using kalvo::run::testing::prime;
using kalvo::run::testing::ramp;
using kalvo::run::testing::requesting_module;
using kalvo::run::testing::whole;

// Five assets of 500·n two-channel frames at 44100 Hz, with even n requested whole and odd n as a
// prime, are loaded by three threads. The test passes only if each request comes back bound with
// two channels and there are no failures. The cache must end with one entry per asset.
TEST(LoadContentsThreaded, ThreeThreadsTakeFiveJobsOnceEach) {
    ContentsFixture f;
    std::vector<support::MemoryFile> files;
    std::vector<tindra::ContentsRequest> requests;
    for (std::uint64_t n = 1; n <= 5; ++n) {
        const std::string path = std::to_string(n) + ".wav";
        f.add(n, {.path = path, .planes = ramp(2, 500 * n), .rate = 44100});
        files.push_back({"assets/" + path, dravel::testing::wav_file(ramp(2, 500 * n), 44100,
                                                                     dravel::testing::WavEncoding::Float32)});
        // prime(asset, S, B, M) reads as start frame 0, body frame 10 and 5 ms of prefetch, in the
        // same order as the worker tests' rows.
        requests.push_back(n % 2 == 0 ? whole(asset_id(n)) : prime(asset_id(n), 0, 10, 5));
    }
    auto memory = std::make_shared<support::MemoryFileSystem>(std::move(files));
    ContentsCache cache;
    // Three threads share five jobs. The test checks each request's result, not which thread took
    // it.
    cache.load_threads = 3;
    const LoadedContents loaded =
        load_contents(cache, requesting_module(requests), memory, f.registry, 48000);
    EXPECT_TRUE(loaded.failures.empty());
    ASSERT_EQ(loaded.contents.size(), 5u);
    for (const tindra::ContentsRequest& request : requests) {
        const auto& bound = loaded.contents.at(request);
        ASSERT_TRUE(bound && bound->audio) << support::debug_text(request);
        EXPECT_EQ(bound->audio->channels(), 2u);
    }
    // Asset 2 has 1000 frames at 44100 Hz, so ⌈1000·48000/44100⌉ = ⌈1088.4⌉ = 1089 engine frames.
    EXPECT_EQ(loaded.contents.at(whole(asset_id(2)))->audio->frames(), 1089u);
    EXPECT_EQ(cache.entries.size(), 5u);
}

// The first start fails, the next ones start real threads.
int starts = 0;
// Each call bumps the global `starts`. The first call after a reset returns an Other error with
// the text "busy", and every later call spawns a real named thread with a size argument of 8 <<
// 20.
std::expected<support::NamedThread, support::IoError> fail_first(std::move_only_function<void()> body) {
    if (starts++ == 0) return std::unexpected(support::IoError{support::IoErrorKind::Other, "busy"});
    return support::spawn_named_thread("load-test", std::size_t{8} << 20, std::move(body));
}

TEST(SpawnAudioLoadThread, SkipsAFailedStartAndRunsTheWorkerOnTheNext) {
    ContentsFixture f;
    f.add(1, {.path = "1.wav", .planes = ramp(1, 40)});
    f.add(2, {.path = "2.wav", .planes = ramp(1, 20)});
    std::vector<support::MemoryFile> files;
    for (const int n : {1, 2}) {
        files.push_back({"assets/" + std::to_string(n) + ".wav",
                         dravel::testing::wav_file(ramp(1, n == 1 ? 40 : 20), 48000,
                                                   dravel::testing::WavEncoding::Float32)});
    }
    LoadJobs jobs;
    jobs.jobs = {whole(asset_id(1)), whole(asset_id(2))};
    jobs.file_system = std::make_shared<support::MemoryFileSystem>(std::move(files));
    jobs.registry = &f.registry;
    jobs.conversions = std::make_shared<ConversionTable>(
        ConversionTable{{48000, make_asset_conversion(48000, 48000)}});
    jobs.engine_rate = 48000;
    const support::testing::LogCapture log(support::LogLevel::Warn);
    // Resets the global so that the first start in this test fails.
    starts = 0;
    std::uint64_t next = 1;
    // The counter starts at 1 with 3 as its bound. The failed first start and the successful
    // second one leave it at 3, as the next check expects.
    std::optional<LoadThread> thread = spawn_audio_load_thread(next, 3, jobs, fail_first);
    ASSERT_TRUE(thread);
    EXPECT_EQ(next, 3u);
    thread->thread.join();
    // The single worker took both jobs, so its outcomes come in job order.
    ASSERT_EQ(thread->outcomes->size(), 2u);
    EXPECT_EQ((*thread->outcomes)[0].request, whole(asset_id(1)));
    EXPECT_EQ((*thread->outcomes)[1].request, whole(asset_id(2)));
    // The failed start is logged once at Warn or above.
    EXPECT_EQ(log.events().size(), 1u);

    starts = 0;
    std::uint64_t last = 2;
    // With the counter at 2 and the bound at 3 there is room for one start only. That start fails,
    // so no thread comes back.
    EXPECT_FALSE(spawn_audio_load_thread(last, 3, jobs, fail_first));  // its one start fails
    EXPECT_EQ(last, 3u);
}

}  // namespace
}  // namespace kalvo::run
