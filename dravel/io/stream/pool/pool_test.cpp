/*
 * Tests stream lanes and their workers without a worker thread. A fixture builds two lanes, a
 * two-word state table and stream sources backed by an in-memory file system, and each test calls
 * worker passes by hand between render-side calls. The drain helper alternates reads and passes
 * until a lane ends, fails or reaches a frame limit. The cases cover head-then-ring playback,
 * superseded requests, stops, take-up and stream failures, dropping of stale samples, ring room
 * per pass, interleaving across the ring's wrap, sequence and generation wrap-around, full command
 * rings, lane claims and rate conversion.
 */
#include <gtest/gtest.h>

#include "dravel/io/format/testing/audio_files.hpp"
#include "dravel/io/stream/pool/rt.hpp"
#include "dravel/testing/rate_conversion.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "support/testing/test_file_system.hpp"

namespace {

using dravel::AudioBuffer;
using dravel::LaneRead;
using dravel::StreamLane;
using dravel::testing::asset_conversion;
using dravel::testing::Planes;
using dravel::testing::WavEncoding;
using support::Uuid;

const Uuid asset = Uuid::from_u64s(1, 1);
const Uuid other_asset = Uuid::from_u64s(2, 2);

Planes ramp(std::uint64_t channels, std::uint64_t frames) {
    return dravel::testing::pcm_exact_ramp(channels, frames);
}

// Lanes and workers without a thread, driven pass by pass.
struct Pool {
    // Lane i and table word i go together, so both hold the same count of two.
    dravel::StreamLaneSet set = dravel::new_stream_lanes(2);
    std::shared_ptr<dravel::LaneStateTable> table = std::make_shared<dravel::LaneStateTable>(2);
    dravel::SharedStreamSources sources;
    std::shared_ptr<support::testing::TestFileSystem> files =
        std::make_shared<support::testing::TestFileSystem>();

    Pool() {
        sources.sources.file_system = files;
        // Conversions are keyed by the source rate. This entry maps 48000 Hz sources to the 48000
        // Hz engine rate unchanged.
        sources.sources.conversions[48000] = asset_conversion(48000, 48000);
    }

    // Registers `id` as the WAV file `path` holding `planes` at `rate`; the entry declares
    // `stereo` and the planes' length unless told otherwise.
    void add(const Uuid& id, const std::string& path, const Planes& planes, std::uint32_t rate,
             bool stereo, std::optional<std::uint64_t> frames = std::nullopt) {
        // Files are stored as 16-bit PCM and outputs are compared for exact equality, so test
        // signals come from pcm_exact_ramp.
        files->add_file(path, dravel::testing::wav_file(planes, rate, WavEncoding::Pcm16));
        // The declared frame count can differ from the file's, which the length-mismatch failure
        // case relies on.
        sources.sources.resolver[id] =
            dravel::StreamEntry{path, "wav", frames.value_or(planes[0].size()), rate, stereo};
    }

    StreamLane& lane(std::size_t i = 0) { return set.lanes[i]; }
    dravel::LaneWorker& worker(std::size_t i = 0) { return set.workers[i]; }
    // One pass runs every worker once over the shared sources.
    void pass() { dravel::stream_worker_pass(set.workers, sources); }

    void request(const Uuid& id, std::uint64_t start,
                 std::shared_ptr<const AudioBuffer> head = nullptr, std::size_t i = 0) {
        const auto queued = dravel::queue_lane_request(lane(i), id, start, std::move(head));
        // An ASSERT in a void helper ends only the helper, not the calling test.
        ASSERT_FALSE(queued.full);
    }

