#include "src/build/clip_compiler.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "src/build/testing/build_fixture.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using document::ClipInput;
using testing::add_input;
using testing::clip_id;
using testing::ContextFixture;
using testing::DocumentBuilder;
using testing::node_dump;
using testing::run_function;

TEST(ClipCompiler, NamesAreSnakeCaseOfTheNameOrOfThePrefixAndId) {
    struct Row {
        std::optional<std::string> name;
        const char* prefix;
        const char* variable;
    };
    const support::Uuid id = support::Uuid::from_u64s(0x0000000a000000b0, 1);
    const Row rows[] = {
        {"Big Kick", "input_", "big_kick"},
        {"  Big  Kick ", "input_", "big_kick"},
        {"bigKick", "input_", "big_kick"},
        {"Bass-2", "channel_", "bass_2"},
        {"Wärme", "modulator_", "wärme"},
        {std::nullopt, "input_", "input_0000000a_0000_00b0_0000_000000000001"},
        {std::nullopt, "modulator_", "modulator_0000000a_0000_00b0_0000_000000000001"},
        {std::nullopt, "channel_", "channel_0000000a_0000_00b0_0000_000000000001"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(item_variable_name(row.name, row.prefix, id), row.variable) << row.variable;
}

// One clip with two decimal inputs, so that a head function can take them.
struct PositionFixture {
    PositionFixture() {
        document::Clip& clip = d.add_clip(1);
        add_input(clip, 1, ClipInput{"a", "", ClipInput::Decimal{0.0f, 1.0f, 0.25f, false}});
        add_input(clip, 2, ClipInput{"b", "", ClipInput::Decimal{0.0f, 1.0f, 0.5f, false}});
    }
    DocumentBuilder d;
    LiveParamRegistry registry;
};

TEST(ClipCompiler, PositionFollowsTheOwnHeadAndIsMadeOnce) {
    struct Row {
        const char* what;
        HeadDuration head;
        const char* dump;
    };
    const Row rows[] = {
        {"no head", {HeadDuration::Zero{}},
         "a = in_a\nb = in_b\n"
         "own_head_dur = F32([0.0])\n"
         "position = Position(body_dist, own_head_dur)\n"},
        // 0.7 rounds to the float above it, not to the nearest (0.69999999).
        {"a constant head, rounded up", {HeadDuration::Constant{0.7}},
         "a = in_a\nb = in_b\n"
         "own_head_dur_block = Mul(F32([0.70000005]), SampleRate)\n"
         "own_head_dur = ToStream(own_head_dur_block)\n"
         "position = Position(body_dist, own_head_dur)\n"},
        {"a head function reading the inputs at the positions it lists",
         {HeadDuration::Function{std::nullopt, {1, 0}, tindra::FunctionId{7}}},
         "a = in_a\nb = in_b\n"
         "own_neg_distance = Negate(body_dist)\n"
         "own_head_seconds = Call#7(own_neg_distance, trigger_key, instance_key, tempo, b, a)\n"
         "own_head_dur = Mul(own_head_seconds, SampleRate)\n"
         "position = Position(body_dist, own_head_dur)\n"},
    };
    for (const Row& row : rows) {
        PositionFixture p;
        ContextFixture f(p.d.document, clip_id(1), p.registry);
        ClipCompileContext& context = f.context;
        context.own_head = row.head;
        const ExprId a = context.builder.add_input(emit::f32_stream(), "in_a");
        const ExprId b = context.builder.add_input(emit::f32_stream(), "in_b");
        context.input_variables[testing::input_id(1)] =
            context.builder.bind_variable(emit::f32_stream(), a, "a");
        context.input_variables[testing::input_id(2)] =
            context.builder.bind_variable(emit::f32_stream(), b, "b");
        context.inputs_bound = true;
        const ExprId position = clip_position(context);
        const std::size_t exprs = context.builder.exprs.size();
        EXPECT_EQ(clip_position(context), position) << row.what;
        EXPECT_EQ(context.builder.exprs.size(), exprs) << row.what;
        EXPECT_EQ(node_dump(context.builder), row.dump) << row.what;

        // The head function of the third row: its sixth argument, "b" (0.5 s).
        tindra::HirModule others;
        if (std::holds_alternative<HeadDuration::Function>(row.head.value)) {
            FunctionBuilder head;
            head.add_input(emit::f32_stream(), "pos");
            head.add_input(emit::i64_stream(), "trigger_key");
            head.add_input(emit::i64_stream(), "instance_key");
            head.add_input(emit::f32_stream(), "tempo");
            const ExprId b_seconds = head.add_input(emit::f32_stream(), "b");
            head.add_input(emit::f32_stream(), "a");
            const ExprId seconds = head.bind_variable(emit::f32_stream(), b_seconds, "seconds");
            others.define_function(tindra::FunctionId{7},
                                   std::move(head).finish({emit::f32_stream()}, {seconds}, "head"));
        }
        // Frames at body distances 2, 1, 0, −1, all at or inside the head: the position counts on
        // from −2.
        const auto run = run_function(std::move(context.builder), {position}, 4,
                                      {.body_dist = 2.0f, .extra = {0.25f, 0.5f}}, {},
                                      std::move(others));
        ASSERT_EQ(run.error, "") << row.what;
        EXPECT_EQ(run.values[0], (std::vector<double>{-2.0, -1.0, 0.0, 1.0})) << row.what;
    }
}

TEST(ClipCompiler, InputVariablesComeInDeclarationOrderOnceBound) {
    PositionFixture p;
    ContextFixture f(p.d.document, clip_id(1), p.registry);
    EXPECT_FATAL(clip_input_variables(f.context),
                 "the own head duration routes the clip's inputs, which compile_patch binds first");
    f.context.input_variables[testing::input_id(2)] = f.context.tempo;
    f.context.input_variables[testing::input_id(1)] = f.context.body_dist;
    f.context.inputs_bound = true;
    EXPECT_EQ(clip_input_variables(f.context),
              (std::vector<ExprId>{f.context.body_dist, f.context.tempo}));
}

TEST(ClipCompiler, ALiveParameterIsAStreamNamedAfterItsSlot) {
    FunctionBuilder builder;
    builder.add_input(emit::f32_stream(), "body_dist");
    builder.add_input(emit::i64_stream(), "trigger_key");
    builder.add_input(emit::i64_stream(), "instance_key");
    builder.add_input(emit::f32_stream(), "tempo");
    const ExprId slot = bind_live_param(builder, 12);
    EXPECT_EQ(node_dump(builder), "slot_12 = ToStream(Param(12))\n");
    const auto run = run_function(std::move(builder), {slot}, 2, {}, {{12, tindra::ScalarValue::of(0.75f)}});
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.values[0], (std::vector<double>{0.75, 0.75}));
}

}  // namespace
}  // namespace kalvo::build
