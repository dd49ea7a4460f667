/*
 * Tests `next_device_param_value` on filter, bitcrusher and ToStereo steps in both bake modes,
 * comparing the nodes each walk emits and the values it yields as text. `ParamFixture` builds clip
 * 1 with an Integer input and an optional modulation on one parameter. Its `walk` binds the
 * streams "lfo" and "noise" to modulator sources 1 and 2 and an I32 stream "steps" to the input,
 * runs the walk, and records the fault, live parameters and slot counts the context ends with.
 * Further tests cover a dangling source stopping the walk, two walks of one step sharing live
 * slots, and the fatal exit on a Bool mapping.
 */
#include "src/build/device_param.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/build/testing/build_fixture.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "src/document/clip/mixer/device/device_params.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using document::ClipInput;
using document::Device;
using document::InputPath;
using document::ModulationMapping;
using document::ModulationSource;
using document::SourceRef;
using testing::add_input;
using testing::by;
using testing::clip_id;
using testing::ContextFixture;
using testing::DocumentBuilder;
using testing::input_id;
using testing::modulator_id;
using testing::node_dump;

// The walk and `target_of` both use this channel and step, so a modulation stored under
// `target_of(key)` is exactly what the walk finds for that parameter.
const document::ChannelId channel = document::ChannelId::from_u64s(0, 1);
const document::StepId step = document::StepId::from_u64s(0, 2);

// Only modulators 1 and 2 get values in `walk`, so any other `n` (the tests use 9) names a source
// the walk cannot find.
SourceRef lfo_source(std::uint64_t n) { return SourceRef{SourceRef::Modulator{modulator_id(n)}}; }
SourceRef integer_input() { return SourceRef{SourceRef::Input{input_id(1)}}; }
InputPath target_of(std::string_view key) {
    return InputPath{InputPath::DeviceParam{
        document::DeviceParamPath{channel, step, *document::DeviceParamId::from_text(key)}}};
}

// Clip 1 with one channel holding `device` as its one step, an Integer input 1 (0 to 10) and the
// modulation `modulation` of the parameter `key`.
struct ParamFixture {
    // The device is kept rather than added to the document; it reaches the walk only through
    // `DeviceParamWalk`.
    ParamFixture(Device device, std::string_view key,
                 std::optional<document::Modulation> modulation)
        : device(std::move(device)) {
        document::Clip& clip = d.add_clip(1);
        // Input 1 is what `integer_input()` refers to, so a modulation whose base is that input
        // converts this Integer input into the parameter's engine units.
        add_input(clip, 1, ClipInput{"steps", "", ClipInput::Integer{0, 10, 3}});
        // With no modulation the parameter has nothing in `connections.modulations`, which is what
        // the "unmodulated" rows rely on.
        if (modulation) clip.connections.modulations[target_of(key)] = *modulation;
    }
    // The walk's values, joined as "key=expr" lines after the builder's nodes.
    std::string walk(bool bake) {
        // `bake` selects baked literals (true) or live `Param` slots (false), and every call
        // builds a fresh context, so the slot numbers start again at 0.
        ContextFixture f(d.document, clip_id(1), registry, bake);
        ClipCompileContext& context = f.context;
        FunctionBuilder& b = context.builder;
        context.modulation_values[lfo_source(1)] =
            b.bind_variable(emit::f32_stream(), context.body_dist, "lfo");
        context.modulation_values[lfo_source(2)] =
            b.bind_variable(emit::f32_stream(), context.body_dist, "noise");
        // The "steps" value is an I32 stream cast from `body_dist`; the base path widens it with
        // `Cast<F32>` before its Clamp, Log, Mul and Add.
        context.base_values[integer_input()] = b.bind_variable(
            emit::leaf(tindra::PrimitiveType::I32, tindra::Timing::Stream),
            emit::cast(b, emit::atom(tindra::PrimitiveType::I32), context.body_dist), "steps");
        // Nodes from before this point (the bindings above) are left out of the dump, so the
        // expected text holds only what the walk emitted.
        const std::size_t from = b.stmts.size();
        DeviceParamWalk walk(context, device, channel, step);
        std::string values;
        // The loop ends on the first empty result, which is either the end of the kind's keys or a
        // fault; `walk.fault` tells the two apart.
        while (const std::optional<ParamValue> value = next_device_param_value(walk))
            values +=
                std::string(value->key.view()) + "=" + testing::expr_text(b, value->value) + "\n";
        fault = walk.fault;
        live = context.live_params;
        device_slots = context.device_param_slots.size();
        depth_slots = context.depth_slots.size();
        // The text is the walk's nodes, a "--" line, then one "key=expr" line per yielded value in
        // the kind's order.
        return node_dump(b, from) + "--\n" + values;
    }
    DocumentBuilder d;
    LiveParamRegistry registry;
    Device device;
    std::optional<ClipFault> fault;
    std::vector<LiveParam> live;
    std::size_t device_slots = 0;
    std::size_t depth_slots = 0;
};