    std::string error(std::size_t i = 0) {
        const auto e = lane(i).status->error();
        return e ? display_text(*e) : "none";
    }
};

// Reads from the lane in blocks of `block` frames until it ends, fails or `limit` frames came,
// running a worker pass whenever the lane underruns.
struct Drained {
    Planes frames;
    bool ended = false;
    bool failed = false;
};

Drained drain(Pool& pool, std::uint64_t channels, std::uint64_t limit, std::uint64_t block = 512,
              std::size_t i = 0) {
    // One empty vector per channel, filled as reads arrive.
    Drained out{Planes(channels)};
    AudioBuffer buffer(channels, block);
    // The guard caps the loop at 100000 reads, so a lane that never ends or fails cannot hang the
    // test.
    for (int guard = 0; guard < 100000 && out.frames[0].size() < limit; ++guard) {
        const LaneRead read = dravel::read_from_lane(pool.lane(i), buffer.all());
        for (std::uint64_t c = 0; c < channels; ++c)
            out.frames[c].insert(out.frames[c].end(), buffer.channel(c).begin(),
                                 buffer.channel(c).begin() + read.frames);
        if (read.ended || read.failed) {
            out.ended = read.ended;
            out.failed = read.failed;
            break;
        }
        // A short read means the ring ran dry, so a pass refills it. A full block may still leave
        // samples waiting, so no pass is run.
        if (read.frames < block) pool.pass();
    }
    return out;
}

TEST(StreamPool, ARequestStreamsTheAssetToItsEnd) {
    Pool pool;
    const Planes signal = ramp(2, 30000);
    pool.add(asset, "assets/a.wav", signal, 48000, true);
    pool.request(asset, 0);
    EXPECT_TRUE(pool.lane().active);
    EXPECT_EQ(pool.lane().seq, 1u);
    const Drained out = drain(pool, 2, 100000);
    EXPECT_TRUE(out.ended);
    EXPECT_FALSE(out.failed);
    EXPECT_EQ(out.frames, signal);
    EXPECT_EQ(pool.files->opened(), std::vector<std::string>{"assets/a.wav"});
    const std::uint64_t ack = pool.lane().status->ack.load();
    // Seq 1, two channels in the ack's upper bits, and the ended flag.
    EXPECT_EQ(ack, 1u | 2ull << 32 | dravel::ack_ended);
    // Reads after the end keep saying so.
    AudioBuffer buffer(2, 16);
    // With the head spent and fewer than two samples left under ack_ended, every further read
    // reports the end with zero frames.
    EXPECT_EQ(dravel::read_from_lane(pool.lane(), buffer.all()), (LaneRead{0, false, true, false}));
}

TEST(StreamPool, AnInactiveLaneReadsNothing) {
    Pool pool;
    AudioBuffer buffer(1, 16);
    EXPECT_EQ(dravel::read_from_lane(pool.lane(), buffer.all()), LaneRead{});
}

// The head holds frames 500 to 1499, so the request for 500 becomes a request for 1500.
TEST(StreamPool, TheHeadPlaysBeforeTheRingAndTheRequestSkipsIt) {
    Pool pool;
    const Planes signal = ramp(1, 10000);
    pool.add(asset, "a.wav", signal, 48000, false);
    auto head = std::make_shared<AudioBuffer>(1, 1000);
    std::copy(signal[0].begin() + 500, signal[0].begin() + 1500, head->channel(0).begin());
    pool.request(asset, 500, head);
    // Before the worker's pass the head plays, and runs short at its end.
    AudioBuffer buffer(1, 600);
    EXPECT_EQ(dravel::read_from_lane(pool.lane(), buffer.all()),
              (LaneRead{600, false, false, false}));
    // Before the pass the ack is stale, so the 200 missing frames count as an underrun.
    EXPECT_EQ(dravel::read_from_lane(pool.lane(), buffer.all()),
              (LaneRead{400, true, false, false}));
    pool.pass();
    const Drained rest = drain(pool, 1, 100000, 600);
    EXPECT_TRUE(rest.ended);
    EXPECT_EQ(rest.frames[0], std::vector<float>(signal[0].begin() + 1500, signal[0].end()));
}

// 100 head frames and 200 ring frames fill one 300-frame read in order.
TEST(StreamPool, TheHeadAndTheRingShareOneRead) {
    Pool pool;
    const Planes signal = ramp(1, 5000);
    pool.add(asset, "a.wav", signal, 48000, false);
    auto head = std::make_shared<AudioBuffer>(1, 100);
    std::copy(signal[0].begin(), signal[0].begin() + 100, head->channel(0).begin());
    pool.request(asset, 0, head);
    pool.pass();
    AudioBuffer buffer(1, 300);
    EXPECT_EQ(dravel::read_from_lane(pool.lane(), buffer.all()),
              (LaneRead{300, false, false, false}));
    EXPECT_TRUE(std::equal(buffer.channel(0).begin(), buffer.channel(0).end(), signal[0].begin()));
}

// Both requests are queued before any pass. The worker acts only on seq 2, so a.wav is never
// opened.
TEST(StreamPool, OnlyTheNewestOfTwoRequestsIsOpened) {
    Pool pool;
    pool.add(asset, "a.wav", ramp(1, 100), 48000, false);
    pool.add(other_asset, "b.wav", ramp(1, 200), 48000, false);
    pool.request(asset, 0);
    pool.request(other_asset, 0);
    pool.pass();
    EXPECT_EQ(pool.files->opened(), std::vector<std::string>{"b.wav"});
    EXPECT_EQ(dravel::ack_seq(pool.lane().status->ack.load()), 2u);
    EXPECT_EQ(drain(pool, 1, 1000).frames[0].size(), 200u);
}

// The release raises seq from 1 to 2. The worker then acknowledges 2 with no channels or flags,
// and lane 0's word goes to owner 0, generation 1.
TEST(StreamPool, AReleaseRightAfterARequestIsAcknowledgedWithoutOpening) {
    Pool pool;
    pool.add(asset, "a.wav", ramp(1, 100), 48000, false);
    auto claim = dravel::claim_free_lane(pool.table, 3);
    ASSERT_TRUE(claim);
    pool.request(asset, 0, std::make_shared<AudioBuffer>(1, 10));
    const auto head = dravel::release_lane(pool.set.lanes, std::move(*claim));
    EXPECT_TRUE(head);  // handed back, not released inside the lane
    EXPECT_FALSE(pool.lane().active);
    EXPECT_EQ(pool.lane().status->stop.load(), 2u | dravel::stop_flag);
    pool.pass();
    EXPECT_TRUE(pool.files->opened().empty());
    EXPECT_EQ(pool.lane().status->ack.load(), 2u);
    EXPECT_EQ(pool.worker().last_seq, 2u);
    EXPECT_EQ(pool.table->word(0).load(), 1ull << 32);
}

// Each case breaks one step of taking up a request. The ack is then seq 1 with ack_failed and zero
// channels, so a read reports failure at once because N is 0.
TEST(StreamPool, TakeUpFailuresAreReportedThroughTheAckAndTheError) {
    struct Case {
        const char* name;
        void (*edit)(Pool&);
        std::uint64_t start;
        std::string error;
    };
    const Case cases[] = {
        {"no file system", [](Pool& p) { p.sources.sources.file_system.reset(); }, 0,
         "no file system configured for streaming"},
        {"not in the resolver", [](Pool& p) { p.sources.sources.resolver.clear(); }, 0,
         "streamed asset not found in resolver"},
        {"no conversion", [](Pool& p) { p.sources.sources.conversions.clear(); }, 0,
         "no conversion to the engine rate for the streamed asset's rate"},
        {"cannot open",
         [](Pool& p) {
             p.files->fail_open("a.wav", {support::IoErrorKind::NotFound, "gone"});
         },
         0, "not found: gone"},
        {"not audio", [](Pool& p) { p.files->add_file("a.wav", std::string(3000, 'x')); }, 0,
         "no container format recognised"},
        {"stereo entry, mono file",
         [](Pool& p) { p.sources.sources.resolver[asset].stereo = true; }, 0,
         "it is mono, not stereo"},
        {"another rate",
         [](Pool& p) {
             // The file is re-added at 44100 Hz while the entry still claims 48000 Hz.
             p.add(asset, "a.wav", ramp(1, 1000), 44100, false);
             p.sources.sources.resolver[asset].sample_rate = 48000;
         },
         0, "it is 44100 Hz, not 48000 Hz"},
        {"another length", [](Pool& p) { p.sources.sources.resolver[asset].frames = 999; }, 0,
         "it is 1000 frames long, not 999"},
        {"a start past the end", [](Pool&) {}, 5000,
         "stream ends at frame 1000, before the seek target"},
    };
    for (const Case& c : cases) {
        Pool pool;
        pool.add(asset, "a.wav", ramp(1, 1000), 48000, false);
        c.edit(pool);
        pool.request(asset, c.start);
        pool.pass();
        EXPECT_EQ(pool.error(), c.error) << c.name;
        EXPECT_EQ(pool.lane().status->ack.load(), 1u | dravel::ack_failed) << c.name;
        EXPECT_FALSE(pool.worker().stream) << c.name;
        EXPECT_EQ(pool.worker().channels, 0u) << c.name;
        AudioBuffer buffer(1, 64);
        EXPECT_EQ(dravel::read_from_lane(pool.lane(), buffer.all()),
                  (LaneRead{0, false, false, true}))
            << c.name;
        // The next request clears the error.
        pool.add(asset, "a.wav", ramp(1, 1000), 48000, false);
        pool.sources.sources.file_system = pool.files;
        pool.sources.sources.conversions[48000] = asset_conversion(48000, 48000);
        pool.files->fail_open("a.wav", {support::IoErrorKind::Other, "x"});
        pool.files->add_file("b.wav",
                             dravel::testing::wav_file(ramp(1, 10), 48000, WavEncoding::Pcm16));
        pool.sources.sources.resolver[other_asset] =
            dravel::StreamEntry{"b.wav", "wav", 10, 48000, false};
        pool.request(other_asset, 0);
        pool.pass();
        EXPECT_EQ(pool.error(), "none") << c.name;
    }
}

// After the partial data the read error sets ack_failed. The ack keeps one channel, and the drain
// plays the frames already written before it reports failure.
TEST(StreamPool, AStreamErrorAfterTheTakeUpFailsTheLaneOnceTheRingIsDrained) {
    Pool pool;
    pool.add(asset, "a.wav", ramp(1, 40000), 48000, false);
    pool.files->fail_read("a.wav", 40000);  // half the data, then a read error
    pool.request(asset, 0);
    const Drained out = drain(pool, 1, 100000);
    EXPECT_TRUE(out.failed);
    EXPECT_GT(out.frames[0].size(), 0u);
    EXPECT_EQ(pool.error(), "scripted read failure");
    EXPECT_EQ(pool.lane().status->ack.load(), 1u | 1ull << 32 | dravel::ack_failed);
}

// However a lane stops streaming, the worker keeps nothing of it: neither the source nor the
// buffer it read the source's passes into.
TEST(StreamPool, ALaneThatStopsStreamingHoldsNoBufferOfItsSource) {
    enum class Stop { SourceEnds, LaneReleased, ReadFails };
    // SCOPED_TRACE labels any failure with the stop kind, since all three share one body.
    for (const Stop stop : {Stop::SourceEnds, Stop::LaneReleased, Stop::ReadFails}) {
        SCOPED_TRACE(static_cast<int>(stop));
        Pool pool;
        pool.add(asset, "a.wav", ramp(2, 40000), 48000, true);
        if (stop == Stop::ReadFails) pool.files->fail_read("a.wav", 40000);
        auto claim = dravel::claim_free_lane(pool.table, 3);
        ASSERT_TRUE(claim);
        pool.request(asset, 0);
        pool.pass();
        ASSERT_TRUE(pool.worker().stream);
        ASSERT_FALSE(pool.worker().block.samples().empty());
        if (stop == Stop::LaneReleased) {
            (void)dravel::release_lane(pool.set.lanes, std::move(*claim));
            pool.pass();
        } else {
            const Drained out = drain(pool, 2, 100000);
            EXPECT_EQ(out.ended, stop == Stop::SourceEnds);
            EXPECT_EQ(out.failed, stop == Stop::ReadFails);
        }
        EXPECT_FALSE(pool.worker().stream);
        EXPECT_TRUE(pool.worker().block.samples().empty());
        EXPECT_EQ(pool.worker().channels, 0u);
    }
}

// The first asset is a ramp and the second a constant 0.25, so any sample left from the first
// would make the output differ.
TEST(StreamPool, SamplesOfAnEarlierRequestAreNeverPlayed) {
    Pool pool;
    const Planes first = ramp(1, 20000);
    Planes second(1, std::vector<float>(5000, 0.25f));
    pool.add(asset, "a.wav", first, 48000, false);
    pool.add(other_asset, "b.wav", second, 48000, false);
    pool.request(asset, 0);
    pool.pass();
    AudioBuffer buffer(1, 100);
    ASSERT_EQ(dravel::read_from_lane(pool.lane(), buffer.all()).frames, 100u);
    ASSERT_GT(pool.lane().samples.available(), 1000u);  // the old asset's samples wait
    pool.request(other_asset, 0);
    // Until the worker takes the new request up, nothing plays (there is no head).
    EXPECT_EQ(dravel::read_from_lane(pool.lane(), buffer.all()), (LaneRead{0, true, false, false}));
    pool.pass();
    const Drained out = drain(pool, 1, 100000);
    EXPECT_TRUE(out.ended);
    // After the pass, written_before lets the read drop the old asset's samples before playing the
    // new ones.
    EXPECT_EQ(out.frames, second);
}

TEST(StreamPool, AStereoRingHoldsThreePassesAndAPassNeedsRoomForOne) {
    Pool pool;
    pool.add(asset, "a.wav", ramp(2, 100000), 48000, true);
    pool.request(asset, 0);
    pool.pass();
    EXPECT_EQ(pool.worker().frames_per_pass, 4096u);
    // 24,576 samples hold 12,288 stereo frames: three passes of 4,096.
    EXPECT_EQ(pool.lane().samples.available(), 24576u);
    EXPECT_EQ(pool.worker().written, 24576u);
    AudioBuffer buffer(2, 4095);
    ASSERT_EQ(dravel::read_from_lane(pool.lane(), buffer.all()).frames, 4095u);
    pool.pass();  // 8,190 samples free: below one pass of 8,192
    EXPECT_EQ(pool.worker().written, 24576u);
    AudioBuffer one(2, 1);
    // One more frame frees 8,192 samples, room for exactly one pass.
    ASSERT_EQ(dravel::read_from_lane(pool.lane(), one.all()).frames, 1u);
    pool.pass();
    EXPECT_EQ(pool.worker().written, 24576u + 8192u);
}

// A mono source read into a stereo target writes channel 0 only; channel 1 keeps its 7.0 fill.
TEST(StreamPool, ReadsTakeWholeFramesAndLeaveExtraChannelsAlone) {
    Pool pool;
    const Planes signal = ramp(1, 3000);
    pool.add(asset, "a.wav", signal, 48000, false);
    pool.request(asset, 0);
    pool.pass();
    AudioBuffer buffer(2, 100);
    std::fill(buffer.channel(1).begin(), buffer.channel(1).end(), 7.0f);
    // The scope checks that a read that de-interleaves ring samples allocates nothing.
    support::testing::AllocationScope scope;
    const LaneRead read = dravel::read_from_lane(pool.lane(), buffer.all());
    EXPECT_TRUE(scope.none());
    EXPECT_EQ(read.frames, 100u);
    EXPECT_TRUE(std::equal(buffer.channel(0).begin(), buffer.channel(0).end(), signal[0].begin()));
    EXPECT_TRUE(std::all_of(buffer.channel(1).begin(), buffer.channel(1).end(),
                            [](float x) { return x == 7.0f; }));
}

TEST(StreamPool, AWrittenStereoFrameInterleavesAcrossTheRingsWrap) {
    Pool pool;
    dravel::LaneWorker& worker = pool.worker();
    // Move both ends 24,570 samples on so that the next write wraps.
    AudioBuffer filler(2, 12285);
    dravel::write_lane_frames(worker, filler, 12285, 2);
    AudioBuffer drop(2, 12285);
    // No request exists, so the test marks the lane active and stores an ack with seq 0 (the
    // lane's seq) and two channels, which sends reads down the ring path.
    pool.lane().active = true;
    pool.lane().status->ack.store(0 | 2ull << 32);
    ASSERT_EQ(dravel::read_from_lane(pool.lane(), drop.all()).frames, 12285u);
    AudioBuffer block(2, 5);
    for (std::uint64_t f = 0; f < 5; ++f) {
        block.channel(0)[f] = float(f);
        block.channel(1)[f] = float(10 + f);
    }
    // Ten samples at position 24,570 of a 24,576-sample ring: six fit before the end and four wrap
    // to the start.
    dravel::write_lane_frames(worker, block, 5, 2);
    AudioBuffer out(2, 5);
    ASSERT_EQ(dravel::read_from_lane(pool.lane(), out.all()).frames, 5u);
    for (std::uint64_t f = 0; f < 5; ++f) {
        EXPECT_EQ(out.channel(0)[f], float(f));
        EXPECT_EQ(out.channel(1)[f], float(10 + f));
    }
    AudioBuffer big(2, 20000);
    // 12,289 stereo frames are 24,578 samples, two more than the ring holds even when empty.
    EXPECT_FATAL(dravel::write_lane_frames(worker, big, 12289, 2),
                 "free space was checked before reading");
}

TEST(StreamPool, SequenceNumbersWrapAround) {
    EXPECT_TRUE(dravel::seq_newer(0xFFFFFFFFu, 0u));
    EXPECT_FALSE(dravel::seq_newer(0u, 0xFFFFFFFFu));
    EXPECT_FALSE(dravel::seq_newer(5u, 5u));
    // Seqs compare by wrapping distance, so 0x80000000 counts as newer than 0xFFFFFFFF.
    EXPECT_TRUE(dravel::seq_newer(0x80000000u, 0xFFFFFFFFu));
    Pool pool;
    pool.add(asset, "a.wav", ramp(1, 500), 48000, false);
    pool.lane().seq = 0xFFFFFFFFu;
    // The worker's last_seq matches the lane's, so the request that wraps seq to 0 must still be
    // seen as newer.
    pool.worker().last_seq = 0xFFFFFFFFu;
    pool.request(asset, 0);
    EXPECT_EQ(pool.lane().seq, 0u);
    const Drained out = drain(pool, 1, 1000);
    EXPECT_TRUE(out.ended);
    EXPECT_EQ(out.frames[0].size(), 500u);
}

TEST(StreamPool, AFullCommandRingKeepsTheRequestPending) {
    Pool pool;
    // The command ring takes eight requests with no pass to drain it.
    for (std::uint32_t i = 0; i < 8; ++i)
        ASSERT_FALSE(dravel::queue_lane_request(pool.lane(), asset, 0, nullptr).full) << i;
    auto head = std::make_shared<AudioBuffer>(1, 4);
    const auto queued = dravel::queue_lane_request(pool.lane(), asset, 0, head);
    EXPECT_TRUE(queued.full);
    EXPECT_EQ(queued.released_head, head);  // handed back for the caller to keep or release
    // The refused request leaves seq at the eighth request's value.
    EXPECT_EQ(pool.lane().seq, 8u);
}

TEST(StreamPool, ClaimsFollowTheTableAndAStaleClaimTouchesNothing) {
    Pool pool;
    // Slot 0 gets owner 1 in lane 0, and slot 6 gets word 7 in lane 1.
    auto first = dravel::claim_free_lane(pool.table, 0);
    auto second = dravel::claim_free_lane(pool.table, 6);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->lane, 0u);
    EXPECT_EQ(second->lane, 1u);
    EXPECT_EQ(pool.table->word(1).load(), 7u);
    // Both lanes are owned, so a third claim finds nothing.
    EXPECT_FALSE(dravel::claim_free_lane(pool.table, 9));
    EXPECT_TRUE(dravel::lane_claim_valid(*first, pool.set.lanes));
    EXPECT_FALSE(dravel::lane_claim_valid(*first, {}));

