// The loop clip: its declarations and head, and its graph run through the clip harness around
// audio-clip children whose clip ranges give exact iteration lengths.
#include "src/document/clip/core/loop_core.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/clip/core/loop_slots.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "src/document/testing/clip_harness.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/testing/differential.hpp"

namespace kalvo::document {
namespace {

using testing::ClipBlock;
using testing::ClipHarness;
using tindra::ExprId;
using tindra::PrimitiveType;
using tindra::Timing;

constexpr float max_tail = 3.4028235e38f;

// The child: an audio clip of `head`, `body` and `tail` frames (levels 0.25, 1.0, 0.5).
struct ChildShape {
    std::uint64_t head = 0;
    std::uint64_t body = 8;
    std::uint64_t tail = 4;
    bool stereo = false;
};

// How the loop is made.
struct LoopSpec {
    std::uint64_t clip_low = 0x77;
    bool has_child = true;
    LoopRepeat repeat = LoopRepeat::Forever;
    ChildShape child{};
    bool condition = true;
    bool condition_input = false;  // a Bool stream input (the first extra input)
    std::int32_t count = 2;
    bool count_input = false;  // an I32 stream input (after the condition's)
    // A head function of the child's own, emitting code 98 with the instance key it sees.
    std::optional<double> head_function_bound{};
    bool function_head = false;
    bool notes_child = false;  // a notes clip of one note per beat instead of the audio clip
};

// A head function returning `seconds` that emits code 98 with its instance key's first frame.
HeadDuration keyed_head(ClipHarness& h, float seconds, std::optional<double> bound) {
    tindra::FunctionBuilder builder;
    builder.add_input(emit::f32_stream(), "pos");
    builder.add_input(emit::i64_stream(), "trigger_key");
    const ExprId key_in = builder.add_input(emit::i64_stream(), "instance_key");
    builder.add_input(emit::f32_stream(), "tempo");
    const ExprId key = builder.bind_variable(
        emit::leaf(PrimitiveType::I64, Timing::Uniform),
        emit::push(builder, tindra::expr::ReduceFirst{key_in, emit::i64_literal(builder, 0)}),
        "head_key");
    builder.stmts.push_back(
        tindra::stmt::EmitEvent{emit::i32_literal(builder, 98), key, tindra::LabelList{}});
    const ExprId value =
        builder.bind_variable(emit::f32_stream(), emit::f32_literal(builder, seconds), "seconds");
    const tindra::FunctionId id = h.next_function_id();
    h.module.define_function(
        id, std::move(builder).finish({emit::f32_stream()}, {value}, "keyed_head_duration"));
    h.set_head_entry(id);
    return HeadDuration{HeadDuration::Function{bound, {}, id}};
}

const InstanceId child_instance = testing::instance_id(0x51);

// A notes clip function that gives its notes too (tail, stage, notes), at 120 beats a minute.
tindra::FunctionId add_notes_clip(ClipHarness& h, const NotesCore& notes) {
    tindra::FunctionBuilder builder;
    CoreBuildContext context;
    context.clip = testing::clip_id(0x98);
    context.body_dist = builder.add_input(emit::f32_stream(), "body_dist");
    context.trigger_key = builder.add_input(emit::i64_stream(), "trigger_key");
    context.instance_key = builder.add_input(emit::i64_stream(), "instance_key");
    context.tempo = builder.add_input(emit::f32_stream(), "tempo");
    context.core_inputs.emplace(CoreInputId::literal("bpm"), emit::f32_literal(builder, 120.0f));
    auto [kind, result] = compile_clip_core({notes}, builder, std::move(context), nullptr);
    EXPECT_EQ(kind, ClipKind::Notes);
    const tindra::FunctionId id = h.next_function_id();
    h.module.define_function(
        id,
        std::move(builder).finish(
            {emit::f32_stream(), emit::i32_uniform(), document_type_to_value_type(DataType::Notes)},
            {result.tail, result.stage, result.core_outputs.at(OutputId::literal("output"))},
            "notes"));
    return id;
}

// The loop clip's function: its fixed inputs, the condition and count inputs `spec` makes
// inputs; outputs the tail, the stage and the one instance output (the child's audio).
tindra::FunctionId add_loop(ClipHarness& h, const LoopSpec& spec) {
    // Blocks of many short iterations run the segment loop many times, each pass with buffers
    // of its own.
    h.arena_bytes = 16 << 20;
    LoopCore core;
    core.repeat = spec.repeat;
    InstanceInfo info;
    if (spec.has_child && spec.notes_child) {
        core.child = child_instance;
        NotesCore notes;
        notes.body_length = Beats{ticks_per_beat / 8};
        notes.notes.emplace(support::Uuid::from_u64s(1, 1),
                            Note{Beats{0}, Beats{ticks_per_beat / 16}, 60.0f, 1.0f});
        info.head = HeadDuration{HeadDuration::Zero{}};
        info.function = add_notes_clip(h, notes);
        info.instance = child_instance;
        info.output_positions = {0};
    } else if (spec.has_child) {
        core.child = child_instance;
        const ChildShape& c = spec.child;
        const AudioCore audio =
            h.add_level_asset({.id = 1,
                               .stereo = c.stereo,
                               .frames = c.head + c.body + c.tail,
                               .range = {0, c.head, c.head + c.body, c.head + c.body + c.tail}});
        info.head =
            c.head == 0
                ? HeadDuration{HeadDuration::Zero{}}
                : HeadDuration{HeadDuration::Constant{static_cast<double>(c.head) / 48000.0}};
        if (spec.function_head) {
            info.head =
                keyed_head(h, static_cast<float>(c.head) / 48000.0f, spec.head_function_bound);
        }
        info.function = h.add_clip(testing::clip_id(0x99), {audio});
        info.instance = child_instance;
        info.output_positions = {0};
    }
    const DataType type = spec.notes_child    ? DataType::Notes
                          : spec.child.stereo ? DataType::StereoAudio
                                              : DataType::MonoAudio;

    std::vector<testing::CoreBinding> bindings{{CoreInputId::literal("condition"), spec.condition,
                                                spec.condition_input}};
    if (spec.repeat == LoopRepeat::Count) {
        bindings.push_back({CoreInputId::literal("count"), spec.count, spec.count_input});
    }
    testing::ClipChildren children{{}, {type}, HeadDuration{HeadDuration::Zero{}}};
    if (spec.has_child) children.instances.emplace(child_instance, info);
    // Only the child reports its instance keys.
    const bool marks = h.mark_clips;
    h.mark_clips = false;
    const tindra::FunctionId loop =
        h.add_clip(testing::clip_id(spec.clip_low), {core}, bindings, children);
    h.mark_clips = marks;
    return loop;
}

// A Bool stream that is `on` before frame `until` of the run and off from it; the block's frames
// from `first` on.
tindra::testing::HostValue bools_until(std::uint64_t first, std::uint64_t frames,
                                       std::uint64_t until) {
    std::unique_ptr<bool[]> on(new bool[frames + 1]);
    for (std::uint64_t i = 0; i < frames; ++i) on[i] = first + i < until;
    return tindra::testing::HostValue::stream(
        tindra::ElementVec::from_values<bool>(std::span<const bool>(on.get(), frames)), 1);
}
tindra::testing::HostValue i32s(const std::vector<std::int32_t>& values) {
    return tindra::testing::HostValue::stream(
        tindra::ElementVec::from_values<std::int32_t>(std::span<const std::int32_t>(values)), 1);
}

// The frames of a run, block after block: outputs joined, slot events in order.
struct LoopRun {
    std::vector<float> audio;
    std::vector<float> tail;
    std::vector<std::int32_t> stages;      // per block
    std::vector<std::string> slot_events;  // "s{slot} c{code}"
    std::vector<std::string> events;       // every other event's text

