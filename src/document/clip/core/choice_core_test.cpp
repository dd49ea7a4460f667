// The choice core through the clip-function harness, over audio-clip options.
#include "src/document/clip/core/choice_core.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "src/document/testing/clip_harness.hpp"
#include "support/splitmix.hpp"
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
using testing::ScriptedHeadContext;
using tindra::testing::HostValue;

// Every random-mode choice in this file shares this seed. Both the expected trigger keys and the
// repeated builds depend on it, so a change alters which option a given trigger picks.
constexpr std::uint64_t seed = 0x5eed;

// Option i plays level i + 1 from its own output entry for 16 frames.
LevelAsset option_asset(std::uint64_t i) {
    // Option 0 plays 1.0, option 1 plays 2.0, and so on. A sounding output therefore never equals
    // the all-zero block that `sounding` tests against.
    const float level = static_cast<float>(i + 1);
    // The range {0, 0, 12, 16} gives no head, a 12-frame body and a 4-frame tail. With 4-frame
    // blocks, an option sounds for exactly four blocks.
    return {.id = i + 1, .frames = 16, .range = {0, 0, 12, 16}, .body = level, .tail = level};
}

// The harness and the compiled clip function stay together, because `run_block` runs the function
// compiled into `h`.
struct Choice {
    ClipHarness h;
    tindra::FunctionId clip;
};

// A choice of `n` options in `mode`; `bindings` bind its core inputs.
void make_choice(Choice& c, std::size_t n, ChoiceMode mode, std::vector<CoreBinding> bindings) {
    c.h.mark_clips = true;
    // The options are filled in by the loop below. Option i is instance i + 1, so each option's
    // position matches its asset's level minus one.
    ChoiceCore core{mode, {}};
    std::vector<InstanceInfo> children;
    for (std::size_t i = 0; i < n; ++i) {
        core.options.push_back(instance_id(i + 1));
        // The last argument, i, appears to give option i its own output entry. `sounding` relies
        // on that when it maps output index to option.
        children.push_back(c.h.add_audio_instance(core.options.back(), option_asset(i), i));
    }
    c.h.keep_probes = true;  // the choice's own probe only
    // There is one mono audio output per option. A failed assertion inside this void helper
    // returns early, and the test's later assertions then report the failure.
    c.clip = c.h.add_container(testing::clip_id(60), {core}, children,
                               std::vector<DataType>(n, DataType::MonoAudio), bindings);
    ASSERT_EQ(c.h.compile(c.clip), "");
}

// The four equal values match the 4-frame blocks these tests run, so the selection input holds one
// value across the whole block.
HostValue i32_stream(std::int32_t value) {
    return HostValue::stream(
        tindra::ElementVec::from_values<std::int32_t>({value, value, value, value}), 1);
}

// Which option sounds in the block (-1 for none); fails when more than one does.
int sounding(const ClipBlock& block) {
    // If no output is non-zero, -1 stays as the answer, and callers compare it against "no option
    // plays".
    int found = -1;
    for (std::size_t i = 0; i < block.f32_outputs.size(); ++i) {
        // This compares exactly four zero samples, so the check holds only for the 4-frame blocks
        // used throughout.
        if (block.f32_outputs[i] != std::vector<float>(4, 0.0f)) {
            EXPECT_EQ(found, -1) << "two options sound";
            found = static_cast<int>(i);
        }
    }
    return found;
}

// With `as_input` true, the binding reads "selection" from the block's extra input stream, fed by
// `i32_stream`. With false, it binds the value directly.
CoreBinding selection(std::int32_t value, bool as_input) {
    return {CoreInputId::literal("selection"), value, as_input};
}

// Option numbers here are 1-based instance numbers, so weight(1, ...) weighs option 0.
CoreBinding weight(std::uint64_t option, float value) {
    return {instance_input_id("weight:", instance_id(option)), value};
}

