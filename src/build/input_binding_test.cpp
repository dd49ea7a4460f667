/*
 * Tests the input-binding emitters and binding makers. Each case builds into a fresh
 * FunctionBuilder or ContextFixture and compares two texts: the statements emitted (node_dump) and
 * the returned expression (expr_text). The conversion table checks that clamps, normalisation and
 * widening fold literal operands into literals without emitting anything, and how they name the
 * statements they do emit. BindFixture sets up a two-clip document and fills a context with
 * hand-made source values, so bind_input's sums, depth scaling, live depth slots and
 * dangling-source faults can be checked on their own. Other cases run emitted functions through
 * run_function, to compare kernel results with f32 arithmetic and to show that odd bounds never
 * stop a build or a run.
 */
#include "src/build/input_binding.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "src/build/testing/build_fixture.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using document::ClipInput;
using document::ModulationMapping;
using document::ModulationSource;
using testing::add_input;
using testing::by;
using testing::clip_id;
using testing::ContextFixture;
using testing::DocumentBuilder;
using testing::expr_text;
using testing::input_id;
using testing::instance_id;
using testing::modulator_id;
using testing::node_dump;
using testing::run_function;

// NaN and infinity are used as bounds, depths and literals, to show which paths keep them, which
// pass them through and which reject them.
constexpr float f32_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float f32_inf = std::numeric_limits<float>::infinity();

// One conversion applied to a fresh context whose extra inputs are "count" (I32 stream) and
// "level" (F32 stream).
struct Conversion {
    const char* what;
    // apply gets the builder and both input expressions. A row uses whichever it needs, or neither
    // when it converts a literal made with f32 or i32.
    ExprId (*apply)(FunctionBuilder& builder, ExprId count, ExprId level);
    // dump is the node_dump text of the statements apply added, empty when the conversion folded.
    // result is the expr_text of the returned expression: a statement name, an input name or a
    // literal.
    const char* dump;
    const char* result;
};

// Short forms for literal expressions, so a row can hand a constant operand to a conversion and
// check that it folds.
ExprId f32(FunctionBuilder& b, float v) { return emit::f32_literal(b, v); }
ExprId i32(FunctionBuilder& b, std::int32_t v) { return emit::i32_literal(b, v); }

