/*
 * Checks the head-duration build over documents made in the test: a `ClipHeadContext` over a
 * `DocumentBuilder` document and a map of head records answers the clip kinds, and the head
 * functions begun through it bind sources, core inputs and child calls into a `FunctionBuilder`.
 * Most tests read the bound statements back with `node_dump`. Others define the finished function,
 * and any child head function it calls, into a module and run it through a caller that feeds the
 * four fixed inputs and any extra F32 inputs over four frames. The context holds the records map
 * by reference, so a record added after the context is made is still seen by it.
 */
#include "src/build/head_duration.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/build/testing/build_fixture.hpp"
#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "support/float_narrow.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using document::ClipInput;
using document::CoreInputId;
using document::ModulationMapping;
using document::ModulationSource;
using testing::add_input;
using testing::clip_id;
using testing::DocumentBuilder;
using testing::input_id;
using testing::input_source;
using testing::instance_id;
using testing::modulator_id;
using testing::modulator_source;
using testing::node_dump;
using testing::run_function;
using testing::tempo_source;

// The clip under test gets `head_id`. Every child recorded through `function_head` names
// `child_head_id`, which is why child calls dump as `Call#200`.
constexpr FunctionId head_id{100};
constexpr FunctionId child_head_id{200};

// A number mapping at `depth`. Inside a head function a depth of 1.0 adds no multiply, and any
// other depth becomes an F32 literal factor.
ModulationSource by_number(SourceRef source, float depth) {
    return ModulationSource{source, ModulationMapping{ModulationMapping::Number{depth}}};
}
// An on/off mapping. The head bool members fold these sources into one `All` with the value.
ModulationSource by_switch(SourceRef source) {
    return ModulationSource{source, ModulationMapping{ModulationMapping::Bool{}}};
}

// The default is `min`. The bounds are what the dumps show as clamps, for example `Clamp(knob, 0,
// 1)`, and as the span an input is normalised over.
ClipInput decimal_clip_input(const char* name, float min, float max, bool bipolar = false) {
    return ClipInput{name, "", ClipInput::Decimal{min, max, min, bipolar}};
}

// Dereferences `from_text` unchecked, so `key` must be a valid core input name.
InputPath core_path(const char* key) {
    return InputPath{InputPath::CoreInput{*CoreInputId::from_text(key)}};
}

// A child's recorded Function head. `inputs` are positions in the child's input order, and they
// decide which child inputs follow the four fixed arguments of the call, in that order.
HeadDuration function_head(std::vector<std::uint64_t> inputs, std::optional<double> bound = {}) {
    return HeadDuration{HeadDuration::Function{bound, std::move(inputs), child_head_id}};
}

// A document whose clips are made by the test, with the head records of the clips built so
// far, and a context over one of them.
struct HeadFixture {
    // Builds the clips, instances and inputs that each test shapes by hand.
    DocumentBuilder d;
    // The head records of the clips "built so far". The context reads this map by reference.
    support::HashMap<ClipId, HeadRecord> records;

    // `d.clip(clip)` must name an existing clip. Each call makes a fresh context with an empty
    // slot.
    ClipHeadContext context(std::uint64_t clip, FunctionId id = head_id) {
        return ClipHeadContext(d.clip(clip), d.document, records, d.document.assets, id);
    }
    // `insert_or_assign`, so recording the same clip again replaces its head. `silent` is what
    // `head_instance_flag` later reports for instances of that clip.
    void record(std::uint64_t clip, HeadDuration head, bool silent = false) {
        records.insert_or_assign(clip_id(clip), HeadRecord{std::move(head), silent});
    }
    // A notes clip `n` whose one note starts `head_beats` before the body.
    document::Clip& add_notes(std::uint64_t n, std::int64_t head_beats) {
        // `operator[]` creates the clip if it is absent.
        document::Clip& clip = d.document.clips[clip_id(n)];
        document::NotesCore notes;
        // A body of four beats, counted in ticks.
        notes.body_length = document::Beats{4 * document::ticks_per_beat};
        // One note that starts `head_beats` beats before the body and is one beat long. With
        // `head_beats` 2 the tests expect a head of 2 × 60 / bpm seconds, that is 120 / bpm.
        notes.notes[support::Uuid::from_u64s(7, 7)] =
            document::Note{document::Beats{-head_beats * document::ticks_per_beat},
                           document::Beats{document::ticks_per_beat}, 60.0f, 1.0f};
        clip.core = document::AnyClipCore{std::move(notes)};
        return clip;
    }
};

// Valid only for builders returned by `ClipHeadContext::begin_head_function`. The cast is
// unchecked.
HeadFunctionBuilder& head_of(const std::unique_ptr<document::HeadBuilder>& builder) {
    return static_cast<HeadFunctionBuilder&>(*builder);
}

// Each input variable's name, or "?" where the variable has none.
std::vector<std::string> input_names(const tindra::HirFunction& function) {
    std::vector<std::string> names;
    for (const tindra::VarId input : function.inputs)
        names.push_back(function.variables.at(input.value).name.value_or("?"));
    return names;
}

// Runs the head function `id` of `module` through a caller that hands it "body_dist" as "pos",
// the other fixed inputs, and `extra` F32 inputs: the seconds of each frame.
testing::RunResult run_head(tindra::HirModule module, FunctionId id, std::size_t extra,
                            const testing::BlockInputs& inputs, std::uint64_t frames = 4) {
    // The caller's first input is named "body_dist" and is passed as the head's "pos". The `extra`
    // count must equal the number of inputs the head function reads beyond the four fixed ones, or
    // the call's arity will not match.
    FunctionBuilder caller;
    std::vector<ExprId> args{caller.add_input(emit::f32_stream(), "body_dist"),
                             caller.add_input(emit::i64_stream(), "trigger_key"),
                             caller.add_input(emit::i64_stream(), "instance_key"),
                             caller.add_input(emit::f32_stream(), "tempo")};
    // Extra inputs are named x0, x1, …, and their values come from `inputs.extra` in order.
    for (std::size_t i = 0; i < extra; ++i)
        args.push_back(caller.add_input(emit::f32_stream(), "x" + std::to_string(i)));
    // A plain call of `id` with the caller's inputs as arguments, no label and no label list.
    const ExprId call = emit::push(
        caller, tindra::expr::Call{id, std::move(args), std::nullopt, tindra::LabelList{}, 0});
    // The call's single F32 output, bound so that `run_function` can return it as `values[0]`, one
    // value per frame.
    const ExprId seconds = caller.bind_variable(emit::f32_stream(), call, "seconds");
    return run_function(std::move(caller), {seconds}, frames, inputs, {}, std::move(module));
}

