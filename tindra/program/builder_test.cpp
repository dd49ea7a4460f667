/*
 * Tests for `fill_slot_keys` and `ProgramBuilder`: the parameter table and its frozen index, stops
 * on duplicate or out-of-range definitions, parameter-operand and stream-constant checks, derived
 * parameters, nesting depths and state sizes. The helpers `calling` and `build_of` turn a call
 * graph into a built program. A call graph lists each pipeline's callees, or `std::nullopt` for a
 * tombstone. Most tests run a table of cases and build a fresh builder for each, because `build()`
 * consumes it. Stops are caught with `EXPECT_FATAL` or `fatal_message_of` and compared by their
 * exact text.
 */
#include "tindra/program/builder.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "support/testing/fatal_capture.hpp"
#include "tindra/program/derivation.hpp"
#include "tindra/program/testing/test_program.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;

// A pipeline whose stages call `callees` in order, each from a call-state slot of its own, then
// return.
Pipeline calling(std::vector<std::uint64_t> callees) {
    TestPipeline pipeline;
    // The slot number is the callee's position, so a callee listed twice gets two slots and two
    // calls. The state-size cases count on this ("one callee in two slots" gives 3 states).
    for (std::uint64_t slot = 0; slot < callees.size(); ++slot) {
        // The slot is declared in the same pass as the call stage that names slot `slot`, so slot
        // numbers and callee positions stay in step.
        pipeline.call_slot(PipelineIndex{callees[slot]});
        pipeline.stage(call(PipelineIndex{callees[slot]}, slot, {}, {}, {}));
    }
    // The closing `ret()` is the only stage when `callees` is empty, which gives a leaf pipeline.
    return pipeline.stage(ret()).build();
}

// Per pipeline its callees (a tombstone when absent).
using CallGraph = std::vector<std::optional<std::vector<std::uint64_t>>>;

// The default block size of 8 is larger than any stream constant here, since these graphs hold
// none. Callees are not checked, so a callee past the table (7 below) still gets its call stage.
Program build_of(CallGraph graph, std::uint64_t max_block_size = 8) {
    ProgramBuilder builder(graph.size(), max_block_size, 48000.0f);
    for (std::uint64_t i = 0; i < graph.size(); ++i) {
        // Entries left at `std::nullopt` are never defined, so they stay empty and become
        // tombstones in the program.
        if (graph[i]) builder.define_pipeline(PipelineIndex{i}, calling(*graph[i]));
    }
    // `build()` is rvalue-qualified and needs the builder moved.
    return std::move(builder).build();
}

// For example, {9, 9} with keys {1, 2, 3} grows by one to {1, 2, 3}, and {0, 0, 0} with {7} keeps
// its last two zeros.
TEST(FillSlotKeys, WritesTheKeysOverTheFirstEntriesAndGrowsWithZeros) {
    struct Case {
        std::vector<std::uint64_t> table, keys, expected;
    };
    const Case cases[] = {
        {{}, {5, 6}, {5, 6}},
        {{0, 0, 0}, {7}, {7, 0, 0}},
        {{9, 9}, {1, 2, 3}, {1, 2, 3}},
        {{4}, {}, {4}},
    };
    for (const Case& c : cases) {
        // This is a copy because `fill_slot_keys` changes the table in place and the case is
        // const.
        std::vector<std::uint64_t> table = c.table;
        fill_slot_keys(table, c.keys);
        EXPECT_EQ(table, c.expected);
    }
}

TEST(ProgramBuilder, AnEmptyBuilderGivesAProgramOfItsParametersAndFigures) {
    // No pipeline entries, so the program holds only parameters and the fixed figures.
    ProgramBuilder builder(0, 256, 44100.0f);
    builder.define_parameter(9, ScalarValue::of(2.5f));
    // Keys are defined out of order (9, then 3); the index sorts them, so key 3 becomes index 0.
    builder.define_parameter(3, ScalarValue::of(std::int32_t{-1}));
    const Program program = std::move(builder).build();
    EXPECT_TRUE(program.pipelines.empty());
    EXPECT_TRUE(program.nesting_depths.empty());
    ASSERT_EQ(program.params.size(), 2u);
    EXPECT_EQ(program.params[0].key, 3u);
    EXPECT_EQ(program.params[0].value, ScalarValue::of(std::int32_t{-1}));
    EXPECT_EQ(program.params[1].key, 9u);
    EXPECT_EQ(program.param_values,
              (std::vector<ScalarValue>{ScalarValue::of(std::int32_t{-1}), ScalarValue::of(2.5f)}));
    EXPECT_EQ(program.param_index, (std::map<std::uint64_t, std::uint32_t>{{3, 0}, {9, 1}}));
    EXPECT_EQ(program.max_block_size, 256u);
    EXPECT_EQ(program.sample_rate, 44100.0f);
    // These equal the `program_event_*` constants, whatever the builder's arguments.
    EXPECT_EQ(program.event_capacity_base, 64u);
    EXPECT_EQ(program.event_capacity_per_frame, 1u);
    EXPECT_EQ(program.event_buffers_per_chunk, 512u);
}