// Literal operands fold: a clamp of a literal emits nothing and returns the bounded literal. A NaN
// literal passes through emit_clamp unchanged, NaN decimal bounds leave the literal as it is, and
// reversed bounds 5..1 give 5 for a literal 2. An integer clamp with no bounds, or with no range
// at all, returns its input itself.
TEST(InputBinding, ConversionsFoldLiteralsAndNameWhatTheyEmit) {
    // The bounds are given as 10 then 0; the widen row below expects them sorted into 0..10 before
    // the clamp.
    const ClipInput integer{"count", "", ClipInput::Integer{10, 0, 3}};
    // A capture-less lambda converts to the function pointer in Conversion but cannot capture
    // integer, so its row reaches the input through this static pointer.
    static const ClipInput* widened = &integer;
    // The normalise constants follow one rule. The scale is 1/(max-min), doubled when bipolar. The
    // shift is -min*scale, less 1 when bipolar, and a zero shift emits no Add. For 0..4 bipolar:
    // scale 2/4 = 0.5, shift 0 - 1 = -1. For -1..1 bipolar: scale 2/2 = 1, shift 1 - 1 = 0, so
    // only the Mul appears. For 20..999: scale 1/979 ≈ 0.0010214505 and shift -20/979 ≈
    // -0.02042901. A span of 0 folds to the literal 0.
    const Conversion rows[] = {
        {"clamp", [](FunctionBuilder& b, ExprId, ExprId l) { return emit_clamp(b, l, 0, 5); },
         "clamped = Clamp(level, F32([0.0]), F32([5.0]))\n", "clamped"},
        {"clamp of a literal above", [](FunctionBuilder& b, ExprId, ExprId) { return emit_clamp(b, f32(b, 7), 0, 5); },
         "", "F32([5.0])"},
        {"clamp of a literal at the top", [](FunctionBuilder& b, ExprId, ExprId) { return emit_clamp(b, f32(b, 5), 0, 5); },
         "", "F32([5.0])"},
        {"clamp of a literal below", [](FunctionBuilder& b, ExprId, ExprId) { return emit_clamp(b, f32(b, -1), 0, 5); },
         "", "F32([0.0])"},
        {"clamp of a NaN literal", [](FunctionBuilder& b, ExprId, ExprId) { return emit_clamp(b, f32(b, f32_nan), 0, 5); },
         "", "F32([NaN])"},
        {"integer clamp without bounds", [](FunctionBuilder& b, ExprId c, ExprId) { return emit_integer_clamp(b, c, IntegerRange{}); },
         "", "count"},
        {"integer clamp without a range", [](FunctionBuilder& b, ExprId c, ExprId) { return emit_integer_clamp(b, c, std::nullopt); },
         "", "count"},
        {"integer clamp, min only", [](FunctionBuilder& b, ExprId c, ExprId) { return emit_integer_clamp(b, c, IntegerRange{0, {}}); },
         "clamped = Max(count, I32([0]))\n", "clamped"},
        {"integer clamp, max only", [](FunctionBuilder& b, ExprId c, ExprId) { return emit_integer_clamp(b, c, IntegerRange{{}, 9}); },
         "clamped = Min(count, I32([9]))\n", "clamped"},
        {"integer clamp, both", [](FunctionBuilder& b, ExprId c, ExprId) { return emit_integer_clamp(b, c, IntegerRange{0, 9}); },
         "clamped = Clamp(count, I32([0]), I32([9]))\n", "clamped"},
        {"integer literal at the top", [](FunctionBuilder& b, ExprId, ExprId) { return emit_integer_clamp(b, i32(b, 9), IntegerRange{0, 9}); },
         "", "I32([9])"},
        {"integer literal below the top", [](FunctionBuilder& b, ExprId, ExprId) { return emit_integer_clamp(b, i32(b, 8), IntegerRange{0, 9}); },
         "", "I32([8])"},
        {"integer literal below the bottom", [](FunctionBuilder& b, ExprId, ExprId) { return emit_integer_clamp(b, i32(b, -1), IntegerRange{0, 9}); },
         "", "I32([0])"},
        {"integer literal above, max only", [](FunctionBuilder& b, ExprId, ExprId) { return emit_integer_clamp(b, i32(b, 12), IntegerRange{{}, 9}); },
         "", "I32([9])"},
        {"decimal clamp, min only", [](FunctionBuilder& b, ExprId, ExprId l) { return emit_decimal_clamp(b, l, DecimalRange{1, {}}); },
         "clamped = Max(level, F32([1.0]))\n", "clamped"},
        {"decimal clamp, max only", [](FunctionBuilder& b, ExprId, ExprId l) { return emit_decimal_clamp(b, l, DecimalRange{{}, 1}); },
         "clamped = Min(level, F32([1.0]))\n", "clamped"},
        {"decimal clamp, both", [](FunctionBuilder& b, ExprId, ExprId l) { return emit_decimal_clamp(b, l, DecimalRange{0, 1}); },
         "clamped = Clamp(level, F32([0.0]), F32([1.0]))\n", "clamped"},
        {"decimal literal below min", [](FunctionBuilder& b, ExprId, ExprId) { return emit_decimal_clamp(b, f32(b, 0.5f), DecimalRange{1, {}}); },
         "", "F32([1.0])"},
        {"decimal literal above max", [](FunctionBuilder& b, ExprId, ExprId) { return emit_decimal_clamp(b, f32(b, 2), DecimalRange{0, 1}); },
         "", "F32([1.0])"},
        {"decimal literal between NaN bounds: no stop", [](FunctionBuilder& b, ExprId, ExprId) { return emit_decimal_clamp(b, f32(b, 2), DecimalRange{f32_nan, f32_nan}); },
         "", "F32([2.0])"},
        {"decimal literal under reversed bounds: no stop", [](FunctionBuilder& b, ExprId, ExprId) { return emit_decimal_clamp(b, f32(b, 2), DecimalRange{5, 1}); },
         "", "F32([5.0])"},
        {"normalise over a span of 0", [](FunctionBuilder& b, ExprId, ExprId l) { return emit_normalize(b, l, 5, 5, false); },
         "", "F32([0.0])"},
        {"normalise over 0..10", [](FunctionBuilder& b, ExprId, ExprId l) { return emit_normalize(b, l, 0, 10, false); },
         "clamped = Clamp(level, F32([0.0]), F32([10.0]))\nnormalized_scaled = Mul(clamped, F32([0.1]))\n",
         "normalized_scaled"},
        {"normalise over -1..1 bipolar: no shift", [](FunctionBuilder& b, ExprId, ExprId l) { return emit_normalize(b, l, -1, 1, true); },
         "clamped = Clamp(level, F32([-1.0]), F32([1.0]))\nnormalized_scaled = Mul(clamped, F32([1.0]))\n",
         "normalized_scaled"},
        {"normalise over 0..4 bipolar", [](FunctionBuilder& b, ExprId, ExprId l) { return emit_normalize(b, l, 0, 4, true); },
         "clamped = Clamp(level, F32([0.0]), F32([4.0]))\nnormalized_scaled = Mul(clamped, F32([0.5]))\n"
         "normalized_shifted = Add(normalized_scaled, F32([-1.0]))\n",
         "normalized_shifted"},
        {"normalise the tempo", [](FunctionBuilder& b, ExprId, ExprId l) { return emit_normalize(b, l, 20, 999, false); },
         "clamped = Clamp(level, F32([20.0]), F32([999.0]))\nnormalized_scaled = Mul(clamped, F32([0.0010214505]))\n"
         "normalized_shifted = Add(normalized_scaled, F32([-0.02042901]))\n",
         "normalized_shifted"},
        {"widen a whole number, its bounds sorted", [](FunctionBuilder& b, ExprId c, ExprId) { return emit_integer_widen(b, *widened, c); },
         "integer_widened = Cast<F32>(count)\nclamped = Clamp(integer_widened, F32([0.0]), F32([10.0]))\n"
         "normalized_scaled = Mul(clamped, F32([0.1]))\n",
         "normalized_scaled"},
        {"widen an on/off input", [](FunctionBuilder& b, ExprId, ExprId l) { return emit_integer_widen(b, ClipInput{"on", "", ClipInput::Bool{true}}, l); },
         "", "level"},
        {"widen a bipolar decimal", [](FunctionBuilder& b, ExprId, ExprId l) { return emit_integer_widen(b, ClipInput{"pan", "", ClipInput::Decimal{1, -1, 0, true}}, l); },
         "clamped = Clamp(level, F32([-1.0]), F32([1.0]))\nnormalized_scaled = Mul(clamped, F32([1.0]))\n",
         "normalized_scaled"},
    };
    // Each row gets a fresh builder holding only the two inputs, so node_dump, read from the
    // start, shows only what apply emitted.
    for (const Conversion& row : rows) {
        FunctionBuilder builder;
        // count is an I32 stream and level an F32 stream; integer rows use the first and decimal
        // rows the second.
        const ExprId count = builder.add_input(emit::leaf(tindra::PrimitiveType::I32, tindra::Timing::Stream), "count");
        const ExprId level = builder.add_input(emit::f32_stream(), "level");
        const ExprId result = row.apply(builder, count, level);
        EXPECT_EQ(node_dump(builder), row.dump) << row.what;
        EXPECT_EQ(expr_text(builder, result), row.result) << row.what;
    }
    // emit_clamp, unlike emit_decimal_clamp, treats reversed or NaN bounds as a fatal
    // precondition, even when the operand is a literal that could fold.
    FunctionBuilder builder;
    EXPECT_FATAL(emit_clamp(builder, f32(builder, 1), 5, 0),
                 "min > max, or either was NaN. min = 5, max = 0");
    EXPECT_FATAL(emit_clamp(builder, f32(builder, 1), f32_nan, 1),
                 "min > max, or either was NaN. min = nan, max = 1");
}