// A loop over a child whose head is a Function with bound 0.5 and no inputs yields its own
// Function head: same bound, no clip inputs of its own, and its own id.
TEST(HeadDuration, AFunctionWithoutClipInputsHasTheFourFixedInputs) {
    HeadFixture h;
    // Clip 2 is made by `add_clip` with no instances; only its record matters here.
    h.d.add_clip(2);
    h.record(2, function_head({}, 0.5));
    // Clip 1 is created by `operator[]` and given one instance of clip 2 by hand.
    document::Clip& loop = h.d.document.clips[clip_id(1)];
    loop.instances[instance_id(1, 1)] = document::Instance{clip_id(2), {}, {}};
    loop.core = document::AnyClipCore{document::LoopCore{instance_id(1, 1)}};

    ClipHeadContext context = h.context(1);
    // The slot fills only when a kind finishes a head function, so it is empty before the core is
    // asked.
    EXPECT_FALSE(context.holds_head_function());
    const auto head = document::core_head_duration(loop.core, context);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(*head, (HeadDuration{HeadDuration::Function{0.5, {}, head_id}}));
    // Taking the function empties the slot, so a second take would return nothing.
    std::optional<tindra::HirFunction> function = context.take_head_function();
    ASSERT_TRUE(function.has_value());
    EXPECT_FALSE(context.holds_head_function());
    EXPECT_EQ(input_names(*function),
              (std::vector<std::string>{"pos", "trigger_key", "instance_key", "tempo"}));
    // The clip has no name yet, so the plain name is used. Naming it "Long Intro" below gives the
    // snake-case form.
    EXPECT_EQ(function->name, "head_duration");
    ASSERT_EQ(function->outputs.size(), 1u);
    EXPECT_EQ(function->outputs[0], emit::f32_stream());

    loop.name = "Long Intro";
    EXPECT_EQ(head_function_name(loop), "long_intro_head_duration");
}

// Checks the statements a single child call adds: a derived instance key, the child's tempo, then
// the call with the four fixed arguments.
TEST(HeadDuration, AChildCallTakesTheChildsInstanceKeyAndTempo) {
    HeadFixture h;
    // `add_clip(1, {2, 2})` places clip 2 twice. `instance_id(1, 2)` is the second placement,
    // which is why its key literal below is 3 rather than 0.
    h.d.add_clip(2);
    h.d.add_clip(1, {2, 2});
    h.record(2, function_head({}));
    ClipHeadContext context = h.context(1);
    auto builder = context.begin_head_function();
    HeadFunctionBuilder& head = head_of(builder);
    ASSERT_TRUE(head.build_head_function(instance_id(1, 2), head.pos()).has_value());
    // The instance stores no tempo: it follows the clip's, clamped as a base and then to the
    // tempo's declared bounds.
    EXPECT_EQ(node_dump(head.function()),
              "child_ik_multiplier = ToStream(I64([-7046029254386353131]))\n"
              "child_ik_scaled = Mul(instance_key, child_ik_multiplier)\n"
              "child_ik_id = ToStream(I64([3]))\n"
              "child_instance_key = Add(child_ik_scaled, child_ik_id)\n"
              "clamped = Clamp(tempo, F32([20.0]), F32([999.0]))\n"
              "clamped = Clamp(clamped, F32([20.0]), F32([999.0]))\n"
              "child_head_seconds = Call#200(pos, trigger_key, child_instance_key, clamped)\n");
    // No clip input of clip 1 was read, so the head function keeps only its four fixed inputs.
    EXPECT_TRUE(head.inputs().empty());
}

// The child's instance key, derived in the head function, against the wrapping arithmetic.
TEST(HeadDuration, TheChildInstanceKeyWrapsAndIsTheIdAloneForKeyZero) {
    // The first `core_head_duration` only checks that the head builds. Each loop pass builds again
    // with a fresh context, because taking the function empties the slot.
    HeadFixture h;
    h.d.add_clip(2);
    h.d.add_clip(1, {2});
    h.record(2, function_head({}));
    const document::InstanceId instance =
        document::InstanceId::from_u64s(0xf0f0f0f0f0f0f0f0, 0x0123456789abcdef);
    document::Clip& stack = h.d.clip(1);
    stack.instances.clear();
    stack.instances[instance] = document::Instance{clip_id(2), {}, {}};
    stack.core = document::AnyClipCore{document::StackCore{{instance}}};
    ClipHeadContext context = h.context(1);
    ASSERT_TRUE(document::core_head_duration(stack.core, context).has_value());

    // The id term the expected key adds: the XOR of the id's two halves, mirroring the expectation
    // the child function checks against.
    const std::uint64_t id_bits = 0xf0f0f0f0f0f0f0f0 ^ 0x0123456789abcdef;
    // Parents 0, 1, -1 and the largest int64 push the multiply through 64-bit wrap. For parent 0
    // the expected key is `id_bits` alone.
    for (const std::int64_t parent : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1},
                                      std::int64_t{0x7fffffffffffffff}}) {
        // The multiply and add are done in uint64, so they wrap modulo 2^64. For example, parent 1
        // gives the multiplier plus `id_bits`.
        const std::uint64_t expected =
            static_cast<std::uint64_t>(parent) * 0x9e3779b97f4a7c15ULL + id_bits;
        // The child's head: 0 exactly when it received the expected key.
        FunctionBuilder child;
        child.add_input(emit::f32_stream(), "pos");
        child.add_input(emit::i64_stream(), "trigger_key");
        const ExprId key = child.add_input(emit::i64_stream(), "instance_key");
        child.add_input(emit::f32_stream(), "tempo");
        // The expected key, baked into the child as a literal stream.
        const ExprId wanted = child.bind_variable(
            emit::i64_stream(), emit::to_stream(child, emit::i64_literal(child, expected)),
            "wanted");
        // `key - wanted` in I64. It is zero only when the parent handed down exactly the expected
        // key.
        const ExprId difference = child.bind_variable(
            emit::i64_stream(),
            emit::apply(child,
                        emit::element_wise<tindra::op::Sub>(
                            2, emit::port(tindra::PrimitiveType::I64, tindra::Timing::Stream)),
                        {key, wanted}),
            "difference");
        // The difference cast to F32. Any nonzero 64-bit difference stays nonzero, so all-zero
        // seconds mean every frame received the expected key.
        const ExprId seconds = child.bind_variable(
            emit::f32_stream(), emit::cast(child, emit::atom(tindra::PrimitiveType::F32), difference),
            "seconds");
        tindra::HirModule module;
        // Defined under `child_head_id`, because clip 2's record names that id as the function the
        // parent calls.
        module.define_function(child_head_id,
                               std::move(child).finish({emit::f32_stream()}, {seconds}, "child"));
        ClipHeadContext again = h.context(1);
        ASSERT_TRUE(document::core_head_duration(stack.core, again).has_value());
        module.define_function(head_id, *again.take_head_function());
        // `extra` is 0 because the stack reads no clip input of its own. Only `instance_key` is
        // set, to `parent`.
        const auto run = run_head(std::move(module), head_id, 0, {.instance_key = parent});
        ASSERT_EQ(run.error, "");
        EXPECT_EQ(run.values[0], std::vector<double>(4, 0.0)) << parent;
    }
}