TEST(ChoiceCore, TheSelectionIsClampedAndHeld) {
    struct Row {
        std::size_t options;
        std::int32_t first;
        int plays;
    };
    // Each row is clamped into 0 ..= n − 1. For example, −3 → 0 and 7 → 2 with three options,
    // while 5 and −2 both go to 0 with one option.
    const Row rows[] = {{3, -3, 0}, {3, 7, 2}, {3, 1, 1}, {1, 5, 0}, {1, -2, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("{} options, selection {}", row.options, row.first));
        Choice c;
        // The 0 bound here is only a placeholder. The real selection arrives per block on the
        // input stream pushed below.
        make_choice(c, row.options, {ChoiceMode::Selection{}}, {selection(0, true)});
        // The blocks sit at body distances 0, −4, −8, −12 and −16. The 16-frame option fills
        // blocks 0 to 3, and block 4 lies past its tail end.
        for (int b = 0; b < 5; ++b) {
            // A selection changed after the start is ignored.
            testing::BlockInputs inputs{.body_dist = -4.0f * b};
            // From block 1 on, the input moves to first + 1. The option that plays stays the one
            // latched in block 0.
            inputs.extra.push_back(i32_stream(b == 0 ? row.first : row.first + 1));
            const ClipBlock block = c.h.run_block(4, inputs);
            ASSERT_EQ(block.error, "");
            // In block 4 the locked option has ended, so nothing sounds even though the selection
            // is still set.
            EXPECT_EQ(sounding(block), b < 4 ? row.plays : -1) << "block " << b;
            // Stage 2 holds while the option plays. Stage 0 follows once the selection has
            // finished.
            EXPECT_EQ(block.stage, b < 4 ? 2 : 0);
            // The probe reports the locked option.
            ASSERT_EQ(events_of(block, 1024).size(), 1u);
            // The probe's value is a little-endian i32, so the locked option's index is the first
            // byte and the other three are zero.
            EXPECT_TRUE(events_of(block, 1024)[0].ends_with(
                fmt::format(" i32 {:02x} 00 00 00", row.plays)));
            // Only the locked option's child ever runs: its block count and the choice's own.
            if (b < 4) {
                // Two events carry code 8 while the option runs: one from the locked child and one
                // from the choice itself.
                EXPECT_EQ(events_of(block, 8).size(), 2u);
            }
            // Code 0 is emitted only in the first block, when the pick is latched.
            EXPECT_EQ(events_of(block, 0).size(), b == 0 ? 1u : 0u);
        }
    }
}

TEST(ChoiceCore, NoOptionsEndAtOnce) {
    // Both modes are checked. With no options, selection mode still declares "selection" (0 ..=
    // 0), so it gets a literal binding, while random mode has no inputs.
    for (const ChoiceMode mode :
         {ChoiceMode{ChoiceMode::Selection{}}, ChoiceMode{ChoiceMode::Random{seed}}}) {
        Choice c;
        make_choice(c, 0, mode,
                    std::holds_alternative<ChoiceMode::Selection>(mode.value)
                        ? std::vector<CoreBinding>{selection(0, false)}
                        : std::vector<CoreBinding>{});
        // With nothing to pick, the choice ends in its first block, with stage 0 and a silent
        // tail.
        const ClipBlock block = c.h.run_block(4, {.body_dist = 0.0f});
        ASSERT_EQ(block.error, "");
        EXPECT_EQ(block.stage, 0);
        EXPECT_EQ(block.tail, std::vector<float>(4, 0.0f));
        ASSERT_EQ(events_of(block, 1024).size(), 1u);
        // The probe reports −1, with all four bytes set, when no option was locked.
        EXPECT_TRUE(events_of(block, 1024)[0].ends_with(" i32 ff ff ff ff"));
    }
}

TEST(ChoiceCore, WeightsDecideTheRandomPick) {
    struct Row {
        std::vector<float> weights;
        int plays;
    };
    // A weight of zero or below is never picked. In {−2, 3, 0}, only option 1 can play. If no
    // weight is positive, nothing plays.
    const Row rows[] = {{{0.0f, 5.0f}, 1},
                        {{5.0f, 0.0f}, 0},
                        {{0.0f, 0.0f}, -1},
                        {{0.0f}, -1},
                        {{-2.0f, 3.0f, 0.0f}, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("{} weights, first {}", row.weights.size(), row.weights[0]));
        // Several trigger keys are tried. The outcome must not depend on the draw when at most one
        // option has a positive weight.
        for (const std::int64_t trigger : {1, 2, 3, 40, 500}) {
            Choice c;
            std::vector<CoreBinding> bindings;
            for (std::size_t i = 0; i < row.weights.size(); ++i)
                bindings.push_back(weight(i + 1, row.weights[i]));
            make_choice(c, row.weights.size(), {ChoiceMode::Random{seed}}, bindings);
            const ClipBlock block = c.h.run_block(4, {.body_dist = 0.0f, .trigger_key = trigger});
            ASSERT_EQ(block.error, "");
            EXPECT_EQ(sounding(block), row.plays);
            // No option picked: the selection is over from the first block.
            EXPECT_EQ(block.stage, row.plays < 0 ? 0 : 2);
            if (row.plays < 0) {
                EXPECT_EQ(block.tail, std::vector<float>(4, 0.0f));
            }
        }
    }
}