// The tempo clamped and normalised at run time, against the same arithmetic in f32.
TEST(InputBinding, TheTempoIsClampedAndNormalisedAtRunTime) {
    // The five tempos lie below the 20..999 range, inside it, at its top, above it, and NaN.
    for (const float tempo : {10.0f, 120.0f, 999.0f, 1200.0f, f32_nan}) {
        FunctionBuilder builder;
        // The function takes body_dist, trigger_key and instance_key before tempo. Only tempo gets
        // a value, through the .tempo field of run_function's last argument.
        builder.add_input(emit::f32_stream(), "body_dist");
        builder.add_input(emit::i64_stream(), "trigger_key");
        builder.add_input(emit::i64_stream(), "instance_key");
        const ExprId input = builder.add_input(emit::f32_stream(), "tempo");
        const ExprId clamped = emit_clamp(builder, input, 20, 999);
        // emit_normalize clamps its input itself, so it is given the raw input rather than
        // clamped, and the function holds both clamp statements.
        const ExprId normalized = emit_normalize(builder, input, 20, 999, false);
        const auto run = run_function(std::move(builder), {clamped, normalized}, 2, {.tempo = tempo});
        ASSERT_EQ(run.error, "") << tempo;
        // The expected value is built step by step in f32, in the same order as the emitted Clamp,
        // Mul and Add, so the rounding matches and EXPECT_EQ can compare exactly. For 120: c =
        // 120, product = 120 * (1/979) ≈ 0.122574, and adding -20/979 ≈ -0.020429 gives ≈
        // 0.102145.
        const float c = tempo < 20 ? 20 : (tempo > 999 ? 999 : tempo);
        const float scale = 1.0f / 979.0f;
        const float offset = -20.0f / 979.0f;
        const float product = c * scale;
        const float expected = product + offset;
        if (std::isnan(tempo)) {
            // The Clamp kernel gives its lower bound for a NaN (unlike the build's literal fold,
            // which keeps the NaN).
            EXPECT_EQ(run.values[0][0], 20.0);
            EXPECT_EQ(run.values[1][0], 0.0);
            continue;
        }
        EXPECT_EQ(run.values[0][0], c) << tempo;
        // The normalised result is narrowed to float, the type the expected value was computed in,
        // before the exact comparison.
        EXPECT_EQ(static_cast<float>(run.values[1][0]), expected) << tempo;
    }
    // Below the range the clamp gives 20, and 20 * (1/979) + (-20/979) rounds to exactly 0 in f32.
    // The NaN case above relies on the same result, since its clamp also gives 20.
    EXPECT_EQ((10.0f < 20 ? 20.0f : 10.0f) * (1.0f / 979.0f) + (-20.0f / 979.0f), 0.0f)
        << "a tempo below 20 normalises to 0";
}

