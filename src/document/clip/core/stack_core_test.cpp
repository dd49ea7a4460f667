// The stack core through the clip-function harness, over audio-clip layers.
#include "src/document/clip/core/stack_core.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "src/document/testing/clip_harness.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/testing/differential.hpp"

namespace kalvo::document {
namespace {

using testing::ClipBlock;
using testing::ClipHarness;
using testing::CoreBinding;
using testing::events_of;
using testing::instance_id;
using testing::LevelAsset;

// Binds the layer's "enabled:" input to `on`; with `as_input` set, EnabledLatchesPerLayer supplies
// that input's value through each block's extra inputs instead.
CoreBinding enabled(InstanceId layer, bool on, bool as_input = false) {
    return {instance_input_id("enabled:", layer), on, as_input};
}

// An audio layer of `frames` frames without a head: body, then a tail of a quarter of it.
LevelAsset layer_asset(std::uint64_t id, std::uint64_t frames, float level = 1.0f) {
    // For 8 frames the range is {0, 0, 6, 8}, and for 32 frames it is {0, 0, 24, 32}. The integer
    // division rounds the body end down, so 10 frames give a body end of 7.
    return {.id = id,
            .frames = frames,
            .range = {0, 0, frames * 3 / 4, frames},
            .body = level,
            .tail = level};
}

// What the layer gives run alone, block by block, over `blocks` blocks of 4 from distance 0.
std::vector<ClipBlock> run_alone(const LevelAsset& asset, std::size_t blocks) {
    // A separate harness holds the layer as its own clip, so it gives reference blocks that do not
    // depend on the stack.
    ClipHarness h;
    const AudioCore core = h.add_level_asset(asset);
    const tindra::FunctionId clip = h.add_clip(testing::clip_id(asset.id), {core});
    EXPECT_EQ(h.compile(clip), "");
    std::vector<ClipBlock> out;
    for (std::size_t b = 0; b < blocks; ++b) {
        // Each block is 4 frames long and block b starts at body distance -4b, so the distance
        // follows the frames exactly.
        out.push_back(h.run_block(4, {.body_dist = -4.0f * static_cast<float>(b)}));
    }
    return out;
}

// The stage and tail are the layers' maxima in every block, and 0 after the longest.
TEST(StackCore, TheLongestLayerLasts) {
    // The rows cover an empty stack, a single layer and three layers whose longest (24 frames) is
    // not the last. Nine blocks of 4 frames run past 24.
    const std::vector<std::vector<std::uint64_t>> rows = {{}, {8}, {8, 24, 16}};
    constexpr std::size_t blocks = 9;
    for (const auto& lengths : rows) {
        SCOPED_TRACE(fmt::format("{} layers", lengths.size()));
        ClipHarness h;
        StackCore core;
        std::vector<InstanceInfo> children;
        std::vector<CoreBinding> bindings;
        std::vector<std::vector<ClipBlock>> alone;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const LevelAsset asset = layer_asset(i + 1, lengths[i]);
            core.layers.push_back(instance_id(i + 1));
            // The last argument routes layer i to instance output i, which is why output i is
            // compared with the lone run's output 0 below.
            children.push_back(h.add_audio_instance(core.layers.back(), asset, i));
            bindings.push_back(enabled(core.layers.back(), true));
            alone.push_back(run_alone(asset, blocks));
        }
        const tindra::FunctionId stack =
            h.add_container(testing::clip_id(50), {core}, children,
                            std::vector<DataType>(lengths.size(), DataType::MonoAudio), bindings);
        // One layer's own tail and stage are the stack's: no aggregate.
        for (const tindra::Variable& v : h.module.functions.at(stack).variables) {
            // With zero or one layer, no variable named "agg_tail" or "agg_stage" may appear; from
            // two layers on, any variable is accepted.
            EXPECT_TRUE(lengths.size() > 1 || (v.name != "agg_tail" && v.name != "agg_stage"));
        }
        ASSERT_EQ(h.compile(stack), "");
        for (std::size_t b = 0; b < blocks; ++b) {
            const ClipBlock block = h.run_block(4, {.body_dist = -4.0f * static_cast<float>(b)});
            ASSERT_EQ(block.error, "");
            std::int32_t stage = 0;
            // The expected tail starts at 0.0 for an empty stack and at -not_started_tail
            // otherwise. It then takes the per-frame maximum of the layers' lone tails, the same
            // way agg_tail combines them.
            std::vector<float> tail(4, lengths.empty() ? 0.0f : -not_started_tail);
            for (std::size_t i = 0; i < lengths.size(); ++i) {
                stage = std::max(stage, alone[i][b].stage);
                for (std::size_t f = 0; f < 4; ++f)
                    tail[f] = std::max(tail[f], alone[i][b].tail[f]);
                EXPECT_EQ(block.f32_outputs.at(i), alone[i][b].f32_outputs.at(0));
            }
            EXPECT_EQ(block.stage, stage) << "block " << b;

            EXPECT_EQ(block.tail, tail) << "block " << b;
        }
        // A distance of 40 frames lies past the longest layer's 24, so the stack must have ended.
        const ClipBlock last = h.run_block(4, {.body_dist = -40.0f});
        EXPECT_EQ(last.stage, 0);
        EXPECT_EQ(last.tail, std::vector<float>(4, 0.0f));
    }
}

// The enabled value of the first block holds; layers sharing the latch key keep their own; a
// layer off never calls its child and rests at 0.0, 0 and silence.
TEST(StackCore, EnabledLatchesPerLayer) {
    // Both orders run so that a latch which simply followed the current value would fail in one of
    // them.
    for (const bool first_on : {true, false}) {
        SCOPED_TRACE(first_on ? "on, then off" : "off, then on");
        ClipHarness h;
        // The start reports (kind 0) and block counts (kind 8) checked below are read through
        // events_of with this flag on.
        h.mark_clips = true;
        const InstanceId a = instance_id(1);
        const InstanceId b = instance_id(2);
        const std::vector<InstanceInfo> children{h.add_audio_instance(a, layer_asset(1, 32), 0),
                                                 h.add_audio_instance(b, layer_asset(2, 32), 1)};
        // Layer a's enabled value is set per block; layer b is always the opposite of a's first.
        const tindra::FunctionId stack =
            h.add_container(testing::clip_id(50), {StackCore{{a, b}}}, children,
                            {DataType::MonoAudio, DataType::MonoAudio},
                            {enabled(a, first_on, true), enabled(b, !first_on)});
        ASSERT_EQ(h.compile(stack), "");
        // A stream of four equal bools, one per frame of a 4-frame block.
        const auto flag = [](bool on) {
            return tindra::testing::HostValue::stream(
                tindra::ElementVec::from_values<bool>({on, on, on, on}), 1);
        };
        for (int block_index = 0; block_index < 3; ++block_index) {
            // Only block 0 carries first_on. Every later block carries the opposite value, which
            // the latch must ignore.
            const bool now = block_index == 0 ? first_on : !first_on;
            testing::BlockInputs inputs{.body_dist = -4.0f * block_index};
            inputs.extra.push_back(flag(now));
            const ClipBlock block = h.run_block(4, inputs);
            ASSERT_EQ(block.error, "");
            // The layer on in block 0 is a (output 0) when first_on is true, and b (output 1,
            // fixed at !first_on) otherwise.
            const std::vector<float>& on_out = block.f32_outputs.at(first_on ? 0 : 1);
            const std::vector<float>& off_out = block.f32_outputs.at(first_on ? 1 : 0);
            // Three blocks of 4 stay inside the 24-frame body of a 32-frame layer at level 1.0, so
            // the enabled layer plays at 1.0 and the stage stays 2.
            EXPECT_EQ(on_out, std::vector<float>(4, 1.0f)) << "block " << block_index;
            EXPECT_EQ(off_out, std::vector<float>(4, 0.0f)) << "block " << block_index;
            EXPECT_EQ(block.stage, 2);
            // Only the enabled layer's child runs: one start report in the first block, and one
            // child block count (besides the stack's own).
            EXPECT_EQ(events_of(block, 0).size(), block_index == 0 ? 1u : 0u);
            // The two counts are the enabled child's and the stack's own. A disabled child would
            // add a third.
            EXPECT_EQ(events_of(block, 8).size(), 2u);
        }
    }
    // Every layer off: tail 0.0 and stage 0 from the first block.
    ClipHarness h;
    const InstanceId a = instance_id(1);
    // A harness of its own, with mark_clips off and a single layer bound off.
    const tindra::FunctionId stack = h.add_container(testing::clip_id(50), {StackCore{{a}}},
                                                     {h.add_audio_instance(a, layer_asset(1, 32))},
                                                     {DataType::MonoAudio}, {enabled(a, false)});
    ASSERT_EQ(h.compile(stack), "");
    const ClipBlock block = h.run_block(4, {.body_dist = 0.0f});
    EXPECT_EQ(block.stage, 0);
    EXPECT_EQ(block.tail, std::vector<float>(4, 0.0f));
    // No events at all: the child is never called and nothing marks the stack.
    EXPECT_TRUE(block.events.empty());
}

// Two layers feeding one output: the later one's. Probes of kind 4 in layer order, true exactly
// while the layer's stage is 2.
TEST(StackCore, LaterLayersOwnSharedOutputsAndProbesFollowStages) {
    ClipHarness h;
    const InstanceId a = instance_id(1);
    const InstanceId b = instance_id(2);
    // Both layers route to output 0. Layer a lasts 8 frames at 0.5, layer b lasts 16 frames at
    // 2.0.
    const std::vector<InstanceInfo> children{h.add_audio_instance(a, layer_asset(1, 8, 0.5f), 0),
                                             h.add_audio_instance(b, layer_asset(2, 16, 2.0f), 0)};
    h.keep_probes = true;  // the stack's own probes only
    const ClipId clip = testing::clip_id(50);
    const tindra::FunctionId stack =
        h.add_container(clip, {StackCore{{a, b}}}, children, {DataType::MonoAudio},
                        {enabled(a, true), enabled(b, true)});
    // The probes are listed while the container is built, before compiling: one per layer, with
    // index equal to the layer position.
    ASSERT_EQ(h.probes.size(), 2u);
    EXPECT_EQ(h.probes[0], (ProbeDescriptor{.kind = 4, .clip = clip, .index = 0}));
    EXPECT_EQ(h.probes[1], (ProbeDescriptor{.kind = 4, .clip = clip, .index = 1}));
    ASSERT_EQ(h.compile(stack), "");
    for (int b_index = 0; b_index < 6; ++b_index) {
        const ClipBlock block = h.run_block(4, {.body_dist = -4.0f * b_index});
        ASSERT_EQ(block.error, "");
        // Layer b lasts 16 frames, that is 4 blocks, so blocks 4 and 5 are silent. Layer a's 0.5
        // never shows, because b owns output 0.
        const bool second_plays = b_index < 4;
        EXPECT_EQ(block.f32_outputs.at(0), std::vector<float>(4, second_plays ? 2.0f : 0.0f));
        // Events 1024 and 1025 are read as those of the two probes listed above, in layer order.
        const std::vector<std::string> first = events_of(block, 1024);
        const std::vector<std::string> second = events_of(block, 1025);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        // The 8-frame layer a is at stage 2 only in blocks 0 and 1.
        EXPECT_TRUE(first[0].ends_with(b_index < 2 ? " bool 01" : " bool 00")) << first[0];
        EXPECT_TRUE(second[0].ends_with(second_plays ? " bool 01" : " bool 00")) << second[0];
    }
}

// A clip id with a zero low half latches under the substitute key and plays; two layers whose
// ids share a low half keep separate call state.
TEST(StackCore, KeysNeverCollide) {
    ClipHarness h;
    // The two ids share the low half 5 and differ only in the high half.
    const InstanceId a = InstanceId::from_u64s(1, 5);
    const InstanceId b = InstanceId::from_u64s(2, 5);
    const std::vector<InstanceInfo> children{h.add_audio_instance(a, layer_asset(1, 8, 0.5f), 0),
                                             h.add_audio_instance(b, layer_asset(2, 16, 2.0f), 1)};
    // A clip id whose low half is zero, so its state key is expected to be substitute_state_key.
    const ClipId zero_low = testing::clip_id(0, 0x77);
    const tindra::FunctionId stack = h.add_container(zero_low, {StackCore{{a, b}}}, children,
                                                     {DataType::MonoAudio, DataType::MonoAudio},
                                                     {enabled(a, true), enabled(b, true)});
    std::vector<std::uint64_t> keys;
    for (const tindra::Expr& expr : h.module.functions.at(stack).exprs) {
        if (const auto* apply = expr.get_if<tindra::expr::Apply>())
            keys.push_back(apply->state_key);
        if (const auto* call = expr.get_if<tindra::expr::Call>()) keys.push_back(call->state_key);
    }
    // Expressions with state key 0 keep no state and are dropped before counting.
    keys.erase(std::remove(keys.begin(), keys.end(), 0u), keys.end());
    // Both latches carry the clip key; the two calls 5 and 6.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), substitute_state_key), 2);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), 5u), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), 6u), 1);
    ASSERT_EQ(h.compile(stack), "");
    for (int b_index = 0; b_index < 4; ++b_index) {
        const ClipBlock block = h.run_block(4, {.body_dist = -4.0f * b_index});
        ASSERT_EQ(block.error, "");
        // Layer a (8 frames) plays at 0.5 for two blocks; layer b (16 frames) plays at 2.0 for all
        // four.
        EXPECT_EQ(block.f32_outputs.at(0), std::vector<float>(4, b_index < 2 ? 0.5f : 0.0f));
        EXPECT_EQ(block.f32_outputs.at(1), std::vector<float>(4, 2.0f));
    }
}

TEST(StackCore, Declarations) {
    const InstanceId a = instance_id(1);
    const InstanceId b = instance_id(2);
    // Layer a appears at positions 0 and 2, which exercises the first-position rule.
    const StackCore core{{a, b, a}};
    EXPECT_EQ(stack_core_input_ids(core),
              (std::vector<CoreInputId>{instance_input_id("enabled:", a),
                                        instance_input_id("enabled:", b),
                                        instance_input_id("enabled:", a)}));
    // The "enabled:" prefix together with the instance part gives a 44-character id.
    EXPECT_EQ(instance_input_id("enabled:", a).view().size(), 44u);
    EXPECT_EQ(core_input_declaration({core}, instance_input_id("enabled:", b)),
              (InputDecl{BoolInputDecl{"Layer 2 Enabled", true}}));
    // A repeated layer is declared under its first position.
    EXPECT_EQ(stack_core_inputs(core, instance_input_id("enabled:", a)),
              (InputDecl{BoolInputDecl{"Layer 1 Enabled", true}}));
    // An unknown layer id and a different prefix both yield no declaration.
    EXPECT_EQ(stack_core_inputs(core, instance_input_id("enabled:", instance_id(3))), std::nullopt);
    EXPECT_EQ(stack_core_inputs(core, instance_input_id("weight:", a)), std::nullopt);
}

TEST(StackCore, BrokenContextsStop) {
    ClipHarness h;
    const InstanceId a = instance_id(1);
    const InstanceInfo child = h.add_audio_instance(a, layer_asset(1, 8));
    // The layer has no child instance, so the instance lookup fails.
    EXPECT_FATAL(
        h.add_container(testing::clip_id(50), {StackCore{{a}}}, {}, {}, {enabled(a, true)}),
        "no entry found for key");
    // The "enabled:" binding is missing, so the input lookup fails.
    EXPECT_FATAL(
        h.add_container(testing::clip_id(50), {StackCore{{a}}}, {child}, {DataType::MonoAudio}),
        "no entry found for key");
    InstanceInfo unrouted = child;
    unrouted.output_positions = {};
    // The child is found, but with no output positions it leaves the container's single instance
    // output unfilled.
    EXPECT_FATAL(h.add_container(testing::clip_id(50), {StackCore{{a}}}, {unrouted},
                                 {DataType::MonoAudio}, {enabled(a, true)}),
                 "All instance outputs should be filled");
}

}  // namespace
}  // namespace kalvo::document
