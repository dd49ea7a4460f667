/*
 * Tests the build driver: the stops of `FunctionTable`, the id probing of `FunctionIds`, and
 * `build_program` run over small documents made with `DocumentBuilder`. Helpers set a tempo, add
 * mono output channels holding gain steps and build with chosen options, and the tests check
 * outputs field by field or as the whole text of `output_text`. That text sorts every hash-ordered
 * table, so equal builds give equal text within one process and across processes. The last test
 * reruns a disabled test in child processes, which draw their own hash keys, and compares its dump
 * with the parent's.
 */
#include "src/build/driver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/build/testing/build_fixture.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "support/debug.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/mir/dump.hpp"
#include "tindra/mir/opt/optimize.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "support/testing/child_process.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using document::ChannelId;
using document::ClipInput;
using document::DataType;
using document::InputPath;
using document::SourceRef;
using testing::add_input;
using testing::clip_id;
using testing::DocumentBuilder;

// Channel n gets the same id in every clip and every call, so a test can rebuild the id to name
// the channel in an `InputPath` or `OutputPath` key.
ChannelId driver_channel_id(std::uint64_t n) { return ChannelId::from_u64s(0xca, n); }
// Step ids are built the same way, so passing the same n twice gives two steps that share one id.
document::StepId driver_step_id(std::uint64_t n) { return document::StepId::from_u64s(0x5e, n); }

// A build stops unless the tempo is stored as a decimal, so every building test calls this first.
void set_tempo(Document& document, float tempo = 120.0f) {
    document.context_values.insert_or_assign(document::ContextKey::Tempo,
                                             document::DocumentValue::decimal(tempo));
}

// One mono channel, an output, with `steps`.
void add_mono_output(document::Clip& clip, std::uint64_t n, std::vector<document::Step> steps = {}) {
    // The channel goes into the channel map, the channel order and the outputs, so it is both
    // placed and sent out of the clip.
    clip.mixer.channels[driver_channel_id(n)] =
        document::MixerChannel{std::nullopt, DataType::MonoAudio, std::move(steps)};
    clip.mixer.channel_order.push_back(driver_channel_id(n));
    clip.mixer.outputs.push_back(driver_channel_id(n));
}

// The step's id comes from `n` alone, so two calls with one `n` give a duplicate step id, as the
// duplicate-id row of `DocumentDataNeverStopsTheBuild` needs.
document::Step gain_step(std::uint64_t n, float db) {
    return document::Step{driver_step_id(n), std::nullopt, std::nullopt, false,
                          document::Step::DeviceStep{document::Device{document::GainDevice{db}}}};
}

// Any value that is neither `Constant` nor `Function` prints as "Zero".
std::string head_text(const HeadDuration& head) {
    if (const auto* fixed = std::get_if<HeadDuration::Constant>(&head.value))
        return fmt::format("Constant({})", fixed->seconds);
    if (const auto* function = std::get_if<HeadDuration::Function>(&head.value))
        return fmt::format("Function({:#x})", function->function.value);
    return "Zero";
}

