// `TimelineClock` and `Position` on small hand-built blocks: the start within and after the
// head, the not-due distance, the instance outputs, tempo clamps, a block split in two, resets,
// the arena's scratch, and runs that allocate nothing.
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "src/ops/clip/timeline.hpp"
#include "src/ops/position.hpp"
#include "src/ops/testing/clip_kit.hpp"
#include "support/debug.hpp"
#include "support/testing/allocation_counter.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace kalvo::ops {
namespace {

using testing::countdown;
using testing::f32_constant;
using testing::f32_stream_of;
using tindra::testing::DenseData;
using tindra::testing::KernelRunner;
using tindra::testing::same_bits;
using tindra::testing::stream_port;
using tindra::testing::uniform_port;

constexpr float clock_rate = 48000.0f;

// One voice of a clock: its processor, state and a runner whose arena is cleared per block.
struct Clock {
    // instances is declared before processor, so its initializer reads starts.size() before the
    // processor's initializer moves starts away.
    explicit Clock(std::vector<double> starts, double body_beats = 8.0,
                   std::uint64_t arena_bytes = 1 << 20)
        : instances(starts.size()),
          processor(tindra::operator_into_processor(
              timeline_clock_operator(std::make_shared<const TimelineStarts>(std::move(starts)),
                                      instances, body_beats),
              ProcessorBuildContext{8192, clock_rate})),
          state(tindra::operator_new_state(processor)),
          runner(arena_bytes) {}

    // One block's outputs as plain vectors; playhead holds the beat, then beats per second.
    struct Block {
        std::vector<float> tail;
        bool before_body_end = false;
        std::vector<float> playhead;
        std::vector<std::vector<float>> instances;
    };

    std::expected<Block, RunError> run(const DenseData& distance, const DenseData& head,
                                       const DenseData& tempo, std::uint64_t frames) {
        // Outputs are built in the clock's port order: tail, flag, two-lane playhead, then one
        // stream per instance.
        std::vector<DenseData> outs;
        outs.push_back(DenseData::output(stream_port(PrimitiveType::F32), frames));
        outs.push_back(DenseData::output(uniform_port(PrimitiveType::Bool), frames));
        outs.push_back(DenseData::output(uniform_port(PrimitiveType::F32, 2), frames));
        for (std::uint64_t k = 0; k < instances; ++k) {
            outs.push_back(DenseData::output(stream_port(PrimitiveType::F32), frames));
        }
        std::vector<tindra::DataMut> views;
        for (DenseData& out : outs) views.push_back(out.out());
        const std::vector<tindra::DataRef> ins{distance.in(), head.in(), tempo.in()};
        // Resetting each block keeps scratch from piling up: a 4096-frame block takes 4096 · 17 =
        // 69632 bytes. Without the reset, the 24 blocks of the beat-four test would need more than
        // 1 MiB.
        runner.arena().reset();
        RunResult result = runner.run(processor, ins, views, frames, state.get());
        if (!result) return std::unexpected(std::move(result.error()));
        Block block;
        block.tail = outs[0].values<float>();
        // The uniform flag is read from its single value.
        block.before_body_end = outs[1].values<bool>().at(0) != 0;
        block.playhead = outs[2].values<float>();
        for (std::uint64_t k = 0; k < instances; ++k) {
            block.instances.push_back(outs[3 + k].values<float>());
        }
        return block;
    }

