// The audio and notes cores and the clip-core dispatch, through the clip-function harness.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/clip/core/audio_core.hpp"
#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/clip/core/notes_core.hpp"
#include "src/document/testing/clip_harness.hpp"
#include "src/ops/clip/notes/notes_operator.hpp"
#include "src/ops/host.hpp"
#include "support/splitmix.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/testing/differential.hpp"
#include "tindra/program/program.hpp"

namespace kalvo::document {
namespace {

using testing::BlockInputs;
using testing::ClipBlock;
using testing::ClipHarness;
using testing::head_text;
using testing::LevelAsset;
using testing::ScriptedHeadContext;
using tindra::testing::HostValue;

// Beats are converted to ticks by truncation. For example, 0.25 beat becomes ticks_per_beat / 4,
// with pitch 60 and velocity 1.
Note note_at(double beats, double length = 1.0) {
    return {Beats{static_cast<std::int64_t>(beats * ticks_per_beat)},
            Beats{static_cast<std::int64_t>(length * ticks_per_beat)}, 60.0f, 1.0f};
}

// Audio.

struct AudioHeadRow {
    // Frames of the asset as `ClipRange` orders them. The head is [head_start, body_start).
    ClipRange range;
    std::uint32_t rate;
    // The expected head as `head_text` prints it.
    std::string head;
    // Whether the head duration had to consult the context, as seen by a non-empty `asked`.
    bool reads_registry;
};

TEST(AudioCore, HeadDurations) {
    // The head lasts (body_start − head_start) / rate seconds. For example, 44100 / 44100 = 1 and
    // 22050 / 44100 = 0.5, while 1 frame at rate 3 gives 1/3. An empty head answers "Zero" without
    // asking.
    const AudioHeadRow rows[] = {
        {{0, 44100, 44100, 44100}, 44100, "Constant 1", true},  // the asset's rate counts
        {{100, 100, 200, 300}, 44100, "Zero", false},
        {{0, 22050, 30000, 40000}, 44100, "Constant 0.5", true},
        {{0, 1, 1, 1}, 3, fmt::format("Constant {}", 1.0 / 3.0), true},
    };
    for (const AudioHeadRow& row : rows) {
        ClipHarness h;
        const AudioCore core =
            h.add_level_asset({.frames = 50000, .rate = row.rate, .range = row.range});
        ScriptedHeadContext context(h);
        const auto head = audio_head_duration(core, context);
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head_text(*head), row.head);
        // Only a non-empty head needs the asset's sample rate, so only those rows query the
        // context.
        EXPECT_EQ(!context.asked.empty(), row.reads_registry);
    }
}

TEST(AudioCore, OutputDeclarationAndRequests) {
    ClipHarness h;
    const AudioCore mono = h.add_level_asset({.id = 1});
    const AudioCore stereo = h.add_level_asset({.id = 2, .stereo = true});
    EXPECT_EQ(audio_output_declaration(mono, OutputId::literal("output"), h.assets),
              (OutputDecl{"Output", DataType::MonoAudio}));
    EXPECT_EQ(audio_output_declaration(stereo, OutputId::literal("output"), h.assets),
              (OutputDecl{"Output", DataType::StereoAudio}));
    // Output ids are matched exactly, so "Output" with a capital letter is not declared.
    EXPECT_EQ(audio_output_declaration(mono, OutputId::literal("Output"), h.assets), std::nullopt);
    // An empty registry cannot supply the asset's channel layout, so the declaration stops.
    EXPECT_FATAL(audio_output_declaration(mono, OutputId::literal("output"), AssetRegistry{}),
                 "the asset is in the registry");

    AudioCore streamed = mono;
    streamed.load.value = LoadMode::Stream{250};
    streamed.range = {100, 4900, 6000, 7000};
    // An in-memory asset requests its whole contents. A streamed one primes from head_start 100 up
    // to body_start 4900, with its 250 ms prefetch.
    EXPECT_EQ(audio_core_contents_request(mono),
              (tindra::ContentsRequest{mono.asset.uuid, tindra::contents_part::Whole{}}));
    EXPECT_EQ(
        audio_core_contents_request(streamed),
        (tindra::ContentsRequest{mono.asset.uuid, tindra::contents_part::Prime{100, 4900, 250}}));
}

TEST(AudioCore, MissingAssetsAndRatesAreTheBuildsDefects) {
    ClipHarness h;
    AudioCore core = h.add_level_asset({.range = {0, 4, 12, 16}});
    ScriptedHeadContext context(h);
    AudioCore unregistered = core;
    // Asset 99 was never added, so the registry lookup fails for it.
    unregistered.asset = testing::asset_id(99);
    EXPECT_FATAL(audio_head_duration(unregistered, context),
                 "the build omits a clip whose asset isn't in the registry");
    // A sample rate of 0 would divide the head's frames by zero. The head duration stops instead.
    std::get<AudioAssetMeta>(h.assets.entries.at(core.asset).kind).sample_rate = 0;
    EXPECT_FATAL(audio_head_duration(core, context),
                 "the build omits a clip whose asset has a sample rate of 0");
    // The same unregistered asset stops the clip build itself, not only the head query.
    EXPECT_FATAL(h.add_clip(testing::clip_id(1), {unregistered}),
                 "the build omits a clip whose asset isn't in the registry");
}

// Plays its head from frame 0 when the body is 4 frames away, then body and tail, and ends.
TEST(AudioCore, PlaysAcrossTheBodyStartAndEnds) {
    for (const bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        ClipHarness h;
        const AudioCore core = h.add_level_asset({.stereo = stereo, .range = {0, 4, 12, 16}});
        const tindra::FunctionId clip = h.add_clip(testing::clip_id(1), {core});
        ASSERT_EQ(h.compile(clip), "");
        // A body 4 frames away puts frames 0 to 3 in the head and frames 4 to 7 in the body.
        const ClipBlock first = h.run_block(8, {.body_dist = 4.0f});
        ASSERT_EQ(first.error, "");
        EXPECT_EQ(first.stage, 2);
        // The level asset plays 0.25 in its head and 1.0 in its body.
        const std::vector<float> head{0.25f, 0.25f, 0.25f, 0.25f, 1.0f, 1.0f, 1.0f, 1.0f};
        std::vector<float> expected;
        for (const float level : head) {
            expected.push_back(level);
            // Stereo samples interleave left and right, with the right channel at twice the left.
            if (stereo) expected.push_back(2.0f * level);
        }
        EXPECT_EQ(first.outputs.at(0),
                  tindra::testing::value_text(tindra::ElementVec::from_values<float>(expected)));
        // The tail distance counts down to the tail's start, 8 frames after the body's.
        EXPECT_EQ(first.tail.at(4), 8.0f);
        // The tail begins at frame 12 and ends at 16: the clip plays through that block and has
        // ended in the next.
        const ClipBlock second = h.run_block(8, {.body_dist = -4.0f});
        // Body distance −4 covers asset frames 8 to 15. The tail at 12 to 16 still plays, so the
        // stage stays 2.
        EXPECT_EQ(second.stage, 2);
        EXPECT_EQ(second.tail.at(4), 0.0f);
        // Body distance −12 starts at asset frame 16, the tail's end, so the clip has ended.
        const ClipBlock third = h.run_block(8, {.body_dist = -12.0f});
        EXPECT_EQ(third.stage, 0);
        EXPECT_EQ(third.tail, std::vector<float>(8, 0.0f));
    }
}

// A streamed clip binds the start of its asset from the head on; without a stream lane it plays
// what that start holds.
TEST(AudioCore, AStreamedClipPlaysItsPrimedStart) {
    ClipHarness h;
    // A prefetch of 50 ms makes this a streamed clip. Its primed start covers the head and the
    // first body frames played here.
    const AudioCore core = h.add_level_asset({.range = {0, 4, 12, 16}, .stream_prefetch_ms = 50});
    const tindra::FunctionId clip = h.add_clip(testing::clip_id(1), {core});
    ASSERT_EQ(h.compile(clip), "");
    const ClipBlock block = h.run_block(8, {.body_dist = 4.0f});
    ASSERT_EQ(block.error, "");
    EXPECT_EQ(block.stage, 2);
    EXPECT_EQ(block.outputs.at(0),
              tindra::testing::value_text(tindra::ElementVec::from_values<float>(
                  {0.25f, 0.25f, 0.25f, 0.25f, 1.0f, 1.0f, 1.0f, 1.0f})));
    // No lane to claim: the clip says so and plays only what it holds.
    ASSERT_EQ(block.events.size(), 1u);
    // The only event begins with the no-free-lane code, reporting that no stream lane could be
    // claimed.
    EXPECT_EQ(block.events[0].rfind(fmt::format("code {} ", ops::no_free_lane_event), 0), 0u);
}

TEST(AudioCore, StateKeyAndProbe) {
    ClipHarness h;
    h.keep_probes = true;
    h.probes.resize(2);  // two descriptors appended before this clip
    const AudioCore core = h.add_level_asset({});
    // The clip id's low half is zero. The key check below covers how such an id gets its state
    // key.
    const ClipId zero_low = testing::clip_id(0, 0x77);
    const tindra::FunctionId clip = h.add_clip(zero_low, {core});
    std::uint64_t key = 0;
    // The clip's state key is taken from any Apply expression that carries a non-zero key.
    for (const tindra::Expr& expr : h.module.functions.at(clip).exprs) {
        if (const auto* apply = expr.get_if<tindra::expr::Apply>()) {
            if (apply->state_key != 0) key = apply->state_key;
        }
    }
    EXPECT_EQ(key, 2685821657736338717u);
    // The clip's probe is appended after the two existing descriptors, so it lands at index 2.
    ASSERT_EQ(h.probes.size(), 3u);
    EXPECT_EQ(h.probes[2].kind, 0);
    EXPECT_EQ(h.probes[2].clip, zero_low);
    ASSERT_EQ(h.compile(clip), "");
    const ClipBlock block = h.run_block(4, {.body_dist = 4.0f});
    ASSERT_EQ(block.events.size(), 1u);
    EXPECT_EQ(block.events[0].rfind("code 1026 ", 0), 0u) << block.events[0];
}

// Notes.

struct NotesHeadRow {
    // Names the row in the trace output.
    const char* name;
    std::vector<Note> notes;
    // With a value, bpm is bound as this literal. Without one, it is an input whose range may be
    // given below.
    std::optional<float> literal_bpm;  // else an input
    std::optional<ValueRange> range;
    std::string head;
};

TEST(NotesCore, HeadDurations) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A note before beat 0 makes a head of −start beats at the tempo. Tempos clamp to 20 ..= 999,
    // and NaN counts as 20. For example, 1 beat at 10 bpm becomes 60 / 20 = 3 s.
    const NotesHeadRow rows[] = {
        {"no notes", {}, 120.0f, std::nullopt, "Zero"},
        {"from beat 0", {note_at(0.0), note_at(2.0)}, 120.0f, std::nullopt, "Zero"},
        {"120", {note_at(-1.0)}, 120.0f, std::nullopt, "Constant 0.5"},
        {"10 clamps to 20", {note_at(-1.0)}, 10.0f, std::nullopt, "Constant 3"},
        {"5000 clamps to 999",
         {note_at(-1.0)},
         5000.0f,
         std::nullopt,
         fmt::format("Constant {}", static_cast<double>(60.0f / 999.0f))},
        {"NaN as the slowest", {note_at(-1.0)}, nan, std::nullopt, "Constant 3"},
        {"60 to 180", {note_at(-2.0)}, std::nullopt, ValueRange{60.0, 180.0}, "Function bound 2"},
        {"no range", {note_at(-2.0)}, std::nullopt, std::nullopt, "Function bound 6"},
        {"range below 20", {note_at(-2.0)}, std::nullopt, ValueRange{1.0, 5.0}, "Function bound 6"},
    };
    for (const NotesHeadRow& row : rows) {
        SCOPED_TRACE(row.name);
        NotesCore core;
        std::uint64_t id = 1;
        for (const Note& note : row.notes)
            core.notes.emplace(support::Uuid::from_u64s(0, id++), note);
        // The body length does not enter these heads. Only notes that start before the body do.
        core.body_length = Beats{4 * ticks_per_beat};
        ClipHarness h;
        ScriptedHeadContext context(h);
        if (row.literal_bpm)
            context.literal_inputs.emplace(CoreInputId::literal("bpm"), *row.literal_bpm);
        // With an input, the head becomes a bound over the range's slowest tempo. For example, 2
        // beats at 60 bpm gives 2 s, while no range or a range below 20 falls to 20 bpm and gives
        // 6 s.
        if (row.range) context.ranges.emplace(CoreInputId::literal("bpm"), *row.range);
        const auto head = notes_head_duration(core, context);
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head_text(*head), row.head);
    }
}

