/*
 * Tests a stream pool with its real worker thread on Linux. The thread must appear under its name
 * in /proc/self/task while the pool lives and be gone once the pool is dropped. In between, a
 * claimed lane streams a 60000-frame stereo file end to end: the test polls reads and sleeps
 * whenever a read returns nothing.
 */
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dravel/io/format/testing/audio_files.hpp"
#include "dravel/io/stream/pool/rt.hpp"
#include "dravel/testing/rate_conversion.hpp"
#include "support/testing/test_file_system.hpp"

namespace {

using dravel::AudioBuffer;
using dravel::LaneRead;
using dravel::StreamLane;
using dravel::testing::Planes;
using dravel::testing::WavEncoding;
using support::Uuid;

const Uuid asset = Uuid::from_u64s(1, 1);

std::shared_ptr<const dravel::RateConversion> conversion(std::uint32_t from, std::uint32_t to) {
    return dravel::testing::asset_conversion(from, to);
}

Planes ramp(std::uint64_t channels, std::uint64_t frames) {
    return dravel::testing::pcm_exact_ramp(channels, frames);
}

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    // Each thread of the process has a directory here, with its name in the comm file.
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return names;
    while (dirent* entry = readdir(tasks)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] == '.') continue;
        const auto comm =
            dravel::testing::read_file(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name(comm.begin(), comm.end());
        // comm ends with a newline, which is removed before names are compared.
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}

TEST(StreamPool, TheWorkerThreadStreamsAFileEndToEnd) {
    const Planes signal = ramp(2, 60000);
    auto files = std::make_shared<support::testing::TestFileSystem>();
    files->add_file("assets/long.wav",
                    dravel::testing::wav_file(signal, 48000, WavEncoding::Pcm16));
    {
        dravel::StreamPool pool = dravel::new_stream_pool(4);
        EXPECT_EQ(pool.lanes().size(), 4u);
        EXPECT_EQ(pool.table()->size(), 4u);
        // The thread names itself when it starts.
        bool named = false;
        for (int i = 0; i < 5000 && !named; ++i) {
            const auto names = thread_names();
            // On Linux comm holds at most 15 characters, so the name is matched as it appears
            // there.
            named = std::find(names.begin(), names.end(), "dravel-stream-p") != names.end();
            if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(named);
        {
            // The worker thread reads the sources under this lock, so they are edited while
            // holding it.
            std::unique_lock lock(pool.sources()->lock);
            pool.sources()->sources.file_system = files;
            pool.sources()->sources.conversions[48000] = conversion(48000, 48000);
            pool.sources()->sources.resolver[asset] =
                dravel::StreamEntry{"assets/long.wav", "wav", 60000, 48000, true};
        }
        auto claim = dravel::claim_free_lane(pool.table(), 0);
        ASSERT_TRUE(claim);
        StreamLane& lane = pool.lanes()[claim->lane];
        ASSERT_FALSE(dravel::queue_lane_request(lane, asset, 0, nullptr).full);
        Planes out(2);
        AudioBuffer buffer(2, 256);
        bool ended = false;
        // The deadline stops the loop if the end never arrives, instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            const LaneRead read = dravel::read_from_lane(lane, buffer.all());
            for (std::uint64_t c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), buffer.channel(c).begin(),
                              buffer.channel(c).begin() + read.frames);
            ended = read.ended;
            ASSERT_FALSE(read.failed);
            // An empty read means the worker has not yet written; a short sleep gives it time.
            if (read.frames == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(ended);
        EXPECT_EQ(out, signal);
        (void)dravel::release_lane(pool.lanes(), std::move(*claim));
    }  // dropping the pool stops and joins the worker
    const auto names = thread_names();
    // The pool's destruction joins the worker, so its thread no longer appears.
    EXPECT_EQ(std::find(names.begin(), names.end(), "dravel-stream-p"), names.end());
}

}  // namespace
