// Program tables and prepared triggers: the clip lookup, the refusals of voice creation in their
// order, voice states of calls, program ids and body lengths.
#include "src/run/trigger.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/voice_state.hpp"
#include "support/testing/allocation_counter.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/program/testing/test_program.hpp"

namespace {

namespace run = kalvo::run;
using run::TriggerError;
using tindra::PipelineIndex;
using tindra::PrimitiveType;
using tindra::ScalarValue;
using tindra::testing::TestPipeline;
using tindra::testing::TestProgram;

// These ids differ only in their second half. missing_clip appears in no table.
const run::ClipId plain_clip = run::ClipId::from_u64s(0, 1);
const run::ClipId notes_clip = run::ClipId::from_u64s(0, 2);
const run::ClipId bare_clip = run::ClipId::from_u64s(0, 3);
const run::ClipId unpiped_clip = run::ClipId::from_u64s(0, 4);
const run::ClipId missing_clip = run::ClipId::from_u64s(0, 5);

// Same port layout as clip_test_pipeline, plus a stage that returns nothing, so each test clip can
// be built as it stands.
TestPipeline clip_ports(std::vector<tindra::PortType> own_inputs,
                        std::vector<tindra::PortType> own_outputs) {
    TestPipeline pipeline;
    pipeline.input(tindra::testing::stream(PrimitiveType::F32))
        .input(tindra::testing::stream(PrimitiveType::I64))
        .input(tindra::testing::stream(PrimitiveType::I64))
        .input(tindra::testing::stream(PrimitiveType::F32));
    for (tindra::PortType& input : own_inputs) pipeline.input(std::move(input));
    pipeline.output(tindra::testing::stream(PrimitiveType::F32))
        .output(tindra::testing::uniform(PrimitiveType::I32));
    for (tindra::PortType& output : own_outputs) pipeline.output(std::move(output));
    pipeline.stage(tindra::testing::ret({}));
    return pipeline;
}

// Four clips: plain (inputs I32, F32 × 2, mono output), notes-only (an I32 input), bare (no own
// outputs), and one whose function has no pipeline.
run::ProgramTables tables() {
    // Notes are a structured port of an I32 atom and an F32 atom. Since they are structured,
    // only_notes counts as notes-only.
    const tindra::PortType notes = tindra::PortType::structured(
        {tindra::atom_type_of(PrimitiveType::I32, 1), tindra::atom_type_of(PrimitiveType::F32, 1)});
    TestProgram builder;
    // plain's own inputs are I32 at index 0 and F32 of width 2 at index 1, so index 2 is already
    // out of bounds.
    const PipelineIndex plain = builder.add(
        clip_ports({tindra::testing::stream(PrimitiveType::I32),
                    tindra::testing::stream(PrimitiveType::F32, 2)},
                   {tindra::testing::stream(PrimitiveType::F32)})
            .build());
    const PipelineIndex only_notes =
        builder.add(clip_ports({tindra::testing::stream(PrimitiveType::I32)}, {notes, notes}).build());
    const PipelineIndex bare = builder.add(clip_ports({}, {}).build());
    run::ProgramTables tables;
    tables.program = std::make_shared<const tindra::Program>(builder.build());
    // f4 has no entry in function_pipelines, so unpiped_clip misses at the second lookup step.
    const tindra::FunctionId f1(1), f2(2), f3(3), f4(4);
    tables.clip_functions = {{plain_clip, f1}, {notes_clip, f2}, {bare_clip, f3}, {unpiped_clip, f4}};
    tables.function_pipelines = {{f1, plain}, {f2, only_notes}, {f3, bare}};
    tables.program_id = run::ProgramId(77);
    return tables;
}

run::InitialInput input(std::uint64_t index, ScalarValue value) {
    return run::InitialInput{run::InputIndex(index), value};
}

struct RefusalCase {
    const char* name;
    run::ClipId clip;
    std::vector<run::InitialInput> inputs;
    TriggerError expected;
};

TEST(CreateVoice, RefusesInItsOrder) {
    const run::ProgramTables t = tables();
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Each case isolates one refusal. notes_clip's bad index 9 shows that the notes check wins.
    // max shows that the index test cannot wrap. Index 1 is refused for its width and index 0 for
    // its I32 tag. In the last case, input 0 mismatches before input 5 would be out of bounds.
    const RefusalCase cases[] = {
        {"notes beat a bad input", notes_clip, {input(9, ScalarValue::of(1.0f))},
         TriggerError::ClipOutputsOnlyNotes},
        {"missing clip", missing_clip, {}, TriggerError::ClipNotFound},
        {"function without pipeline", unpiped_clip, {}, TriggerError::ClipNotFound},
        {"index = input count", plain_clip, {input(2, ScalarValue::of(1.0f))},
         TriggerError::InputOutOfBounds},
        {"largest index", plain_clip, {input(max, ScalarValue::of(1.0f))},
         TriggerError::InputOutOfBounds},
        {"no own inputs", bare_clip, {input(0, ScalarValue::of(1.0f))},
         TriggerError::InputOutOfBounds},
        {"vector input, matching element", plain_clip, {input(1, ScalarValue::of(1.0f))},
         TriggerError::InputTypeMismatch},
        {"tag mismatch", plain_clip, {input(0, ScalarValue::of(1.0f))},
         TriggerError::InputTypeMismatch},
        {"first refusal wins", plain_clip,
         {input(0, ScalarValue::of(1.0f)), input(5, ScalarValue::of(1.0f))},
         TriggerError::InputTypeMismatch},
    };
    for (const RefusalCase& c : cases) {
        // c.inputs is copied here because create_voice takes its inputs by value.
        auto made = run::create_voice(t, c.clip, run::TriggerKey(1), c.inputs);
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error(), c.expected) << c.name;
    }
}