// Clip 1 (parameters baked unless a row says so) plays clip 2, which declares an on/off input 1,
// a whole-number input 2 (0..10) and a decimal input 3 (0..1). Clip 1's own sources: an on/off
// input 5, a whole-number input 6 and the LFO 4, whose values stand in variables made by hand.
struct BindFixture {
    BindFixture() {
        d.add_clip(2);
        add_input(d.clip(2), 1, ClipInput{"on", "", ClipInput::Bool{false}});
        add_input(d.clip(2), 2, ClipInput{"count", "", ClipInput::Integer{0, 10, 3}});
        add_input(d.clip(2), 3, ClipInput{"level", "", ClipInput::Decimal{0, 1, 0.5f, false}});
        // Clip 1 places clip 2; the binding tests target instance_id(1, 1) of this placement.
        document::Clip& clip = d.add_clip(1, {2});
        add_input(clip, 5, ClipInput{"gate", "", ClipInput::Bool{false}});
        add_input(clip, 6, ClipInput{"steps", "", ClipInput::Integer{0, 4, 0}});
        clip.modulators[modulator_id(4)] =
            document::ClipModulator{"lfo", document::ClipModulator::Lfo{1.0f, false}};
        clip.modulator_order.push_back(modulator_id(4));
    }
    // The context, with the source values of gate, steps, the LFO and the tempo.
    void fill(ContextFixture& f) {
        ClipCompileContext& c = f.context;
        // Each source value is a bare builder input named after it, so the dumps show which map
        // and which form a binding read.
        const auto value = [&](tindra::ValueType type, const char* name) {
            return c.builder.add_input(type, name);
        };
        const tindra::ValueType i32 = emit::leaf(tindra::PrimitiveType::I32, tindra::Timing::Stream);
        // modulation_values holds what a source contributes when it modulates, and base_values
        // what it gives as a base. Gate and LFO share one expression in both maps. Steps and tempo
        // differ: an F32 normalised form for modulation, and a clamped form (I32 for steps) as a
        // base. The row dumps tell them apart by name.
        c.modulation_values[gate] = value(emit::bool_stream(), "gate");
        c.base_values[gate] = c.modulation_values[gate];
        c.modulation_values[steps] = value(emit::f32_stream(), "steps_norm");
        c.base_values[steps] = value(i32, "steps_clamped");
        c.modulation_values[lfo] = value(emit::f32_stream(), "lfo");
        c.base_values[lfo] = c.modulation_values[lfo];
        c.modulation_values[tempo] = value(emit::f32_stream(), "tempo_norm");
        c.base_values[tempo] = value(emit::f32_stream(), "tempo_clamped");
    }
    DocumentBuilder d;
    // Every ContextFixture made from this fixture is handed this one registry, so the slots it
    // gives out persist across builds.
    LiveParamRegistry registry;
    // Keys for the four sources, the same ones fill writes into the value maps.
    SourceRef gate{SourceRef::Input{input_id(5)}};
    SourceRef steps{SourceRef::Input{input_id(6)}};
    SourceRef lfo{SourceRef::Modulator{modulator_id(4)}};
    SourceRef tempo{SourceRef::Context{}};
};

// An on/off mapping of a source, the only mapping shape an on/off target takes.
ModulationSource on(SourceRef source) { return {source, ModulationMapping{ModulationMapping::Bool{}}}; }