TEST(ProgramBuilder, TheParameterIndexIsBuiltOnceAndKept) {
    ProgramBuilder builder(0, 1, 1.0f);
    builder.define_parameter(5, ScalarValue::of(true));
    builder.define_parameter(2, ScalarValue::of(false));
    // Taken as a copy, so the comparison below checks the builder's kept map rather than an alias
    // of it.
    const std::map<std::uint64_t, std::uint32_t> first = builder.param_index();
    EXPECT_EQ(first, (std::map<std::uint64_t, std::uint32_t>{{2, 0}, {5, 1}}));
    // Key 3 would sort between 2 and 5, yet it stays out of the frozen index while still going
    // into `params`.
    builder.define_parameter(3, ScalarValue::of(true));
    EXPECT_EQ(builder.param_index(), first);
    const Program program = std::move(builder).build();
    EXPECT_EQ(program.param_index, first);
    EXPECT_EQ(program.params.size(), 3u);
}

TEST(ProgramBuilder, DefinitionsTwiceOrPastTheEntriesStop) {
    // Two entries, so only indices 0 and 1 can be defined.
    ProgramBuilder builder(2, 1, 1.0f);
    // The largest key shows that the message prints the key in full decimal.
    builder.define_parameter(std::numeric_limits<std::uint64_t>::max(), ScalarValue::of(true));
    EXPECT_FATAL(
        builder.define_parameter(std::numeric_limits<std::uint64_t>::max(), ScalarValue::of(true)),
        "Parameter at id 18446744073709551615 is already defined");
    builder.define_pipeline(PipelineIndex{1}, calling({}));
    EXPECT_FATAL(builder.define_pipeline(PipelineIndex{1}, calling({})),
                 "Pipeline at index PipelineIndex(1) is already defined");
    // Index 2 equals the entry count, which is one past the last entry.
    EXPECT_FATAL(builder.define_pipeline(PipelineIndex{2}, calling({})),
                 "Pipeline index PipelineIndex(2) is out of bounds");
}

