// The shared child-call helpers, run through a minimal parent around audio-clip children.
#include "src/document/clip/core/build_helpers.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/clip/graph_emit.hpp"
#include "src/document/testing/clip_harness.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/testing/differential.hpp"

namespace kalvo::document {
namespace {

using testing::ClipBlock;
using testing::ClipHarness;
using testing::LevelAsset;
using testing::ScriptedHeadContext;
using tindra::ExprId;

// Exact because 375 frames at 48000 Hz is 0.0078125 s, which a float holds without rounding, so
// frame and second arithmetic in the checks below agree in every precision.
constexpr std::uint64_t head_frames = 375;  // 2^-7 s at 48 kHz: exact in every precision
constexpr double head_seconds = 375.0 / 48000.0;

// One gated child of a parent: its info and the prefix of its names.
struct Gated {
    InstanceInfo info;
    std::string prefix;
};

// A parent that gates each child on its own body distance: outputs the first child's gate tail,
// the largest gate stage, and per child its gate output at its own table entry (mono).
tindra::FunctionId add_parent(ClipHarness& h, const std::vector<Gated>& children) {
    tindra::FunctionBuilder builder;
    CoreBuildContext context;
    context.body_dist = builder.add_input(emit::f32_stream(), "body_dist");
    context.trigger_key = builder.add_input(emit::i64_stream(), "trigger_key");
    context.instance_key = builder.add_input(emit::i64_stream(), "instance_key");
    context.tempo = builder.add_input(emit::f32_stream(), "tempo");
    // Every entry of the parent's instance-output table is mono, one per child, so each gate
    // returns 2 + children.size() values: tail, stage, then one per entry.
    context.instance_output_types.assign(children.size(), DataType::MonoAudio);
    std::vector<ExprId> tails;
    std::vector<ExprId> stages;
    std::vector<ExprId> outs;
    for (std::size_t i = 0; i < children.size(); ++i) {
        // Each child's tempo is registered before its gate is built; insert_or_assign lets the
        // same instance appear twice, as in the twice-called case below, without clashing.
        context.instance_tempos.insert_or_assign(children[i].info.instance, context.tempo);
        // One call-state memory per child, starting at 0 (not started); the gate stores 1 and 2
        // into it as the start and end reports fire.
        const tindra::MemoryId state =
            builder.new_i32_memory_owned(0, children[i].prefix + "_lifecycle");
        const std::vector<ExprId> gate =
            gate_child_instance(builder, builder.stmts, context, children[i].info,
                                context.body_dist, state, children[i].prefix);
        tails.push_back(gate[0]);
        stages.push_back(gate[1]);
        // Only entry i carries this child's output, since the child is placed at output position
        // i; the gate's other entries are silence.
        outs.push_back(gate[2 + i]);
    }
    // With one child the stage passes through unchanged; with several the parent's stage is their
    // Max.
    const ExprId stage = aggregate_stage(builder, stages, "agg_stage");
    std::vector<tindra::ValueType> types{emit::f32_stream(), emit::i32_uniform()};
    // Result order is fixed: tail (F32 stream), stage (I32 uniform), then one F32 stream per
    // child; the harness reads them as tail, stage and f32_outputs.
    std::vector<ExprId> results{tails[0], stage};
    std::vector<tindra::ValueType> extra;
    for (const ExprId out : outs) {
        types.push_back(emit::f32_stream());
        extra.push_back(emit::f32_stream());
        results.push_back(out);
    }
    const tindra::FunctionId id = h.next_function_id();
    h.module.define_function(id, std::move(builder).finish(types, results, "parent"));
    // Only the per-child outputs are declared as extra outputs; tail and stage are the two leading
    // results every parent has.
    h.set_outputs(id, extra);
    return id;
}

// An audio child whose head lasts `head` frames, placed by `instance`.
InstanceInfo audio_child(ClipHarness& h, InstanceId instance, std::uint64_t head,
                         HeadDuration timing, std::uint64_t asset = 1, std::uint64_t output = 0) {
    // The asset is 32 frames longer than the head, so a Zero head still leaves sound to play and
    // later end.
    const AudioCore core = h.add_level_asset(
        {.id = asset, .frames = head + 32, .range = {0, head, head + 16, head + 32}});
    return ClipHarness::instance_of(instance, h.add_clip(testing::clip_id(asset), {core}),
                                    std::move(timing), {output});
}

bool has_code(const ClipBlock& block, int code) {
    // The trailing space keeps code 1 from matching an event of code 10 or higher.
    const std::string prefix = fmt::format("code {} ", code);
    for (const std::string& event : block.events) {
        if (event.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

int count_code(const std::vector<ClipBlock>& blocks, int code) {
    const std::string prefix = fmt::format("code {} ", code);
    int count = 0;
    for (const ClipBlock& block : blocks) {
        for (const std::string& event : block.events) count += event.rfind(prefix, 0) == 0;
    }
    return count;
}

// The first frame, over all blocks, whose first output's sample is not zero.
std::optional<std::uint64_t> first_sound(const std::vector<ClipBlock>& blocks) {
    // Frames are counted continuously across blocks, so the result is an absolute frame index
    // comparable with `start` whatever the block size.
    std::uint64_t frame = 0;
    for (const ClipBlock& block : blocks) {
        for (const float sample : block.f32_outputs.at(0)) {
            if (sample != 0.0f) return frame;
            ++frame;
        }
    }
    return std::nullopt;
}

struct HeadCase {
    const char* name;
    std::uint64_t child_head;  // frames of the child's own head
    int timing;                // 0 Zero, 1 Constant, 2 bounded Function, 3 unbounded Function
};

// The start: the first frame at which the distance is within the head, in the block that holds
// it; the start report once, in that block; a bounded head function only where the bound reaches.
TEST(BuildHelpers, HeadStartsOverDistancesAndBlockSizes) {
    const HeadCase cases[] = {
        {"Zero", 0, 0},
        {"Constant", head_frames, 1},
        {"bounded Function", head_frames, 2},
        {"unbounded Function", head_frames, 3},
    };
    // 960 frames at 48 kHz, the same 960.0 that decides below whether the bound has been reached.
    constexpr double bound_seconds = 960.0 / 48000.0;
    for (const HeadCase& c : cases) {
        for (const std::uint64_t distance : {0ULL, 100ULL, 1000ULL}) {
            for (const std::uint64_t block_size : {1ULL, 64ULL, 4096ULL}) {
                SCOPED_TRACE(
                    fmt::format("{} distance {} blocks of {}", c.name, distance, block_size));
                ClipHarness h;
                HeadDuration timing{HeadDuration::Zero{}};
                if (c.timing == 1) timing.value = HeadDuration::Constant{head_seconds};
                if (c.timing >= 2) {
                    // A marker head is a head Function; its runs show up as code 99 events, which
                    // the loop below counts per block.
                    timing = h.add_marker_head(
                        static_cast<float>(head_seconds),
                        c.timing == 2 ? std::optional(bound_seconds) : std::nullopt);
                }
                const InstanceInfo child =
                    audio_child(h, testing::instance_id(1), c.child_head, timing);
                const tindra::FunctionId parent = add_parent(h, {{child, "c"}});
                ASSERT_EQ(h.compile(parent), "");
                // The child starts once the distance is within its head: distance 1000 with a
                // 375-frame head gives start 625; a distance at or below the head starts at frame
                // 0.
                const std::uint64_t start = distance > c.child_head ? distance - c.child_head : 0;
                // 64 frames past the start are enough for the start block plus some sound after
                // it.
                const std::uint64_t total = start + 64;
                std::vector<ClipBlock> blocks;
                // Each block gets the body distance at its first frame, falling by the frames
                // already run: with blocks of 64 and distance 1000, block 3 gets 808.
                for (std::uint64_t at = 0; at < total; at += block_size) {
                    blocks.push_back(h.run_block(
                        block_size,
                        {.body_dist = static_cast<float>(distance) - static_cast<float>(at)}));
                    ASSERT_EQ(blocks.back().error, "");
                }
                // For start 625 and blocks of 64 this is block 9; with blocks of 4096 every case
                // starts in block 0.
                const std::uint64_t start_block = start / block_size;
                for (std::size_t b = 0; b < blocks.size(); ++b) {
                    // The start report (code 0) appears exactly once, in the block containing the
                    // start frame, and never again.
                    EXPECT_EQ(has_code(blocks[b], 0), b == start_block) << "block " << b;
                    if (b < start_block) {
                        // Before the start block the gate gives the waiting values: stage 2 and
                        // the not-started tail.
                        EXPECT_EQ(blocks[b].stage, 2) << "block " << b;
                    }
                    if (b < start_block) {
                        EXPECT_EQ(blocks[b].tail.at(0), not_started_tail) << "block " << b;
                    }
                    if (c.timing < 2) continue;
                    // The head function runs until the child started, where the bound reaches.
                    const std::uint64_t last_frame = (b + 1) * block_size - 1;
                    // Block b is reached when its last frame lies within 960 frames of the body:
                    // distance 1000 with blocks of 1 first reaches at block 40 (1000 − 40 = 960),
                    // while blocks of 64 reach in block 0 (1000 − 63 = 937); an unbounded function
                    // is always reached.
                    const bool reached =
                        c.timing == 3 ||
                        static_cast<double>(distance) - static_cast<double>(last_frame) <= 960.0;
                    // The head function is evaluated only up to the start block; once the started
                    // memory is set it no longer runs.
                    EXPECT_EQ(has_code(blocks[b], 99), b <= start_block && reached)
                        << "block " << b;
                }
                // The head plays from the start frame on: silence before it.
                const auto sounding = first_sound(blocks);
                ASSERT_TRUE(sounding.has_value());
                EXPECT_EQ(*sounding, start);
            }
        }
    }
}

TEST(BuildHelpers, TheGateBeforeDuringAndAfterTheChild) {
    ClipHarness h;
    const InstanceInfo child =
        audio_child(h, testing::instance_id(1), 0, HeadDuration{HeadDuration::Zero{}});
    const tindra::FunctionId parent = add_parent(h, {{child, "c"}});
    ASSERT_EQ(h.compile(parent), "");
    // Four frames at distances 8 down to 5 stay outside a Zero head, so the child has not started:
    // waiting tail, stage 2 and no reports.
    const ClipBlock waiting = h.run_block(4, {.body_dist = 8.0f});
    EXPECT_EQ(waiting.tail, std::vector<float>(4, not_started_tail));
    EXPECT_EQ(waiting.stage, 2);
    EXPECT_TRUE(waiting.events.empty());
    std::vector<ClipBlock> blocks;
    // Sixteen blocks of 4 from distance 4 down to −56: the child starts when the distance reaches
    // 0 and its 32-frame asset ends well before the last block.
    for (float at = 4.0f; at > -60.0f; at -= 4.0f) {
        blocks.push_back(h.run_block(4, {.body_dist = at}));
    }
    // Across all blocks the start report and the end report each fire once, because call state
    // moves 0→1→2 and never back.
    EXPECT_EQ(count_code(blocks, 0), 1);
    EXPECT_EQ(count_code(blocks, 1), 1);
    // Ended: the gate reports the call's stage 0 and keeps calling the child.
    EXPECT_EQ(blocks.back().stage, 0);
    // The end report comes after the start report, never before.
    std::size_t first_start = blocks.size();
    std::size_t first_end = blocks.size();
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (has_code(blocks[b], 0) && first_start == blocks.size()) first_start = b;
        if (has_code(blocks[b], 1) && first_end == blocks.size()) first_end = b;
    }
    EXPECT_LT(first_start, first_end);
}

std::string i64_payload(std::uint64_t key) {
    // Bytes are written lowest first, so key 0x0102 becomes " i64 02 01 00 00 00 00 00 00",
    // matching how events print I64 payloads.
    std::string text = " i64";
    for (int i = 0; i < 8; ++i) text += fmt::format(" {:02x}", (key >> (8 * i)) & 0xff);
    return text;
}

// The key a child receives, against the same sum in plain unsigned arithmetic.
TEST(BuildHelpers, ChildInstanceKeys) {
    // The two halves XOR to 0xffffffffffffffff, so parent key 0 should give the child exactly that
    // key.
    const InstanceId instance = InstanceId::from_u64s(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
    for (const std::int64_t parent_key : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{12345}}) {
        ClipHarness h;
        // With mark_clips set the child emits code 7 events whose payload ends with the instance
        // key it received.
        h.mark_clips = true;
        const InstanceInfo child = audio_child(h, instance, 0, HeadDuration{HeadDuration::Zero{}});
        const tindra::FunctionId parent = add_parent(h, {{child, "c"}});
        ASSERT_EQ(h.compile(parent), "");
        const ClipBlock block = h.run_block(4, {.body_dist = 0.0f, .instance_key = parent_key});
        // Unsigned wrapping mirrors the I64 stream arithmetic: parent key −1 becomes
        // 0xffffffffffffffff, and the product wraps modulo 2^64 before the XOR term is added.
        const std::uint64_t expected =
            static_cast<std::uint64_t>(parent_key) * 0x9e3779b97f4a7c15ULL +
            (0x0123456789abcdefULL ^ 0xfedcba9876543210ULL);
        bool found = false;
        for (const std::string& event : block.events) {
            if (event.rfind("code 7 ", 0) == 0) {
                EXPECT_TRUE(event.ends_with(i64_payload(expected))) << event;
                found = true;
            }
        }
        EXPECT_TRUE(found);
    }
}

std::vector<std::uint64_t> call_keys(const tindra::HirModule& module, tindra::FunctionId id) {
    std::vector<std::uint64_t> keys;
    for (const tindra::Expr& expr : module.functions.at(id).exprs) {
        if (const auto* call = expr.get_if<tindra::expr::Call>()) {
            // State key 0 marks a call without state, so it is skipped here; claimed keys are
            // never 0.
            if (call->state_key != 0) keys.push_back(call->state_key);
        }
    }
    return keys;
}

// The block counts of the children (code 8 payloads), in event order.
std::vector<std::string> counts(const ClipBlock& block) {
    std::vector<std::string> texts;
    for (const std::string& event : block.events) {
        // Only the trailing " i32 …" payload is kept, so the two children's counts compare as
        // equal text.
        if (event.rfind("code 8 ", 0) == 0) texts.push_back(event.substr(event.rfind(" i32")));
    }
    return texts;
}

TEST(BuildHelpers, CallKeysNeverCollide) {
    // A zero low half plays under the substitute key.
    {
        ClipHarness h;
        const InstanceInfo child =
            audio_child(h, InstanceId::from_u64s(7, 0), 0, HeadDuration{HeadDuration::Zero{}});
        const tindra::FunctionId parent = add_parent(h, {{child, "c"}});
        // An instance id whose low half is 0 is claimed as substitute_state_key rather than 0.
        EXPECT_EQ(call_keys(h.module, parent), std::vector<std::uint64_t>{substitute_state_key});
        ASSERT_EQ(h.compile(parent), "");
        const ClipBlock block = h.run_block(4, {.body_dist = 0.0f});
        // A nonzero output shows the child really plays under the substitute key.
        EXPECT_NE(block.outputs.at(0), tindra::testing::value_text(
                                           tindra::ElementVec::from_values<float>({0, 0, 0, 0})));
    }
    // Two instances sharing a low half, placing different clips: separate keys, separate state.
    const auto shared_low = [](ClipHarness& h) {
        h.mark_clips = true;
        const InstanceInfo a = audio_child(h, InstanceId::from_u64s(1, 5), 0,
                                           HeadDuration{HeadDuration::Zero{}}, 1, 0);
        const InstanceInfo b = audio_child(h, InstanceId::from_u64s(2, 5), 0,
                                           HeadDuration{HeadDuration::Zero{}}, 2, 1);
        // Both children share low half 5; clips 1 and 2 differ, and output positions 0 and 1 give
        // each its own table entry.
        return add_parent(h, {{a, "c0"}, {b, "c1"}});
    };
    ClipHarness first;
    const tindra::FunctionId parent = shared_low(first);
    // The first claim takes 5; the second finds 5 taken and moves on to 6.
    EXPECT_EQ(call_keys(first.module, parent), (std::vector<std::uint64_t>{5, 6}));
    ClipHarness second;
    // A fresh harness assigns the same keys, so key assignment depends only on claim order.
    EXPECT_EQ(call_keys(second.module, shared_low(second)), call_keys(first.module, parent));
    ASSERT_EQ(first.compile(parent), "");
    const ClipBlock one = first.run_block(4, {.body_dist = 0.0f});
    const ClipBlock two = first.run_block(4, {.body_dist = -4.0f});
    ASSERT_EQ(one.error, "");
    // Each child counts its own blocks from 1, then 2 in the next block, so the two calls keep
    // separate state despite the shared low half.
    EXPECT_EQ(counts(one), (std::vector<std::string>{" i32 01 00 00 00", " i32 01 00 00 00"}));
    EXPECT_EQ(counts(two), (std::vector<std::string>{" i32 02 00 00 00", " i32 02 00 00 00"}));

    // One instance called twice: two independent copies.
    ClipHarness twice;
    twice.mark_clips = true;
    InstanceInfo child =
        audio_child(twice, testing::instance_id(9), 0, HeadDuration{HeadDuration::Zero{}});
    // The same instance placed twice, the copy feeding table entry 1; its second claim moves from
    // 9 to 10.
    InstanceInfo again = child;
    again.output_positions = {1};
    const tindra::FunctionId both = add_parent(twice, {{child, "c0"}, {again, "c1"}});
    EXPECT_EQ(call_keys(twice.module, both), (std::vector<std::uint64_t>{9, 10}));
    ASSERT_EQ(twice.compile(both), "");
    const ClipBlock block = twice.run_block(4, {.body_dist = 0.0f});
    EXPECT_EQ(counts(block), (std::vector<std::string>{" i32 01 00 00 00", " i32 01 00 00 00"}));
    // The two copies start from equal state and equal inputs, so their outputs are identical.
    EXPECT_EQ(block.outputs.at(0), block.outputs.at(1));
}

TEST(BuildHelpers, TheKeyRegistryMovesOnAndWraps) {
    CallKeyRegistry keys;
    // A free key is returned as asked.
    EXPECT_EQ(keys.claim_key(~0ULL), ~0ULL);
    // ~0 is now taken; moving on wraps past the maximum and skips 0, giving 1.
    EXPECT_EQ(keys.claim_key(~0ULL), 1u);  // wraps past 0
    // 1 is taken by the previous claim, so the registry moves on to 2.
    EXPECT_EQ(keys.claim_key(1), 2u);
    EXPECT_EQ(keys.claim(InstanceId::from_u64s(3, 0)), substitute_state_key);
    EXPECT_EQ(clip_state_key(ClipId::from_u64s(3, 0)), substitute_state_key);
    // A clip id's nonzero low half is its state key; a zero low half gets the substitute.
    EXPECT_EQ(clip_state_key(ClipId::from_u64s(3, 8)), 8u);
    EXPECT_EQ(probe_id(0, 0), 1024);
    EXPECT_EQ(probe_id(2, 15), 1026);
    EXPECT_EQ(probe_id(0, 16), 16777216);
}

struct HeadMaxRow {
    const char* name;
    std::vector<HeadDuration> heads;
    std::string expected;
};

TEST(BuildHelpers, ChildrenHeadMax) {
    // NaN Constants are ignored next to any number, whichever comes first; alone, the NaN passes
    // through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto fixed = [](double s) { return HeadDuration{HeadDuration::Constant{s}}; };
    const auto function = [](std::optional<double> bound) {
        return HeadDuration{HeadDuration::Function{bound, {}, tindra::FunctionId{900}}};
    };
    const HeadDuration zero{HeadDuration::Zero{}};
    const HeadMaxRow rows[] = {
        {"no children", {}, "Zero"},
        {"all Zero", {zero, zero}, "Zero"},
        {"fixed", {fixed(1.5), zero, fixed(0.5)}, "Constant 1.5"},
        {"NaN first", {fixed(nan), fixed(1.0)}, "Constant 1"},
        {"NaN later", {fixed(1.0), fixed(nan)}, "Constant 1"},
        {"NaN alone", {fixed(nan)}, "Constant nan"},
        {"bounded", {fixed(2.0), function(3.0)}, "Function bound 3 of 2"},
        {"fixed above bound", {fixed(4.0), function(3.0)}, "Function bound 4 of 2"},
        {"unbounded", {fixed(2.0), function(std::nullopt)}, "Function unbounded of 2"},
        {"one child", {function(1.0)}, "Function bound 1 of 1"},
    };
    for (const HeadMaxRow& row : rows) {
        SCOPED_TRACE(row.name);
        ClipHarness h;
        ScriptedHeadContext context(h);
        std::vector<InstanceId> children;
        for (std::size_t i = 0; i < row.heads.size(); ++i) {
            children.push_back(testing::instance_id(i + 1));
            context.timings.emplace(children.back(), row.heads[i]);
        }
        const auto head = children_head_max(context, children);
        ASSERT_TRUE(head.has_value());
        std::string text;
        if (std::holds_alternative<HeadDuration::Zero>(head->value)) {
            text = "Zero";
        } else if (const auto* constant = std::get_if<HeadDuration::Constant>(&head->value)) {
            text = fmt::format("Constant {}", constant->seconds);
        } else {
            const auto& f = std::get<HeadDuration::Function>(head->value);
            // A Function result must name a function the harness module holds; `at` fails the test
            // otherwise.
            const tindra::HirFunction& built = h.module.functions.at(f.function);
            // The maximum over several children is bound as "head_max"; one child's value is
            // the result itself.
            bool has_max = false;
            // The maximum is bound as "head_max" only with more than one child; one child's value
            // is the result itself.
            for (const tindra::Variable& v : built.variables) has_max |= v.name == "head_max";
            EXPECT_EQ(has_max, children.size() > 1);
            text = f.bound ? fmt::format("Function bound {} of {}", *f.bound, children.size())
                           : fmt::format("Function unbounded of {}", children.size());
        }
        EXPECT_EQ(text, row.expected);
    }
}

TEST(BuildHelpers, ChildrenHeadMaxPassesAFaultOn) {
    ClipHarness h;
    ScriptedHeadContext context(h);
    const InstanceId a = testing::instance_id(1);
    const InstanceId b = testing::instance_id(2);
    context.timings.emplace(a, HeadDuration{HeadDuration::Constant{1.0}});
    context.timings.emplace(b,
                            HeadDuration{HeadDuration::Function{2.0, {}, tindra::FunctionId{9}}});
    // Asking for child a's head fails with DependencyCycle; that fault must come back unchanged
    // rather than as a partial maximum.
    context.failing_instances.push_back(a);
    const std::vector<InstanceId> children{a, b};
    EXPECT_EQ(children_head_max(context, children),
              std::unexpected(ClipFault{ClipFault::DependencyCycle{}}));
    // After the failure no head function has been finished in the context.
    EXPECT_FALSE(context.finished.has_value());
}

TEST(BuildHelpers, PositionsOutsideTheParentStop) {
    ClipHarness h;
    InstanceInfo child =
        audio_child(h, testing::instance_id(1), 0, HeadDuration{HeadDuration::Zero{}});
    // The parent's table holds a single entry, so position 3 is out of range and building the gate
    // stops fatally.
    child.output_positions = {3};
    EXPECT_FATAL(add_parent(h, {{child, "c"}}), "index out of bounds");
    child.output_positions = {0};
    // Input position 1 is past the parent values handed to the child, which also stops fatally.
    child.input_positions = {1};
    EXPECT_FATAL(add_parent(h, {{child, "c"}}), "index out of bounds");
}

TEST(BuildHelpers, AssetPathExtensions) {
    const struct {
        const char* path;
        std::optional<std::string> extension;
    } rows[] = {
        {"Sounds/Kick.WAV", "wav"},    {"a.b/noext", std::nullopt},
        {".hidden", std::nullopt},     {"x.", ""},
        {"dir/.hidden", std::nullopt}, {"A/B.FlAc", "flac"},
        {"a\\b.MP3", "mp3"},           {"Ünï.ÄB", "Äb"},
    };
    ClipHarness h;
    for (const auto& row : rows) {
        // Clearing first leaves asset 1 mapped to this row's path alone.
        h.assets.entries.clear();
        AssetEntry entry;
        entry.path.text = row.path;
        h.assets.entries.emplace(testing::asset_id(1), entry);
        EXPECT_EQ(asset_path_extension(h.assets, testing::asset_id(1)), row.extension) << row.path;
    }
    // Asset 2 was never registered, so it has no extension.
    EXPECT_EQ(asset_path_extension(h.assets, testing::asset_id(2)), std::nullopt);
}

}  // namespace
}  // namespace kalvo::document