TEST(NotesCore, ABindingsFaultAndAMissingTempo) {
    NotesCore core;
    core.notes.emplace(support::Uuid::from_u64s(0, 1), note_at(-1.0));
    ClipHarness h;
    ScriptedHeadContext context(h);
    // The bpm input fails when asked, so the head query returns the fault instead of a duration.
    context.failing_inputs.push_back(CoreInputId::literal("bpm"));
    // The failing input surfaces as a dependency-cycle fault.
    EXPECT_EQ(notes_head_duration(core, context),
              std::unexpected(ClipFault{ClipFault::DependencyCycle{}}));
    // A clip with an early note needs a bpm binding. Building it without one fails the lookup.
    EXPECT_FATAL(h.add_clip(testing::clip_id(1), {core}), "no entry found for key");
}

// The head function of a note 2 beats early at 60, 120 and 180 beats per minute.
TEST(NotesCore, TheHeadFunctionFollowsTheTempo) {
    NotesCore core;
    core.notes.emplace(support::Uuid::from_u64s(0, 1), note_at(-2.0));
    ClipHarness h;
    ScriptedHeadContext context(h);
    context.ranges.emplace(CoreInputId::literal("bpm"), ValueRange{60.0, 180.0});
    const auto head = notes_head_duration(core, context);
    ASSERT_TRUE(head.has_value());
    // An input-driven head leaves a function in `finished`, which is compiled and run below.
    ASSERT_TRUE(context.finished.has_value());
    ASSERT_EQ(h.compile(*context.finished), "");
    for (const float bpm : {60.0f, 120.0f, 180.0f}) {
        BlockInputs inputs;
        inputs.extra.push_back(
            HostValue::stream(tindra::ElementVec::from_values<float>({bpm, bpm}), 1));
        const ClipBlock block = h.run_block(2, inputs);
        ASSERT_EQ(block.error, "");
        // The head is 2 beats at 60 / bpm s per beat, giving 120 / bpm: 2 s at 60, 1 s at 120 and
        // 2/3 s at 180.
        EXPECT_EQ(block.tail, (std::vector<float>{120.0f / bpm, 120.0f / bpm}));
    }
}