Device filter(float cutoff) {
    return Device{document::FilterDevice{document::FilterMode::BandPass, cutoff, 1.0f}};
}

Device crusher(float mix) { return Device{document::BitcrusherDevice{8.0f, 8000.0f, mix}}; }

// One case: `baked` and `live` are the full walk texts for each mode, and the two counts are
// checked only on the live walk.
struct ParamRow {
    const char* name;
    Device device;
    const char* key;
    std::optional<document::Modulation> modulation;
    const char* baked;
    const char* live;
    std::size_t live_params;  // with parameters live
    std::size_t depth_slots;
};

TEST(DeviceParams, EachParameterInBothBakeModes) {
    using document::Modulation;
    // Worked number from the integer-base rows: ln(1000) × 17.31234 − 36.376312 ≈ 83.2131, the
    // same cutoff literal the baked rows use, and the same mapping sends 20 and 20000 to the clamp
    // bounds 15.486824 and 135.07623. In live mode each parameter takes the next `Param` slot in
    // walk order, and a source's depth slot comes right after its parameter's base slot. That is
    // why "one source on a cutoff" gives mode 0, cutoff 1, depth 2 and resonance 3. A depth that
    // scales to exactly 1.0 bakes to no Mul ("a depth scaling to 1.0", "a choice"), while live
    // mode still reads its slot. A stored 0.0 bakes to no Add. An input base takes no slot of its
    // own, so "an integer base" has 2 live parameters.
    const ParamRow rows[] = {
        {"unmodulated", filter(1000.0f), "cutoff", std::nullopt,
         "--\nmode=F32([2.0])\ncutoff=F32([83.2131])\nresonance=F32([0.0])\n",
         "slot_0 = ToStream(Param(0))\nslot_1 = ToStream(Param(1))\nslot_2 = "
         "ToStream(Param(2))\n--\nmode=slot_0\ncutoff=slot_1\nresonance=slot_2\n",
         3, 0},
        {"one source on a cutoff", filter(1000.0f), "cutoff",
         Modulation{std::nullopt, {by(lfo_source(1), 2.0f)}},
         "mod_scaled = Mul(lfo, F32([24.0]))\nmod_sum = Add(F32([83.2131]), mod_scaled)\nclamped = "
         "Clamp(mod_sum, F32([15.486824]), "
         "F32([135.07623]))\n--\nmode=F32([2.0])\ncutoff=clamped\nresonance=F32([0.0])\n",
         "slot_0 = ToStream(Param(0))\nslot_1 = ToStream(Param(1))\nslot_2 = "
         "ToStream(Param(2))\nmod_scaled = Mul(lfo, slot_2)\nmod_sum = Add(slot_1, "
         "mod_scaled)\nclamped = Clamp(mod_sum, F32([15.486824]), F32([135.07623]))\nslot_3 = "
         "ToStream(Param(3))\n--\nmode=slot_0\ncutoff=clamped\nresonance=slot_3\n",
         4, 1},
        {"a stored 0.0 with a percent depth of 50", crusher(0.0f), "mix",
         Modulation{std::nullopt, {by(lfo_source(1), 50.0f)}},
         "mod_scaled = Mul(lfo, F32([0.5]))\nclamped = Clamp(mod_scaled, F32([0.0]), "
         "F32([1.0]))\n--\nbits=F32([8.0])\nrate=F32([12.965784])\nmix=clamped\n",
         "slot_0 = ToStream(Param(0))\nslot_1 = ToStream(Param(1))\nslot_2 = "
         "ToStream(Param(2))\nslot_3 = ToStream(Param(3))\nmod_scaled = Mul(lfo, slot_3)\nmod_sum "
         "= Add(slot_2, mod_scaled)\nclamped = Clamp(mod_sum, F32([0.0]), "
         "F32([1.0]))\n--\nbits=slot_0\nrate=slot_1\nmix=clamped\n",
         4, 1},
        {"a depth scaling to 1.0", crusher(20.0f), "mix",
         Modulation{std::nullopt, {by(lfo_source(1), 100.0f)}},
         "mod_sum = Add(F32([0.19999999]), lfo)\nclamped = Clamp(mod_sum, F32([0.0]), "
         "F32([1.0]))\n--\nbits=F32([8.0])\nrate=F32([12.965784])\nmix=clamped\n",
         "slot_0 = ToStream(Param(0))\nslot_1 = ToStream(Param(1))\nslot_2 = "
         "ToStream(Param(2))\nslot_3 = ToStream(Param(3))\nmod_scaled = Mul(lfo, slot_3)\nmod_sum "
         "= Add(slot_2, mod_scaled)\nclamped = Clamp(mod_sum, F32([0.0]), "
         "F32([1.0]))\n--\nbits=slot_0\nrate=slot_1\nmix=clamped\n",
         4, 1},
        {"two sources", crusher(20.0f), "mix",
         Modulation{std::nullopt, {by(lfo_source(1), 10.0f), by(lfo_source(2), 30.0f)}},
         "mod_scaled = Mul(lfo, F32([0.099999994]))\nmod_scaled = Mul(noise, "
         "F32([0.29999998]))\nmod_sum = Add(F32([0.19999999]), mod_scaled, mod_scaled)\nclamped = "
         "Clamp(mod_sum, F32([0.0]), "
         "F32([1.0]))\n--\nbits=F32([8.0])\nrate=F32([12.965784])\nmix=clamped\n",
         "slot_0 = ToStream(Param(0))\nslot_1 = ToStream(Param(1))\nslot_2 = "
         "ToStream(Param(2))\nslot_3 = ToStream(Param(3))\nmod_scaled = Mul(lfo, slot_3)\nslot_4 = "
         "ToStream(Param(4))\nmod_scaled = Mul(noise, slot_4)\nmod_sum = Add(slot_2, mod_scaled, "
         "mod_scaled)\nclamped = Clamp(mod_sum, F32([0.0]), "
         "F32([1.0]))\n--\nbits=slot_0\nrate=slot_1\nmix=clamped\n",
         5, 2},
        {"an integer base", filter(1000.0f), "cutoff", Modulation{integer_input(), {}},
         "integer_widened = Cast<F32>(steps)\nfilter_cutoff_operand_clamped = "
         "Clamp(integer_widened, F32([20.0]), F32([20000.0]))\nfilter_cutoff_operand_ln = "
         "Log(filter_cutoff_operand_clamped)\nfilter_cutoff_operand_scaled = "
         "Mul(filter_cutoff_operand_ln, F32([17.31234]))\nfilter_cutoff_operand = "
         "Add(filter_cutoff_operand_scaled, F32([-36.376312]))\nclamped = "
         "Clamp(filter_cutoff_operand, F32([15.486824]), "
         "F32([135.07623]))\n--\nmode=F32([2.0])\ncutoff=clamped\nresonance=F32([0.0])\n",
         "slot_0 = ToStream(Param(0))\ninteger_widened = "
         "Cast<F32>(steps)\nfilter_cutoff_operand_clamped = Clamp(integer_widened, F32([20.0]), "
         "F32([20000.0]))\nfilter_cutoff_operand_ln = "
         "Log(filter_cutoff_operand_clamped)\nfilter_cutoff_operand_scaled = "
         "Mul(filter_cutoff_operand_ln, F32([17.31234]))\nfilter_cutoff_operand = "
         "Add(filter_cutoff_operand_scaled, F32([-36.376312]))\nclamped = "
         "Clamp(filter_cutoff_operand, F32([15.486824]), F32([135.07623]))\nslot_1 = "
         "ToStream(Param(1))\n--\nmode=slot_0\ncutoff=clamped\nresonance=slot_1\n",
         2, 0},
        {"an integer base and a source", filter(1000.0f), "cutoff",
         Modulation{integer_input(), {by(lfo_source(1), 1.0f)}},
         "integer_widened = Cast<F32>(steps)\nfilter_cutoff_operand_clamped = "
         "Clamp(integer_widened, F32([20.0]), F32([20000.0]))\nfilter_cutoff_operand_ln = "
         "Log(filter_cutoff_operand_clamped)\nfilter_cutoff_operand_scaled = "
         "Mul(filter_cutoff_operand_ln, F32([17.31234]))\nfilter_cutoff_operand = "
         "Add(filter_cutoff_operand_scaled, F32([-36.376312]))\nmod_scaled = Mul(lfo, "
         "F32([12.0]))\nmod_sum = Add(filter_cutoff_operand, mod_scaled)\nclamped = Clamp(mod_sum, "
         "F32([15.486824]), "
         "F32([135.07623]))\n--\nmode=F32([2.0])\ncutoff=clamped\nresonance=F32([0.0])\n",
         "slot_0 = ToStream(Param(0))\ninteger_widened = "
         "Cast<F32>(steps)\nfilter_cutoff_operand_clamped = Clamp(integer_widened, F32([20.0]), "
         "F32([20000.0]))\nfilter_cutoff_operand_ln = "
         "Log(filter_cutoff_operand_clamped)\nfilter_cutoff_operand_scaled = "
         "Mul(filter_cutoff_operand_ln, F32([17.31234]))\nfilter_cutoff_operand = "
         "Add(filter_cutoff_operand_scaled, F32([-36.376312]))\nslot_1 = "
         "ToStream(Param(1))\nmod_scaled = Mul(lfo, slot_1)\nmod_sum = Add(filter_cutoff_operand, "
         "mod_scaled)\nclamped = Clamp(mod_sum, F32([15.486824]), F32([135.07623]))\nslot_2 = "
         "ToStream(Param(2))\n--\nmode=slot_0\ncutoff=clamped\nresonance=slot_2\n",
         3, 1},
        {"a choice", filter(1000.0f), "mode", Modulation{std::nullopt, {by(lfo_source(1), 1.0f)}},
         "mod_sum = Add(F32([2.0]), lfo)\nclamped = Clamp(mod_sum, F32([0.0]), "
         "F32([3.0]))\n--\nmode=clamped\ncutoff=F32([83.2131])\nresonance=F32([0.0])\n",
         "slot_0 = ToStream(Param(0))\nslot_1 = ToStream(Param(1))\nmod_scaled = Mul(lfo, "
         "slot_1)\nmod_sum = Add(slot_0, mod_scaled)\nclamped = Clamp(mod_sum, F32([0.0]), "
         "F32([3.0]))\nslot_2 = ToStream(Param(2))\nslot_3 = "
         "ToStream(Param(3))\n--\nmode=clamped\ncutoff=slot_2\nresonance=slot_3\n",
         4, 1},
        {"ToStereo has no parameters", Device{document::ToStereoDevice{}}, "pan", std::nullopt,
         "--\n", "--\n", 0, 0},
    };
    // Each mode gets its own fixture, so the live walk does not see the registry or context left
    // by the baked one.
    for (const ParamRow& row : rows) {
        ParamFixture baked(row.device, row.key, row.modulation);
        const std::string baked_text = baked.walk(true);
        EXPECT_EQ(baked_text, row.baked) << row.name;
        // Baking puts every value in as a literal, so a baked walk must register no live
        // parameter.
        EXPECT_TRUE(baked.live.empty()) << row.name;
        ParamFixture live(row.device, row.key, row.modulation);
        const std::string live_text = live.walk(false);
        EXPECT_EQ(live_text, row.live) << row.name;
        EXPECT_EQ(live.live.size(), row.live_params) << row.name;
        EXPECT_EQ(live.depth_slots, row.depth_slots) << row.name;
        // Every live parameter of a walk is either a device parameter slot or a depth slot, never
        // both and never neither.
        EXPECT_EQ(live.device_slots + live.depth_slots, live.live.size()) << row.name;
        EXPECT_FALSE(live.fault) << row.name;
    }
}

