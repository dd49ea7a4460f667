// Loading on several threads: every job is taken once, whatever thread takes it.
#include <gtest/gtest.h>

#include "src/run/contents.hpp"
#include "src/run/testing/contents_fixture.hpp"
#include "support/io/memory_file_system.hpp"

namespace kalvo::run {
namespace {

using namespace kalvo::run::testing;

TEST(LoadContentsThreaded, ThreeThreadsTakeFiveJobsOnceEach) {
    ContentsFixture f;
    std::vector<support::MemoryFile> files;
    std::vector<tindra::ContentsRequest> requests;
    for (std::uint64_t n = 1; n <= 5; ++n) {
        const std::string path = std::to_string(n) + ".wav";
        f.add(n, {.path = path, .planes = ramp(2, 500 * n), .rate = 44100});
        files.push_back({"assets/" + path, dravel::testing::wav_file(ramp(2, 500 * n), 44100,
                                                                     dravel::testing::WavEncoding::Float32)});
        requests.push_back(n % 2 == 0 ? whole(asset_id(n)) : prime(asset_id(n), 0, 10, 5));
    }
    auto memory = std::make_shared<support::MemoryFileSystem>(std::move(files));
    ContentsCache cache;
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
    EXPECT_EQ(loaded.contents.at(whole(asset_id(2)))->audio->frames(), 1089u);
    EXPECT_EQ(cache.entries.size(), 5u);
}

}  // namespace
}  // namespace kalvo::run