// The parameter check: which operand of which stage names a parameter past the table.
TEST(ProgramBuilder, AParameterOperandPastTheParametersStops) {
    struct Case {
        const char* name;
        std::function<Stage()> stage;
        std::string message;
    };
    // Stage 0 of pipeline 1 is the valid `copy(parameter(0))`, so each case's stage is stage 1.
    // With one parameter defined, index 1 is the first one out of range.
    const auto message = [](std::uint64_t stage, std::uint64_t operand) {
        return fmt::format(
            "pipeline operand references parameter index 1 out of range (program has 1 "
            "parameters) at pipeline 1, stage {}, operand {}",
            stage, operand);
    };
    // Operand numbers as traced from the messages: a call's two args take operands 0 and 1 and its
    // length is reported at 3; with one arg, the offset is at 1; an emit's payload follows its
    // first operand at 1.
    const Case cases[] = {
        {"copy", [] { return copy(parameter(1), 0); }, message(1, 0)},
        {"repeated parameter",
         [] { return reduce_first(repeat_of(operand::Parameter{1}), parameter(0), 0); },
         message(1, 0)},
        {"call length after the args",
         [] { return call(PipelineIndex{0}, 0, operands(input(0), reg(0)), {}, {}, std::nullopt,
                          parameter(1)); },
         message(1, 3)},
        {"call offset after the args",
         [] { return call(PipelineIndex{0}, 0, operands(input(0)), {}, {}, parameter(1)); },
         message(1, 1)},
        {"emit payload", [] { return emit_event(parameter(0), parameter(1)); }, message(1, 1)},
        {"return", [] { return ret(operands(parameter(0), parameter(1))); }, message(1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder builder(2, 1, 1.0f);
        builder.define_parameter(0, ScalarValue::of(1.0f));
        // Pipeline 0 is a leaf that exists as the target of the call cases.
        builder.define_pipeline(PipelineIndex{0}, calling({}));
        builder.define_pipeline(
            PipelineIndex{1},
            TestPipeline().stage(copy(parameter(0), 0)).stage(c.stage()).stage(ret()).build());
        EXPECT_EQ(support::testing::fatal_message_of([&] { (void)std::move(builder).build(); }),
                  c.message);
    }
}

// The block size is 4 and there are 2 channels. {4, 8} passes with 4 frames × 2; {6, 12} passes
// with more frames than a block; {3, 6} stops with fewer frames than the block; {4, 7} stops one
// element short of 4 × 2.
TEST(ProgramBuilder, AStreamConstantThatDoesNotCoverABlockStops) {
    struct Case {
        std::uint64_t frame_count;
        std::uint64_t elements;
        bool fails;
    };
    const Case cases[] = {
        {4, 8, false},  // exactly the block size
        {6, 12, false},
        {3, 6, true},  // shorter than a block
        {4, 7, true},  // frames × channels elements missing
    };
    for (const Case& c : cases) {
        Pipeline pipeline = TestPipeline().stage(ret()).build();
        pipeline.constants.push_back({ElementVec::from_values<float>({1.0f, 2.0f}),
                                      ElementVec::unit(0), c.frame_count, 2});
        std::vector<float> frames(c.elements, 0.0f);
        pipeline.constants.back().frames = ElementVec::from_values<float>(frames);
        ProgramBuilder builder(1, 4, 1.0f);
        builder.define_pipeline(PipelineIndex{0}, std::move(pipeline));
        const std::optional<std::string> stop =
            support::testing::fatal_message_of([&] { (void)std::move(builder).build(); });
        if (!c.fails) {
            EXPECT_EQ(stop, std::nullopt);
            continue;
        }
        EXPECT_EQ(stop, fmt::format("stream constant 0 of PipelineIndex(0) holds {} elements for "
                                    "{} frames of 2 channels, but a block of this program runs "
                                    "up to 4 frames",
                                    c.elements, c.frame_count));
    }
}

// A non-stream read of parameter `index`; its constant is Unit and goes unused. `read_constant`
// has no parameter and carries the value itself.
DerivationInput read_parameter(std::uint32_t index) { return {index, ScalarValue::unit(), false}; }
DerivationInput read_constant(float value) { return {std::nullopt, ScalarValue::of(value), false}; }

// The derivation is non-stream and writes parameter `target` with an `element` value, F32 unless
// stated.
Derivation derivation(Processor processor, std::vector<DerivationInput> inputs,
                      std::uint32_t target, PrimitiveType element = PrimitiveType::F32) {
    return {std::move(processor), std::move(inputs), element, false, target};
}

// Two declared parameters (1.5 and 2.0) and three derivations of them: p0 + 1, p1 × 3, and the
// sum of those two.
ProgramBuilder derived_builder(std::uint64_t last_read) {
    ProgramBuilder builder(1, 4, 48000.0f);
    builder.define_parameter(10, ScalarValue::of(1.5f));
    builder.define_parameter(20, ScalarValue::of(2.0f));
    builder.define_pipeline(
        PipelineIndex{0},
        TestPipeline().stage(copy(parameter(last_read), 0)).stage(ret(operands(reg(0)))).build());
    // Targets 2, 3 and 4 follow the declared indices 0 and 1: 1.5 + 1 = 2.5, 2.0 × 3 = 6.0, and
    // 2.5 + 6.0 = 8.5.
    builder.define_derivation(derivation(proc::Add{}, {read_parameter(0), read_constant(1.0f)}, 2));
    builder.define_derivation(derivation(proc::Mul{}, {read_parameter(1), read_constant(3.0f)}, 3));
    builder.define_derivation(derivation(proc::Add{}, {read_parameter(2), read_parameter(3)}, 4));
    return builder;
}

TEST(ProgramBuilder, DerivedParametersFollowTheDeclaredOnesWithTheirValues) {
    const Program program = derived_builder(4).build();
    // `params` and `param_index` hold only the two declared parameters, while `param_values` holds
    // all five.
    EXPECT_EQ(program.params.size(), 2u);
    EXPECT_EQ(program.param_index, (std::map<std::uint64_t, std::uint32_t>{{10, 0}, {20, 1}}));
    EXPECT_EQ(program.param_values,
              (std::vector<ScalarValue>{ScalarValue::of(1.5f), ScalarValue::of(2.0f),
                                        ScalarValue::of(2.5f), ScalarValue::of(6.0f),
                                        ScalarValue::of(8.5f)}));
    // The sum reads both declared parameters, each through one derivation.
    EXPECT_EQ(program.derivations_reading,
              (std::vector<std::vector<std::uint32_t>>{{0, 2}, {1, 2}}));
    // Parameter operands may name derived parameters, and no parameter past them.
    EXPECT_EQ(support::testing::fatal_message_of([] { (void)derived_builder(5).build(); }),
              "pipeline operand references parameter index 5 out of range (program has 5 "
              "parameters) at pipeline 0, stage 0, operand 0");
}

// With one declared parameter at index 0, the first derivation must set parameter 1 and may read
// only parameter 0.
TEST(ProgramBuilder, ADerivationThatDoesNotFitItsPlaceStops) {
    struct Case {
        const char* name;
        std::function<Derivation()> derivation;
        std::string message;
    };
    const Case cases[] = {
        {"another parameter than the next",
         [] { return derivation(proc::Negate{}, {read_parameter(0)}, 2); },
         "derivation 0 sets parameter 2 instead of 1"},
        {"its own parameter", [] { return derivation(proc::Negate{}, {read_parameter(1)}, 1); },
         "derivation 0 reads parameter 1, not one before its own 1"},
        {"more inputs than the evaluator holds",
         [] {
             // Nine copies of the same input, one past `max_derivation_inputs`.
             return derivation(
                 proc::Add{},
                 std::vector<DerivationInput>(max_derivation_inputs + 1, read_parameter(0)), 1);
         },
         "derivation 0 reads 9 inputs, past the 8 a derivation may read"},
        {"a Unit value", [] { return derivation(proc::Add{}, {}, 1, PrimitiveType::Unit); },
         "derivation 0 makes a Unit value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder builder(0, 4, 48000.0f);
        builder.define_parameter(3, ScalarValue::of(1.0f));
        builder.define_derivation(c.derivation());
        EXPECT_EQ(support::testing::fatal_message_of([&] { (void)std::move(builder).build(); }),
                  c.message);
    }
}

// A pipeline's depth counts the pipelines on its longest call chain. A call back into a pipeline
// already on the chain adds nothing: in the two-cycle, pipeline 1 gets 1 because its call to 0 is
// cut. Tombstones get 0, and calls to them or past the table count nothing.
TEST(NestingDepths, CountThePipelinesOfTheLongestCallChain) {
    using Graph = std::vector<std::optional<std::vector<std::uint64_t>>>;
    struct Case {
        const char* name;
        Graph graph;
        std::vector<std::uint64_t> depths;
    };
    const Case cases[] = {
        {"no pipelines", {}, {}},
        {"no calls", {{{}}}, {1}},
        {"a chain", {{{1}}, {{2}}, {{}}}, {3, 2, 1}},
        {"calls into a deeper chain from the side", {{{2}}, {{0}}, {{}}}, {2, 3, 1}},
        {"a diamond", {{{1, 2}}, {{2}}, {{}}}, {3, 2, 1}},
        {"a call to itself", {{{0}}}, {1}},
        {"a two-cycle entered at pipeline 0", {{{1}}, {{0}}}, {2, 1}},
        {"a three-cycle", {{{1}}, {{2}}, {{0}}}, {3, 2, 1}},
        {"a tombstone and its calls ignored", {{{1, 7}}, std::nullopt, {{1}}}, {1, 0, 1}},
        {"repeated callees", {{{1, 1, 1}}, {{}}}, {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_of(c.graph).nesting_depths, c.depths);
    }
}

// A recursive walk would need one frame per pipeline here, 20000 deep, which is why this chain
// stands in for deep recursion.
TEST(NestingDepths, AChainThousandsOfPipelinesDeepNeedsNoDeepStack) {
    constexpr std::uint64_t count = 20000;
    std::vector<std::optional<std::vector<std::uint64_t>>> graph;
    for (std::uint64_t i = 0; i + 1 < count; ++i) graph.push_back(std::vector{i + 1});
    graph.push_back(std::vector<std::uint64_t>{});
    const Program program = build_of(graph);
    EXPECT_EQ(program.nesting_depths.front(), count);
    EXPECT_EQ(program.nesting_depths.back(), 1u);
}

std::vector<PipelineStateSize> sizes_of(CallGraph graph) {
    return build_of(std::move(graph)).state_sizes;
}

// `states` counts a new state plus, per slot, the states of its callee. For example, {1, 1} over a
// leaf gives 1 + 1 + 1 = 3. Any state that can reach a cycle saturates at the largest u64.
TEST(StateSizes, CountEveryCalleeOncePerSlot) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // A state without slots or memories is its record alone; every slot adds its pointer.
    constexpr std::uint64_t bare = pipeline_state_record_bytes;
    constexpr std::uint64_t slot = sizeof(void*);
    struct Case {
        const char* name;
        CallGraph graph;
        std::vector<std::uint64_t> states;
    };
    const Case cases[] = {
        {"no pipelines", {}, {}},
        {"no slots", {{{}}}, {1}},
        {"one callee in two slots", {{{1, 1}}, {{}}}, {3, 1}},
        {"a diamond", {{{1, 2}}, {{2}}, {{}}}, {4, 2, 1}},
        {"a tombstone, and a callee past the table, count nothing",
         {{{1, 7}}, std::nullopt},
         {1, 0}},
        {"a call to itself never ends", {{{0}}}, {most}},
        {"nor does a cycle, nor what calls into it",
         {{{1}}, {{2}}, {{1}}, {{0}}},
         {most, most, most, most}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> states;
        for (const PipelineStateSize& size : sizes_of(c.graph)) states.push_back(size.states);
        EXPECT_EQ(states, c.states);
    }
    EXPECT_EQ(sizes_of({{{1, 1}}, {{}}}),
              (std::vector<PipelineStateSize>{{3, 3 * bare + 2 * slot}, {1, bare}}));

    // Memories count with their elements; processor-state slots with their pointers.
    ProgramBuilder builder(1, 8, 48000.0f);
    builder.define_pipeline(PipelineIndex{0},
                            TestPipeline()
                                .processor_slots(2)
                                .memory(ElementVec::from_values<std::int32_t>({0}))
                                .memory(ElementVec::from_values<double>({0.0, 1.0, 2.0}))
                                .stage(ret())
                                .build());
    // The bytes are the record, 2 processor-slot pointers, 2 `ElementVec` headers, then 4 bytes of
    // one int32 and 3 × 8 of the doubles.
    EXPECT_EQ(std::move(builder).build().state_sizes,
              (std::vector<PipelineStateSize>{
                  {1, bare + 2 * slot + 2 * sizeof(ElementVec) + 4 + 3 * 8}}));
}

// Layers of pipelines calling the next one twice: the sizes double with every layer, each
// pipeline is sized once, and past 64 layers the count stays at the largest u64.
TEST(StateSizes, DoublingLayersAreSizedOnceEachAndSaturate) {
    constexpr std::uint64_t layers = 100;
    CallGraph graph;
    // Each layer calls the next twice, so n layers above the leaf give 1 + 2·s(n−1) = 2^(n+1) − 1
    // states.
    for (std::uint64_t i = 0; i + 1 < layers; ++i) graph.push_back(std::vector{i + 1, i + 1});
    graph.push_back(std::vector<std::uint64_t>{});
    const std::vector<PipelineStateSize> sizes = sizes_of(graph);
    EXPECT_EQ(sizes[layers - 1].states, 1u);
    // Index 80 is 19 layers above the leaf: 2^20 − 1.
    EXPECT_EQ(sizes[layers - 20].states, (std::uint64_t{1} << 20) - 1);
    // At 63 layers above the leaf the count is 2^64 − 1, exactly the largest u64, so everything
    // above it stays there.
    EXPECT_EQ(sizes[layers - 64].states, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(sizes[0].states, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(sizes[0].bytes, std::numeric_limits<std::uint64_t>::max());
}

TEST(Program, LookupStopsOnTombstonesAndIndicesPastTheTable) {
    TestProgram builder;
    const PipelineIndex kept = builder.add(TestPipeline().registers(3).build());
    const PipelineIndex removed = builder.tombstone();
    const Program program = builder.build();
    EXPECT_EQ(program.pipeline(kept).register_count, 3u);
    // The tombstone still counts as an entry, which makes the table length 2 for index 4.
    EXPECT_FATAL(program.pipeline(removed), "Pipeline at index PipelineIndex(1) is a tombstone");
    EXPECT_FATAL(program.pipeline(PipelineIndex{4}), "index 4 out of range for length 2");
    // As in the nesting-depth cases, the tombstone gets depth 0.
    EXPECT_EQ(program.nesting_depths, (std::vector<std::uint64_t>{2, 0}));
}

}  // namespace
}  // namespace tindra
