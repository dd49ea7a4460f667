/*
 * Tests compile_module by building small MIR modules with the fixture helpers below, compiling
 * them against a PipelineIndexTable, and checking the results through debug text, stage listings
 * and program listings. Several tests run a series of compiles on one table to follow how indices
 * are released, numbered and reused, and how a failed compile leaves them. Others pre-assign
 * FunctionId 100 so that `next`, `assigned` and `free` show whether a refused compile touched the
 * table. The remaining tests cover independence from map order and hash seed, deep call chains,
 * call cycles, and the bounds on the block size.
 */
#include "tindra/compile/module_compiler.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/testing/fatal_capture.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"
#include "tindra/program/testing/pipeline_listing.hpp"
#include "tindra/std/testing/engine_double.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;

// Largest block 8 frames at 48 kHz; the 8 reappears as "max block size: 8" in the listings below.
const CompileOptions options{8, 48000.0f};

// A function that calls `callees` (no inputs, no outputs) and returns its F32 input.
MirFunction caller_of(std::vector<FunctionId> callees) {
    MirFixture m;
    const ValueId x = m.param(uf32());
    m.results({uf32()});
    const BlockId entry = m.block();
    std::vector<MirInstruction> calls;
    // One call instruction per entry of `callees`, with no arguments and no outputs; a repeated
    // callee gives repeated calls, as the {4, 4} case of the cycle test uses.
    for (FunctionId callee : callees) calls.push_back(mir_call(callee, {}, {}, std::nullopt, {}, 0));
    m.define(entry, {}, std::move(calls), ret_of(val(x)));
    return std::move(m.function);
}

// A function whose one block applies `audio` (with the body distance 0) and returns its audio.
MirFunction playing(Operator audio) {
    MirFixture m;
    m.results({sf32()});
    // The four values are the outputs of the audio application in this order, which the stage
    // listing shows as r0 (stream f32), r1 (uniform bool), r2 (stream f32) and r3.
    const ValueId tail = m.value(sf32());
    const ValueId active = m.value(ubool());
    const ValueId out = m.value(sf32());
    const ValueId position = m.value(wire(AtomType::vector(PrimitiveType::F32, 2), Timing::Uniform));
    const BlockId entry = m.block();
    // The single operand is a stream literal 0.0, the body distance; the function returns `out`,
    // so the listing ends in Return(r2).
    m.define(entry, {},
             insts(apply(std::move(audio), ops(lit_f32(0.0f, Timing::Stream)),
                         {tail, active, out, position})),
             ret_of(val(out)));
    return std::move(m.function);
}

ContentsRequest whole(std::uint64_t asset) {
    // The asset UUID has a zero high half and `asset` as its low half, so asset 7 prints as
    // 00000000-0000-0000-0000-000000000007 and sets order requests by this number.
    return {support::Uuid::from_u64s(0, asset), contents_part::Whole{}};
}
ContentsRequest prime(std::uint64_t asset) {
    // Prints as Prime { start_frame: 0, body_frame: 100, prefetch_ms: 50 }.
    return {support::Uuid::from_u64s(0, asset), contents_part::Prime{0, 100, 50}};
}

// A module of callers: each function id, by number, with the ids it calls.
MirModule module_of(std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> functions) {
    MirModule module;
    // emplace keeps the first entry of a repeated id.
    for (const auto& [id, numbers] : functions) {
        std::vector<FunctionId> callees;
        for (const std::uint64_t callee : numbers) callees.push_back(FunctionId{callee});
        module.functions.emplace(FunctionId{id}, caller_of(std::move(callees)));
    }
    return module;
}

std::vector<std::uint64_t> values_of(std::vector<PipelineIndex> indices) {
    std::vector<std::uint64_t> values;
    // Keeps the input order, so the release order can be read by position afterwards.
    for (PipelineIndex index : indices) values.push_back(index.value);
    return values;
}

// The pipeline of function `id` (by number).
std::uint64_t index_of(const CompiledModule& compiled, std::uint64_t id) {
    // `at` throws if the function has no pipeline in the result.
    return compiled.function_pipelines.at(FunctionId{id}).value;
}