    std::uint64_t instances;
    Processor processor;
    std::unique_ptr<OperatorState> state;
    KernelRunner runner;
};

// Beats per frame at `tempo`, as the clock computes them.
double beats_per_frame(float tempo) { return static_cast<double>(tempo) / 60.0 / clock_rate; }

// At 120 bpm and 48 kHz, b = 1/24000 and 8 beats = 192000 frames. The distance falls to 100 at
// frame 50, within the head, so frame 49 is the last that does not play.
TEST(TimelineClock, StartsWhenTheHeadIsDueAndReachesTheBody) {
    // Head 100 frames, the body distance counting down from 150: the clock starts at frame 50
    // at beat −100·b, the body (beat 0) begins 100 frames later.
    Clock clock({0.0});
    const auto block =
        clock.run(f32_stream_of(countdown(150, 200)), f32_constant(100), f32_constant(120), 200);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->tail[49], f32_max);
    EXPECT_EQ(block->tail[50], 192100.0f);  // (8 + 100·b) / b
    // Frame 150 is at beat 0, so the tail is 8 / b; frame 199 is 49 frames further on.
    EXPECT_EQ(block->tail[150], 192000.0f);
    EXPECT_EQ(block->tail[199], 191951.0f);
    const std::vector<float>& body = block->instances[0];
    EXPECT_EQ(body[0], 150.0f);  // where the frame would be before the start
    EXPECT_EQ(body[49], 101.0f);
    // An instance at beat 0 reads r = f before the start, then counts down by one per playing
    // frame until below 0.5.
    EXPECT_EQ(body[50], 100.0f);
    EXPECT_EQ(body[149], 1.0f);
    EXPECT_EQ(body[150], 0.0f);
    EXPECT_EQ(body[199], 0.0f);
    EXPECT_TRUE(block->before_body_end);
    // The last frame's beat, 49 frames into the body, at 2 beats per second.
    EXPECT_NEAR(block->playhead[0], 49 * beats_per_frame(120), 1e-9);
    EXPECT_EQ(block->playhead[1], 2.0f);
}

TEST(TimelineClock, AStartWithinOneFrameKeepsItsFractionALaterOneTheHeadStart) {
    struct StartRow {
        float distance;
        float tail;  // (8 − beat) / b at the first frame
    };
    // 99.5 is within one frame of head 100, so it keeps −99.5·b and the tail becomes 192000 +
    // 99.5. 40 is 60 frames inside, so the beat starts at the head start, −100·b.
    const StartRow rows[] = {{99.5f, 192099.5f}, {100.0f, 192100.0f}, {40.0f, 192100.0f}};
    for (const StartRow& row : rows) {
        SCOPED_TRACE(row.distance);
        // A fresh clock per row, so each first frame meets an unstarted state.
        Clock clock({});
        const auto block =
            clock.run(f32_constant(row.distance), f32_constant(100), f32_constant(120), 1);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(block->tail, (std::vector<float>{row.tail}));
    }
}

TEST(TimelineClock, AnInstanceAtBeatFourStartsOnTheNearestFrame) {
    // Tempo 120 at 48 kHz: beat 4 is frame 96000 after the body start.
    Clock clock({4.0});
    std::int64_t first_zero = -1;
    bool stays_zero = true;
    for (std::uint64_t block = 0; block < 24; ++block) {
        // With distance and head both 0 the first frame plays at beat 0 and frame i sits at
        // i/24000; 24 blocks of 4096 = 98304 frames pass frame 96000.
        const auto out = clock.run(f32_constant(0), f32_constant(0), f32_constant(120), 4096);
        ASSERT_TRUE(out.has_value());
        for (std::uint64_t i = 0; i < 4096; ++i) {
            const float value = out->instances[0][i];
            const std::int64_t frame = static_cast<std::int64_t>(block * 4096 + i);
            if (value == 0.0f && first_zero < 0) first_zero = frame;
            if (first_zero >= 0 && value != 0.0f) stays_zero = false;
            // Here r = 1, the last frame at or above 0.5.
            if (frame == 95999) {
                EXPECT_NEAR(value, 1.0f, 1e-3f);
            }
        }
    }
    EXPECT_EQ(first_zero, 96000);
    EXPECT_TRUE(stays_zero);
}

TEST(TimelineClock, BeforeItIsDueThePlayheadShowsTheSpeedOfApproach) {
    Clock clock({2.0});
    // f32 maximum counts as not due: no frame is counted, has_beat stays false and the approach
    // speed is 0.
    const DenseData not_due = f32_constant(f32_max);
    const auto far = clock.run(not_due, f32_constant(100), f32_constant(120), 4);
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ(far->tail, std::vector<float>(4, f32_max));
    EXPECT_TRUE(far->before_body_end);
    EXPECT_EQ(far->playhead, (std::vector<float>{0.0f, 0.0f}));
    // Then the distance comes within reach: 1000 down to 997 after a block of f32 maximum
    // (which counts as no distance), (1000 − 997) / 3 frames at 2 beats per second.
    const auto near =
        clock.run(f32_stream_of(countdown(1000, 4)), f32_constant(100), f32_constant(120), 4);
    ASSERT_TRUE(near.has_value());
    EXPECT_EQ(near->tail, std::vector<float>(4, f32_max));
    EXPECT_EQ(near->playhead[1], 0.0f) << "the previous distance was not below f32 maximum";
    // The next block measures from the last distance: 997 → 993 over 4 frames.
    const auto nearer =
        clock.run(f32_stream_of(countdown(996, 4)), f32_constant(100), f32_constant(120), 4);
    ASSERT_TRUE(nearer.has_value());
    EXPECT_EQ(nearer->playhead[1], 2.0f);
    // Still not started, so the last frame's beat is −b·993 for distance 993.
    EXPECT_EQ(nearer->playhead[0], static_cast<float>(-beats_per_frame(120) * 993.0));
}

