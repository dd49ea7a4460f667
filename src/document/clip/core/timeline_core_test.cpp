// The timeline core through the clip-function harness, over audio-clip items and the engine's
// timeline clock.
#include "src/document/clip/core/timeline_core.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "src/document/clip/core/timeline.hpp"
#include "src/document/testing/clip_harness.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/testing/differential.hpp"

namespace kalvo::document {
namespace {

using testing::ClipBlock;
using testing::ClipHarness;
using testing::CoreBinding;
using testing::events_of;
using testing::head_text;
using testing::instance_id;
using testing::LevelAsset;
using testing::ScriptedHeadContext;
using tindra::testing::HostValue;

// The one lane every timeline_of timeline has; all its items go here, so placements never clash
// between lanes.
const LaneId lane = LaneId::from_u64s(0x1a7e, 1);
// The tempo input the timeline core reads; make_timeline binds it to 120, and the head tests
// supply it as a literal, as a range or not at all.
const CoreInputId bpm_id = CoreInputId::literal("bpm");

// Truncates toward zero to whole ticks: beats(2.0) is 2 × ticks_per_beat, beats(-1.0) is its
// negative, and any fraction below one tick is dropped.
Beats beats(double b) {
    return {static_cast<std::int64_t>(b * static_cast<double>(ticks_per_beat))};
}

// A timeline of one lane holding instance i + 1 at `starts[i]` beats.
TimelineCore timeline_of(const std::vector<double>& starts, double body_beats) {
    TimelineCore core;
    core.body_length = beats(body_beats);
    // Lane position 0 in a timeline that has no lanes yet; the items are placed into it
    // afterwards, one at a time.
    add_timeline_lane(core, 0, lane, {});
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // Each item is a distinct instance_id(i + 1), so no placement is refused as already
        // placed; starts may be negative, before the body.
        EXPECT_TRUE(place_timeline_instance(core, lane, instance_id(i + 1), beats(starts[i])));
    }
    return core;
}

// Given the instance's low id minus one, as make_timeline passes it, the asset's id comes back to
// that low id, so instance n plays asset n.
LevelAsset item_asset(std::uint64_t i) {
    return {.id = i + 1, .frames = 16, .range = {0, 0, 12, 16}};
}

// The first frame, over the blocks, at which output `output` is not silent.
std::optional<std::uint64_t> first_sound(const std::vector<ClipBlock>& blocks, std::size_t output) {
    // Frames are counted across all blocks, so the result is the absolute frame from the run's
    // start; any sample other than exactly 0 counts as sound.
    std::uint64_t frame = 0;
    for (const ClipBlock& block : blocks) {
        for (const float sample : block.f32_outputs.at(output)) {
            if (sample != 0.0f) return frame;
            ++frame;
        }
    }
    return std::nullopt;
}

// make_timeline copies keep_probes into the harness, so it must be set before that call; the
// timeline's probe exists only when it is.
struct Timeline {
    ClipHarness h;
    tindra::FunctionId clip;
    bool keep_probes = false;  // the timeline's own
};

// Item i, in timeline_instance_ids order, gets its own output i, so output i carries only item i;
// the container declares one mono output per item and binds bpm to 120.
void make_timeline(Timeline& t, const TimelineCore& core, HeadDuration own_head, ClipId id) {
    std::vector<InstanceInfo> children;
    std::vector<DataType> outputs;
    std::size_t i = 0;
    for (const InstanceId instance : timeline_instance_ids(core)) {
        children.push_back(
            t.h.add_audio_instance(instance, item_asset(instance.uuid.low_u64() - 1), i++));
        outputs.push_back(DataType::MonoAudio);
    }
    t.h.keep_probes = t.keep_probes;
    t.clip =
        t.h.add_container(id, {core}, children, outputs, {{bpm_id, 120.0f}}, std::move(own_head));
    // An empty string means the compile succeeded; on failure ASSERT_EQ returns from this function
    // early, leaving t.clip unset.
    ASSERT_EQ(t.h.compile(t.clip), "");
}

// Block b runs at body distance from − b × size: from 24,000 with size 4096 gives 24,000, 19,904,
// 15,808 and so on, so a positive from starts that many frames ahead of the body, and each block
// moves one block nearer.
std::vector<ClipBlock> run(ClipHarness& h, float from, std::size_t blocks, std::uint64_t size) {
    std::vector<ClipBlock> out;
    for (std::size_t b = 0; b < blocks; ++b) {
        out.push_back(h.run_block(size, {.body_dist = from - static_cast<float>(b * size)}));
        EXPECT_EQ(out.back().error, "");
    }
    return out;
}

// Beats 0 and 2 at 120 bpm and 48 kHz start at frames 0 and 48,000 (under a zero-low-half id).
TEST(TimelineCore, ItemsStartAtTheirBeats) {
    Timeline t;
    make_timeline(t, timeline_of({0.0, 2.0}, 4.0), {}, testing::clip_id(0, 0x88));
    // Twelve blocks of 4096 are 49,152 frames, just past frame 48,000, where the second item
    // begins (2 beats × 0.5 s × 48,000).
    const std::vector<ClipBlock> blocks = run(t.h, 0.0f, 12, 4096);
    EXPECT_EQ(first_sound(blocks, 0), 0u);
    EXPECT_EQ(first_sound(blocks, 1), 48000u);
}

// An item a beat before the body gives the timeline a head of 0.5 s, and sounds in it.
TEST(TimelineCore, AnItemBeforeTheBodySoundsInTheHead) {
    const TimelineCore core = timeline_of({-1.0, 0.0}, 1.0);
    ClipHarness scratch;
    ScriptedHeadContext context(scratch);
    context.literal_inputs.emplace(bpm_id, 120.0f);
    // Both items have Zero heads, so the lead comes only from item 1's start: 0 − (−1) × 60 ÷ 120
    // = 0.5 s.
    context.timings.emplace(instance_id(1), HeadDuration{});
    context.timings.emplace(instance_id(2), HeadDuration{});
    const auto head = timeline_head_duration(core, context);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(*head, (HeadDuration{HeadDuration::Constant{0.5}}));
    Timeline t;
    make_timeline(t, core, *head, testing::clip_id(70));
    // 24,000 frames is the 0.5 s head at 48 kHz, so the run begins at the head's start: item 1 at
    // beat −1 sounds at frame 0, and item 2 at the body's start, frame 24,000.
    const std::vector<ClipBlock> blocks = run(t.h, 24000.0f, 8, 4096);
    EXPECT_EQ(first_sound(blocks, 0), 0u);
    EXPECT_EQ(first_sound(blocks, 1), 24000u);
}

// The stage is 2 until the body's end and the items' ends; the tail counts down to the body's
// end; the probe reports the beat position (of the block's last frame) and the beats per second.
TEST(TimelineCore, StageTailAndProbe) {
    Timeline t;
    t.keep_probes = true;
    make_timeline(t, timeline_of({0.0}, 1.0), {}, testing::clip_id(70));
    ASSERT_EQ(t.h.probes.size(), 1u);
    EXPECT_EQ(t.h.probes[0], (ProbeDescriptor{.kind = 2, .clip = testing::clip_id(70)}));
    const std::vector<ClipBlock> blocks = run(t.h, 0.0f, 8, 4096);
    // One beat at 120 bpm is 0.5 s, or 24,000 frames, so the tail's first frame holds the full
    // body length.
    EXPECT_EQ(blocks[0].tail.at(0), 24000.0f);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        // Blocks 0 to 4 end by frame 20,480; block 5 spans the body's end at 24,000 and is left
        // unchecked, and block 7 lies wholly past it.
        const bool before_end = (b + 1) * 4096 <= 24000;
        if (before_end) {
            EXPECT_EQ(blocks[b].stage, 2) << "block " << b;
        }
        // Each block, inside the body or past it, reports exactly one probe event.
        ASSERT_EQ(events_of(blocks[b], 1024).size(), 1u);
    }
    EXPECT_EQ(blocks.back().stage, 0);
    EXPECT_EQ(blocks.back().tail, std::vector<float>(4096, 0.0f));
    // The first block's last frame is 4095; at 2 beats per second (120 ÷ 60) that is 4095 ÷ 48,000
    // × 2 = 4095 ÷ 24,000 beats.
    EXPECT_TRUE(events_of(blocks[0], 1024)[0].ends_with(
        " " + tindra::testing::value_text(tindra::ElementVec::from_values<float>(
                  {static_cast<float>(4095.0 / 24000.0), 2.0f}))))
        << events_of(blocks[0], 1024)[0];
}