// Clip 1 places clip 2 twice; clip 2's head reads both its inputs (positions 1 and 0), which
// clip 1 drives from its own input "Knob": one binding per instance and input, one function input
// however often "Knob" is read.
TEST(HeadDuration, ChildInputsBindOncePerInstanceAndInput) {
    HeadFixture h;
    document::Clip& child = h.d.add_clip(2);
    // "Low" takes position 0 and "High" position 1. The record reads {1, 0}, so the call passes
    // High, then Low, after the tempo.
    add_input(child, 1, decimal_clip_input("Low", 0.0f, 10.0f));
    add_input(child, 2, decimal_clip_input("High", 0.0f, 10.0f));
    h.record(2, function_head({1, 0}));
    document::Clip& parent = h.d.add_clip(1, {2, 2});
    // "Unread" is position 0 and "Knob" position 1. Only Knob is read, so the finished inputs are
    // {1}.
    add_input(parent, 9, decimal_clip_input("Unread", 0.0f, 1.0f));
    add_input(parent, 3, decimal_clip_input("Knob", 0.0f, 1.0f));
    const document::InstanceId first = instance_id(1, 1);
    const document::InstanceId second = instance_id(1, 2);
    // The first instance stores Low as 4. That stored value reaches the call as the literal
    // `F32([4.0])`.
    parent.instances.at(first).input_values[input_id(1)] = document::DocumentValue::decimal(4.0f);
    // The first instance takes Knob as High's base. This clamps to Knob's 0..1 and then to High's
    // 0..10.
    parent.connections.modulations[InputPath{InputPath::InstanceInput{first, input_id(2)}}] =
        document::Modulation{input_source(3), {}};
    // The second instance modulates High by Knob at depth 1, so there is no multiply; its High is
    // the normalised Knob itself.
    parent.connections.modulations[InputPath{InputPath::InstanceInput{second, input_id(2)}}] =
        document::Modulation{std::nullopt, {by_number(input_source(3), 1.0f)}};
    // The second instance modulates Low by Knob at depth 0.5. This scales the already normalised
    // Knob, so no second normalisation appears.
    parent.connections.modulations[InputPath{InputPath::InstanceInput{second, input_id(1)}}] =
        document::Modulation{std::nullopt, {by_number(input_source(3), 0.5f)}};

    ClipHeadContext context = h.context(1);
    auto builder = context.begin_head_function();
    HeadFunctionBuilder& head = head_of(builder);
    ASSERT_TRUE(head.build_head_function(first, head.pos()).has_value());
    // Statement counts after each call, so the dump can be split into the statements each call
    // added.
    const std::size_t first_end = head.function().stmts.size();
    ASSERT_TRUE(head.build_head_function(second, head.pos()).has_value());
    const std::size_t second_end = head.function().stmts.size();
    ASSERT_TRUE(head.build_head_function(first, head.pos()).has_value());

    // Each later dump is a suffix of the whole, so subtracting its length isolates one call's
    // statements.
    const std::string all = node_dump(head.function());
    const std::string from_second = node_dump(head.function(), first_end);
    const std::string third = node_dump(head.function(), second_end);
    // The first instance: "High" (position 1) from "Knob" as a base, clamped to Knob's and then
    // to High's bounds; "Low" its stored 4.
    EXPECT_EQ(all.substr(0, all.size() - from_second.size()),
              "child_ik_multiplier = ToStream(I64([-7046029254386353131]))\n"
              "child_ik_scaled = Mul(instance_key, child_ik_multiplier)\n"
              "child_ik_id = ToStream(I64([0]))\n"
              "child_instance_key = Add(child_ik_scaled, child_ik_id)\n"
              "clamped = Clamp(tempo, F32([20.0]), F32([999.0]))\n"
              "clamped = Clamp(clamped, F32([20.0]), F32([999.0]))\n"
              "clamped = Clamp(knob, F32([0.0]), F32([1.0]))\n"
              "clamped = Clamp(clamped, F32([0.0]), F32([10.0]))\n"
              "child_head_seconds = Call#200(pos, trigger_key, child_instance_key, clamped, "
              "clamped, F32([4.0]))\n");
    // The second: the clip's clamped tempo again, "Knob" normalised once as a modulation source,
    // unscaled at depth 1 for "High" and scaled by the literal 0.5 for "Low".
    EXPECT_EQ(from_second.substr(0, from_second.size() - third.size()),
              "child_ik_multiplier = ToStream(I64([-7046029254386353131]))\n"
              "child_ik_scaled = Mul(instance_key, child_ik_multiplier)\n"
              "child_ik_id = ToStream(I64([3]))\n"
              "child_instance_key = Add(child_ik_scaled, child_ik_id)\n"
              "clamped = Clamp(clamped, F32([20.0]), F32([999.0]))\n"
              "clamped = Clamp(knob, F32([0.0]), F32([1.0]))\n"
              "normalized_scaled = Mul(clamped, F32([1.0]))\n"
              "mod_scaled = Mul(normalized_scaled, F32([0.5]))\n"
              "child_head_seconds = Call#200(pos, trigger_key, child_instance_key, clamped, "
              "normalized_scaled, mod_scaled)\n");
    // Asked again, the first instance reuses its tempo and inputs: only its key is derived anew.
    EXPECT_EQ(third,
              "child_ik_multiplier = ToStream(I64([-7046029254386353131]))\n"
              "child_ik_scaled = Mul(instance_key, child_ik_multiplier)\n"
              "child_ik_id = ToStream(I64([0]))\n"
              "child_instance_key = Add(child_ik_scaled, child_ik_id)\n"
              "child_head_seconds = Call#200(pos, trigger_key, child_instance_key, clamped, "
              "clamped, F32([4.0]))\n");
    // Only Knob (position 1) was read, however many bindings read it.
    EXPECT_EQ(head.inputs(), (std::vector<std::uint64_t>{1}));
    // Finishing with `pos` as the result. The builder's inputs carry over into the Function head
    // and into the finished function's input list.
    const HeadDuration finished = context.finish_head_function(std::move(builder), head.pos(), {});
    EXPECT_EQ(std::get<HeadDuration::Function>(finished.value).inputs,
              (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(input_names(*context.take_head_function()),
              (std::vector<std::string>{"pos", "trigger_key", "instance_key", "tempo", "knob"}));
}

// The head members over the head function's own sources: an LFO replica from "pos" (its
// "position" made once), a random replica over the head function's keys, the tempo normalised
// from "tempo" or, in the tempo members, from the cache; every value made once.
TEST(HeadDuration, TheHeadMembersReadTheHeadFunctionsSources) {
    HeadFixture h;
    document::Clip& clip = h.d.add_clip(1);
    // Gate is an on/off input at position 0, and Steps an integer 0..8 at position 1.
    add_input(clip, 1, ClipInput{"Gate", "", ClipInput::Bool{true}});
    add_input(clip, 2, ClipInput{"Steps", "", ClipInput::Integer{0, 8, 0}});
    // Two LFOs at 2.0 and 0.5 and one random modulator. Named or not, each becomes a replica
    // statement in the head function.
    clip.modulators[modulator_id(1)] =
        document::ClipModulator{"Wobble", document::ClipModulator::Lfo{2.0f, true}};
    clip.modulators[modulator_id(2)] =
        document::ClipModulator{std::nullopt, document::ClipModulator::Lfo{0.5f, true}};
    clip.modulators[modulator_id(3)] =
        document::ClipModulator{std::nullopt, document::ClipModulator::Random{9, false}};
    ClipHeadContext context = h.context(1);
    auto builder = context.begin_head_function();
    HeadFunctionBuilder& head = head_of(builder);
    FunctionBuilder& f = head.function();
    // Only the target's path is passed; the mapping members never read the core's declaration of
    // "count".
    const InputPath target = core_path("count");

    // Expected terms, in order: the first LFO unscaled at depth 1, the second ×0.25, the random
    // replica unscaled, the tempo normalised then ×2, and Steps normalised over 0..8 (×0.125) at
    // depth 1.
    const std::vector<ModulationSource> numbers{
        by_number(modulator_source(1), 1.0f), by_number(modulator_source(2), 0.25f),
        by_number(modulator_source(3), 1.0f), by_number(tempo_source, 2.0f),
        by_number(input_source(2), 1.0f)};
    // `include_base` true puts the 0.5 value first in the sum. In the dump, the normalised tempo
    // is (clamped − 20) / 979: ×0.0010214505 and then +(−20/979 ≈ −0.02042901). Both LFOs share
    // one `position`, because `pos` is cast to F64 once.
    ASSERT_TRUE(head_number_mapping(head, target, emit::f32_literal(f, 0.5f), true, numbers));
    EXPECT_EQ(node_dump(f),
              "position = Cast<F64>(pos)\n"
              "lfo_rate_f64 = Cast<F64>(F32([2.0]))\n"
              "sample_rate_f64 = Cast<F64>(SampleRate)\n"
              "lfo_cycles_per_sample = Div(lfo_rate_f64, sample_rate_f64)\n"
              "lfo_phase = Mul(position, lfo_cycles_per_sample)\n"
              "lfo_sin_f64 = Sin(lfo_phase)\n"
              "lfo_replica = Cast<F32>(lfo_sin_f64)\n"
              "lfo_rate_f64 = Cast<F64>(F32([0.5]))\n"
              "sample_rate_f64 = Cast<F64>(SampleRate)\n"
              "lfo_cycles_per_sample = Div(lfo_rate_f64, sample_rate_f64)\n"
              "lfo_phase = Mul(position, lfo_cycles_per_sample)\n"
              "lfo_sin_f64 = Sin(lfo_phase)\n"
              "lfo_replica = Cast<F32>(lfo_sin_f64)\n"
              "mod_scaled = Mul(lfo_replica, F32([0.25]))\n"
              "random_replica = HashFloatUniform(trigger_key, instance_key)\n"
              "clamped = Clamp(tempo, F32([20.0]), F32([999.0]))\n"
              "normalized_scaled = Mul(clamped, F32([0.0010214505]))\n"
              "normalized_shifted = Add(normalized_scaled, F32([-0.02042901]))\n"
              "mod_scaled = Mul(normalized_shifted, F32([2.0]))\n"
              "integer_widened = Cast<F32>(steps)\n"
              "clamped = Clamp(integer_widened, F32([0.0]), F32([8.0]))\n"
              "normalized_scaled = Mul(clamped, F32([0.125]))\n"
              "mod_sum = Add(F32([0.5]), lfo_replica, mod_scaled, random_replica, mod_scaled, "
              "normalized_scaled)\n");

    // The tempo members take the tempo from the cache, normalised there once; the sources the
    // function holds already add nothing.
    const std::size_t before = f.stmts.size();
    // A cache over the head function's "tempo" input with its other members empty. The tempo
    // members normalise the tempo into it once, apart from the earlier normalisation outside the
    // cache.
    TempoCache cache{head.tempo(), std::nullopt, std::nullopt};
    ASSERT_TRUE(head_number_mapping_tempo(
        head, cache, target, emit::f32_literal(f, 0.0f), false,
        {by_number(tempo_source, 1.0f), by_number(modulator_source(3), 1.0f)}));
    // Integer mapping: literal 2 + 4 × normalised tempo, then rounded, narrowed to I32 and clamped
    // to 0..3. The random replica is reused from the earlier member rather than rebuilt.
    ASSERT_TRUE(head_integer_mapping_tempo(head, cache, target, {IntegerArrival::Literal{2}},
                                           {by_number(tempo_source, 4.0f)}, IntegerRange{0, 3}));
    EXPECT_EQ(node_dump(f, before),
              "clamped = Clamp(tempo, F32([20.0]), F32([999.0]))\n"
              "normalized_scaled = Mul(clamped, F32([0.0010214505]))\n"
              "normalized_shifted = Add(normalized_scaled, F32([-0.02042901]))\n"
              "mod_sum = Add(normalized_shifted, random_replica)\n"
              "mod_scaled = Mul(normalized_shifted, F32([4.0]))\n"
              "mod_sum = Add(F32([2.0]), mod_scaled)\n"
              "integer_rounded = Round(mod_sum)\n"
              "integer_narrowed = Cast<I32>(integer_rounded)\n"
              "clamped = Clamp(integer_narrowed, I32([0]), I32([3]))\n");

    const std::size_t bools = f.stmts.size();
    // Gate is read through the same function input by both bool members. It is already bound, so
    // each member adds only its `All`.
    ASSERT_TRUE(head_bool_all(head, emit::bool_literal(f, true), {by_switch(input_source(1))}));
    ASSERT_TRUE(head_bool_all_tempo(head, cache, emit::bool_literal(f, false),
                                    {by_switch(input_source(1))}));
    // With no sources, the integer member adds no statement; the dump that follows shows only the
    // two `All` lines.
    ASSERT_TRUE(head_integer_mapping(head, target, {IntegerArrival::Literal{5}}, {}, IntegerRange{0, 3}));
    EXPECT_EQ(node_dump(f, bools),
              "bool_all = All(Bool([true]), gate)\n"
              "bool_all = All(Bool([false]), gate)\n");
    // Steps (position 1) was read first, by the number mapping, and Gate (position 0) later, by
    // the bool members.
    EXPECT_EQ(head.inputs(), (std::vector<std::uint64_t>{1, 0}));
    // Input 4 is not declared on the clip, so the source fails with DanglingSource and names it.
    EXPECT_EQ(head_bool_all(head, emit::bool_literal(f, true), {by_switch(input_source(4))}),
              MappingResult(std::unexpected(ClipFault{ClipFault::DanglingSource{input_source(4)}})));
}

// What an on/off core input is known to be, from its binding on a loop: the loop's "condition"
// (on by default) and "count" (a whole number). Clip input 1 is on/off, modulator 1 an LFO.
enum class Src : std::uint8_t { None, Input, MissingInput, Modulator, Tempo };

// `MissingInput` is input 5, which the loop never declares. `None` maps to no source, and that is
// also what a zero-filled `sources` slot holds.
std::optional<SourceRef> source_of(Src src) {
    switch (src) {
        case Src::None: return std::nullopt;
        case Src::Input: return input_source(1);
        case Src::MissingInput: return input_source(5);
        case Src::Modulator: return modulator_source(1);
        case Src::Tempo: return tempo_source;
    }
    return std::nullopt;
}

// One case of `head_core_input`: the core input asked for, its stored value, and the base and
// switch sources bound to it.
struct InputStateRow {
    const char* what;
    const char* key;
    int stored;  // -1 for none, else the stored on/off value
    Src base;
    Src sources[2];
    HeadInputState expected;
};

// The worked cases: a stored off stays KnownFalse even when gated by an input; a stored on gated
// by an input follows the inputs; a modulator, the tempo, or any missing input makes the state
// Unknown.
constexpr InputStateRow input_state_rows[] = {
    {"a whole number", "count", -1, Src::None, {}, HeadInputState::Unknown},
    {"the default, on", "condition", -1, Src::None, {}, HeadInputState::KnownTrue},
    {"stored off", "condition", 0, Src::None, {}, HeadInputState::KnownFalse},
    {"on, gated by an input", "condition", 1, Src::None, {Src::Input}, HeadInputState::FollowsInputs},
    {"off, gated by an input", "condition", 0, Src::None, {Src::Input}, HeadInputState::KnownFalse},
    {"on, gated by a modulator", "condition", 1, Src::None, {Src::Modulator},
     HeadInputState::Unknown},
    {"off, gated by an input and a missing one", "condition", 0, Src::None,
     {Src::Input, Src::MissingInput}, HeadInputState::Unknown},
    {"based on an input", "condition", 0, Src::Input, {}, HeadInputState::FollowsInputs},
    {"based on an input, gated by an input", "condition", -1, Src::Input, {Src::Input},
     HeadInputState::FollowsInputs},
    {"based on an input, gated by the tempo", "condition", -1, Src::Input, {Src::Tempo},
     HeadInputState::Unknown},
    {"based on a missing input", "condition", -1, Src::MissingInput, {}, HeadInputState::Unknown},
    {"based on a modulator", "condition", 1, Src::Modulator, {}, HeadInputState::Unknown},
};

// Each row gets a fresh fixture, so no stored value or modulation leaks between rows.
TEST(HeadDuration, WhatAnOnOffCoreInputIsKnownToBe) {
    for (const InputStateRow& row : input_state_rows) {
        HeadFixture h;
        document::Clip& loop = h.d.add_clip(1);
        // A loop with no instance and a count repeat; it declares "condition" and "count", the two
        // keys the rows ask about.
        loop.core = document::AnyClipCore{document::LoopCore{std::nullopt, document::LoopRepeat::Count}};
        add_input(loop, 1, ClipInput{"Gate", "", ClipInput::Bool{true}});
        loop.modulators[modulator_id(1)] =
            document::ClipModulator{std::nullopt, document::ClipModulator::Lfo{1.0f, false}};
        // The modulator is listed in `modulator_order` as well as declared.
        loop.modulator_order.push_back(modulator_id(1));
        const CoreInputId key = *CoreInputId::from_text(row.key);
        // A stored value only when `stored` is 0 or 1; -1 leaves the core's default.
        if (row.stored >= 0)
            loop.core_input_values[key] = document::DocumentValue::boolean(row.stored == 1);
        document::Modulation modulation{source_of(row.base), {}};
        // Empty slots are `Src::None` and map to no source, so they add nothing.
        for (const Src src : row.sources) {
            if (const auto source = source_of(src)) modulation.sources.push_back(by_switch(*source));
        }
        // A modulation is entered only if it has a base or a source. Rows with neither rely on the
        // stored value or the default alone.
        if (modulation.base || !modulation.sources.empty())
            loop.connections.modulations[InputPath{InputPath::CoreInput{key}}] = modulation;
        EXPECT_EQ(h.context(1).head_core_input(key), row.expected) << row.what;
    }
}

// Ranges come from the declared forms: a stored bpm of 90 gives 90..90, and adding Knob 0..1 at
// depth −30 widens it to 60..90.
TEST(HeadDuration, CoreInputRangesAreTheDeclaredForms) {
    HeadFixture h;
    document::Clip& notes = h.add_notes(1, 2);
    add_input(notes, 1, decimal_clip_input("Knob", 0.0f, 1.0f));
    const CoreInputId bpm = CoreInputId::literal("bpm");
    notes.core_input_values[bpm] = document::DocumentValue::decimal(90.0f);
    EXPECT_EQ(h.context(1).head_core_input_range(bpm), (document::ValueRange{90.0, 90.0}));
    notes.connections.modulations[core_path("bpm")] =
        document::Modulation{std::nullopt, {by_number(input_source(1), -30.0f)}};
    EXPECT_EQ(h.context(1).head_core_input_range(bpm), (document::ValueRange{60.0, 90.0}));
    document::Clip& loop = h.d.add_clip(2);
    loop.core = document::AnyClipCore{document::LoopCore{}};
    // A loop's "condition" is on/off, so it has no number range.
    EXPECT_EQ(h.context(2).head_core_input_range(CoreInputId::literal("condition")), std::nullopt);
}

// A source the clip lacks fails the binding that asks for it, the base before the sources.
TEST(HeadDuration, AMissingSourceFailsTheBindingWithDanglingSource) {
    struct Row {
        const char* what;
        std::optional<SourceRef> base;
        std::vector<ModulationSource> sources;
        SourceRef dangling;
    };
    // Row 1 lacks both its base input 5 and modulator 4, and the base is named. Row 2 names
    // modulator 4 after the present input 1. Row 3 has a valid tempo base and names input 6.
    const Row rows[] = {
        {"a missing base input",
         input_source(5),
         {by_number(modulator_source(4), 1.0f)},
         input_source(5)},
        {"a missing modulator",
         std::nullopt,
         {by_number(input_source(1), 1.0f), by_number(modulator_source(4), 0.5f)},
         modulator_source(4)},
        {"a missing modulating input",
         tempo_source,
         {by_number(input_source(6), 2.0f)},
         input_source(6)},
    };
    for (const Row& row : rows) {
        HeadFixture h;
        document::Clip& notes = h.add_notes(1, 2);
        add_input(notes, 1, decimal_clip_input("Knob", 0.0f, 1.0f));
        notes.connections.modulations[core_path("bpm")] = document::Modulation{row.base, row.sources};
        ClipHeadContext context = h.context(1);
        // The notes clip binds "bpm" while it builds its head, so the missing source fails the
        // whole head and leaves the slot empty.
        const auto head = document::core_head_duration(notes.core, context);
        ASSERT_FALSE(head.has_value()) << row.what;
        EXPECT_EQ(head.error(), ClipFault{ClipFault::DanglingSource{row.dangling}}) << row.what;
        EXPECT_FALSE(context.holds_head_function()) << row.what;
    }

    // Through a child: its tempo, then its inputs.
    HeadFixture h;
    document::Clip& child = h.d.add_clip(2);
    add_input(child, 1, decimal_clip_input("Low", 0.0f, 10.0f));
    h.record(2, function_head({0}));
    document::Clip& parent = h.d.add_clip(1, {2});
    const document::InstanceId instance = instance_id(1, 1);
    // The child's input "Low" takes a base from modulator 2, which clip 1 lacks.
    parent.connections.modulations[InputPath{InputPath::InstanceInput{instance, input_id(1)}}] =
        document::Modulation{modulator_source(2), {}};
    ClipHeadContext context = h.context(1);
    auto builder = context.begin_head_function();
    auto value = head_of(builder).build_head_function(instance, head_of(builder).pos());
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), ClipFault{ClipFault::DanglingSource{modulator_source(2)}});
    // Now the instance's context is also modulated by missing input 7. The tempo is bound first,
    // so input 7 is named, not modulator 2.
    parent.connections.modulations[InputPath{InputPath::InstanceContext{instance}}] =
        document::Modulation{std::nullopt, {by_number(input_source(7), 1.0f)}};
    // A fresh builder, because the failed one already holds partial statements.
    auto again = context.begin_head_function();
    value = head_of(again).build_head_function(instance, head_of(again).pos());
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), ClipFault{ClipFault::DanglingSource{input_source(7)}});
}