TEST(TimelineClock, TempoIsClampedAndAnEmptyBlockWritesThePlayheadOnly) {
    struct TempoRow {
        float tempo;
        float bps;
    };
    // The rows imply a tempo range of 20 to 999 bpm, with infinity going to the top. A playing
    // last frame gives tempo / 60 beats per second.
    const TempoRow rows[] = {{5.0f, 20.0f / 60.0f},
                             {5000.0f, 999.0f / 60.0f},
                             {120.0f, 2.0f},
                             {std::numeric_limits<float>::infinity(), 999.0f / 60.0f}};
    for (const TempoRow& row : rows) {
        SCOPED_TRACE(row.tempo);
        Clock clock({});
        const auto block = clock.run(f32_constant(0), f32_constant(0), f32_constant(row.tempo), 2);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(block->playhead[1], row.bps);
        // The empty block keeps the state, so its playhead equals the previous one; that block's
        // last beat, b, is below the body's 8 beats, hence the flag.
        const auto empty = clock.run(f32_constant(0), f32_constant(0), f32_constant(row.tempo), 0);
        ASSERT_TRUE(empty.has_value());
        EXPECT_EQ(empty->playhead, block->playhead);
        EXPECT_TRUE(empty->before_body_end);
    }
    // A NaN tempo reaches no conversion: the clock runs on with NaN beats.
    Clock clock({1.0});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto block = clock.run(f32_constant(0), f32_constant(0), f32_constant(nan), 2);
    ASSERT_TRUE(block.has_value());
    // A NaN step makes r NaN, which fails the 0.5 test, so both frames read 0.
    EXPECT_EQ(block->instances[0], (std::vector<float>{0.0f, 0.0f}));
}

TEST(TimelineClock, ABlockSplitInTwoGivesTheFramesOfTheWhole) {
    const std::vector<float> distance = countdown(20, 16);
    const std::vector<float> tempo{60,  70,  80,  90,  100, 110, 120, 130,
                                   140, 150, 160, 170, 180, 190, 200, 210};
    Clock whole({0.0, 0.25});
    // Distance 20 down to 5 against head 10 starts playing mid-block, while the tempo changes
    // every frame.
    const auto all = whole.run(f32_stream_of(distance), f32_constant(10), f32_stream_of(tempo), 16);
    ASSERT_TRUE(all.has_value());
    Clock split({0.0, 0.25});
    std::vector<float> tail;
    std::vector<float> second_instance;
    // The split clock carries beat, start flag and last distance in its state across the halves.
    // Each frame's beat is accumulated in the same order, so bitwise equality is expected.
    for (std::uint64_t start : {0, 8}) {
        const std::vector<float> d(distance.begin() + start, distance.begin() + start + 8);
        const std::vector<float> t(tempo.begin() + start, tempo.begin() + start + 8);
        const auto half = split.run(f32_stream_of(d), f32_constant(10), f32_stream_of(t), 8);
        ASSERT_TRUE(half.has_value());
        tail.insert(tail.end(), half->tail.begin(), half->tail.end());
        second_instance.insert(second_instance.end(), half->instances[1].begin(),
                               half->instances[1].end());
        if (start == 8) {
            // The second half ends on the whole block's last frame, so the playhead must match.
            EXPECT_EQ(half->playhead, all->playhead);
        }
    }
    EXPECT_TRUE(same_bits(tail, all->tail));
    EXPECT_TRUE(same_bits(second_instance, all->instances[1]));
}

TEST(TimelineClock, ResetReturnsToTheStart) {
    Clock clock({});
    const auto first =
        clock.run(f32_stream_of(countdown(3, 8)), f32_constant(2), f32_constant(90), 8);
    ASSERT_TRUE(first.has_value());
    // reset assigns a default-constructed state, so the repeat starts unstarted and reproduces the
    // first run bit for bit.
    clock.state->reset();
    const auto again =
        clock.run(f32_stream_of(countdown(3, 8)), f32_constant(2), f32_constant(90), 8);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(same_bits(again->tail, first->tail));
    EXPECT_EQ(again->playhead, first->playhead);
}