// The inverse of the SplitMix64 finaliser.
std::uint64_t unshift(std::uint64_t y, int s) {
    // This undoes x ^= x >> s. Each pass fixes s more of the high bits, so 64 / s + 1 passes
    // recover every bit.
    std::uint64_t x = y;
    // Each pass rebuilds x from y and the current guess, so the bits already correct propagate s
    // bits lower.
    for (int i = 0; i < 64 / s + 1; ++i) x = y ^ (x >> s);
    return x;
}
std::uint64_t inverse_of(std::uint64_t a) {
    std::uint64_t inv = a;
    // Newton steps for the inverse of an odd `a` modulo 2^64. Starting from a gives 3 correct
    // bits, and each step doubles them (3, 6, 12, 24, 48, 96), which covers all 64 bits.
    for (int i = 0; i < 6; ++i) inv *= 2 - a * inv;
    return inv;
}
std::uint64_t unfinalize(std::uint64_t out) {
    // The finaliser's steps run in reverse order. First the last shift-xor by 31 is undone, then
    // each multiply by its constant's inverse followed by the shift-xor before it.
    const std::uint64_t z2 = unshift(out, 31);
    const std::uint64_t z1 = unshift(z2 * inverse_of(0x94d049bb133111ebULL), 27);
    return unshift(z1 * inverse_of(0xbf58476d1ce4e5b9ULL), 30);
}

// The trigger key whose draw over (trigger, instance key 0) hashes to `h`.
std::int64_t trigger_for(std::uint64_t h) {
    const std::uint64_t before = unfinalize(h);  // XOR the instance key 0
    // This reverses h = f(f(f(seed) ^ trigger)), which the assertion below checks directly: two
    // unfinalize calls and then an XOR with f(seed).
    return static_cast<std::int64_t>(unfinalize(before) ^ support::splitmix64_finalize(seed));
}

// Weights (1, 1): the running sums are 1 and 2 and the draw lies in [0, 2). A draw of exactly 1
// passes the first sum and goes to option 1; the draw just below stays with option 0.
TEST(ChoiceCore, ADrawOnARunningSumGoesToTheNextOption) {
    const struct {
        std::uint64_t h;
        int plays;
    } rows[] = {{0x8000000000000000ULL, 1}, {0x7fffff0000000000ULL, 0}};
    for (const auto& row : rows) {
        // The trigger is derived from the hash row. The assertion then confirms that this chain of
        // finalisers reproduces `h` exactly.
        const std::int64_t trigger = trigger_for(row.h);
        ASSERT_EQ(support::splitmix64_finalize(support::splitmix64_finalize(
                      support::splitmix64_finalize(seed) ^ static_cast<std::uint64_t>(trigger))),
                  row.h);
        Choice c;
        // Both weights are 1, so the running sums are 1 and 2. 2^63, half the 64-bit range, is the
        // row expected to land on option 1, while the value just below it stays on option 0.
        make_choice(c, 2, {ChoiceMode::Random{seed}}, {weight(1, 1.0f), weight(2, 1.0f)});
        const ClipBlock block = c.h.run_block(4, {.body_dist = 0.0f, .trigger_key = trigger});
        EXPECT_EQ(sounding(block), row.plays);
        ASSERT_EQ(events_of(block, 1024).size(), 1u);
        EXPECT_TRUE(
            events_of(block, 1024)[0].ends_with(fmt::format(" i32 {:02x} 00 00 00", row.plays)));
    }
}

// Two programs built apart pick alike for every trigger, and the picks are not all the same.
TEST(ChoiceCore, SeparateBuildsPickAlike) {
    Choice a;
    Choice b;
    const std::vector<CoreBinding> weights{weight(1, 1.0f), weight(2, 2.0f), weight(3, 1.0f)};
    make_choice(a, 3, {ChoiceMode::Random{seed}}, weights);
    make_choice(b, 3, {ChoiceMode::Random{seed}}, weights);
    std::vector<int> seen(3, 0);
    // Each trigger gets two fresh builds, so each run starts from its own first block with no pick
    // latched yet. Any difference between the two results can only come from the builds.
    for (std::int64_t trigger = 1; trigger <= 24; ++trigger) {
        Choice one;
        Choice two;
        // The builds are separate but have the same seed and weights, so the picks must match for
        // the same trigger.
        make_choice(one, 3, {ChoiceMode::Random{seed}}, weights);
        make_choice(two, 3, {ChoiceMode::Random{seed}}, weights);
        const int first = sounding(one.h.run_block(4, {.body_dist = 0.0f, .trigger_key = trigger}));
        EXPECT_EQ(first, sounding(two.h.run_block(4, {.body_dist = 0.0f, .trigger_key = trigger})));
        ASSERT_GE(first, 0);
        ++seen[static_cast<std::size_t>(first)];
    }
    EXPECT_GT(seen[0], 0);
    // With weights 1, 2, 1, the middle option holds half of the weight. Over 24 triggers, it is
    // expected to come up more often than option 0.
    EXPECT_GT(seen[1], seen[0]);
    EXPECT_GT(seen[2], 0);
}