// The seconds the head function of clip `n` gives, built afresh and run with `extra` F32 inputs.
testing::RunResult run_clip_head(HeadFixture& h, std::uint64_t n, std::size_t extra,
                                 const testing::BlockInputs& inputs) {
    ClipHeadContext context = h.context(n);
    const auto head = document::core_head_duration(h.d.clip(n).core, context);
    if (!head || !context.holds_head_function()) return {{}, "no head function"};
    tindra::HirModule module;
    module.define_function(head_id, *context.take_head_function());
    return run_head(std::move(module), head_id, extra, inputs);
}

// A notes clip whose note starts 2 beats early: its head is 120 / bpm seconds, the tempo clamped
// to 20..999, with "bpm" bound from an input, from the tempo, or modulated by an input.
TEST(HeadDuration, ANotesHeadIsItsBeatsAtTheClampedTempo) {
    // Two beats at 60 seconds per minute, rounded up to an f32, divided by the tempo clamped to
    // 20..999. For example, a speed of 10 clamps to 20 and gives 6 s.
    const float beats_seconds = support::f32_rounded_up(2.0 * 60.0);
    const auto seconds_at = [&](float bpm) {
        return std::vector<double>(4, beats_seconds / std::clamp(bpm, 20.0f, 999.0f));
    };
    {
        HeadFixture h;
        document::Clip& notes = h.add_notes(1, 2);
        // Speed at position 0 is bpm's base, so the head reads one extra input.
        add_input(notes, 1, decimal_clip_input("Speed", 0.0f, 2000.0f));
        notes.connections.modulations[core_path("bpm")] = document::Modulation{input_source(1), {}};
        ClipHeadContext context = h.context(1);
        // The bound 6.0 is the longest head: 120 / 20, at the lowest tempo the clamp allows.
        EXPECT_EQ(document::core_head_duration(notes.core, context),
                  (HeadDuration{HeadDuration::Function{6.0, {0}, head_id}}));
        // 10 and 1500 fall outside 20..999 and exercise the clamp; 998.5 is inside it.
        for (const float speed : {10.0f, 60.0f, 120.0f, 998.5f, 1500.0f}) {
            const auto run = run_clip_head(h, 1, 1, {.extra = {speed}});
            ASSERT_EQ(run.error, "");
            EXPECT_EQ(run.values[0], seconds_at(speed)) << speed;
        }
    }
    {
        HeadFixture h;
        document::Clip& notes = h.add_notes(1, 2);
        notes.connections.modulations[core_path("bpm")] = document::Modulation{tempo_source, {}};
        // Tempos of 5 and 2000 clamp to 20 and 999.
        for (const float tempo : {5.0f, 90.0f, 140.0f, 2000.0f}) {
            const auto run = run_clip_head(h, 1, 0, {.tempo = tempo});
            ASSERT_EQ(run.error, "");
            EXPECT_EQ(run.values[0], seconds_at(tempo)) << tempo;
        }
    }
    {
        // 120 + 100 × the knob's 0..1: a depth is a literal, whatever the build bakes.
        HeadFixture h;
        document::Clip& notes = h.add_notes(1, 2);
        add_input(notes, 1, decimal_clip_input("Knob", 0.0f, 1.0f));
        notes.connections.modulations[core_path("bpm")] =
            document::Modulation{std::nullopt, {by_number(input_source(1), 100.0f)}};
        // A knob of −1 clamps to 0, giving 120 bpm and 1 s. A knob of 0.5 gives 170 bpm. A knob of
        // 2 clamps to 1, giving 220 bpm.
        for (const float knob : {-1.0f, 0.5f, 2.0f}) {
            const auto run = run_clip_head(h, 1, 1, {.extra = {knob}});
            ASSERT_EQ(run.error, "");
            EXPECT_EQ(run.values[0], seconds_at(120.0f + std::clamp(knob, 0.0f, 1.0f) * 100.0f))
                << knob;
        }
    }
}