    // The last block's stage and the last frame's tail (-99 and NaN after a failed block).
    std::int32_t last_stage() const { return stages.empty() ? -99 : stages.back(); }
    float last_tail() const {
        return tail.empty() ? std::numeric_limits<float>::quiet_NaN() : tail.back();
    }
};

// Runs `blocks` blocks of `size` frames; the loop's body starts at frame `start`; `extra` makes
// the extra inputs of a block from its first frame.
template <typename Extra>
LoopRun run_loop(ClipHarness& h, std::uint64_t blocks, std::uint64_t size, float start,
                 Extra extra) {
    LoopRun run;
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const std::uint64_t first = b * size;
        const ClipBlock block = h.run_block(
            size, {.body_dist = start - static_cast<float>(first), .extra = extra(first, size)});
        EXPECT_EQ(block.error, "") << "block " << b;
        if (!block.error.empty()) return run;
        run.tail.insert(run.tail.end(), block.tail.begin(), block.tail.end());
        if (!block.f32_outputs.empty()) {
            run.audio.insert(run.audio.end(), block.f32_outputs[0].begin(),
                             block.f32_outputs[0].end());
        }
        run.stages.push_back(block.stage);
        for (std::size_t i = 0; i < block.events.size(); ++i) {
            const std::string& labels = block.event_labels[i];
            if (labels.rfind("1:", 0) == 0) {
                run.slot_events.push_back(
                    fmt::format("s{} c{}", labels.substr(2), block.events[i].substr(5, 1)));
            } else {
                run.events.push_back(block.events[i]);
            }
        }
    }
    return run;
}

LoopRun run_plain(ClipHarness& h, std::uint64_t blocks, std::uint64_t size, float start = 0.0f) {
    return run_loop(h, blocks, size, start, [](std::uint64_t, std::uint64_t) {
        return std::vector<tindra::testing::HostValue>{};
    });
}

// The mono audio of `iterations` iterations of a child of `head`, `body` and `tail` frames, each
// starting its head `body` frames after the previous one's, over `frames` frames.
std::vector<float> expected_audio(std::uint64_t iterations, std::uint64_t body, std::uint64_t tail,
                                  std::uint64_t frames, std::uint64_t head = 0) {
    std::vector<float> audio(frames, 0.0f);
    for (std::uint64_t k = 0; k < iterations; ++k) {
        for (std::uint64_t i = 0; i < head + body + tail; ++i) {
            const std::uint64_t at = k * body + i;
            const float level = i < head ? 0.25f : i < head + body ? 1.0f : 0.5f;
            if (at < frames) audio[at] += level;
        }
    }
    return audio;
}

// Per slot, the codes of its events in order ("0101…").
std::array<std::string, 3> per_slot(const std::vector<std::string>& events) {
    std::array<std::string, 3> codes;
    for (const std::string& event : events) {
        codes.at(static_cast<std::size_t>(event[1] - '0')) += event.substr(4);
    }
    return codes;
}

// Per slot, what `iterations` iterations give: "01" for each, the last one left open unless
// `all_closed`.
std::array<std::string, 3> iteration_codes(std::uint64_t iterations, bool all_closed) {
    std::array<std::string, 3> codes;
    for (std::uint64_t k = 0; k < iterations; ++k) {
        codes[k % 3] += (k + 1 < iterations || all_closed) ? "01" : "0";
    }
    return codes;
}

TEST(LoopCore, Declarations) {
    const LoopCore forever{child_instance, LoopRepeat::Forever};
    const LoopCore counted{child_instance, LoopRepeat::Count};
    const InputDecl condition{BoolInputDecl{"Condition", true}};
    EXPECT_EQ(loop_core_inputs(forever, CoreInputId::literal("condition")), condition);
    EXPECT_EQ(loop_core_inputs(counted, CoreInputId::literal("condition")), condition);
    EXPECT_EQ(loop_core_inputs(forever, CoreInputId::literal("count")), std::nullopt);
    EXPECT_EQ(loop_core_inputs(counted, CoreInputId::literal("Count")), std::nullopt);
    EXPECT_EQ(loop_core_inputs(counted, CoreInputId::literal("bpm")), std::nullopt);
    const std::optional<InputDecl> count =
        core_input_declaration({counted}, CoreInputId::literal("count"));
    ASSERT_TRUE(count.has_value());
    const auto& decl = std::get<IntegerInputDecl>(count->value);
    EXPECT_EQ(decl.label, "Count");
    EXPECT_EQ(decl.min, 0);
    EXPECT_EQ(decl.max, std::nullopt);
    EXPECT_EQ(decl.default_value, 2);
    EXPECT_EQ(decl.starting_depth, 1.0f);
    EXPECT_EQ(input_depth_bound(decl), (DepthBound{-32.0f, 32.0f}));
}

TEST(LoopCore, HeadDurations) {
    ClipHarness h;
    testing::ScriptedHeadContext context(h);
    const auto none = loop_head_duration({std::nullopt, LoopRepeat::Forever}, context);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, HeadDuration{HeadDuration::Zero{}});
    const LoopCore core{child_instance, LoopRepeat::Count};
    for (const HeadDuration& settled :
         {HeadDuration{HeadDuration::Zero{}}, HeadDuration{HeadDuration::Constant{0.25}}}) {
        context.timings.insert_or_assign(child_instance, settled);
        const auto head = core_head_duration({core}, context);
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(*head, settled);
    }
    EXPECT_EQ(context.begun, 0);
    // A head function: a new one calling the child's, with the child's bound.
    const HeadDuration child = h.add_marker_head(0.5f, 0.75);
    context.timings.insert_or_assign(child_instance, child);
    const auto head = loop_head_duration(core, context);
    ASSERT_TRUE(head.has_value());
    const auto* function = std::get_if<HeadDuration::Function>(&head->value);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->bound, 0.75);
    EXPECT_EQ(context.begun, 1);
    ASSERT_TRUE(context.finished.has_value());
    EXPECT_EQ(function->function, *context.finished);
    EXPECT_NE(function->function, std::get<HeadDuration::Function>(child.value).function);
    ASSERT_EQ(h.compile(function->function), "");
    const ClipBlock block = h.run_block(4, {});
    EXPECT_EQ(block.tail, std::vector<float>(4, 0.5f));
    EXPECT_EQ(block.events.size(), 1u);  // the child's marker
    // A fault building the child's head is the loop's answer.
    ClipHarness failing;
    testing::ScriptedHeadContext faulty(failing);
    faulty.timings.insert_or_assign(child_instance, failing.add_marker_head(0.5f, std::nullopt));
    faulty.failing_instances.push_back(child_instance);
    const auto fault = loop_head_duration(core, faulty);
    ASSERT_FALSE(fault.has_value());
    EXPECT_EQ(fault.error(), ClipFault{ClipFault::DependencyCycle{}});
}