// Bindings onto a target of each kind: decimal with bounds 0..1, integer with bounds 0..10, and
// boolean with no range. base and base_kind pass through; boolean sets base_kind to Bool exactly
// when a base is given.
InputBinding decimal(float literal, std::vector<ModulationSource> sources = {},
                     std::optional<SourceRef> base = {}, std::optional<ValueKind> base_kind = {}) {
    return {DocumentValue::decimal(literal), std::move(sources), DecimalRange{0, 1},
            ValueKind::Decimal, base, base_kind};
}
InputBinding integer(std::int32_t literal, std::vector<ModulationSource> sources = {},
                     std::optional<SourceRef> base = {}, std::optional<ValueKind> base_kind = {}) {
    return {DocumentValue::integer(literal), std::move(sources), IntegerRange{0, 10},
            ValueKind::Integer, base, base_kind};
}
InputBinding boolean(bool literal, std::vector<ModulationSource> sources = {},
                     std::optional<SourceRef> base = {}) {
    return {DocumentValue::boolean(literal), std::move(sources), std::monostate{}, ValueKind::Bool,
            base, base ? std::optional<ValueKind>(ValueKind::Bool) : std::nullopt};
}

TEST(InputBinding, BindInputSumsTheBaseWithItsScaledSources) {
    BindFixture p;
    struct Row {
        const char* what;
        InputBinding binding;
        // bake picks a build with parameters baked, where depths are literals, instead of one
        // where depths read live parameter slots.
        bool bake;
        const char* dump;  // of what the binding emitted
        const char* result;
    };
    // A literal of 0 is dropped from the sum, and a baked depth of 1 adds no Mul, but a live depth
    // is always a Mul by its slot. An integer target sums in F32, then rounds, narrows to I32 and
    // clamps to 0..10; an integer base is clamped first and widened for the sum. In the two-source
    // row, the LFO enters unscaled and the tempo enters as tempo_norm times 0.5. An on/off target
    // combines its literal or base with each source in All.
    const Row rows[] = {
        {"a decimal literal and one source at depth 1", decimal(0.5f, {by(p.lfo)}), true,
         "mod_sum = Add(F32([0.5]), lfo)\n", "mod_sum"},
        {"a decimal literal of 0 leaves the sum", decimal(0.0f, {by(p.lfo)}), true, "", "lfo"},
        {"a depth of 0.25", decimal(0.5f, {by(p.lfo, 0.25f)}), true,
         "mod_scaled = Mul(lfo, F32([0.25]))\nmod_sum = Add(F32([0.5]), mod_scaled)\n", "mod_sum"},
        {"a NaN depth is a literal", decimal(0.0f, {by(p.lfo, f32_nan)}), true,
         "mod_scaled = Mul(lfo, F32([NaN]))\n", "mod_scaled"},
        {"a live depth of 1 still scales", decimal(0.5f, {by(p.lfo)}), false,
         "slot_0 = ToStream(Param(0))\nmod_scaled = Mul(lfo, slot_0)\nmod_sum = Add(F32([0.5]), mod_scaled)\n",
         "mod_sum"},
        {"a decimal literal clamped inline", decimal(1.5f), true, "", "F32([1.0])"},
        {"two sources, the tempo normalised", decimal(0.25f, {by(p.lfo), by(p.tempo, 0.5f)}), true,
         "mod_scaled = Mul(tempo_norm, F32([0.5]))\nmod_sum = Add(F32([0.25]), lfo, mod_scaled)\n",
         "mod_sum"},
        {"an integer literal without sources", integer(3), true, "", "I32([3])"},
        {"an integer literal clamped first", integer(12), true, "", "I32([10])"},
        {"an integer literal with a source", integer(3, {by(p.lfo)}), true,
         "mod_sum = Add(F32([3.0]), lfo)\ninteger_rounded = Round(mod_sum)\n"
         "integer_narrowed = Cast<I32>(integer_rounded)\n"
         "clamped = Clamp(integer_narrowed, I32([0]), I32([10]))\n",
         "clamped"},
        {"an integer literal of 0 leaves the sum", integer(0, {by(p.lfo)}), true,
         "integer_rounded = Round(lfo)\ninteger_narrowed = Cast<I32>(integer_rounded)\n"
         "clamped = Clamp(integer_narrowed, I32([0]), I32([10]))\n",
         "clamped"},
        {"an integer base without sources", integer(3, {}, p.steps, ValueKind::Integer), true,
         "clamped = Clamp(steps_clamped, I32([0]), I32([10]))\n", "clamped"},
        {"an integer base with a source", integer(3, {by(p.lfo)}, p.steps, ValueKind::Integer), true,
         "clamped = Clamp(steps_clamped, I32([0]), I32([10]))\n"
         "integer_widened = Cast<F32>(clamped)\nmod_sum = Add(integer_widened, lfo)\n"
         "integer_rounded = Round(mod_sum)\ninteger_narrowed = Cast<I32>(integer_rounded)\n"
         "clamped = Clamp(integer_narrowed, I32([0]), I32([10]))\n",
         "clamped"},
        {"a decimal base on an integer target rounds", integer(3, {}, p.lfo, ValueKind::Decimal), true,
         "clamped = Clamp(lfo, F32([0.0]), F32([10.0]))\ninteger_rounded = Round(clamped)\n"
         "integer_narrowed = Cast<I32>(integer_rounded)\n"
         "clamped = Clamp(integer_narrowed, I32([0]), I32([10]))\n",
         "clamped"},
        {"an integer base on a decimal target", decimal(0.5f, {}, p.steps, ValueKind::Integer), true,
         "integer_widened = Cast<F32>(steps_clamped)\nclamped = Clamp(integer_widened, F32([0.0]), F32([1.0]))\n",
         "clamped"},
        {"an on/off literal without sources", boolean(true), true, "", "Bool([true])"},
        {"an on/off literal off with a source", boolean(false, {on(p.gate)}), true,
         "bool_all = All(Bool([false]), gate)\n", "bool_all"},
        {"an on/off base", boolean(false, {on(p.gate)}, p.gate), true,
         "bool_all = All(gate, gate)\n", "bool_all"},
    };
    for (const Row& row : rows) {
        ContextFixture f(p.d.document, clip_id(1), p.registry, row.bake);
        p.fill(f);
        // Counted after fill, so the dump from here shows only what bind_input emitted.
        const std::size_t from = f.context.builder.stmts.size();
        // Each row's binding carries its own kind and range, so this one target serves every row.
        const InputPath target{InputPath::InstanceInput{instance_id(1, 1), input_id(3)}};
        // No TempoCache is passed; only the instance-tempo test supplies one.
        const MappingResult result = bind_input(f.context, target, row.binding, nullptr);
        ASSERT_TRUE(result.has_value()) << row.what;
        EXPECT_EQ(node_dump(f.context.builder, from), row.dump) << row.what;
        EXPECT_EQ(expr_text(f.context.builder, *result), row.result) << row.what;
        // A baked build registers no live parameters, and the one live row registers its depth.
        EXPECT_EQ(f.context.live_params.empty(), row.bake) << row.what;
    }
}