TEST(CompileModule, MissingContentsAreReportedOnceAndLeaveTheTableUntouched) {
    PipelineIndexTable table;
    // Pre-assigns FunctionId 100, so the table holds next == 1 before the compile.
    table.index_for(FunctionId{100});
    MirModule module;
    module.functions.emplace(FunctionId{1}, playing(audio_double(whole(7))));
    module.functions.emplace(FunctionId{2}, playing(audio_double(prime(7))));
    module.functions.emplace(FunctionId{3}, playing(audio_double(prime(7))));
    module.functions.emplace(FunctionId{4}, playing(audio_double(whole(2))));
    // Only whole(7) is bound. prime(7) is asked for twice but must be reported once, and whole(2)
    // is missing, so the set holds asset 2 before asset 7.
    const ContentsResources resources{{whole(7), nullptr}};
    auto compiled = compile_module(table, module, options, resources);
    ASSERT_FALSE(compiled.has_value());
    EXPECT_EQ(support::debug_text(compiled.error()),
              "UnboundResources { requests: {ContentsRequest { asset: "
              "00000000-0000-0000-0000-000000000002, part: Whole }, ContentsRequest { asset: "
              "00000000-0000-0000-0000-000000000007, part: Prime { start_frame: 0, body_frame: "
              "100, prefetch_ms: 50 } }} }");
    // The contents check runs before release and assignment, so function 100 is still assigned
    // even though it is absent from the module, and nothing has been freed.
    EXPECT_EQ(table.next, 1u);
    EXPECT_TRUE(table.assigned.contains(FunctionId{100}));
    EXPECT_TRUE(table.free.empty());
}

TEST(CompileModule, BoundContentsReachTheProcessors) {
    PipelineIndexTable table;
    MirModule module;
    module.functions.emplace(FunctionId{1}, playing(audio_double(whole(7))));
    module.functions.emplace(FunctionId{2}, caller_of({}));
    // prime(9) is bound but requested by no operator; an unused binding is no error.
    auto compiled =
        compile_module(table, module, options, {{whole(7), nullptr}, {prime(9), nullptr}});
    ASSERT_TRUE(compiled.has_value());
    const Pipeline& pipeline = compiled->program.pipeline({index_of(*compiled, 1)});
    EXPECT_EQ(stage_listing(pipeline),
              "0: Process[slot 0] AudioClip(stream F32(0.0) x1) -> r0: f32@Stream, r1: "
              "bool@Uniform, r2: f32@Stream, r3: f32<2>@Uniform\n"
              "1: Return(r2)\n");
}

TEST(CompileModule, AFreshTableNumbersByFunctionIdAndARecompileKeepsTheNumbers) {
    PipelineIndexTable table;
    MirModule module = module_of({});
    // Inserted out of order; on a fresh table indices follow ascending id, giving 3→0, 8→1, 17→2
    // and 40→3.
    for (std::uint64_t id : {40, 3, 17, 8}) module.functions.emplace(FunctionId{id}, caller_of({}));
    auto first = compile_module(table, module, options, {});
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(index_of(*first, 3), 0u);
    EXPECT_EQ(index_of(*first, 8), 1u);
    EXPECT_EQ(index_of(*first, 17), 2u);
    EXPECT_EQ(index_of(*first, 40), 3u);
    EXPECT_TRUE(first->released.empty());
    // Every function is already assigned, so the second compile keeps all the numbers and releases
    // nothing.
    auto second = compile_module(table, module, options, {});
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->function_pipelines, first->function_pipelines);
    EXPECT_TRUE(second->released.empty());
    EXPECT_EQ(program_listing(second->program), program_listing(first->program));
}

