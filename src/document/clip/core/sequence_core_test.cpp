// The sequence core through the clip-function harness, over audio-clip and notes-clip stages.
#include "src/document/clip/core/sequence_core.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/testing/clip_harness.hpp"
#include "src/ops/note_activity.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/testing/differential.hpp"

namespace kalvo::document {
namespace {

using testing::ClipBlock;
using testing::ClipHarness;
using testing::events_of;
using testing::head_text;
using testing::instance_id;
using testing::LevelAsset;
using testing::ScriptedHeadContext;

constexpr std::uint64_t sequence_head_frames = 375;  // 2^-7 s at 48 kHz: exact in every precision

// Stage A: a body of 1,000 frames at 1.0, then a tail of 10 at 0.5.
LevelAsset stage_a() { return {.id = 1, .frames = 1010, .range = {0, 0, 1000, 1010}}; }
// Stage B: a head of 0 or 375 frames at 0.25, a body of 25 at 1.0 and a tail of 10 at 0.5.
LevelAsset stage_b(std::uint64_t head) {
    return {.id = 2, .frames = head + 35, .range = {0, head, head + 25, head + 35}};
}

// The level of a stage playing `asset` from frame `start` of the voice, at frame `f`.
float level_at(const LevelAsset& asset, std::uint64_t start, std::uint64_t f) {
    if (f < start || f - start >= asset.range.tail_end) return 0.0f;
    const std::uint64_t at = f - start;
    if (at < asset.range.body_start) return asset.head;
    return at < asset.range.tail_start ? asset.body : asset.tail;
}

std::vector<float> joined(const std::vector<ClipBlock>& blocks, std::size_t output) {
    std::vector<float> all;
    for (const ClipBlock& block : blocks) {
        all.insert(all.end(), block.f32_outputs.at(output).begin(),
                   block.f32_outputs.at(output).end());
    }
    return all;
}

// Stage B starts where A's tail distance meets B's head, so that B's body follows A's body; A's
// tail sounds under B's start. Alone in their entries, then mixed in one.
TEST(SequenceCore, TheNextStageStartsWhereItsHeadMeetsTheTail) {
    for (const std::uint64_t head : {std::uint64_t{0}, sequence_head_frames}) {
        for (const std::uint64_t size : {std::uint64_t{64}, std::uint64_t{4096}}) {
            for (const bool mixed : {false, true}) {
                SCOPED_TRACE(
                    fmt::format("head {} blocks of {}{}", head, size, mixed ? " mixed" : ""));
                ClipHarness h;
                const InstanceId a = instance_id(1);
                const InstanceId b = instance_id(2);
                const std::vector<InstanceInfo> children{
                    h.add_audio_instance(a, stage_a(), 0),
                    h.add_audio_instance(b, stage_b(head), mixed ? 0 : 1)};
                h.keep_probes = true;  // the sequence's own probe only
                const tindra::FunctionId clip =
                    h.add_container(testing::clip_id(80), {SequenceCore{{a, b}}}, children,
                                    std::vector<DataType>(mixed ? 1 : 2, DataType::MonoAudio));
                ASSERT_EQ(h.compile(clip), "");
                const std::size_t blocks_n = 1100 / size + 2;
                std::vector<ClipBlock> blocks;
                for (std::size_t i = 0; i < blocks_n; ++i) {
                    blocks.push_back(
                        h.run_block(size, {.body_dist = -static_cast<float>(i * size)}));
                    ASSERT_EQ(blocks.back().error, "");
                }
                const std::uint64_t b_start = 1000 - head;
                std::vector<float> a_expected;
                std::vector<float> b_expected;
                for (std::uint64_t f = 0; f < blocks_n * size; ++f) {
                    a_expected.push_back(level_at(stage_a(), 0, f));
                    b_expected.push_back(level_at(stage_b(head), b_start, f));
                }
                if (mixed) {
                    std::vector<float> sum;
                    for (std::size_t f = 0; f < a_expected.size(); ++f)
                        sum.push_back(a_expected[f] + b_expected[f]);
                    EXPECT_EQ(joined(blocks, 0), sum);
                } else {
                    EXPECT_EQ(joined(blocks, 0), a_expected);
                    EXPECT_EQ(joined(blocks, 1), b_expected);
                }
                // The sequence's tail waits at the largest float until B runs; the probe names
                // the stage started last; the stage ends with B.
                EXPECT_EQ(blocks[0].tail.at(0), not_started_tail);
                EXPECT_EQ(blocks[0].stage, size < 1000 ? 2 : 0);  // a large block holds both
                EXPECT_TRUE(
                    events_of(blocks[0], 1024)
                        .at(0)
                        .ends_with(b_start < size ? " i32 01 00 00 00" : " i32 00 00 00 00"));
                EXPECT_TRUE(events_of(blocks.back(), 1024).at(0).ends_with(" i32 01 00 00 00"));
                EXPECT_EQ(blocks.back().stage, 0);
                EXPECT_EQ(blocks.back().tail.back(), 0.0f);
            }
        }
    }
}

// Two notes stages into one notes entry: their events are merged.
TEST(SequenceCore, NotesStagesMerge) {
    ClipHarness h;
    std::vector<InstanceInfo> children;
    for (std::uint64_t i = 0; i < 2; ++i) {
        NotesCore notes;
        notes.body_length = Beats{ticks_per_beat / 100};
        notes.notes.emplace(
            support::Uuid::from_u64s(7, i + 1),
            Note{Beats{0}, Beats{ticks_per_beat / 200}, 60.0f + static_cast<float>(i), 1.0f});
        children.push_back(
            h.add_notes_instance(instance_id(i + 1), testing::clip_id(10 + i), notes, 999.0f));
    }
    const tindra::FunctionId clip =
        h.add_container(testing::clip_id(80), {SequenceCore{{instance_id(1), instance_id(2)}}},
                        children, {DataType::Notes});
    ASSERT_EQ(h.compile(clip), "");
    const ClipBlock block = h.run_block(4096, {.body_dist = 0.0f});
    ASSERT_EQ(block.error, "");
    const std::vector<std::int32_t>& meter = block.i32_outputs.at(0);
    ASSERT_EQ(meter.size(), ops::note_activity_lanes);
    EXPECT_EQ(meter[130 + 60], 1);
    EXPECT_EQ(meter[130 + 61], 1);
    EXPECT_EQ(block.stage, 0);
}

// Stages whose clips play nothing are left out: the names count the playable stages only, while
// the probe reports the list index. No playable stage: 0.0, 0, silence and no probe.
TEST(SequenceCore, SilentStagesAreSkipped) {
    ClipHarness h;
    const InstanceId s = instance_id(1);
    const InstanceId a = instance_id(2);
    const LevelAsset silent{.id = 3, .frames = 16, .range = {5, 5, 5, 5}};
    const std::vector<InstanceInfo> children{h.add_audio_instance(s, silent, 0),
                                             h.add_audio_instance(a, stage_b(0), 1)};
    h.keep_probes = true;  // the sequence's own probe only
    ASSERT_TRUE(children[0].silent);
    const tindra::FunctionId clip =
        h.add_container(testing::clip_id(80), {SequenceCore{{s, a}}}, children,
                        {DataType::MonoAudio, DataType::MonoAudio});
    for (const tindra::Memory& memory : h.module.functions.at(clip).memories) {
        EXPECT_EQ(memory.name->rfind("l0_", 0), 0u) << *memory.name;
    }
    ASSERT_EQ(h.compile(clip), "");
    const ClipBlock block = h.run_block(4, {.body_dist = 0.0f});
    ASSERT_EQ(block.error, "");
    EXPECT_EQ(block.f32_outputs.at(0), std::vector<float>(4, 0.0f));
    EXPECT_EQ(block.f32_outputs.at(1), std::vector<float>(4, 1.0f));
    ASSERT_EQ(events_of(block, 1024).size(), 1u);
    EXPECT_TRUE(events_of(block, 1024)[0].ends_with(" i32 01 00 00 00"));

    for (const bool with_stage : {false, true}) {
        ClipHarness e;
        std::vector<InstanceInfo> only;
        SequenceCore core;
        if (with_stage) {
            only.push_back(e.add_audio_instance(s, silent, 0));
            core.stages.push_back(s);
        }
        e.keep_probes = true;
        const tindra::FunctionId empty =
            e.add_container(testing::clip_id(80), {core}, only, {DataType::MonoAudio});
        EXPECT_TRUE(e.probes.empty());
        ASSERT_EQ(e.compile(empty), "");
        const ClipBlock ended = e.run_block(4, {.body_dist = 0.0f});
        EXPECT_EQ(ended.stage, 0);
        EXPECT_EQ(ended.tail, std::vector<float>(4, 0.0f));
        EXPECT_EQ(ended.f32_outputs.at(0), std::vector<float>(4, 0.0f));
        EXPECT_TRUE(ended.events.empty());
    }
}

// The head of the first stage that plays something; a head function rebuilt with its bound and
// run on the machine.
TEST(SequenceCore, HeadDurations) {
    struct Row {
        const char* name;
        std::vector<bool> silent;
        std::vector<int> heads;  // 0 Zero, 1 Constant 0.5, 2 a marker head of 0.25 s bounded 0.3
        std::string head;
    };
    const Row rows[] = {
        {"no stages", {}, {}, "Zero"},
        {"all silent", {true, true}, {1, 1}, "Zero"},
        {"first silent", {true, false}, {0, 1}, "Constant 0.5"},
        {"first Zero", {false, false}, {0, 1}, "Zero"},
        {"a head function", {true, false}, {1, 2}, "Function bound 0.3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClipHarness h;
        ScriptedHeadContext context(h);
        SequenceCore core;
        for (std::size_t i = 0; i < row.silent.size(); ++i) {
            core.stages.push_back(instance_id(i + 1));
            context.silent.emplace(core.stages.back(), row.silent[i]);
            HeadDuration head;
            if (row.heads[i] == 1) head.value = HeadDuration::Constant{0.5};
            if (row.heads[i] == 2) head = h.add_marker_head(0.25f, 0.3);
            context.timings.emplace(core.stages.back(), head);
        }
        const auto head = core_head_duration({core}, context);
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head_text(*head), row.head);
        if (const auto* function = std::get_if<HeadDuration::Function>(&head->value)) {
            ASSERT_EQ(h.compile(function->function), "");
            const ClipBlock block = h.run_block(4, {.body_dist = 0.0f});
            ASSERT_EQ(block.error, "");
            EXPECT_EQ(block.tail, std::vector<float>(4, 0.25f));
            EXPECT_EQ(events_of(block, 99).size(), 1u);
        }
    }
}

TEST(SequenceCore, BrokenBuildsStop) {
    ClipHarness h;
    EXPECT_FATAL(h.add_container(testing::clip_id(80), {SequenceCore{{instance_id(1)}}}, {}, {}),
                 "no entry found for key");
}

}  // namespace
}  // namespace kalvo::document