TEST(InputBinding, LiveDepthsKeepTheirSlotsAndDefaults) {
    BindFixture p;
    const InputPath target{InputPath::InstanceInput{instance_id(1, 1), input_id(3)}};
    // Two builds over the same registry; the second must get the same slots and defaults, not new
    // ones.
    for (int build = 0; build < 2; ++build) {
        ContextFixture f(p.d.document, clip_id(1), p.registry, false);
        p.fill(f);
        ASSERT_TRUE(bind_input(f.context, target, decimal(0.5f, {by(p.lfo, 0.25f), by(p.gate, 2.0f)}), nullptr));
        // Slot 0 goes to the LFO depth and slot 1 to the gate depth, in the order of the sources,
        // and each default is that source's depth.
        EXPECT_EQ(f.context.live_params,
                  (std::vector<LiveParam>{{0, tindra::ScalarValue::of(0.25f)},
                                          {1, tindra::ScalarValue::of(2.0f)}}))
            << "build " << build;
        // depth_slots maps the key of target, clip uuid and source to its slot; the gate, the
        // second source, has slot 1.
        EXPECT_EQ(entry_of(f.context.depth_slots, document::PathKey{target, clip_id(1).uuid, p.gate}), 1u);
    }
    // Only two slots were handed out over both builds, since LiveParamRegistry::slot_of returns an
    // existing key's slot without advancing the counter.
    EXPECT_EQ(p.registry.next_slot(), 2u);
}