// One head case: item starts in beats, one head per item in the same order, the tempo as a
// literal, a range or neither, the expected head_text, and the expected context.begun, which is 0
// only where the answer is the early Zero (no heads and nothing before 0).
struct HeadRow {
    const char* name;
    std::vector<double> starts;
    std::vector<HeadDuration> heads;
    std::optional<float> literal_bpm;
    std::optional<ValueRange> range;
    std::string head;
    int begun;
};

TEST(TimelineCore, HeadDurations) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto fixed = [](double s) { return HeadDuration{HeadDuration::Constant{s}}; };
    const HeadDuration zero{};
    // Function heads whose ids are only carried through, never run here; bounded reports at most
    // 0.75 s, and unbounded reports no bound.
    const HeadDuration bounded{HeadDuration::Function{0.75, {}, tindra::FunctionId{900}}};
    const HeadDuration unbounded{HeadDuration::Function{std::nullopt, {}, tindra::FunctionId{900}}};
    // Worked rows: at 60 bpm an item at beat 2 with a 1.5 s head leads by 1.5 − 2 × 1 = −0.5,
    // which is not above 0, so the result is Zero; at 240 it leads by 1.5 − 2 × 0.25 = 1. A tempo
    // of 10 clamps to 20, so beat −1 leads by 3 s. Without a literal the bound is taken over
    // 20..999 and is worst at 20, giving 3; over 60..240 the worst lead is 1 (beat −1 at 60, or
    // beat 2 at 240). An unbounded child head leaves the whole head unbounded.
    const HeadRow rows[] = {
        {"no items", {}, {}, std::nullopt, std::nullopt, "Zero", 0},
        {"no heads from 0 on", {0.0, 3.0}, {zero, zero}, std::nullopt, std::nullopt, "Zero", 0},
        {"a beat before at 120", {-1.0}, {zero}, 120.0f, std::nullopt, "Constant 0.5", 1},
        {"all at 0",
         {0.0, 0.0},
         {fixed(0.2), fixed(0.7)},
         std::nullopt,
         std::nullopt,
         "Constant 0.7",
         1},
        {"beat 2 at 60", {2.0}, {fixed(1.5)}, 60.0f, std::nullopt, "Zero", 1},
        {"beat 2 at 240", {2.0}, {fixed(1.5)}, 240.0f, std::nullopt, "Constant 1", 1},
        {"bpm 10 clamped to 20", {-1.0}, {zero}, 10.0f, std::nullopt, "Constant 3", 1},
        {"bpm 5000 clamped to 999",
         {-1.0},
         {zero},
         5000.0f,
         std::nullopt,
         fmt::format("Constant {}", 60.0 / 999.0),
         1},
        {"a NaN lead passed over",
         {0.0, 0.0},
         {fixed(nan), fixed(0.25)},
         120.0f,
         std::nullopt,
         "Constant 0.25",
         1},
        {"tempo unknown", {-1.0}, {zero}, std::nullopt, std::nullopt, "Function bound 3", 1},
        {"tempo range",
         {-1.0, 2.0},
         {zero, fixed(1.5)},
         std::nullopt,
         ValueRange{60.0, 240.0},
         "Function bound 1",
         1},
        {"range beyond 20..999",
         {-1.0},
         {zero},
         std::nullopt,
         ValueRange{1.0, 5000.0},
         "Function bound 3",
         1},
        {"bounded child", {0.0}, {bounded}, 120.0f, std::nullopt, "Function bound 0.75", 1},
        {"unbounded child",
         {0.0, -1.0},
         {unbounded, zero},
         120.0f,
         std::nullopt,
         "Function unbounded",
         1},
    };
    for (const HeadRow& row : rows) {
        SCOPED_TRACE(row.name);
        ClipHarness h;
        ScriptedHeadContext context(h);
        if (row.literal_bpm) context.literal_inputs.emplace(bpm_id, *row.literal_bpm);
        if (row.range) context.ranges.emplace(bpm_id, *row.range);
        for (std::size_t i = 0; i < row.heads.size(); ++i)
            context.timings.emplace(instance_id(i + 1), row.heads[i]);
        // Goes through core_head_duration, the dispatch over core kinds, rather than calling
        // timeline_head_duration directly.
        const auto head = core_head_duration({timeline_of(row.starts, 1.0)}, context);
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head_text(*head), row.head);
        EXPECT_EQ(context.begun, row.begun);
    }
}