// Collecting the keys and sorting them keeps a hash map's iteration order, which changes with the
// process's hash key, out of any text built from them.
template <typename Map>
std::vector<typename Map::key_type> sorted_keys(const Map& map) {
    std::vector<typename Map::key_type> keys;
    for (const auto& [key, value] : map) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Everything a build gives, in an order of its own, for comparisons across builds and processes.
std::string output_text(const BuildOutput& output) {
    // Clips are written in sorted id order, and `at` is used on the other per-clip tables because
    // the output gives every compiled clip an id, a head duration, defaults and a record.
    std::string text = fmt::format("tempo {}\n", output.tempo);
    for (const ClipId clip : sorted_keys(output.function_ids)) {
        text += fmt::format("clip {} fn {:#x} head {} defaults {}", support::uuid_text(clip.uuid),
                            output.function_ids.at(clip).value,
                            head_text(output.head_durations.at(clip)),
                            support::debug_text(output.input_defaults.at(clip)));
        const ClipRecord& record = output.clip_records.at(clip);
        text += fmt::format(" kind {} options {} slots {} {} {}{}\n",
                            static_cast<int>(record.symbols.kind), record.symbols.option_count,
                            record.device_param_slots.size(), record.depth_slots.size(),
                            record.modulator_param_slots.size(),
                            output.musical_clips.contains(clip) ? " musical" : "");
    }
    for (const auto& [clip, exclusion] : output.exclusions)
        text += fmt::format("excluded {} {}\n", support::uuid_text(clip.uuid),
                            support::debug_text(exclusion));
    for (const ProbeDescriptor& probe : output.probes)
        text += fmt::format("probe {} {} {}\n", probe.kind, support::uuid_text(probe.clip.uuid),
                            support::uuid_text(probe.channel.uuid));
    // Only the slot numbers of the three tables are kept, merged and sorted, so the hash order in
    // which keys map to slots never shows.
    std::vector<std::uint64_t> slots;
    for (const auto& [key, slot] : output.device_param_slots) slots.push_back(slot);
    for (const auto& [key, slot] : output.depth_slots) slots.push_back(slot);
    for (const auto& [key, slot] : output.modulator_param_slots) slots.push_back(slot);
    std::sort(slots.begin(), slots.end());
    text += fmt::format("slots {}\n", support::debug_text(slots));
    for (const auto& [slot, value] : output.hir_module.params)
        text += fmt::format("param {} {}\n", slot, support::debug_text(value));
    text += fmt::format("timing records {}\n", output.timing_records.size());
    // `clip_timings` is a `std::map`, so this loop already runs in key order.
    for (const auto& [clip, index] : output.clip_timings)
        text += fmt::format("timed {} {}\n", support::uuid_text(clip.uuid), index);
    // The MIR dump comes last, so two outputs compare equal only if their lowered modules print
    // the same.
    return text + tindra::dump_mir_module(output.mir_module);
}

BuildState state_with(BuildOptions options) {
    BuildState state;
    state.options = options;
    return state;
}

// A lowering failure is logged as a non-fatal test failure and an empty output is returned, so the
// test keeps running and its later checks fail on that empty output.
BuildOutput build_ok(BuildState& state, const Document& document) {
    auto built = build_program(state, document);
    if (!built) {
        ADD_FAILURE() << support::debug_text(built.error().error);
        return {};
    }
    return std::move(*built);
}

// Checks each stop of `FunctionTable`: a repeated declaration is allowed, but redeclaring or
// redefining a defined id, or defining an undeclared id, stops.
TEST(FunctionTable, StopsOnIdsDefinedTwiceOrNeverDeclaredOrLeftUndefined) {
    const auto function = [] {
        tindra::FunctionBuilder builder;
        const ExprId x = builder.add_input(emit::f32_stream(), "x");
        return std::move(builder).finish({emit::f32_stream()}, {x}, "f");
    };
    {
        FunctionTable table;
        table.declare_function(FunctionId{1});
        table.declare_function(FunctionId{1});  // still declared, nothing changes
        table.define_function(FunctionId{1}, function());
        EXPECT_FATAL(table.declare_function(FunctionId{1}), "Function ID already defined");
        EXPECT_FATAL(table.define_function(FunctionId{1}, function()), "Function ID already defined");
        EXPECT_FATAL(table.define_function(FunctionId{2}, function()), "Function ID not declared");
        // One parameter at slot 3 and the one defined function give a module with one of each.
        const tindra::HirModule module =
            std::move(table).into_module({{3, tindra::ScalarValue::of(0.5f)}});
        EXPECT_EQ(module.functions.size(), 1u);
        EXPECT_EQ(module.params.size(), 1u);
    }
    // A fresh table with id 4 declared but never defined stops when turned into a module.
    FunctionTable table;
    table.declare_function(FunctionId{4});
    EXPECT_FATAL(std::move(table).into_module({}), "All declared functions must be defined");
}

// Trace with X = `head_function_xor`: row 1 takes `low` and `low ^ X`; row 2 asks for `low` again
// and moves on to `low + 1`; row 3 asks for row 1's head id and moves one further; row 4 finds
// `low + 1` taken and gets `low + 2`; row 5 takes the all-ones id; row 6 finds it taken and wraps
// to 0.
TEST(FunctionIds, MoveOnUntilNeitherIdNorHeadIdIsTaken) {
    struct Row {
        std::uint64_t low;
        std::uint64_t clip;
    };
    constexpr std::uint64_t low = 0x883f0016d3cca427;
    const Row rows[] = {
        {low, low},
        {low, low + 1},                      // the same low bits: the next free id
        {low ^ head_function_xor, (low ^ head_function_xor) + 1},  // the first clip's head id
        {low + 1, low + 2},
        {~std::uint64_t{0}, ~std::uint64_t{0}},
        {~std::uint64_t{0}, 0},              // wraps
    };
    FunctionIds ids;
    for (const Row& row : rows) {
        // The high word is fixed and the low word is the row's; only the low 64 bits of a clip id
        // choose its function id.
        const FunctionIds::Pair pair = ids.claim(ClipId::from_u64s(0x1b4e28ba2fa111d2, row.low));
        EXPECT_EQ(pair.clip.value, row.clip) << std::hex << row.low;
        // Whatever id is chosen, the head id is always that id XOR the constant.
        EXPECT_EQ(pair.head.value, row.clip ^ head_function_xor) << std::hex << row.low;
    }
}

// With no tempo the context lookup stops; an integer tempo stops on the decimal check.
TEST(BuildProgram, TheTempoMustBeADecimal) {
    Document document;
    BuildState state;
    EXPECT_FATAL(build_program(state, document), "no entry found for key");
    document.context_values[document::ContextKey::Tempo] = document::DocumentValue::integer(120);
    EXPECT_FATAL(build_program(state, document),
                 "internal error: entered unreachable code: Tempo is held as a decimal, not "
                 "Integer(120)");
}

// An empty document still lowers, so the state keeps a module and slot tables after the build.
TEST(BuildProgram, AnEmptyDocumentBuildsAnEmptyModule) {
    Document document;
    set_tempo(document, 97.5f);
    BuildState state;
    const BuildOutput output = build_ok(state, document);
    EXPECT_EQ(output.tempo, 97.5f);
    EXPECT_TRUE(output.hir_module.functions.empty());
    EXPECT_TRUE(output.mir_module.functions.empty());
    EXPECT_TRUE(output.function_ids.empty());
    EXPECT_TRUE(output.exclusions.empty());
    EXPECT_TRUE(output.timing_records.empty());
    ASSERT_TRUE(state.kept_module.has_value());
    EXPECT_TRUE(state.kept_device_param_slots.has_value());
}

// A stack over a faulted audio clip and a silent one, and a stack over that stack.
TEST(BuildProgram, LeftOutChildrenBlockTheirParentsAndASilentClipStillCompiles) {
    DocumentBuilder d;
    set_tempo(d.document);
    d.add_asset(1, 48000, 100);
    // The clip asks for a range that ends after the asset's end, so it faults.
    d.add_audio_clip(1, 1, {0, 0, 200, 200});  // past the asset's end
    d.add_audio_clip(2, 1, {10, 10, 10, 10});  // plays nothing
    // Clip 3 holds both audio clips, clip 4 holds clip 3 and clip 5 holds only clip 2. Clip 4's
    // exclusion names clip 1, the faulted clip at the bottom, rather than clip 3. Only clips 2 and
    // 5 compile, which gives two functions.
    d.add_clip(3, {1, 2});
    d.add_clip(4, {3});
    d.add_clip(5, {2});
    BuildState state;
    const BuildOutput output = build_ok(state, d.document);
    const std::string c1 = support::uuid_text(clip_id(1).uuid);
    EXPECT_EQ(support::debug_text(output.exclusions.at(clip_id(1))),
              "Faulted(ClipRangePastAssetEnd(AssetId(00000000-0000-00a5-0000-000000000001)))");
    EXPECT_EQ(support::debug_text(output.exclusions.at(clip_id(3))),
              "BlockedBy([ClipId(" + c1 + ")])");
    EXPECT_EQ(support::debug_text(output.exclusions.at(clip_id(4))),
              "BlockedBy([ClipId(" + c1 + ")])");
    EXPECT_EQ(output.exclusions.size(), 3u);
    ASSERT_TRUE(output.function_ids.contains(clip_id(2)));
    EXPECT_EQ(head_text(output.head_durations.at(clip_id(2))), "Zero");
    EXPECT_TRUE(state.head_records.at(clip_id(2)).silent);
    EXPECT_TRUE(output.function_ids.contains(clip_id(5)));
    EXPECT_EQ(output.hir_module.functions.size(), 2u);
    // Clip 5 has no name, so its function is named after its id, whose hyphenated text begins with
    // eight zeros.
    EXPECT_EQ(*output.hir_module.functions.at(output.function_ids.at(clip_id(5))).name, "00000000");
}

// The values 0, 2, 1 and 3 show that only bit 0 counts: 2 builds as 0 does and 3 as 1 does. An
// unoptimised module equals a plain lowering of the same high-level module. An optimised one
// differs from it, and optimising it again takes a single sweep per function and leaves its dump
// unchanged.
TEST(BuildProgram, OptimisationRunsOnlyWhenAskedAndReachesItsFixedPoint) {
    DocumentBuilder d;
    set_tempo(d.document);
    document::Clip& clip = d.add_clip(1);
    clip.name = "Big Kick";
    add_mono_output(clip, 1, {gain_step(1, -6.0f), gain_step(2, 3.0f)});
    for (const std::uint8_t optimise : {0, 2, 1, 3}) {
        BuildState state;
        state.options.optimise = optimise;
        const BuildOutput output = build_ok(state, d.document);
        ASSERT_EQ(output.hir_module.functions.size(), 1u);
        // The name "Big Kick" becomes the function name "big_kick".
        EXPECT_EQ(*output.hir_module.functions.begin()->second.name, "big_kick");
        ASSERT_TRUE(state.kept_module.has_value());
        EXPECT_EQ(tindra::dump_mir_module(*state.kept_module),
                  tindra::dump_mir_module(output.mir_module));
        // Lowering consumes its module, so it is handed a deep copy and the output's module stays
        // intact for later checks.
        auto lowered = tindra::lower_module(clone_hir_module(output.hir_module));
        ASSERT_TRUE(lowered.has_value());
        if ((optimise & 1) == 0) {
            EXPECT_EQ(tindra::dump_mir_module(output.mir_module), tindra::dump_mir_module(*lowered))
                << int{optimise};
        } else {
            EXPECT_NE(tindra::dump_mir_module(output.mir_module), tindra::dump_mir_module(*lowered));
            tindra::MirModule again = tindra::clone_module(output.mir_module);
            const tindra::OptimizeStats stats = tindra::optimize_module(again, {});
            for (const auto& [id, sweeps] : stats.sweeps) EXPECT_EQ(sweeps, 1u) << id.value;
            EXPECT_EQ(tindra::dump_mir_module(again), tindra::dump_mir_module(output.mir_module));
        }
    }
}

// A one-off build lowers the same module and keeps no copies of it: neither the high-level
// module in its output nor the kept module in its state.
TEST(BuildProgram, AOneOffBuildKeepsNoCopiesOfItsModules) {
    // The two builds lower to the same module, but with `keep_modules` off neither the output's
    // high-level module nor the state's kept module is filled.
    DocumentBuilder d;
    set_tempo(d.document);
    add_mono_output(d.add_clip(1), 1, {gain_step(1, -6.0f), gain_step(2, 3.0f)});
    BuildState keeping;
    BuildState one_off;
    one_off.keep_modules = false;
    const BuildOutput kept = build_ok(keeping, d.document);
    const BuildOutput lean = build_ok(one_off, d.document);
    EXPECT_EQ(tindra::dump_mir_module(lean.mir_module), tindra::dump_mir_module(kept.mir_module));
    EXPECT_EQ(kept.hir_module.functions.size(), 1u);
    EXPECT_TRUE(keeping.kept_module.has_value());
    EXPECT_TRUE(lean.hir_module.functions.empty());
    EXPECT_FALSE(one_off.kept_module.has_value());
}

// Unlike `optimise`, probes need the exact value 1, so 3 collects nothing even though its bit 0 is
// set.
TEST(BuildProgram, ProbesAreCollectedOnlyForExactlyOne) {
    DocumentBuilder d;
    set_tempo(d.document);
    add_mono_output(d.add_clip(1), 1, {gain_step(1, 0.0f)});
    for (const std::uint8_t collect : {0, 1, 2, 3}) {
        BuildState state;
        state.options.collect_probes = collect;
        const BuildOutput output = build_ok(state, d.document);
        // Channel input, device and output meters (RMS and peak each).
        EXPECT_EQ(output.probes.size(), collect == 1 ? 6u : 0u) << int{collect};
    }
}

// Live values keep their slots across the builds of one state; a new one takes the next number.
TEST(BuildProgram, AStateKeepsItsSlotsFromBuildToBuild) {
    // With device options the gain, the LFO's frequency and the modulation depth are live, and
    // each gets a slot.
    DocumentBuilder d;
    set_tempo(d.document);
    document::Clip& clip = d.add_clip(1);
    add_mono_output(clip, 1, {gain_step(1, -6.0f)});
    const document::ModulatorId lfo = testing::modulator_id(1);
    clip.modulators[lfo] = document::ClipModulator{"Wobble", document::ClipModulator::Lfo{2.0f, true}};
    clip.modulator_order.push_back(lfo);
    clip.connections.modulations[InputPath{InputPath::DeviceParam{
        {driver_channel_id(1), driver_step_id(1), document::DeviceParamId::literal("gain")}}}] =
        document::Modulation{std::nullopt,
                             {{SourceRef{SourceRef::Modulator{lfo}},
                               {document::ModulationMapping::Number{0.5f}}}}};

    BuildState state = state_with(BuildOptions::device());
    const BuildOutput first = build_ok(state, d.document);
    // The gain, the LFO's frequency and the depth.
    EXPECT_EQ(first.hir_module.params.size(), 3u);
    EXPECT_EQ(first.device_param_slots.size(), 1u);
    EXPECT_EQ(first.modulator_param_slots.size(), 1u);
    EXPECT_EQ(first.depth_slots.size(), 1u);
    // A second build with the same state gives the same text, so every live value kept its slot,
    // and the state's kept tables match that latest output.
    const BuildOutput second = build_ok(state, d.document);
    EXPECT_EQ(output_text(second), output_text(first));
    ASSERT_TRUE(state.kept_device_param_slots.has_value());
    EXPECT_EQ(*state.kept_device_param_slots, second.device_param_slots);
    EXPECT_EQ(*state.kept_modulator_param_slots, second.modulator_param_slots);

    // The new gain step is a value the registry has not seen, so it takes slot 3, after the first
    // build's three, and the module now has four parameters.
    d.clip(1).mixer.channels.at(driver_channel_id(1)).steps.push_back(gain_step(2, 1.0f));
    const BuildOutput third = build_ok(state, d.document);
    const DeviceSlotKey added{clip_id(1), {driver_channel_id(1), driver_step_id(2), document::DeviceParamId::literal("gain")}};
    EXPECT_EQ(third.device_param_slots.at(added), 3u);
    EXPECT_EQ(third.hir_module.params.size(), 4u);

    // A processor state bakes the values into literals, so it has no parameters and no device
    // slots.
    BuildState baked = state_with(BuildOptions::processor());
    const BuildOutput literal = build_ok(baked, d.document);
    EXPECT_TRUE(literal.hir_module.params.empty());
    EXPECT_TRUE(literal.device_param_slots.empty());
}

// Always returns a typecheck error, so a test can drive `build_program`'s failure path with a
// valid document.
tindra::LowerResult<tindra::MirModule> failing_lower(tindra::HirModule) {
    return std::unexpected(tindra::LowerError{tindra::TypecheckError{}});
}

// Compilation runs before lowering, so a failed build still fills `head_records` and
// `clip_functions`, while the kept module and kept slot tables are only written after a lowering
// succeeds.
TEST(BuildProgram, ALoweringFailureLeavesTheKeptModuleAndSlotsAsTheyWere) {
    DocumentBuilder d;
    set_tempo(d.document);
    add_mono_output(d.add_clip(1), 1, {gain_step(1, 0.0f)});
    BuildState state = state_with(BuildOptions::device());
    auto failed = build_program(state, d.document, failing_lower);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().error, tindra::LowerError{tindra::TypecheckError{}});
    EXPECT_FALSE(state.kept_module.has_value());
    EXPECT_FALSE(state.kept_device_param_slots.has_value());
    EXPECT_EQ(state.head_records.size(), 1u);
    EXPECT_EQ(state.clip_functions.size(), 1u);

    // After one good build, a failing build of a larger document compiles two clips but leaves the
    // kept module and slots equal to the good build's.
    const BuildOutput built = build_ok(state, d.document);
    d.add_clip(2);
    ASSERT_FALSE(build_program(state, d.document, failing_lower).has_value());
    EXPECT_EQ(state.clip_functions.size(), 2u);
    ASSERT_TRUE(state.kept_module.has_value());
    EXPECT_EQ(tindra::dump_mir_module(*state.kept_module), tindra::dump_mir_module(built.mir_module));
    EXPECT_EQ(*state.kept_device_param_slots, built.device_param_slots);
}