TEST(TimelineClock, ItsScratchComesFromTheArena) {
    // 8 frames need 64 + 64 + 8 bytes; an arena of 100 holds the first only.
    Clock clock({}, 8.0, 100);
    const auto block = clock.run(f32_constant(0), f32_constant(0), f32_constant(120), 8);
    ASSERT_FALSE(block.has_value());
    EXPECT_EQ(support::debug_text(block.error()), "ArenaExhausted { bytes: 64 }");
    EXPECT_EQ(tindra::display_text(block.error()),
              "out of memory: the run's arena cannot supply 64 bytes");
}

TEST(Position, FollowsTheBodyFromItsFirstPlayingFrame) {
    const Processor processor = tindra::testing::processor_of(position_operator());
    const std::unique_ptr<OperatorState> state = tindra::operator_new_state(processor);
    KernelRunner runner;
    const auto run = [&](const std::vector<float>& distance, float head) {
        const DenseData f = f32_stream_of(distance);
        const DenseData g = f32_constant(head);
        // An F64 stream with one value per frame.
        DenseData out = DenseData::output(stream_port(PrimitiveType::F64), distance.size());
        EXPECT_TRUE(
            runner.run(processor, {f.in(), g.in()}, {out.out()}, distance.size(), state.get()));
        return out.values<double>();
    };
    // −F before the start, −0.0 on the first playing frame, then 1, 2, ….
    EXPECT_TRUE(same_bits(run({3, 2, 1, 0, -1, -2}, 0), {-3.0, -2.0, -1.0, -0.0, 1.0, 2.0}));
    // A distance above the head holds the position; it advances only on playing frames.
    EXPECT_TRUE(same_bits(run({5, 5, -3, -4}, 0), {3.0, 3.0, 3.0, 4.0}));
    // The runs share one state: the second continued from the first, whose last position was 2.
    // reset clears it before the head-1 runs.
    state->reset();
    // With head 1, 7.5 does not play and reads −7.5; 0.5 plays and, being within one frame of the
    // head, keeps −0.5.
    EXPECT_TRUE(same_bits(run({7.5f, 0.5f}, 1), {-7.5, -0.5}));
    // The next playing frame advances by 1, from −0.5 to 0.5.
    EXPECT_TRUE(same_bits(run({0.25f}, 1), {0.5}));
}

// The runs take nothing from the heap.
TEST(Clocks, RunWithoutAllocating) {
    Clock clock({1.0, 2.0});
    const DenseData distance = f32_stream_of(countdown(10, 64));
    const DenseData head = f32_constant(20);
    const DenseData tempo = f32_constant(120);
    // Two instances make five outputs. Buffers and views are built before the scope so only the
    // runs are measured.
    DenseData outs[] = {DenseData::output(stream_port(PrimitiveType::F32), 64),
                        DenseData::output(uniform_port(PrimitiveType::Bool), 64),
                        DenseData::output(uniform_port(PrimitiveType::F32, 2), 64),
                        DenseData::output(stream_port(PrimitiveType::F32), 64),
                        DenseData::output(stream_port(PrimitiveType::F32), 64)};
    const std::vector<tindra::DataMut> views{outs[0].out(), outs[1].out(), outs[2].out(),
                                             outs[3].out(), outs[4].out()};
    const std::vector<tindra::DataRef> ins{distance.in(), head.in(), tempo.in()};
    const Processor position = tindra::testing::processor_of(position_operator());
    const std::unique_ptr<OperatorState> position_state = tindra::operator_new_state(position);
    DenseData position_out = DenseData::output(stream_port(PrimitiveType::F64), 64);
    {
        // Counts heap allocations made while it lives; the clock's scratch comes from the runner's
        // arena instead.
        const support::testing::AllocationScope scope;
        EXPECT_TRUE(clock.runner.run(clock.processor, ins, views, 64, clock.state.get()));
        EXPECT_TRUE(clock.runner.run(position, {distance.in(), head.in()}, {position_out.out()}, 64,
                                     position_state.get()));
        EXPECT_TRUE(scope.none());
    }
}

}  // namespace
}  // namespace kalvo::ops