// The head function's lead at several tempos: 60 ÷ bpm raised by 1 + 2^-21, within its bound.
TEST(TimelineCore, TheHeadFunctionFollowsTheTempo) {
    ClipHarness h;
    ScriptedHeadContext context(h);
    context.timings.emplace(instance_id(1), HeadDuration{});
    // There is no literal tempo, only a range, so the result is a head function; its bound is the
    // lead at the slowest tempo: 1 beat × 60 ÷ 40 = 1.5 s.
    context.ranges.emplace(bpm_id, ValueRange{40.0, 240.0});
    const auto head = timeline_head_duration(timeline_of({-1.0}, 1.0), context);
    ASSERT_TRUE(head.has_value());
    const auto& function = std::get<HeadDuration::Function>(head->value);
    EXPECT_EQ(function.bound, 1.5);
    ASSERT_EQ(h.compile(function.function), "");
    // 10 bpm lies below the range; the function still clamps it to 20, giving 3 s, beyond the 1.5
    // bound, which is why the bound is checked only from 40 up.
    for (const float bpm : {40.0f, 60.0f, 120.0f, 240.0f, 10.0f}) {
        testing::BlockInputs inputs{.body_dist = 0.0f};
        // The tempo comes as a four-frame stream matching the four-frame block, with the same
        // value in every frame.
        inputs.extra.push_back(
            HostValue::stream(tindra::ElementVec::from_values<float>({bpm, bpm, bpm, bpm}), 1));
        const ClipBlock block = h.run_block(4, inputs);
        ASSERT_EQ(block.error, "");
        // Only the lower clamp is modelled, since no tested tempo exceeds 999.
        const double tempo = std::fmax(20.0, static_cast<double>(bpm));
        const float expected = static_cast<float>((60.0 / tempo) * 1.0000004768371582);
        EXPECT_EQ(block.tail, std::vector<float>(4, expected)) << bpm;
        if (bpm >= 40.0f) {
            EXPECT_LE(expected, 1.5f + 1e-6f);
        }
    }
}