// One case for `core_holds_for_children`. `silent` gives each option's answer, `ranges` gives the
// known input ranges, and `asked` lists the queries the context must see, in order.
struct HoldRow {
    const char* name;
    bool random;
    std::vector<bool> silent;
    std::map<CoreInputId, ValueRange> ranges;
    bool holds;
    std::vector<std::string> asked;
};

TEST(ChoiceCore, WhatPlaysNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CoreInputId sel = CoreInputId::literal("selection");
    const CoreInputId w1 = instance_input_id("weight:", instance_id(1));
    const CoreInputId w2 = instance_input_id("weight:", instance_id(2));
    const std::string r1 = fmt::format("range {}", w1.view());
    const std::string r2 = fmt::format("range {}", w2.view());
    // In selection mode, the clamped window decides which options are asked about. For example,
    // [−5, 0] and NaN ends both give option 0 alone, and 1e30 truncates and lowers to option 1. A
    // reversed window [2, 1] picks none.
    const HoldRow rows[] = {
        {"selection, none", false, {}, {}, true, {}},
        {"selection unbounded",
         false,
         {true, false},
         {},
         false,
         {"range selection", "flag 1", "flag 2"}},
        {"selection window",
         false,
         {true, false, false},
         {{sel, {-5.0, 0.0}}},
         true,
         {"range selection", "flag 1"}},
        {"selection NaN ends",
         false,
         {true, false},
         {{sel, {nan, nan}}},
         true,
         {"range selection", "flag 1"}},
        {"selection past the end",
         false,
         {false, true},
         {{sel, {1e30, 1e30}}},
         true,
         {"range selection", "flag 2"}},
        {"selection reversed",
         false,
         {false, false, false},
         {{sel, {2.0, 1.0}}},
         true,
         {"range selection"}},
        {"random, none", true, {}, {}, true, {}},
        {"random unbounded", true, {true, false}, {}, false, {r1, "flag 1", r2, "flag 2"}},
        {"random zero weight skipped",
         true,
         {true, false},
         {{w2, {0.0, 0.0}}},
         true,
         {r1, "flag 1", r2}},
        {"random NaN weight",
         true,
         {true, false},
         {{w2, {0.0, nan}}},
         false,
         {r1, "flag 1", r2, "flag 2"}},
    };
    // Each row builds a fresh context, so `asked` records only that row's queries.
    for (const HoldRow& row : rows) {
        SCOPED_TRACE(row.name);
        ClipHarness h;
        ScriptedHeadContext context(h);
        ChoiceCore core;
        // A default core is in selection mode. Only the random rows switch it.
        if (row.random) core.mode.value = ChoiceMode::Random{seed};
        for (std::size_t i = 0; i < row.silent.size(); ++i) {
            core.options.push_back(instance_id(i + 1));
            // Option i is reported as silent or not. Flag queries name options 1-based ("flag 1"
            // is option 0).
            context.silent.emplace(core.options.back(), row.silent[i]);
        }
        context.ranges = row.ranges;
        // Random rows ask each option's weight range before its flag. A weight whose upper end is
        // at or below 0 (w2 in [0, 0]) is never asked about. A NaN upper end is asked about.
        EXPECT_EQ(core_holds_for_children({core}, context), row.holds);
        EXPECT_EQ(context.asked, row.asked);
    }
}