// A stack places a notes clip twice, its "Speed" stored as 90 in one and following the tempo in
// the other: the stack's head function calls the child's and gives the longer head.
TEST(HeadDuration, AChildHeadCalledThroughTheParentGivesTheChildsValue) {
    // A stack whose head calls a child head function that reads an input, with each instance
    // binding that input differently.
    HeadFixture h;
    document::Clip& notes = h.add_notes(2, 2);
    add_input(notes, 1, decimal_clip_input("Speed", 0.0f, 2000.0f));
    notes.connections.modulations[core_path("bpm")] = document::Modulation{input_source(1), {}};
    // The child is built under `child_head_id`, so its recorded head names the function the parent
    // calls.
    ClipHeadContext child = h.context(2, child_head_id);
    const auto child_head = document::core_head_duration(notes.core, child);
    ASSERT_TRUE(child_head.has_value());
    h.record(2, *child_head);

    document::Clip& stack = h.d.add_clip(1, {2, 2});
    // The first instance stores Speed 90. The second takes it from the tempo, which is the stack's
    // clamped tempo.
    stack.instances.at(instance_id(1, 1)).input_values[input_id(1)] =
        document::DocumentValue::decimal(90.0f);
    stack.connections
        .modulations[InputPath{InputPath::InstanceInput{instance_id(1, 2), input_id(1)}}] =
        document::Modulation{tempo_source, {}};
    ClipHeadContext parent = h.context(1);
    const auto head = document::core_head_duration(stack.core, parent);
    ASSERT_TRUE(head.has_value());
    // The stack reads no clip input of its own, and its bound is the child's 6.0.
    EXPECT_EQ(*head, (HeadDuration{HeadDuration::Function{6.0, {}, head_id}}));

    const float beats_seconds = support::f32_rounded_up(120.0);
    tindra::HirModule module;
    module.define_function(child_head_id, *child.take_head_function());
    module.define_function(head_id, *parent.take_head_function());
    // At 60 bpm the second instance's head is 2 s, against 120/90 ≈ 1.33 s for the first, so 2 s
    // comes out.
    testing::RunResult run = run_head(std::move(module), head_id, 0, {.tempo = 60.0f});
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.values[0], std::vector<double>(4, beats_seconds / 60.0f));

    // At 200 beats per minute the stored 90 is the slower.
    ClipHeadContext child_again = h.context(2, child_head_id);
    ClipHeadContext parent_again = h.context(1);
    ASSERT_TRUE(document::core_head_duration(notes.core, child_again).has_value());
    ASSERT_TRUE(document::core_head_duration(stack.core, parent_again).has_value());
    module = {};
    module.define_function(child_head_id, *child_again.take_head_function());
    module.define_function(head_id, *parent_again.take_head_function());
    run = run_head(std::move(module), head_id, 0, {.tempo = 200.0f});
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.values[0], std::vector<double>(4, beats_seconds / 90.0f));
}