// silent[i] is what the context reports for item i + 1: whether its clip plays nothing.
struct TimelineHoldRow {
    const char* name;
    std::vector<double> starts;
    std::vector<bool> silent;
    double body;
    bool holds;
};

TEST(TimelineCore, WhatPlaysNothing) {
    // A timeline holds only when its body is 0 and every item starts at 0 and is silent; a silent
    // item at beat 1 or −1 still fails that rule.
    const TimelineHoldRow rows[] = {
        {"no items, no body", {}, {}, 0.0, true},
        {"a body", {}, {}, 1.0, false},
        {"silent items at 0", {0.0, 0.0}, {true, true}, 0.0, true},
        {"one playing", {0.0, 0.0}, {true, false}, 0.0, false},
        {"silent item later", {1.0}, {true}, 0.0, false},
        {"silent item before", {-1.0}, {true}, 0.0, false},
    };
    for (const TimelineHoldRow& row : rows) {
        SCOPED_TRACE(row.name);
        ClipHarness h;
        ScriptedHeadContext context(h);
        for (std::size_t i = 0; i < row.silent.size(); ++i)
            context.silent.emplace(instance_id(i + 1), row.silent[i]);
        EXPECT_EQ(core_holds_for_children({timeline_of(row.starts, row.body)}, context), row.holds);
    }
}

TEST(TimelineCore, BrokenBuildsStop) {
    ClipHarness h;
    const TimelineCore core = timeline_of({0.0}, 1.0);
    // The container gets no children, so the lookup of the item's instance finds no entry and
    // stops.
    EXPECT_FATAL(h.add_container(testing::clip_id(70), {core}, {}, {}), "no entry found for key");
    InstanceInfo unrouted = h.add_audio_instance(instance_id(1), item_asset(0));
    // With no output positions the item feeds no output, while the container still declares one
    // mono output.
    unrouted.output_positions = {};
    EXPECT_FATAL(h.add_container(testing::clip_id(70), {core}, {unrouted}, {DataType::MonoAudio},
                                 {{bpm_id, 120.0f}}),
                 "every instance output is routed from an item");
}

}  // namespace
}  // namespace kalvo::document