TEST(NotesCore, PlaysItsTableInOrder) {
    NotesCore core;
    // The body is one beat long. The note starts of 0.25 and 0.5 beat fall inside it.
    core.body_length = Beats{ticks_per_beat};
    // Equal starts play in id order; the zero-length note ends where it starts.
    core.notes.emplace(support::Uuid::from_u64s(0, 9), note_at(0.5, 0.25));
    core.notes.emplace(support::Uuid::from_u64s(0, 3), note_at(0.5, 0.25));
    core.notes.emplace(support::Uuid::from_u64s(0, 5), note_at(0.25, 0.0));
    ClipHarness h;
    h.keep_probes = true;
    const tindra::FunctionId clip =
        h.add_clip(testing::clip_id(4), {core}, {{CoreInputId::literal("bpm"), 120.0f}});
    ASSERT_EQ(h.compile(clip), "");
    const ops::NotesClipKernel* kernel = nullptr;
    // Pipelines may have empty slots. The notes kernel is found by its type among the process
    // stages.
    for (const std::optional<tindra::Pipeline>& pipeline : h.program().pipelines) {
        if (!pipeline) continue;
        for (const tindra::Stage& stage : pipeline->stages) {
            if (const auto* process = stage.get_if<tindra::stage::Process>()) {
                if (const auto* notes =
                        dynamic_cast<const ops::NotesClipKernel*>(process->processor.kernel()))
                    kernel = notes;
            }
        }
    }
    ASSERT_NE(kernel, nullptr);
    const std::vector<ops::NoteTime>& table = kernel->notes()->notes;
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].start, 0.25);
    EXPECT_EQ(table[0].end, 0.25);  // the zero-length note
    EXPECT_EQ(table[1].start, 0.5);
    EXPECT_EQ(table[2].start, 0.5);
    // Equal starts in id order: the note keys of ids 3 and 9 (low halves, high half 0).
    EXPECT_EQ(table[1].key, 3u ^ support::splitmix64_finalize(0));
    EXPECT_EQ(table[2].key, 9u ^ support::splitmix64_finalize(0));
    const ClipBlock block = h.run_block(8, {.body_dist = 0.0f});
    ASSERT_EQ(block.error, "");
    EXPECT_EQ(block.stage, 2);
    EXPECT_EQ(block.events.size(), 1u);  // the probe
}