TEST(CreateVoice, AcceptsRepeatedAndEmptyInputs) {
    const run::ProgramTables t = tables();
    // Two values for the same index are both kept; create_voice does no merging or deduplication.
    auto made = run::create_voice(t, plain_clip, run::TriggerKey(9),
                                  {input(0, ScalarValue::of(std::int32_t{3})),
                                   input(0, ScalarValue::of(std::int32_t{4}))});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->initial_inputs.size(), 2u);
    EXPECT_TRUE(made->state);
    EXPECT_EQ(made->program_id, run::ProgramId(77));
    EXPECT_EQ(made->pipeline, PipelineIndex(0));
    EXPECT_EQ(made->trigger_key, run::TriggerKey(9));
    EXPECT_EQ(made->clip_id, plain_clip);
    // A clip with no own outputs and no inputs is accepted.
    EXPECT_TRUE(run::create_voice(t, bare_clip, run::TriggerKey(0), {}));
    EXPECT_FALSE(run::clip_outputs_only_notes(t, bare_clip));
    EXPECT_FALSE(run::clip_outputs_only_notes(t, missing_clip));
    EXPECT_TRUE(run::clip_outputs_only_notes(t, notes_clip));
}

TEST(InputValueType, TellsNoClipFromOutOfBounds) {
    const run::ProgramTables t = tables();
    // A missing clip and a bad index give different failures, which create_voice maps to
    // ClipNotFound and InputOutOfBounds.
    EXPECT_EQ(run::input_value_type(t, missing_clip, 0).error(), run::InputTypeFailure::NoClip);
    EXPECT_EQ(run::input_value_type(t, plain_clip, 2).error(),
              run::InputTypeFailure::InputOutOfBounds);
    // Input 1 of plain is reported as its declared F32 atom of width 2.
    EXPECT_EQ(*run::input_value_type(t, plain_clip, 1), tindra::atom_type_of(PrimitiveType::F32, 2));
}

TEST(CreateVoice, OneCalleeInTwoSlotsGetsTwoStates) {
    TestProgram builder;
    const PipelineIndex callee = builder.add(
        TestPipeline().memory(tindra::testing::i32s({0})).stage(tindra::testing::ret({})).build());
    // Two call slots that name the same callee must still get two separate nested states, checked
    // below by their distinct addresses.
    const PipelineIndex caller = builder.add(
        clip_ports({}, {}).call_slot(callee).call_slot(callee).build());
    run::ProgramTables t;
    t.program = std::make_shared<const tindra::Program>(builder.build());
    t.clip_functions = {{plain_clip, tindra::FunctionId(1)}};
    t.function_pipelines = {{tindra::FunctionId(1), caller}};
    auto made = run::create_voice(t, plain_clip, run::TriggerKey(0), {});
    ASSERT_TRUE(made);
    ASSERT_EQ(made->state->nested_states.size(), 2u);
    ASSERT_TRUE(made->state->nested_states[0] && made->state->nested_states[1]);
    EXPECT_NE(made->state->nested_states[0].get(), made->state->nested_states[1].get());
}

TEST(CreateVoice, AChainThousandsDeepIsBuiltAndDropped) {
    TestProgram builder;
    PipelineIndex inner = builder.add(TestPipeline().stage(tindra::testing::ret({})).build());
    // 5000 nested call slots give a chain of nested states that many levels deep.
    for (int i = 0; i < 5000; ++i)
        inner = builder.add(TestPipeline().call_slot(inner).stage(tindra::testing::ret({})).build());
    const PipelineIndex root = builder.add(clip_ports({}, {}).call_slot(inner).build());
    run::ProgramTables t;
    t.program = std::make_shared<const tindra::Program>(builder.build());
    t.clip_functions = {{plain_clip, tindra::FunctionId(1)}};
    t.function_pipelines = {{tindra::FunctionId(1), root}};
    auto made = run::create_voice(t, plain_clip, run::TriggerKey(0), {});
    ASSERT_TRUE(made);
    // Resets the state while made is still alive, so the whole deep chain is dropped inside the
    // test.
    made->state.reset();
}