TEST(CompileModule, ThreeCompilesOnOneTable) {
    PipelineIndexTable table;
    // 1 calls 2 calls 3.
    auto first = compile_module(
        table, module_of({{1, {2}}, {2, {3}}, {3, {}}, {4, {}}}),
        options, {});
    ASSERT_TRUE(first.has_value());
    // Depths by pipeline index: function 1 (index 0) heads the chain 1→2→3, giving 3; function 2
    // gives 2; functions 3 and 4 are leaves with 1.
    EXPECT_EQ(first->program.nesting_depths, (std::vector<std::uint64_t>{3, 2, 1, 1}));

    // 2 and 3 leave: their indices are tombstones of depth 0.
    auto second = compile_module(table, module_of({{1, {}}, {4, {}}}), options, {});
    ASSERT_TRUE(second.has_value());
    // The set comparison leaves open which of indices 1 and 2 was released first, so the third
    // compile reads `released` by position.
    std::vector<std::uint64_t> released = values_of(second->released);
    EXPECT_EQ((std::set<std::uint64_t>(released.begin(), released.end())),
              (std::set<std::uint64_t>{1, 2}));
    EXPECT_EQ(program_listing(second->program).find("pipeline 1: tombstone") != std::string::npos,
              true);
    // Functions 2 and 3 had indices 1 and 2; their slots become tombstones of depth 0 while 1 and
    // 4 keep indices 0 and 3.
    EXPECT_EQ(second->program.nesting_depths, (std::vector<std::uint64_t>{1, 0, 0, 1}));
    EXPECT_EQ(index_of(*second, 1), 0u);
    EXPECT_EQ(index_of(*second, 4), 3u);

    // New functions take the released indices, the one released last first, the smallest id
    // first.
    auto third = compile_module(
        table, module_of({{1, {}}, {4, {}}, {9, {}}, {6, {}}}),
        options, {});
    ASSERT_TRUE(third.has_value());
    // Ascending order assigns id 6 before 9, so 6 takes the index released last (released[1]) and
    // 9 the one released first; reuse keeps the program at four pipelines.
    EXPECT_EQ(index_of(*third, 6), released[1]);
    EXPECT_EQ(index_of(*third, 9), released[0]);
    EXPECT_EQ(third->program.pipelines.size(), 4u);
    EXPECT_TRUE(third->released.empty());
}

TEST(CompileModule, AnEmptyModule) {
    PipelineIndexTable fresh;
    auto empty = compile_module(fresh, module_of({}), options, {});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->program.pipelines.empty());
    EXPECT_TRUE(empty->program.nesting_depths.empty());

    PipelineIndexTable used;
    ASSERT_TRUE(compile_module(used, module_of({{5, {}}, {6, {}}}), options, {}));
    auto emptied = compile_module(used, module_of({}), options, {});
    ASSERT_TRUE(emptied.has_value());
    // Both indices of the used table become tombstones with depth 0, and the listing still carries
    // the block size.
    EXPECT_EQ(program_listing(emptied->program),
              "pipeline 0: tombstone\npipeline 1: tombstone\ndepths: 0, 0\nparams: \nmax block "
              "size: 8\n");
    std::vector<std::uint64_t> released = values_of(emptied->released);
    // Sorted, since the release order of the two is not asserted here.
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<std::uint64_t>{0, 1}));
}