TEST(InputBinding, ASourceOrBaseTheFunctionLacksIsDangling) {
    BindFixture p;
    ContextFixture f(p.d.document, clip_id(1), p.registry);
    p.fill(f);
    // Modulator 9 is not in clip 1, so fill gave it no value.
    const SourceRef missing{SourceRef::Modulator{modulator_id(9)}};
    const InputPath target{InputPath::InstanceInput{instance_id(1, 1), input_id(3)}};
    using F = document::ClipFault;
    const F dangling{F::DanglingSource{missing}};
    // Any unresolved source or base gives DanglingSource naming it, even when a resolved source
    // such as the LFO comes first.
    EXPECT_EQ(bind_input(f.context, target, decimal(0.5f, {by(p.lfo), by(missing)}), nullptr).error(), dangling);
    EXPECT_EQ(bind_input(f.context, target, decimal(0.5f, {}, missing, ValueKind::Decimal), nullptr).error(), dangling);
    EXPECT_EQ(bind_input(f.context, target, boolean(false, {on(missing)}), nullptr).error(), dangling);
    EXPECT_EQ(bind_input(f.context, target, integer(1, {by(missing)}), nullptr).error(), dangling);
    // A base with no base_kind is a fatal error, not a fault.
    EXPECT_FATAL(bind_input(f.context, target, decimal(0.5f, {}, p.lfo, std::nullopt), nullptr),
                 "a base the source expressions resolved is a source the clip holds");
    // A bool mapping on a numeric target stops fatally here; clip_binding_faults reports that
    // pairing as a MappingShapeMismatch.
    EXPECT_FATAL(bind_scaled_mapping(f.context, target, on(p.lfo)),
                 "internal error: entered unreachable code: a bool mapping on a numeric target "
                 "reached the build");
}

// The tempos of instances through the binding maker and one tempo cache.
TEST(InputBinding, InstanceTemposFollowThePlacingClipUnlessStored) {
    BindFixture p;
    document::Clip& clip = p.d.clip(1);
    // Instance (1,1) stores a tempo of 140. Instance (1,2), added below, stores none and follows
    // the tempo of the clip placing it.
    clip.instances.at(instance_id(1, 1)).context_values[document::ContextKey::Tempo] =
        DocumentValue::decimal(140.0f);
    const document::InstanceId stored = instance_id(1, 1);
    const document::InstanceId follows = instance_id(1, 2);
    clip.instances[follows] = document::Instance{clip_id(2), {}, {}};
    const InputPath follows_path{InputPath::InstanceContext{follows}};
    const InputPath stored_path{InputPath::InstanceContext{stored}};

    {
        ContextFixture f(p.d.document, clip_id(1), p.registry);
        // The cache is seeded with the context's tempo expression.
        TempoCache cache{f.context.tempo, {}, {}};
        const auto& values = clip.instances.at(stored).context_values;
        const MappingResult result =
            bind_input(f.context, stored_path, instance_tempo_binding(clip, stored, values), &cache);
        ASSERT_TRUE(result);
        // A stored tempo with no modulation folds to its literal and emits nothing.
        EXPECT_EQ(expr_text(f.context.builder, *result), "F32([140.0])");
        EXPECT_EQ(node_dump(f.context.builder), "");
    }
    {
        ContextFixture f(p.d.document, clip_id(1), p.registry);
        TempoCache cache{f.context.tempo, {}, {}};
        const InputBinding binding = instance_tempo_binding(clip, follows, {});
        // Without a stored tempo, the binding has the literal 20 and takes the context tempo as
        // its base.
        EXPECT_EQ(binding.literal, DocumentValue::decimal(20.0f));
        EXPECT_EQ(binding.base, p.tempo);
        const MappingResult result = bind_input(f.context, follows_path, binding, &cache);
        ASSERT_TRUE(result);
        EXPECT_EQ(node_dump(f.context.builder),
                  "clamped = Clamp(tempo, F32([20.0]), F32([999.0]))\n"
                  "clamped = Clamp(clamped, F32([20.0]), F32([999.0]))\n");
        // A second instance modulated by the tempo: the cache's forms are made once.
        clip.connections.modulations[stored_path] = document::Modulation{std::nullopt, {by(p.tempo, 0.5f)}};
        const std::size_t from = f.context.builder.stmts.size();
        const InputBinding modulated =
            instance_tempo_binding(clip, stored, clip.instances.at(stored).context_values);
        ASSERT_TRUE(bind_input(f.context, stored_path, modulated, &cache));
        ASSERT_TRUE(bind_input(f.context, stored_path, modulated, &cache));
        // Both binds share one normalised_shifted, while each adds its own Mul and Add: 140 + 0.5
        // * the normalised tempo.
        EXPECT_EQ(node_dump(f.context.builder, from),
                  "clamped = Clamp(tempo, F32([20.0]), F32([999.0]))\n"
                  "normalized_scaled = Mul(clamped, F32([0.0010214505]))\n"
                  "normalized_shifted = Add(normalized_scaled, F32([-0.02042901]))\n"
                  "mod_scaled = Mul(normalized_shifted, F32([0.5]))\n"
                  "mod_sum = Add(F32([140.0]), mod_scaled)\n"
                  "mod_scaled = Mul(normalized_shifted, F32([0.5]))\n"
                  "mod_sum = Add(F32([140.0]), mod_scaled)\n");
        // Removes the modulation added above, leaving the clip's connections as the block found
        // them.
        clip.connections.modulations.erase(stored_path);
    }
}