// The three rows put the missing modulator 9 as the base, as the second of two sources, and as a
// source beside an input base. Each row must fault with that same `DanglingSource` in both modes.
TEST(DeviceParams, AMissingSourceStopsTheWalkWithItsFault) {
    using document::Modulation;
    const SourceRef missing = lfo_source(9);
    const Modulation rows[] = {
        Modulation{missing, {by(lfo_source(1), 1.0f)}},
        Modulation{std::nullopt, {by(lfo_source(1), 1.0f), by(missing, 1.0f)}},
        Modulation{integer_input(), {by(missing, 1.0f)}},
    };
    for (const Modulation& modulation : rows) {
        for (const bool bake : {true, false}) {
            ParamFixture f(filter(1000.0f), "cutoff", modulation);
            const std::string text = f.walk(bake);
            EXPECT_EQ(f.fault, ClipFault{ClipFault::DanglingSource{missing}});
            // The walk stops at the cutoff: the mode is its only value.
            EXPECT_NE(text.find("--\nmode="), std::string::npos) << text;
            EXPECT_EQ(text.find("cutoff="), std::string::npos) << text;
        }
    }
}

// Walks one channel and step twice in one live context, the second time with a different stored
// mix (70.0 against 20.0).
TEST(DeviceParams, ARepeatedStepSharesItsLiveSlots) {
    ParamFixture f(crusher(20.0f), "mix",
                   document::Modulation{std::nullopt, {by(lfo_source(1), 50.0f)}});
    // A separate context shares `f`'s document and registry, so the registry's slot count shows
    // whether the second walk allocated anything.
    ContextFixture c(f.d.document, clip_id(1), f.registry, false);
    // Any F32 stream will do as the modulator's value here; only the slots are checked.
    c.context.modulation_values[lfo_source(1)] = c.context.body_dist;
    const Device second = crusher(70.0f);
    for (int pass = 0; pass < 2; ++pass) {
        DeviceParamWalk walk(c.context, pass == 0 ? f.device : second, channel, step);
        while (next_device_param_value(walk)) {
        }
    }
    // bits, rate, mix and the depth, once each, with the first step's defaults.
    ASSERT_EQ(c.context.live_params.size(), 4u);
    // The mix default comes from the first device (20.0), not the second, so the first walk of a
    // step fixes the defaults.
    EXPECT_EQ(c.context.live_params[2],
              (LiveParam{2, tindra::ScalarValue::of(*document::resolve_device_param_value(
                                f.device, document::DeviceParamId::literal("mix")))}));
    // The depth slot's default is the engine-scaled depth, so a percent depth of 50 is stored as
    // 0.5.
    EXPECT_EQ(c.context.live_params[3], (LiveParam{3, tindra::ScalarValue::of(0.5f)}));
    EXPECT_EQ(f.registry.next_slot(), 4u);
}

// The cutoff is numeric, so a `Bool` mapping on it must end the process through `support::fatal`
// rather than return a fault.
TEST(DeviceParams, AnOnOffMappingOnANumericParameterIsABrokenInvariant) {
    ParamFixture f(
        filter(1000.0f), "cutoff",
        document::Modulation{
            std::nullopt,
            {ModulationSource{lfo_source(1), ModulationMapping{ModulationMapping::Bool{}}}}});
    EXPECT_FATAL(f.walk(true),
                 "internal error: entered unreachable code: a bool mapping on a numeric target "
                 "reached the build");
}

}  // namespace
}  // namespace kalvo::build