// Dispatch.

TEST(CoreDispatch, Declarations) {
    // The harness registers the stereo asset, and its registry is passed to the output
    // declarations.
    ClipHarness h;
    const AudioCore audio = h.add_level_asset({.stereo = true});
    const AnyClipCore notes{NotesCore{}};
    const AnyClipCore timeline{TimelineCore{}};
    const AnyClipCore stack{StackCore{{testing::instance_id(1)}}};
    EXPECT_EQ(core_input_declaration(notes, CoreInputId::literal("bpm")), bpm_input_decl());
    // A timeline's tempo is a notes clip's without the decimal pair.
    InputDecl timeline_bpm = bpm_input_decl();
    // Only the missing decimal pair separates the timeline's tempo from the notes clip's.
    std::get<DecimalInputDecl>(timeline_bpm.value).pair.reset();
    EXPECT_EQ(core_input_declaration(timeline, CoreInputId::literal("bpm")), timeline_bpm);
    // Input ids are matched exactly, so "BPM" is not declared.
    EXPECT_EQ(core_input_declaration(notes, CoreInputId::literal("BPM")), std::nullopt);
    // An audio core declares no inputs, so "bpm" is absent.
    EXPECT_EQ(core_input_declaration({audio}, CoreInputId::literal("bpm")), std::nullopt);
    EXPECT_EQ(core_output_declaration(notes, OutputId::literal("output"), h.assets),
              (OutputDecl{"Notes", DataType::Notes}));
    EXPECT_EQ(core_output_declaration(notes, OutputId::literal("Output"), h.assets), std::nullopt);
    EXPECT_EQ(core_output_declaration({audio}, OutputId::literal("output"), h.assets),
              (OutputDecl{"Output", DataType::StereoAudio}));
    // A stack declares no "output" of its own.
    EXPECT_EQ(core_output_declaration(stack, OutputId::literal("output"), h.assets), std::nullopt);
    const auto bpm = std::get<DecimalInputDecl>(bpm_input_decl().value);
    EXPECT_EQ(bpm.label, "BPM");
    EXPECT_EQ(bpm.min, 20.0f);
    EXPECT_EQ(bpm.max, 999.0f);
    EXPECT_EQ(bpm.default_value, 120.0f);
    // The tempo is declared as 20 ..= 999 with a default of 120 and a starting depth of 30.
    EXPECT_EQ(bpm.starting_depth, 30.0f);
}