// Document data that never stops a build: each row builds, with the exclusions it states.
TEST(BuildProgram, DocumentDataNeverStopsTheBuild) {
    {
        // Two steps of one channel share a step id: one live parameter, the first use's default.
        DocumentBuilder d;
        set_tempo(d.document);
        // Both steps use step id 1, so they share one live parameter whose default is the first
        // step's -6 dB.
        add_mono_output(d.add_clip(1), 1, {gain_step(1, -6.0f), gain_step(1, 3.0f)});
        BuildState state = state_with(BuildOptions::device());
        const BuildOutput output = build_ok(state, d.document);
        ASSERT_EQ(output.hir_module.params.size(), 1u);
        EXPECT_EQ(support::debug_text(output.hir_module.params.begin()->second),
                  support::debug_text(tindra::ScalarValue::of(-6.0f)));
        EXPECT_TRUE(output.exclusions.empty());
    }
    {
        // NaN, infinite and reversed bounds of inputs used as bases and sources.
        DocumentBuilder d;
        set_tempo(d.document);
        document::Clip& child = d.add_clip(2);
        add_input(child, 1, ClipInput{"x", "", ClipInput::Decimal{0.0f, 1.0f, 0.5f, false}});
        document::Clip& clip = d.add_clip(1, {2});
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        // Input a has a NaN minimum, input b has infinite and reversed bounds and a NaN default,
        // and input c has reversed finite bounds.
        add_input(clip, 1, ClipInput{"a", "", ClipInput::Decimal{nan, 1.0f, 0.5f, false}});
        add_input(clip, 2, ClipInput{"b", "", ClipInput::Decimal{inf, -inf, nan, true}});
        add_input(clip, 3, ClipInput{"c", "", ClipInput::Decimal{5.0f, -5.0f, 0.0f, true}});
        add_mono_output(clip, 1, {gain_step(1, 0.0f)});
        // The instance input of the child is given input 1 as its base. Inputs 2 and 3 modulate
        // it, input 3 with a NaN depth. Input 2 is also the base of the gain.
        const InputPath target{InputPath::InstanceInput{testing::instance_id(1, 1), testing::input_id(1)}};
        clip.connections.modulations[target] = document::Modulation{
            SourceRef{SourceRef::Input{testing::input_id(1)}},
            {{SourceRef{SourceRef::Input{testing::input_id(2)}}, {document::ModulationMapping::Number{1.0f}}},
             {SourceRef{SourceRef::Input{testing::input_id(3)}}, {document::ModulationMapping::Number{nan}}}}};
        clip.connections.modulations[InputPath{InputPath::DeviceParam{
            {driver_channel_id(1), driver_step_id(1), document::DeviceParamId::literal("gain")}}}] =
            document::Modulation{SourceRef{SourceRef::Input{testing::input_id(2)}}, {}};
        // Neither baked nor live parameters turn this data into exclusions, and both clips compile
        // under each set of options.
        for (const BuildOptions options : {BuildOptions::processor(), BuildOptions::device()}) {
            BuildState state = state_with(options);
            const BuildOutput output = build_ok(state, d.document);
            EXPECT_TRUE(output.exclusions.empty()) << output_text(output);
            EXPECT_EQ(output.function_ids.size(), 2u);
        }
    }
    {
        // A rate-0 asset is missing.
        DocumentBuilder d;
        set_tempo(d.document);
        // An asset with a sample rate of 0 is reported as missing rather than as a bad range.
        d.add_asset(1, 0, 100);
        d.add_audio_clip(1, 1, {0, 0, 50, 100});
        BuildState state;
        const BuildOutput output = build_ok(state, d.document);
        EXPECT_EQ(support::debug_text(output.exclusions.at(clip_id(1))),
                  "Faulted(MissingAsset(AssetId(00000000-0000-00a5-0000-000000000001)))");
    }
}