TEST(CompileModule, ChangesBeforeAFailureAreKept) {
    PipelineIndexTable table;
    // Function 1 gets index 0 and function 2 index 1.
    ASSERT_TRUE(compile_module(table, module_of({{1, {}}, {2, {}}}), options, {}));
    // 2 leaves, 3 arrives, and 3 fails to compile.
    MirFixture broken;
    broken.results({uf32()});
    // The return reads ValueId 5, which the function never defines, so compiling it fails with an
    // out-of-range operand.
    broken.define(broken.block(), {}, {}, ret_of(val(ValueId{5})));
    MirModule with_broken = module_of({{1, {}}});
    with_broken.functions.emplace(FunctionId{3}, std::move(broken.function));
    auto failed = compile_module(table, with_broken, options, {});
    ASSERT_FALSE(failed.has_value());
    // The function's error comes back unchanged, not wrapped in another CompileError kind.
    EXPECT_EQ(support::debug_text(failed.error()),
              "BlockFailed { block: 0, failure: Terminator(OperandError { value: 5, in_range: "
              "false }) }");
    EXPECT_FALSE(table.assigned.contains(FunctionId{2}));
    // The failure happened after release and assignment, so 2 stays released and 3 keeps the index
    // 1 it took from it.
    EXPECT_EQ(table.assigned.at(FunctionId{3}), PipelineIndex{1});
    // Recompiling with a sound function 3 reuses the kept assignment, so index 1 is unchanged and
    // there is nothing new to release.
    auto again = compile_module(table, module_of({{1, {}}, {3, {}}}), options, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(index_of(*again, 3), 1u);
    EXPECT_TRUE(again->released.empty());
}

TEST(CompileModule, ParametersAnnotationsAndStageMapsOfTheResult) {
    MirFixture m;
    m.results({uf32()});
    const ValueId sum = m.value(uf32());
    // The annotation sits on the sum value and must reach the stage output that holds it.
    m.function.values[sum.value].annotation = VariableAnnotation{"gain"};
    const BlockId entry = m.block();
    m.define(entry, {},
             insts(apply(add_f32(), ops(mir_operand::Parameter{30}, mir_operand::Parameter{10}),
                         {sum})),
             ret_of(val(sum)));
    MirModule module;
    const FunctionId id{7};
    module.functions.emplace(id, std::move(m.function));
    // Parameters are numbered in key order, so key 10 becomes param0 and key 30 param1, and
    // Add(Parameter 30, Parameter 10) lists as Add(param1, param0).
    module.params.emplace(30, ScalarValue::of(2.0f));
    module.params.emplace(10, ScalarValue::of(1.0f));
    PipelineIndexTable table;
    auto compiled = compile_module(table, module, options, {});
    ASSERT_TRUE(compiled.has_value());
    // The sum of two parameters is a derived parameter, read in the stage's place.
    EXPECT_EQ(stage_listing(compiled->program.pipeline({0})),
              "0: Copy r0 = param2\n1: Return(param2)\n");
    ASSERT_EQ(compiled->program.derivations.size(), 1u);
    const std::string listing = program_listing(compiled->program);
    EXPECT_NE(listing.find("derived: param2 = Add(param1, param0) -> f32@Uniform = F32(3.0)\n"),
              std::string::npos)
        << listing;
    EXPECT_EQ(compiled->program.param_index,
              (std::map<std::uint64_t, std::uint32_t>{{10, 0}, {30, 1}}));
    ASSERT_EQ(compiled->stage_annotations.size(), 1u);
    // Key (pipeline 0, stage 0, output 0): the annotated sum is the first output of the first
    // stage of the only pipeline.
    EXPECT_EQ(compiled->stage_annotations.begin()->first,
              (std::tuple<PipelineIndex, std::uint64_t, std::uint64_t>{PipelineIndex{0}, 0, 0}));
    EXPECT_EQ(compiled->stage_annotations.begin()->second.text, "gain");
    EXPECT_EQ(compiled->stage_maps.at(id).instruction_stages.size(), 1u);
    EXPECT_EQ(compiled->program.sample_rate, 48000.0f);
    EXPECT_EQ(compiled->program.max_block_size, 8u);
}

// A module given up compiles to the same program and stage maps, and is left with every
// function released.
TEST(CompileModule, AModuleGivenUpCompilesAlikeAndIsReleasedFunctionByFunction) {
    // Each call builds a fresh copy of the same module, with 30 calling 10 and 20, and 20 calling
    // 10.
    const auto module = [] { return module_of({{30, {10, 20}}, {20, {10}}, {10, {}}}); };
    const MirModule read = module();
    MirModule given = module();
    PipelineIndexTable read_table;
    PipelineIndexTable given_table;
    auto from_read = compile_module(read_table, read, options, {});
    // The rvalue overload; `given` is read again below to check what the compile left in it.
    auto from_given = compile_module(given_table, std::move(given), options, {});
    ASSERT_TRUE(from_read.has_value());
    ASSERT_TRUE(from_given.has_value());
    EXPECT_EQ(program_listing(from_given->program), program_listing(from_read->program));
    EXPECT_EQ(from_given->function_pipelines, from_read->function_pipelines);
    EXPECT_EQ(from_given->stage_maps.size(), 3u);
    ASSERT_EQ(read.functions.size(), 3u);
    for (const auto& [id, function] : read.functions) EXPECT_FALSE(function.blocks.empty());
    // The moved-from map still lists its functions, each with its blocks and values emptied.
    for (const auto& [id, function] : given.functions) {  // NOLINT(bugprone-use-after-move)
        EXPECT_TRUE(function.blocks.empty()) << id.value;
        EXPECT_TRUE(function.values.empty()) << id.value;
    }
}

TEST(CompileModule, NoOutputDependsOnTheFunctionMapsOrder) {
    // The same functions inserted in opposite orders, so that the map yields them differently;
    // all but the first call the first.
    std::vector<FunctionId> ids;
    // Because 7919 and 1000 are coprime, k·7919 mod 1000 gives 64 distinct ids for k = 1..64,
    // starting 919, 838, and so on, in no sorted order.
    for (std::uint64_t k = 1; k <= 64; ++k) ids.push_back(FunctionId{k * 7919 % 1000});
    const auto compile_in = [&](const std::vector<FunctionId>& order) {
        MirModule module;
        for (FunctionId id : order) {
            module.functions.emplace(
                id, caller_of(id == ids.front() ? std::vector<FunctionId>{}
                                                : std::vector<FunctionId>{ids.front()}));
        }
        PipelineIndexTable table;
        auto compiled = compile_module(table, module, options, {});
        EXPECT_TRUE(compiled.has_value());
        return program_listing(compiled->program);
    };
    // Inserting in reverse order changes the map's iteration order but must not change the
    // listing.
    EXPECT_EQ(compile_in(std::vector<FunctionId>(ids.rbegin(), ids.rend())), compile_in(ids));
}

// The dump of a small module is fixed text: every run of the tests hashes under another
// per-process key, so this holds across hash seeds.
TEST(CompileModule, TheDumpOfAModuleIsTheSameUnderEveryHashSeed) {
    PipelineIndexTable table;
    auto compiled = compile_module(
        table, module_of({{30, {10, 20}}, {20, {10}}, {10, {}}}),
        options, {});
    ASSERT_TRUE(compiled.has_value());
    const std::string tail =
        "inputs: f32@Uniform\noutputs: f32@Uniform\nregisters: 0\nprocessor slots: \n";
    EXPECT_EQ(program_listing(compiled->program),
              "pipeline 0:\n0: Return(in0)\n" + tail +
                  "call slots: \ncallees: \nmemories: \nconstants: \n"
                  "extents: 1 operands, 0 outputs\n"
                  "pipeline 1:\n"
                  "0: Call PipelineIndex(0)[slot 0] (lit I32([0]), seglen)() -> \n"
                  "1: Return(in0)\n" +
                  tail +
                  "call slots: 0\ncallees: PipelineIndex(0)\nmemories: \nconstants: \n"
                  "extents: 2 operands, 0 outputs\n"
                  "pipeline 2:\n"
                  "0: Call PipelineIndex(0)[slot 0] (lit I32([0]), seglen)() -> \n"
                  "1: Call PipelineIndex(1)[slot 1] (lit I32([0]), seglen)() -> \n"
                  "2: Return(in0)\n" +
                  tail +
                  "call slots: 0, 0\ncallees: PipelineIndex(0), PipelineIndex(1)\nmemories: "
                  "\nconstants: \nextents: 2 operands, 0 outputs\n"
                  "depths: 1, 2, 3\nparams: \nmax block size: 8\n");
}

TEST(CompileModule, DeepCallChainsAndLongFunctionsNeedNoDeepStack) {
    constexpr std::uint64_t depth = 5000;
    MirModule module;
    for (std::uint64_t k = 0; k < depth; ++k) {
        std::vector<FunctionId> callees;
        // Function k calls k + 1, so function 0 heads a chain 5000 deep.
        if (k + 1 < depth) callees.push_back(FunctionId{k + 1});
        module.functions.emplace(FunctionId{k}, caller_of(std::move(callees)));
    }
    // One more function: a chain of 5000 blocks, each jumping to the next.
    MirFixture m;
    m.results({ui32()});
    std::vector<BlockId> blocks;
    for (int i = 0; i < 5000; ++i) blocks.push_back(m.block());
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
        m.define(blocks[i], {}, {}, testing::jump(blocks[i + 1]));
    }
    m.define(blocks.back(), {}, {}, ret_of(lit_i32(1)));
    // On a fresh table, id 5000 is assigned index 5000, which the last check reads.
    module.functions.emplace(FunctionId{depth}, std::move(m.function));
    PipelineIndexTable table;
    auto compiled = compile_module(table, module, options, {});
    ASSERT_TRUE(compiled.has_value());
    EXPECT_EQ(compiled->program.nesting_depths.front(), depth);
    // Each of the 5000 blocks becomes one stage.
    EXPECT_EQ(compiled->program.pipeline({depth}).stages.size(), 5000u);
}