    pool.request(asset, 0);
    const dravel::LaneClaim stale = *first;
    (void)dravel::release_lane(pool.set.lanes, std::move(*first));
    // Owner 0 and generation 1.
    EXPECT_EQ(pool.table->word(0).load(), 1ull << 32);
    auto again = dravel::claim_free_lane(pool.table, 4);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->word, 1ull << 32 | 5u);
    EXPECT_FALSE(dravel::lane_claim_valid(stale, pool.set.lanes));
    // Releasing the stale claim changes neither the lane nor the new owner's word.
    const std::uint32_t seq = pool.lane().seq;
    (void)dravel::release_lane(pool.set.lanes, stale);
    EXPECT_EQ(pool.lane().seq, seq);
    EXPECT_EQ(pool.table->word(0).load(), again->word);
    // A table-only release frees the word without a stop.
    dravel::release_claim_in_table(*again);
    EXPECT_EQ(pool.table->word(0).load(), 2ull << 32);
    EXPECT_EQ(pool.lane().seq, seq);
    // Generations wrap.
    pool.table->word(1).store(0xFFFFFFFFull << 32 | 7u);
    dravel::release_claim_in_table(dravel::LaneClaim{pool.table, 2, 0xFFFFFFFFull << 32 | 7u, 1});
    EXPECT_EQ(pool.table->word(1).load(), 0u);
}

TEST(StreamPool, ConvertsTheSourceRateToTheEngines) {
    Pool pool;
    pool.sources.sources.conversions[44100] = asset_conversion(44100, 48000);
    pool.add(asset, "a.wav", ramp(2, 4410), 44100, true);
    pool.request(asset, 0);
    const Drained out = drain(pool, 2, 100000);
    EXPECT_TRUE(out.ended);
    // 4410 frames at 44100 Hz are 4410 × 48000 / 44100 = 4800 frames at 48000 Hz.
    EXPECT_EQ(out.frames[0].size(), 4800u);
}

}  // namespace