// One dispatch case. `inputs` gives head input states, `ranges` gives known ranges, and `asked`
// lists every query, in order.
struct HoldsRow {
    const char* name;
    AnyClipCore core;
    std::map<InstanceId, bool> silent;
    std::map<CoreInputId, HeadInputState> inputs;
    std::map<CoreInputId, ValueRange> ranges;
    bool holds;
    std::vector<std::string> asked;
};

// This builds the per-layer input id "enabled:" followed by the instance's UUID text, and parses
// it back into a `CoreInputId`.
CoreInputId enabled(std::uint64_t layer) {
    std::string text("enabled:");
    support::append_uuid_text(text, testing::instance_id(layer).uuid);
    return *CoreInputId::from_text(text);
}

TEST(CoreDispatch, WhatPlaysNothing) {
    const InstanceId a = testing::instance_id(1);
    const InstanceId b = testing::instance_id(2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A known-false input lets a layer or loop skip its child's flag.
    const auto off = HeadInputState::KnownFalse;
    const CoreInputId condition = CoreInputId::literal("condition");
    const CoreInputId count = CoreInputId::literal("count");
    const auto loop = [](std::optional<InstanceId> child, LoopRepeat repeat) {
        return AnyClipCore{LoopCore{child, repeat}};
    };
    NotesCore with_body;
    with_body.body_length = Beats{1};
    // The queries stop at the first child that can play. For example, "stack one playing" never
    // asks about layer 2. A layer that is known off is never flagged. A loop asks its child's
    // flag, then "condition", then the "count" range, and a count whose upper end is below 1 plays
    // nothing.
    const HoldsRow rows[] = {
        {"audio point", {AudioCore{{}, {}, {5, 5, 5, 5}}}, {}, {}, {}, true, {}},
        {"audio range", {AudioCore{{}, {}, {5, 5, 5, 6}}}, {}, {}, {}, false, {}},
        {"stack all off",
         {StackCore{{a, b}}},
         {{a, false}, {b, false}},
         {{enabled(1), off}, {enabled(2), off}},
         {},
         true,
         {fmt::format("input {}", enabled(1).view()), fmt::format("input {}", enabled(2).view())}},
        {"stack one on and silent",
         {StackCore{{a, b}}},
         {{a, false}, {b, true}},
         {{enabled(1), off}},
         {},
         true,
         {fmt::format("input {}", enabled(1).view()), fmt::format("input {}", enabled(2).view()),
          "flag 2"}},
        {"stack one playing",
         {StackCore{{a, b}}},
         {{a, false}, {b, true}},
         {},
         {},
         false,
         {fmt::format("input {}", enabled(1).view()), "flag 1"}},
        {"stack empty", {StackCore{}}, {}, {}, {}, true, {}},
        {"sequence silent",
         {SequenceCore{{a, b}}},
         {{a, true}, {b, true}},
         {},
         {},
         true,
         {"flag 1", "flag 2"}},
        {"sequence playing",
         {SequenceCore{{a, b}}},
         {{a, false}, {b, true}},
         {},
         {},
         false,
         {"flag 1"}},
        {"loop without child", loop(std::nullopt, LoopRepeat::Forever), {}, {}, {}, true, {}},
        {"loop silent child", loop(a, LoopRepeat::Forever), {{a, true}}, {}, {}, true, {"flag 1"}},
        {"loop condition off",
         loop(a, LoopRepeat::Forever),
         {{a, false}},
         {{condition, off}},
         {},
         true,
         {"flag 1", "input condition"}},
        {"loop forever",
         loop(a, LoopRepeat::Forever),
         {{a, false}},
         {},
         {},
         false,
         {"flag 1", "input condition"}},
        {"count below 1",
         loop(a, LoopRepeat::Count),
         {{a, false}},
         {},
         {{count, {0.0, 0.99}}},
         true,
         {"flag 1", "input condition", "range count"}},
        {"count up to 1",
         loop(a, LoopRepeat::Count),
         {{a, false}},
         {},
         {{count, {0.0, 1.0}}},
         false,
         {"flag 1", "input condition", "range count"}},
        {"count NaN",
         loop(a, LoopRepeat::Count),
         {{a, false}},
         {},
         {{count, {0.0, nan}}},
         false,
         {"flag 1", "input condition", "range count"}},
        {"count unbounded",
         loop(a, LoopRepeat::Count),
         {{a, false}},
         {},
         {},
         false,
         {"flag 1", "input condition", "range count"}},
        {"notes empty", {NotesCore{}}, {}, {}, {}, true, {}},
        {"notes with a body", {with_body}, {}, {}, {}, false, {}},
    };
    // Each row uses a fresh harness and context, so every row's `asked` list starts empty.
    for (const HoldsRow& row : rows) {
        SCOPED_TRACE(row.name);
        ClipHarness h;
        ScriptedHeadContext context(h);
        context.silent = row.silent;
        context.input_states = row.inputs;
        context.ranges = row.ranges;
        // Audio and notes cores answer from their own ranges and bodies alone, which is why their
        // rows expect no queries.
        EXPECT_EQ(core_holds_for_children(row.core, context), row.holds);
        EXPECT_EQ(context.asked, row.asked);
    }
}

TEST(CoreDispatch, StackAndChoiceHeadsAreTheirChildrensLongest) {
    ClipHarness h;
    ScriptedHeadContext context(h);
    // A stack's and a choice's heads are their children's longest.
    context.timings.emplace(testing::instance_id(1), HeadDuration{HeadDuration::Constant{0.5}});
    const auto stack = core_head_duration({StackCore{{testing::instance_id(1)}}}, context);
    ASSERT_TRUE(stack.has_value());
    EXPECT_EQ(head_text(*stack), "Constant 0.5");
    // A choice with no options has no child head to take the longest of, so its head is Zero.
    const auto choice = core_head_duration({ChoiceCore{{}, {}}}, context);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(head_text(*choice), "Zero");
}

}  // namespace
}  // namespace kalvo::document