TEST(CompileModule, CallCyclesAreRefusedAndLeaveTheTableUntouched) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> functions;
        const char* error;
    };
    const Case cases[] = {
        {"a function that calls itself", {{1, {1}}, {2, {}}}, "CallCycle { functions: [1] }"},
        {"two that call each other", {{1, {2}}, {2, {1}}}, "CallCycle { functions: [1, 2] }"},
        {"a cycle below a chain, in call order from where the search entered it",
         {{1, {2}}, {2, {3}}, {3, {4}}, {4, {2}}},
         "CallCycle { functions: [2, 3, 4] }"},
        {"a function that calls itself after a call that returns", {{5, {6, 5}}, {6, {}}},
         "CallCycle { functions: [5] }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineIndexTable table;
        table.index_for(FunctionId{100});
        auto compiled = compile_module(table, module_of(c.functions), options, {});
        ASSERT_FALSE(compiled.has_value());
        EXPECT_EQ(support::debug_text(compiled.error()), c.error);
        // The cycle check runs before release, so the pre-assigned function 100 stays and nothing
        // is freed.
        EXPECT_EQ(table.next, 1u);
        EXPECT_TRUE(table.assigned.contains(FunctionId{100}));
        EXPECT_TRUE(table.free.empty());
    }
    // Calls that meet again without a cycle compile.
    PipelineIndexTable table;
    auto compiled =
        compile_module(table, module_of({{1, {2, 3}}, {2, {4}}, {3, {4, 4}}, {4, {}}}), options, {});
    ASSERT_TRUE(compiled.has_value());
    // A diamond: 1 reaches 4 both through 2 and through 3 (twice); its depth is 3, for 1, then 2
    // or 3, then 4.
    EXPECT_EQ(compiled->program.nesting_depths[index_of(*compiled, 1)], 3u);
}