// Layers of pipelines calling the layer below twice, layer k holding 2^k − 1 states: a voice of
// exactly the bound (layer 18 and one state more) is built; one more state, or the top of 64
// layers that no memory could hold, is refused without allocating, as a clip the program lacks.
TEST(CreateVoice, NeverBuildsMoreStatesThanAVoiceHolds) {
    TestProgram builder;
    std::vector<PipelineIndex> layers{
        builder.add(TestPipeline().stage(tindra::testing::ret({})).build())};
    // Each layer calls the layer below twice, so the state count roughly doubles with each layer.
    for (int i = 1; i < 64; ++i) {
        layers.push_back(
            builder.add(TestPipeline().call_slot(layers.back()).call_slot(layers.back()).build()));
    }
    const PipelineIndex exactly = builder.add(clip_ports({}, {}).call_slot(layers[17]).build());
    // one_more adds layers[0]'s one state to the exact bound.
    const PipelineIndex one_more =
        builder.add(clip_ports({}, {}).call_slot(layers[17]).call_slot(layers[0]).build());
    const PipelineIndex top = builder.add(clip_ports({}, {}).call_slot(layers[63]).build());
    run::ProgramTables t;
    t.program = std::make_shared<const tindra::Program>(builder.build());
    const PipelineIndex pipelines[] = {exactly, one_more, top};
    for (std::uint64_t n = 0; n < 3; ++n) {
        // ClipId (1, n) goes through FunctionId n + 1 to pipelines[n].
        t.clip_functions.emplace(run::ClipId::from_u64s(1, n), tindra::FunctionId(n + 1));
        t.function_pipelines.emplace(tindra::FunctionId(n + 1), pipelines[n]);
    }
    // This confirms that the exact case sits on the bound, so the refusals below test the bound
    // itself.
    ASSERT_EQ(t.program->state_sizes[exactly.value].states, kalvo::document::max_voice_states);
    for (const std::uint64_t n : {1, 2}) {
        // The scope counts allocations during create_voice; a refusal must allocate nothing.
        const support::testing::AllocationScope scope;
        auto refused = run::create_voice(t, run::ClipId::from_u64s(1, n), run::TriggerKey(0), {});
        EXPECT_TRUE(scope.none()) << n;
        ASSERT_FALSE(refused) << n;
        EXPECT_EQ(refused.error(), TriggerError::ClipNotFound) << n;
    }
    EXPECT_TRUE(run::create_voice(t, run::ClipId::from_u64s(1, 0), run::TriggerKey(0), {}));
}

TEST(ProgramTables, TakeConsecutiveIds) {
    // Each take_program_id returns the next id.
    const run::ProgramId first = run::take_program_id();
    const run::ProgramId second = run::take_program_id();
    EXPECT_EQ(second.value - first.value, 1u);
    // assemble_program_tables also takes the next id, one past the last one taken.
    auto tables = run::assemble_program_tables(kalvo::build::BuildOutput{}, tindra::CompiledModule{}, {});
    EXPECT_EQ(tables->program_id.value - second.value, 1u);
}

TEST(ProgramTables, BodyLengthIsAFixedHeadOfAClipNotExcluded) {
    using document_head = kalvo::document::HeadDuration;
    kalvo::build::BuildOutput build;
    const run::ClipId constant = run::ClipId::from_u64s(1, 1);
    const run::ClipId zero = run::ClipId::from_u64s(1, 2);
    const run::ClipId function = run::ClipId::from_u64s(1, 3);
    const run::ClipId musical = run::ClipId::from_u64s(1, 4);
    // Only a Constant head on a clip not marked musical gives a body length.
    build.head_durations[constant] = document_head{document_head::Constant{1.5}};
    build.head_durations[zero] = document_head{document_head::Zero{}};
    build.head_durations[function] = document_head{document_head::Function{}};
    build.head_durations[musical] = document_head{document_head::Constant{2.0}};
    // musical still has a Constant head, yet its length is nullopt because it is in musical_clips.
    build.musical_clips.insert(musical);
    build.tempo = 96.0f;
    auto tables = run::assemble_program_tables(std::move(build), tindra::CompiledModule{}, {});
    EXPECT_EQ(run::body_length_seconds(*tables, constant), 1.5);
    EXPECT_EQ(run::body_length_seconds(*tables, zero), std::nullopt);
    EXPECT_EQ(run::body_length_seconds(*tables, function), std::nullopt);
    EXPECT_EQ(run::body_length_seconds(*tables, musical), std::nullopt);
    EXPECT_EQ(run::body_length_seconds(*tables, missing_clip), std::nullopt);
    EXPECT_EQ(tables->tempo, 96.0f);
    // A new runtime map starts its slots at 0.
    const kalvo::build::LiveParamRegistry maps = run::new_runtime_maps();
    EXPECT_EQ(maps.next_slot(), 0u);
}

}  // namespace