// A chain of 100,000 stacks, each holding the next: the 256 nearest the end build (a chain of 256
// levels), the others head chains too deep.
TEST(BuildProgram, AChainOfAHundredThousandClipsBuilds) {
    constexpr std::uint64_t clips = 100'000;
    DocumentBuilder d;
    set_tempo(d.document);
    // Clip n holds clip n + 1, and the last clip holds nothing, so each clip is one level deeper
    // than the next one.
    for (std::uint64_t n = 1; n < clips; ++n) d.add_clip(n, {n + 1});
    d.add_clip(clips);
    BuildState state;
    const BuildOutput output = build_ok(state, d.document);
    // Every clip either compiles or is excluded. Only the deepest `max_instance_chain_depth` clips
    // compile, and the first clip is excluded as too deep.
    EXPECT_EQ(output.function_ids.size() + output.exclusions.size(), clips);
    EXPECT_EQ(output.function_ids.size(), document::max_instance_chain_depth);
    EXPECT_EQ(support::debug_text(output.exclusions.at(clip_id(1))),
              "Faulted(InstanceChainTooDeep)");
    EXPECT_TRUE(output.function_ids.contains(clip_id(clips)));
}

// Two voices of one build: "Hash order never shows".
std::string hash_order_dump() {
    DocumentBuilder d;
    set_tempo(d.document);
    d.add_asset(1, 48000, 1000);
    for (std::uint64_t n = 1; n <= 6; ++n) {
        // Six audio clips of one asset, each with its own start in the asset, its own output
        // channel and gain, and an input that modulates that gain.
        document::Clip& clip = d.add_audio_clip(n, 1, {0, n, 500, 1000});
        add_mono_output(clip, n, {gain_step(n, -1.0f * static_cast<float>(n))});
        clip.connections.outputs[document::OutputPath{
            document::OutputPath::CoreOutput{document::OutputId::literal("output")}}] = driver_channel_id(n);
        add_input(clip, n, ClipInput{"Level", "", ClipInput::Decimal{0.0f, 1.0f, 0.5f, false}});
        clip.connections.modulations[InputPath{InputPath::DeviceParam{
            {driver_channel_id(n), driver_step_id(n), document::DeviceParamId::literal("gain")}}}] =
            document::Modulation{std::nullopt,
                                 {{SourceRef{SourceRef::Input{testing::input_id(n)}},
                                   {document::ModulationMapping::Number{0.5f}}}}};
    }
    // Clip 7 holds all six, clip 8 holds clip 7 and clip 3 again, and clip 9 holds itself, so the
    // dump covers shared children and an excluded clip.
    d.add_clip(7, {1, 2, 3, 4, 5, 6});
    d.add_clip(8, {7, 3});
    d.add_clip(9, {9});
    // Device options and probes make slots and probes appear in the dump as well.
    BuildState state = state_with(BuildOptions::device());
    state.options.collect_probes = 1;
    const BuildOutput output = build_ok(state, d.document);
    // The first line holds the process's hash key, and the rest is the output text, which must not
    // depend on that key.
    return fmt::format("{:#x}\n", support::process_sip_key().k0) + output_text(output);
}

// Run only by the test below, in a process of its own.
TEST(BuildProgram, DISABLED_PrintHashOrderDump) { std::cout << "<<<" << hash_order_dump() << ">>>"; }

// Each child run must draw a hash key other than the parent's, or the comparison would prove
// nothing. With the first line set aside, its dump must equal the parent's.
TEST(BuildProgram, ProcessesWithTheirOwnHashKeysBuildEqualOutputs) {
    const std::string mine = hash_order_dump();
    for (int run = 0; run < 2; ++run) {
        const std::optional<std::string> theirs = support::testing::rerun_printing_test("BuildProgram.DISABLED_PrintHashOrderDump");
        ASSERT_TRUE(theirs.has_value());
        EXPECT_NE(theirs->substr(0, theirs->find('\n')), mine.substr(0, mine.find('\n')))
            << "the other process drew the same hash key";
        EXPECT_EQ(theirs->substr(theirs->find('\n') + 1), mine.substr(mine.find('\n') + 1));
    }
}

}  // namespace
}  // namespace kalvo::build