// The instances of a timeline follow its "bpm", clamped, not the head function's "tempo".
TEST(HeadDuration, ATimelinesChildrenPlayAtItsTempo) {
    // A timeline hands its instances its own bpm, not the head function's tempo.
    HeadFixture h;
    h.d.add_clip(2);
    h.record(2, function_head({}));
    document::Clip& timeline = h.d.add_clip(1, {2});
    document::TimelineCore core;
    // One placement at beat 0 in a body one beat long.
    core.placements.insert({document::Beats{0}, instance_id(1, 1)});
    core.body_length = document::Beats{document::ticks_per_beat};
    timeline.core = document::AnyClipCore{std::move(core)};
    add_input(timeline, 1, decimal_clip_input("Speed", 0.0f, 2000.0f));
    timeline.connections.modulations[core_path("bpm")] = document::Modulation{input_source(1), {}};
    ClipHeadContext context = h.context(1);
    // The core's head is built first; a separate builder then shows a single child call on its
    // own.
    ASSERT_TRUE(document::core_head_duration(timeline.core, context).has_value());
    auto builder = context.begin_head_function();
    HeadFunctionBuilder& head = head_of(builder);
    ASSERT_TRUE(head.build_head_function(instance_id(1, 1), head.pos()).has_value());
    // "bpm" is bound when the first child asks for its tempo: clamped to Speed's bounds and to
    // its own, then to 20..999 as the tempo the timeline hands down, then as the instance's base
    // and to the instance tempo's declared bounds.
    EXPECT_EQ(node_dump(head.function()),
              "child_ik_multiplier = ToStream(I64([-7046029254386353131]))\n"
              "child_ik_scaled = Mul(instance_key, child_ik_multiplier)\n"
              "child_ik_id = ToStream(I64([0]))\n"
              "child_instance_key = Add(child_ik_scaled, child_ik_id)\n"
              "clamped = Clamp(speed, F32([0.0]), F32([2000.0]))\n"
              "clamped = Clamp(clamped, F32([20.0]), F32([999.0]))\n"
              "clamped = Clamp(clamped, F32([20.0]), F32([999.0]))\n"
              "clamped = Clamp(clamped, F32([20.0]), F32([999.0]))\n"
              "clamped = Clamp(clamped, F32([20.0]), F32([999.0]))\n"
              "child_head_seconds = Call#200(pos, trigger_key, child_instance_key, clamped)\n");
    // The child's tempo read Speed, position 0, through the timeline's "bpm".
    EXPECT_EQ(head.inputs(), (std::vector<std::uint64_t>{0}));
}