TEST(LoopCore, WithoutAChildSilenceFromTheFirstBlock) {
    ClipHarness h;
    const tindra::FunctionId loop = add_loop(h, {.has_child = false});
    ASSERT_EQ(h.compile(loop), "");
    const LoopRun run = run_plain(h, 2, 16);
    EXPECT_EQ(run.tail, std::vector<float>(32, 0.0f));
    EXPECT_EQ(run.stages, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(run.audio, std::vector<float>(32, 0.0f));
    EXPECT_TRUE(run.events.empty());
    EXPECT_TRUE(run.slot_events.empty());
}

struct CountCase {
    const char* name;
    LoopRepeat repeat;
    std::int32_t count;
    std::uint64_t iterations;  // played over the run
};

// Iterations of a headless child, 8 frames of body and 4 of tail, over blocks of every size.
TEST(LoopCore, IterationsOverBlockSizes) {
    const CountCase cases[] = {
        {"count 0", LoopRepeat::Count, 0, 0},          {"count 1", LoopRepeat::Count, 1, 1},
        {"count 2", LoopRepeat::Count, 2, 2},          {"count -5", LoopRepeat::Count, -5, 0},
        {"forever", LoopRepeat::Forever, 0, 512 / 8},
    };
    for (const CountCase& c : cases) {
        for (const std::uint64_t size : {1ULL, 64ULL, 512ULL}) {
            SCOPED_TRACE(fmt::format("{} blocks of {}", c.name, size));
            ClipHarness h;
            const tindra::FunctionId loop = add_loop(h, {.repeat = c.repeat, .count = c.count});
            ASSERT_EQ(h.compile(loop), "");
            const LoopRun run = run_plain(h, 512 / size, size);
            ASSERT_EQ(run.stages.size(), 512 / size);
            EXPECT_EQ(run.audio, expected_audio(c.iterations, 8, 4, 512));
            const bool forever = c.repeat == LoopRepeat::Forever;
            EXPECT_EQ(per_slot(run.slot_events), iteration_codes(c.iterations, !forever));
            if (forever) {
                EXPECT_EQ(run.last_stage(), 2);
                EXPECT_EQ(run.last_tail(), max_tail);
                continue;
            }
            // The tail: MAX until the refusal, the last iteration's tail distance from it.
            const std::uint64_t refused = c.iterations * 8;  // its head start
            std::vector<float> tail(512, 0.0f);
            for (std::uint64_t f = 0; f < 512; ++f) {
                if (f < refused) tail[f] = max_tail;
                if (c.iterations > 0 && f >= refused && f < refused + 4)
                    tail[f] = -static_cast<float>(f - refused);
            }
            EXPECT_EQ(run.tail, tail);
            EXPECT_EQ(run.last_stage(), 0);
        }
    }
}

// Children shorter than a block repeat the segment loop many times within it. A counted loop of
// 100 iterations plays every one on the runner's default arena (20,971,520 bytes) in blocks of 512
// and 4,096 frames, and ends in its first block without a failure; with the condition off from
// frame 150, the iterations that start before it play and the next is refused. Each pass gives
// back the memory of the one before, but for the tail and the output it carries, so the arena
// holds what came before the loop, one pass and those values (twice while they move): at most
// twice what the same loop holds over the same block for a single iteration.
TEST(LoopCore, ShortChildrenRepeatWithinABlockOnTheDefaultArena) {
    constexpr std::uint64_t default_arena = 20971520;
    struct Case {
        std::uint64_t length;
        std::optional<std::uint64_t> off_from;  // the condition's first false frame
    };
    for (const Case& c : {Case{1, std::nullopt}, Case{2, 150}, Case{3, 150}, Case{7, 150}}) {
        for (const std::uint64_t size : {512ULL, 4096ULL}) {
            SCOPED_TRACE(fmt::format("{}-frame child, {}-frame blocks", c.length, size));
            const auto play = [&](std::int32_t count, LoopRun& run) {
                ClipHarness h;
                const tindra::FunctionId loop =
                    add_loop(h, {.repeat = LoopRepeat::Count,
                                 .child = {.head = 0, .body = c.length, .tail = 0},
                                 .condition_input = c.off_from.has_value(),
                                 .count = count});
                h.arena_bytes = default_arena;
                EXPECT_EQ(h.compile(loop), "");
                run = run_loop(h, 1, size, 0.0f, [&](std::uint64_t first, std::uint64_t frames) {
                    std::vector<tindra::testing::HostValue> extra;
                    if (c.off_from) extra.push_back(bools_until(first, frames, *c.off_from));
                    return extra;
                });
                return h.arena_high_water();
            };
            LoopRun single;
            const std::uint64_t one_iteration = play(1, single);
            LoopRun run;
            const std::uint64_t high_water = play(100, run);
            const std::uint64_t iterations =
                c.off_from ? std::min<std::uint64_t>(100, (*c.off_from + c.length - 1) / c.length)
                           : 100;
            EXPECT_EQ(run.audio, expected_audio(iterations, c.length, 0, size));
            EXPECT_EQ(per_slot(run.slot_events), iteration_codes(iterations, true));
            EXPECT_EQ(run.stages, std::vector<std::int32_t>{0});
            EXPECT_EQ(single.audio, expected_audio(1, c.length, 0, size));
            EXPECT_LE(high_water, 2 * one_iteration);
        }
    }
}

TEST(LoopCore, ConditionOffAtTheFirstFrame) {
    for (const std::uint64_t size : {1ULL, 64ULL, 512ULL}) {
        ClipHarness h;
        const tindra::FunctionId loop = add_loop(h, {.condition = false});
        ASSERT_EQ(h.compile(loop), "");
        const LoopRun run = run_plain(h, 512 / size, size);
        EXPECT_EQ(run.tail, std::vector<float>(512, 0.0f));
        EXPECT_EQ(run.stages, std::vector<std::int32_t>(512 / size, 0));
        EXPECT_TRUE(run.slot_events.empty());
        EXPECT_EQ(run.audio, std::vector<float>(512, 0.0f));
    }
}

TEST(LoopCore, AnEmptyFirstBlockWaits) {
    ClipHarness h;
    const tindra::FunctionId loop = add_loop(h, {.condition = false});
    ASSERT_EQ(h.compile(loop), "");
    const ClipBlock empty = h.run_block(0, {});
    EXPECT_EQ(empty.error, "");
    EXPECT_EQ(empty.stage, 2);
    EXPECT_TRUE(empty.events.empty());
    // Then the condition decides: off, so vetoed.
    const ClipBlock next = h.run_block(4, {});
    EXPECT_EQ(next.stage, 0);
    EXPECT_EQ(next.tail, std::vector<float>(4, 0.0f));

    // A condition read from an input: an empty block has no frame to read it at, so the loop
    // waits, and starts in the next block.
    ClipHarness on;
    const tindra::FunctionId playing = add_loop(on, {.condition_input = true});
    ASSERT_EQ(on.compile(playing), "");
    std::vector<tindra::testing::HostValue> none;
    none.push_back(bools_until(0, 0, 1));
    const ClipBlock waiting = on.run_block(0, {.extra = std::move(none)});
    EXPECT_EQ(waiting.error, "");
    EXPECT_EQ(waiting.stage, 2);
    EXPECT_TRUE(waiting.events.empty());
    const LoopRun run = run_loop(on, 1, 16, 0.0f, [](std::uint64_t first, std::uint64_t frames) {
        std::vector<tindra::testing::HostValue> extra;
        extra.push_back(bools_until(first, frames, 1024));
        return extra;
    });
    EXPECT_EQ(per_slot(run.slot_events), (std::array<std::string, 3>{"01", "0", ""}));
    EXPECT_EQ(run.audio, expected_audio(2, 8, 4, 16));
}

// The condition turns off in the middle of iteration 1: iteration 1 and iteration 0's tail play
// to their ends, iteration 2 is refused at its head start.
TEST(LoopCore, ConditionOffMidIteration) {
    for (const std::uint64_t size : {1ULL, 4ULL}) {
        ClipHarness h;
        const tindra::FunctionId loop = add_loop(h, {.condition_input = true});
        ASSERT_EQ(h.compile(loop), "");
        const LoopRun run =
            run_loop(h, 64 / size, size, 0.0f, [](std::uint64_t first, std::uint64_t frames) {
                std::vector<tindra::testing::HostValue> extra;
                extra.push_back(bools_until(first, frames, 12));
                return extra;
            });
        EXPECT_EQ(run.audio, expected_audio(2, 8, 4, 64));
        EXPECT_EQ(per_slot(run.slot_events), (std::array<std::string, 3>{"01", "01", ""}));
        ASSERT_EQ(run.tail.size(), 64u);
        EXPECT_EQ(run.tail[15], max_tail);
        EXPECT_EQ(run.tail[16], 0.0f);
        EXPECT_EQ(run.last_stage(), 0);
    }
}

// A count read from an input at each decision, as "loop_last_read_count" reports.
TEST(LoopCore, CountFromAnInputAtEachDecision) {
    ClipHarness h;
    h.keep_probes = true;
    const tindra::FunctionId loop = add_loop(h, {.repeat = LoopRepeat::Count, .count_input = true});
    ASSERT_EQ(h.compile(loop), "");
    // The child's own probe first, then the loop's.
    ASSERT_EQ(h.probes.size(), 6u);
    EXPECT_EQ(h.probes[1].kind, 6);
    EXPECT_EQ(h.probes[2].kind, 7);
    EXPECT_EQ(h.probes[4].index, 2u);
    EXPECT_EQ(h.probes[5].kind, 8);
    // The count is 5 up to frame 16 and 2 from then on: iterations 0, 1 and 2 start (at 0, 8
    // and 16 — the last read 2 at frame 16, too few for iteration 2).
    const LoopRun run = run_loop(h, 8, 4, 0.0f, [](std::uint64_t first, std::uint64_t frames) {
        std::vector<std::int32_t> count(frames);
        for (std::uint64_t i = 0; i < frames; ++i) count[i] = first + i < 16 ? 5 : 2;
        std::vector<tindra::testing::HostValue> extra;
        extra.push_back(i32s(count));
        return extra;
    });
    EXPECT_EQ(run.audio, expected_audio(2, 8, 4, 32));
    // The count probe of the last block: 2, read at frame 16.
    ASSERT_FALSE(run.events.empty());
    EXPECT_NE(run.events.back().find("i32 02 00 00 00"), std::string::npos) << run.events.back();
}

// Iterations shorter than a third of a block and tails longer than a block: every hand-over of a
// block closes the slot then previous, so every start is followed by exactly one end.
TEST(LoopCore, HandOversInOneBlockCloseThePreviousSlot) {
    ClipHarness h;
    const tindra::FunctionId loop =
        add_loop(h, {.repeat = LoopRepeat::Count, .child = {.body = 8, .tail = 100}, .count = 3});
    ASSERT_EQ(h.compile(loop), "");
    const LoopRun run = run_plain(h, 4, 64);
    EXPECT_EQ(run.last_stage(), 0);
    EXPECT_EQ(per_slot(run.slot_events), (std::array<std::string, 3>{"01", "01", "01"}));
}

// Several hand-overs in a block, each restarting the segment at the tail start; iteration 3 in
// slot 0 again from fresh state; zero and colliding slot keys.
TEST(LoopCore, ShortIterationsAndSlotKeys) {
    for (const std::uint64_t low : {0x77ULL, 0x200000000ULL, 0x400000000ULL, 0x600000000ULL}) {
        for (const std::uint64_t size : {1ULL, 64ULL, 256ULL}) {
            SCOPED_TRACE(fmt::format("clip {:#x} blocks of {}", low, size));
            ClipHarness h;
            const tindra::FunctionId loop =
                add_loop(h, {.clip_low = low, .child = {.body = 5, .tail = 3}});
            ASSERT_EQ(h.compile(loop), "");
            const LoopRun run = run_plain(h, 256 / size, size);
            EXPECT_EQ(run.audio, expected_audio(256 / 5 + 1, 5, 3, 256));
        }
    }
}

// A child with a body of no frames plays once, and the loop ends.
TEST(LoopCore, AnEmptyBodyPlaysOnce) {
    for (const std::uint64_t size : {1ULL, 64ULL}) {
        ClipHarness h;
        const tindra::FunctionId loop = add_loop(h, {.child = {.body = 0, .tail = 4}});
        ASSERT_EQ(h.compile(loop), "");
        const LoopRun run = run_plain(h, 128 / size, size);
        EXPECT_EQ(run.audio, expected_audio(1, 0, 4, 128));
        EXPECT_EQ(per_slot(run.slot_events), (std::array<std::string, 3>{"01", "", ""}));
        EXPECT_EQ(run.last_stage(), 0);
    }
}

// The keys each iteration's call receives, one apart; a head function sees the next iteration's.
TEST(LoopCore, InstanceKeysPerIteration) {
    ClipHarness h;
    h.mark_clips = true;
    const tindra::FunctionId loop = add_loop(h, {.child = {.head = 2, .body = 8, .tail = 2},
                                                 .head_function_bound = 1.0,
                                                 .function_head = true});
    ASSERT_EQ(h.compile(loop), "");
    const LoopRun run = run_plain(h, 4, 8, 2.0f);
    const std::uint64_t base = child_instance.uuid.high_u64() ^ child_instance.uuid.low_u64();
    const auto key_text = [](int code, std::uint64_t key) {
        std::string text = fmt::format("code {} ", code);
        std::string bytes = " i64";
        for (int i = 0; i < 8; ++i) bytes += fmt::format(" {:02x}", (key >> (8 * i)) & 0xff);
        return std::make_pair(text, bytes);
    };
    std::set<std::uint64_t> seen_child;
    std::set<std::uint64_t> seen_head;
    for (const std::string& event : run.events) {
        for (std::uint64_t k = 0; k < 6; ++k) {
            const auto [child, bytes] = key_text(7, base + k);
            if (event.rfind(child, 0) == 0 && event.find(bytes) != std::string::npos)
                seen_child.insert(k);
            const auto [head, head_bytes] = key_text(98, base + k);
            if (event.rfind(head, 0) == 0 && event.find(head_bytes) != std::string::npos)
                seen_head.insert(k);
        }
    }
    EXPECT_EQ(seen_child, (std::set<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(seen_head, (std::set<std::uint64_t>{1, 2, 3, 4}));
    // Each iteration's first call counts its first block: iteration 3, back in slot 0, too.
    int first_blocks = 0;
    for (const std::string& event : run.events) {
        first_blocks +=
            event.rfind("code 8 ", 0) == 0 && event.find(" i32 01 00 00 00") != std::string::npos;
    }
    EXPECT_EQ(first_blocks, 4);
}

TEST(LoopCore, StereoOutputsSummedOverSlots) {
    ClipHarness h;
    const tindra::FunctionId loop = add_loop(h, {.child = {.body = 8, .tail = 4, .stereo = true}});
    ASSERT_EQ(h.compile(loop), "");
    const ClipBlock block = h.run_block(24, {});
    ASSERT_EQ(block.error, "");
    const std::vector<float> mono = expected_audio(3, 8, 4, 24);
    std::vector<float> stereo;
    for (const float level : mono) {
        stereo.push_back(level);
        stereo.push_back(2.0f * level);
    }
    EXPECT_EQ(block.f32_outputs.at(0), stereo);
}

// The current iteration's tail does not begin in the block while the next one's head does: the
// next iteration plays from its head start to the block's end, block after block.
TEST(LoopCore, TailBeyondTheBlockPrestartsToItsEnd) {
    for (const std::uint64_t size : {1ULL, 64ULL, 512ULL}) {
        SCOPED_TRACE(fmt::format("blocks of {}", size));
        ClipHarness h;
        const tindra::FunctionId loop =
            add_loop(h, {.child = {.head = 50, .body = 100, .tail = 20}});
        ASSERT_EQ(h.compile(loop), "");
        const std::uint64_t frames = size == 1 ? 512 : 4096;
        const LoopRun run = run_plain(h, frames / size, size, 50.0f);
        EXPECT_EQ(run.audio, expected_audio(frames / 100 + 1, 100, 20, frames, 50));
    }
}

// Notes children: the slots' events merged into the loop's notes, iteration after iteration.
TEST(LoopCore, NotesChildren) {
    ClipHarness h;
    const tindra::FunctionId loop = add_loop(h, {.notes_child = true});
    ASSERT_EQ(h.compile(loop), "");
    // An eighth of a beat at 120 beats a minute: 3000 frames per iteration.
    const LoopRun run = run_plain(h, 20, 512);
    EXPECT_EQ(per_slot(run.slot_events), iteration_codes(4, false));
    EXPECT_EQ(run.last_stage(), 2);
}

// A bounded head function is called only where the bound reaches.
TEST(LoopCore, HeadFunctionWithinItsBound) {
    ClipHarness h;
    const tindra::FunctionId loop = add_loop(h, {.child = {.head = 2, .body = 100, .tail = 2},
                                                 .head_function_bound = 4.0 / 48000.0,
                                                 .function_head = true});
    ASSERT_EQ(h.compile(loop), "");
    const LoopRun run = run_plain(h, 16, 16, 2.0f);
    // Iteration 0's tail begins at frame 102: the bound reaches 4 frames before, in the block
    // of frames 96 to 111, and iteration 1's at 202, in the block of 192 to 207.
    std::size_t event = 0;
    for (const std::string& text : run.events) {
        if (text.rfind("code 98 ", 0) == 0) ++event;
    }
    EXPECT_EQ(event, 2u);
    EXPECT_EQ(run.audio, expected_audio(3, 100, 2, 256, 2));
}

// The probes: the iteration that last became current, each slot's iteration and, forever, the
// unread count.
TEST(LoopCore, ProbePayloads) {
    ClipHarness h;
    h.keep_probes = true;
    const tindra::FunctionId loop = add_loop(h, {});
    ASSERT_EQ(h.compile(loop), "");
    const ClipBlock block = h.run_block(12, {});
    ASSERT_EQ(block.error, "");
    std::vector<std::string> probes;
    for (const std::string& event : block.events) {
        // The child's audio probe is 1024; the loop's follow it.
        for (int id = 1025; id <= 1029; ++id) {
            if (event.rfind(fmt::format("code {} ", id), 0) == 0)
                probes.push_back(event.substr(event.find(" i32")));
        }
    }
    EXPECT_EQ(probes,
              (std::vector<std::string>{" i32 01 00 00 00", " i32 00 00 00 00", " i32 01 00 00 00",
                                        " i32 ff ff ff ff", " i32 00 00 00 80"}));
    ASSERT_EQ(h.probes.size(), 6u);  // the child's first
    EXPECT_EQ(h.probes[5], (ProbeDescriptor{.kind = 8, .clip = testing::clip_id(0x77)}));
    EXPECT_EQ(h.probes[3],
              (ProbeDescriptor{.kind = 7, .clip = testing::clip_id(0x77), .index = 1}));
}

TEST(LoopCore, InvariantTexts) {
    tindra::FunctionBuilder builder;
    const tindra::VarId acc = bind_mutable(builder, builder.stmts, emit::i32_uniform(), "acc",
                                           emit::i32_literal(builder, 0));
    const ExprId value = emit::i32_literal(builder, 1);
    const tindra::ValueType i32 = emit::i32_uniform();
    EXPECT_FATAL(accumulate_outputs(builder, builder.stmts, {&acc, 1}, {&value, 1}, {&i32, 1}, "x"),
                 "Loop numeric instance outputs must be float-typed; got i32");
    const tindra::ValueType no_wire{tindra::TypeTree::tuple({}), Timing::Event};
    EXPECT_FATAL(
        accumulate_outputs(builder, builder.stmts, {&acc, 1}, {&value, 1}, {&no_wire, 1}, "x"),
        "an event stream lowers to exactly one wire");
    // A child, its tempo or "condition" missing from the context.
    const LoopCore core{child_instance, LoopRepeat::Forever};
    EXPECT_FATAL(compile_loop_core(core, builder, {}, nullptr), "no entry found for key");
    CoreBuildContext without_condition;
    without_condition.instances.emplace(child_instance, InstanceInfo{});
    EXPECT_FATAL(compile_loop_core(core, builder, std::move(without_condition), nullptr),
                 "no entry found for key");
}

}  // namespace
}  // namespace kalvo::document