TEST(InputBinding, MakersTakeStoredValuesDefaultsAndModulations) {
    BindFixture p;
    document::Clip& clip = p.d.clip(1);
    const document::InstanceId instance = instance_id(1, 1);
    const InputPath count_path{InputPath::InstanceInput{instance, input_id(2)}};
    // Input 2 of the instance gets the LFO as its base and the gate as a source at depth 0.5.
    clip.connections.modulations[count_path] = document::Modulation{p.lfo, {by(p.gate, 0.5f)}};
    const document::InputDecl declaration = document::input_decl_from_stored(p.d.clip(2).inputs.at(input_id(2)));
    // With no stored values the literal is the declared default, 3. base_kind is Decimal, the
    // LFO's kind, while target_kind stays Integer.
    const InputBinding defaulted = instance_input_binding(clip, instance, {}, input_id(2), declaration);
    EXPECT_EQ(defaulted.literal, DocumentValue::integer(3));
    EXPECT_EQ(defaulted.range, (BindingRange{IntegerRange{0, 10}}));
    EXPECT_EQ(defaulted.target_kind, ValueKind::Integer);
    EXPECT_EQ(defaulted.base, p.lfo);
    EXPECT_EQ(defaulted.base_kind, ValueKind::Decimal);
    EXPECT_EQ(defaulted.sources, (std::vector<ModulationSource>{by(p.gate, 0.5f)}));
    support::HashMap<document::ClipInputId, DocumentValue> values{{input_id(2), DocumentValue::integer(7)}};
    // A stored value of 7 replaces the default.
    const InputBinding stored = instance_input_binding(clip, instance, values, input_id(2), declaration);
    EXPECT_EQ(stored.literal, DocumentValue::integer(7));
    // Input 3 has no modulation entry, so it has no base and no sources. Its literal is the
    // declared default 0.5, since values holds only input 2.
    const InputBinding unmodulated =
        instance_input_binding(clip, instance, values, input_id(3),
                               document::input_decl_from_stored(p.d.clip(2).inputs.at(input_id(3))));
    EXPECT_EQ(unmodulated.base, std::nullopt);
    EXPECT_EQ(unmodulated.base_kind, std::nullopt);
    EXPECT_TRUE(unmodulated.sources.empty());
    EXPECT_EQ(unmodulated.literal, DocumentValue::decimal(0.5f));
}

// Bounds a document may hold (NaN, infinite, reversed) build, compile and run without a stop.
TEST(InputBinding, OddBoundsBuildCompileAndRun) {
    struct Row {
        float min;
        float max;
    };
    // The rows are a NaN min, a NaN max, infinity both ways, and reversed bounds 1..0.
    for (const Row row : {Row{f32_nan, 1}, Row{0, f32_nan}, Row{-f32_inf, f32_inf}, Row{1, 0}}) {
        FunctionBuilder builder;
        builder.add_input(emit::f32_stream(), "body_dist");
        builder.add_input(emit::i64_stream(), "trigger_key");
        builder.add_input(emit::i64_stream(), "instance_key");
        const ExprId tempo = builder.add_input(emit::f32_stream(), "tempo");
        // Each conversion that takes such bounds without a stop is tried on the tempo stream, plus
        // a literal fold bound to the variable folded. emit_clamp is left out, since it stops
        // fatally on these bounds.
        const ExprId clamped = emit_decimal_clamp(builder, tempo, DecimalRange{row.min, row.max});
        const ExprId folded = builder.bind_variable(
            emit::f32_stream(), emit_decimal_clamp(builder, f32(builder, 0.5f), DecimalRange{row.min, row.max}),
            "folded");
        const ExprId normalized = emit_normalize(builder, tempo, row.min, row.max, true);
        const ExprId widened = emit_integer_widen(
            builder, ClipInput{"x", "", ClipInput::Decimal{row.min, row.max, 0, false}}, tempo);
        const auto run = run_function(std::move(builder), {clamped, folded, normalized, widened}, 2, {});
        EXPECT_EQ(run.error, "") << row.min << ".." << row.max;
    }
}

}  // namespace
}  // namespace kalvo::build