// A second finish replaces the function in the slot, and its inputs come only from the second
// builder.
TEST(HeadDuration, ASecondFinishedFunctionReplacesTheFirst) {
    HeadFixture h;
    document::Clip& clip = h.d.add_clip(1);
    add_input(clip, 1, decimal_clip_input("Knob", 0.0f, 1.0f));
    ClipHeadContext context = h.context(1);
    auto first = context.begin_head_function();
    // The first builder reads Knob, so its head lists input 0.
    ASSERT_TRUE(head_of(first).head_source_node(input_source(1)).has_value());
    const ExprId first_pos = head_of(first).pos();
    EXPECT_EQ(context.finish_head_function(std::move(first), first_pos, 1.0),
              (HeadDuration{HeadDuration::Function{1.0, {0}, head_id}}));
    auto second = context.begin_head_function();
    const ExprId second_pos = head_of(second).pos();
    EXPECT_EQ(context.finish_head_function(std::move(second), second_pos, std::nullopt),
              (HeadDuration{HeadDuration::Function{std::nullopt, {}, head_id}}));
    // The function left in the slot is the second one, with only the four fixed inputs.
    EXPECT_EQ(context.take_head_function()->inputs.size(), 4u);
}

// The clip kinds read heads, silent flags and assets through the context.
TEST(HeadDuration, TheClipKindsAskThroughTheContext) {
    HeadFixture h;
    h.d.add_asset(1, 48000, 48000);
    // Clip 2's audio head, checked below, is 33600 / 48000 = 0.7 s.
    h.d.add_audio_clip(2, 1, {0, 33600, 48000, 48000});
    h.d.add_audio_clip(3, 1, {100, 100, 100, 100});
    // Clip 2 is recorded as Constant 0.7. Clip 3 is recorded as Zero and silent.
    h.record(2, HeadDuration{HeadDuration::Constant{0.7}});
    h.record(3, HeadDuration{HeadDuration::Zero{}}, true);
    ClipHeadContext audio = h.context(2);
    EXPECT_EQ(&audio.head_context_document(), &h.d.document.assets);
    EXPECT_EQ(document::core_head_duration(h.d.clip(2).core, audio),
              (HeadDuration{HeadDuration::Constant{33600.0 / 48000.0}}));
    // `core_holds_for_children` on clip 2 gives false and on clip 3 gives true, each asked through
    // clip 2's context.
    EXPECT_FALSE(document::core_holds_for_children(h.d.clip(2).core, audio));
    EXPECT_TRUE(document::core_holds_for_children(h.d.clip(3).core, audio));

    h.d.add_clip(1, {2, 3});
    ClipHeadContext stack = h.context(1);
    // The stack's instances answer from the records: instance 1 places clip 2, instance 2 places
    // clip 3.
    EXPECT_EQ(stack.head_instance_timing(instance_id(1, 1)),
              (HeadDuration{HeadDuration::Constant{0.7}}));
    EXPECT_FALSE(stack.head_instance_flag(instance_id(1, 1)));
    EXPECT_TRUE(stack.head_instance_flag(instance_id(1, 2)));
    EXPECT_FALSE(document::core_holds_for_children(h.d.clip(1).core, stack));
    // A Constant child gives a Constant; inside a head function it is the f32 at or just above
    // 0.7, not the nearest one (0.69999999).
    EXPECT_EQ(document::core_head_duration(h.d.clip(1).core, stack),
              (HeadDuration{HeadDuration::Constant{0.7}}));
    // A Constant head leaves the slot empty.
    EXPECT_FALSE(stack.holds_head_function());
    auto builder = stack.begin_head_function();
    const auto literal = head_of(builder).build_head_function(instance_id(1, 1), head_of(builder).pos());
    ASSERT_TRUE(literal.has_value());
    // Inside a head function, the Constant 0.7 becomes the f32 at or just above it.
    EXPECT_EQ(testing::expr_text(head_of(builder).function(), *literal), "F32([0.70000005])");
    // A Zero child gives the literal 0.0, not a call.
    const auto zero = head_of(builder).build_head_function(instance_id(1, 2), head_of(builder).pos());
    EXPECT_EQ(testing::expr_text(head_of(builder).function(), *zero), "F32([0.0])");
}