TEST(CompileModule, TheLargestBlockIsBounded) {
    // A stream constant holds a whole largest block: at the bound it is 65,536 frames.
    MirFixture m;
    m.results({wire(AtomType::vector(PrimitiveType::F32, 2), Timing::Stream)});
    const BlockId entry = m.block();
    m.define(entry, {}, {},
             ret_of(lit(ElementVec::from_values<float>({1.0f, 2.0f}), Timing::Stream)));
    MirModule module;
    module.functions.emplace(FunctionId{1}, std::move(m.function));
    {
        PipelineIndexTable table;
        auto compiled = compile_module(table, module, {max_block_size_limit, 48000.0f}, {});
        ASSERT_TRUE(compiled.has_value()) << support::debug_text(compiled.error());
        // At exactly the limit the compile succeeds, and the constant spans 65,536 frames.
        EXPECT_EQ(compiled->program.pipeline({0}).constants.front().frame_count,
                  max_block_size_limit);
    }
    // One frame over the limit, and 2^34, are both refused with the limit reported as 65,536, and
    // the table's next stays 0.
    for (const std::uint64_t frames : {max_block_size_limit + 1, std::uint64_t{1} << 34}) {
        PipelineIndexTable table;
        auto compiled = compile_module(table, module, {frames, 48000.0f}, {});
        ASSERT_FALSE(compiled.has_value());
        EXPECT_EQ(compiled.error(), CompileError(BlockSizeOutOfRange{frames, 65'536}));
        EXPECT_EQ(table.next, 0u);
    }
}

TEST(CompileModule, ABlockSizeOfZeroStops) {
    PipelineIndexTable table;
    // A zero block size is a precondition failure that stops the process, not a CompileError.
    EXPECT_FATAL(compile_module(table, module_of({}), {0, 48000.0f}, {}),
                 "a compile runs blocks of at least one frame");
}

}  // namespace
}  // namespace tindra