TEST(ChoiceCore, Declarations) {
    const ChoiceCore three{{ChoiceMode::Selection{}},
                           {instance_id(1), instance_id(2), instance_id(3)}};
    const auto decl = core_input_declaration({three}, CoreInputId::literal("selection"));
    ASSERT_TRUE(decl.has_value());
    const auto& selection_decl = std::get<IntegerInputDecl>(decl->value);
    EXPECT_EQ(selection_decl.label, "Selection");
    EXPECT_EQ(selection_decl.min, 0);
    // Three options give a selection range of 0 ..= 2.
    EXPECT_EQ(selection_decl.max, 2);
    EXPECT_EQ(selection_decl.default_value, 0);
    EXPECT_EQ(selection_decl.starting_depth, 1.0f);
    // The modulation depth is bounded by ± the span, which is 2 for three options.
    EXPECT_EQ(input_depth_bound(selection_decl), (DepthBound{-2.0f, 2.0f}));
    const ChoiceCore none{{ChoiceMode::Selection{}}, {}};
    const auto empty = std::get<IntegerInputDecl>(
        choice_core_inputs(none, CoreInputId::literal("selection"))->value);
    // With no options, the range collapses to 0 ..= 0 and modulation starts at 0.
    EXPECT_EQ(empty.max, 0);
    EXPECT_EQ(empty.starting_depth, 0.0f);
    EXPECT_EQ(choice_core_inputs(three, instance_input_id("weight:", instance_id(1))),
              std::nullopt);

    ChoiceCore random = three;
    random.mode.value = ChoiceMode::Random{seed};
    EXPECT_EQ(choice_core_inputs(random, CoreInputId::literal("selection")), std::nullopt);
    const CoreInputId second = instance_input_id("weight:", instance_id(2));
    // "weight:" is 7 characters plus a 36-character UUID text, which makes 43.
    EXPECT_EQ(second.view().size(), 43u);
    const auto w = std::get<DecimalInputDecl>(choice_core_inputs(random, second)->value);
    EXPECT_EQ(w.label, "Option 2 Weight");
    EXPECT_EQ(w.min, 0.0f);
    EXPECT_EQ(w.max, std::nullopt);
    EXPECT_EQ(w.default_value, 1.0f);
    EXPECT_EQ(w.starting_depth, 1.0f);
    EXPECT_EQ(input_depth_bound(w), (DepthBound{-10.0f, 10.0f}));
    EXPECT_EQ(w.pair, (std::array<float, 2>{0.1f, 20.0f}));

    // The option-count limit, on counts alone.
    EXPECT_TRUE(choice_selection_fits({ChoiceMode::Selection{}}, 16'777'217));
    // 16,777,217 options need selections 0 ..= 2^24, and one more option would pass what an
    // integer input holds exactly.
    EXPECT_FALSE(choice_selection_fits({ChoiceMode::Selection{}}, 16'777'218));
    // A random choice declares no "selection", so the same count fits.
    EXPECT_TRUE(choice_selection_fits({ChoiceMode::Random{seed}}, 16'777'218));
}

TEST(ChoiceCore, BrokenBuildsStop) {
    tindra::FunctionBuilder builder;
    // No blocks at all is below the two-block minimum. Two blocks would be a case and a default.
    EXPECT_FATAL(choice_switch(builder, emit::i32_literal(builder, 0), {}),
                 "a switch covers at least two options");
    ClipHarness h;
    const ChoiceCore core{{ChoiceMode::Selection{}}, {instance_id(1)}};
    // The core names instance 1 but no child is given, so the lookup of that instance fails.
    EXPECT_FATAL(h.add_container(testing::clip_id(60), {core}, {}, {}), "no entry found for key");
    InstanceInfo unrouted = h.add_audio_instance(instance_id(1), option_asset(0));
    // Clearing the positions leaves the option's output with no owner, which the container build
    // rejects.
    unrouted.output_positions = {};
    EXPECT_FATAL(h.add_container(testing::clip_id(60), {core}, {unrouted}, {DataType::MonoAudio},
                                 {selection(0, false)}),
                 "every instance output is owned by exactly one option");
}

// A zero-low-half clip id latches its pick under the substitute key and plays.
TEST(ChoiceCore, AZeroLowHalfClipIdPlays) {
    ClipHarness h;
    const ChoiceCore core{{ChoiceMode::Selection{}}, {instance_id(1), instance_id(2)}};
    // The clip id's low half is zero here. The header says such an id latches under a substitute
    // key, and the choice must still play.
    const tindra::FunctionId clip =
        h.add_container(testing::clip_id(0, 0x99), {core},
                        {h.add_audio_instance(instance_id(1), option_asset(0), 0),
                         h.add_audio_instance(instance_id(2), option_asset(1), 1)},
                        {DataType::MonoAudio, DataType::MonoAudio}, {selection(1, false)});
    ASSERT_EQ(h.compile(clip), "");
    const ClipBlock block = h.run_block(4, {.body_dist = 0.0f});
    // The literal selection 1 picks option 1, the asset at level 2.
    EXPECT_EQ(sounding(block), 1);
}

}  // namespace
}  // namespace kalvo::document