// Each broken invariant stops the build with the message `EXPECT_FATAL` checks.
TEST(HeadDuration, BrokenInvariantsStop) {
    HeadFixture h;
    document::Clip& child = h.d.add_clip(2);
    add_input(child, 1, decimal_clip_input("Low", 0.0f, 1.0f));
    // Input 8 is listed in clip 2's order but has no definition, so position 1 names nothing.
    child.input_order.push_back(input_id(8));  // listed, never declared
    // The second placement names clip 9, which the document does not hold.
    document::Clip& parent = h.d.add_clip(1, {2, 9});
    const document::InstanceId placed = instance_id(1, 1);
    const document::InstanceId missing_clip = instance_id(1, 2);
    const document::InstanceId stranger = instance_id(4, 4);
    ClipHeadContext context = h.context(1);
    auto builder = context.begin_head_function();
    HeadFunctionBuilder& head = head_of(builder);
    const ExprId pos = head.pos();

    // Clip 1 has no instance 4/4, so its record lookup fails.
    EXPECT_FATAL(context.head_instance_timing(stranger), "no entry found for key");
    // There is no record for clip 2 yet, so the silent flag lookup fails.
    EXPECT_FATAL(context.head_instance_flag(placed), "no entry found for key");
    EXPECT_FATAL(head.build_head_function(stranger, pos),
                 "head function requested instance 00000000-0000-0004-0000-000000000004, which "
                 "the clip doesn't contain");
    EXPECT_FATAL(head.build_head_function(placed, pos), "no entry found for key");
    // The clip made by `add_clip` declares no "bpm" and no "count".
    EXPECT_FATAL(head.bind_head_input(CoreInputId::literal("bpm")),
                 "core requested input bpm, which it doesn't declare");
    EXPECT_FATAL(context.head_core_input(CoreInputId::literal("count")),
                 "core requested input count, which it doesn't declare");

    // With a record for clip 9, the record lookup passes and the clip lookup then stops.
    h.record(9, function_head({}));
    EXPECT_FATAL(head.build_head_function(missing_clip, pos),
                 "instance 00000000-0000-0001-0000-000000000002 references clip "
                 "00000000-0000-00c1-0000-000000000009, absent from document");
    // Reading position 1 of clip 2 reaches undeclared input 8.
    h.record(2, function_head({1}));
    EXPECT_FATAL(head.build_head_function(placed, pos),
                 "instance 00000000-0000-0001-0000-000000000001 input "
                 "00000000-0000-001b-0000-000000000008 has no definition on its child clip");
    // Position 2 is past clip 2's two listed inputs.
    h.record(2, function_head({2}));
    EXPECT_FATAL(head.build_head_function(placed, pos), "index 2 out of range for length 2");

    // The input is declared on clip 1 but not in its input order, so it has no position to read.
    parent.inputs[input_id(3)] = decimal_clip_input("Unlisted", 0.0f, 1.0f);
    EXPECT_FATAL(head.head_source_node(input_source(3)), "a clip input is in the clip's input order");

    // A builder begun by clip 2's context cannot be finished by clip 1's context.
    ClipHeadContext other = h.context(2);
    auto foreign = other.begin_head_function();
    const ExprId foreign_pos = head_of(foreign).pos();
    EXPECT_FATAL(context.finish_head_function(std::move(foreign), foreign_pos, std::nullopt),
                 "a head function is finished by the context that began it");
}

}  // namespace
}  // namespace kalvo::build
