// Program swaps: which voices a new program keeps, the tables it binds, its stream sources and
// the whole swap record.
#include "src/run/program_swap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/ops/activity_detector.hpp"
#include "src/ops/host.hpp"
#include "tindra/compile/testing/compile_harness.hpp"
#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/hir/testing/test_function.hpp"
#include "tindra/lower/testing/lower_fixture.hpp"

namespace kalvo::run {
namespace {

namespace tt = tindra::testing;
using tindra::FunctionId;
using tindra::PipelineIndex;
using P = tindra::PrimitiveType;

// Two fixed clip ids shared by every test; tables_of maps A to function 1 and B, when present, to
// function 3.
const ClipId clip_a = ClipId::from_u64s(0, 1);
const ClipId clip_b = ClipId::from_u64s(0, 2);

// What differs between the programs of one test.
struct ModuleShape {
    float hold_seconds = 0.1f;    // the callee's detector: its hold sizes its state
    std::uint64_t b_inputs = 1;   // clip B's stream inputs
    std::uint16_t b_lanes = 1;    // the lanes of B's first input
    // When false, function 3 is never defined and clip B gets no clip_functions entry, so B exists
    // only in a previous program.
    bool with_b = true;
    bool extra_first = false;     // a function 0 that takes the lowest index
    bool tombstone_a = false;     // clip A's pipeline is a tombstone
    bool derived = false;         // a function 4 that returns parameter 5 plus 1
};

// Clip A (function 1) calls function 2, which runs an activity detector over its input; clip B
// (function 3) passes its first input through.
std::shared_ptr<ProgramTables> tables_of(const ModuleShape& shape) {
    // Each shape field toggles one difference, so a test changes exactly one thing between the
    // previous and the next program and checks which clips survive it.
    tindra::HirModule module;
    {
        tt::TestFunction t;
        const tindra::ExprId audio = t.input(tt::stream(P::F32), "audio");
        // Declares function 2's signature (F32 stream in, uniform Bool out) to this builder before
        // the call below refers to it.
        t.callee(FunctionId{2}, {tt::stream(P::F32)}, {tt::uniform(P::Bool)});
        const tindra::ExprId active = tt::call_of(t, FunctionId{2}, {audio});
        module.define_function(FunctionId{1}, t.finish({tt::uniform(P::Bool)}, {active}));
    }
    {
        tt::TestFunction t;
        const tindra::ExprId audio = t.input(tt::stream(P::F32), "audio");
        // hold_seconds feeds the detector, so changing it changes function 2's state; clip A
        // reaches that state through its call, which is why the "callee's state changed" row
        // expects A not kept.
        const tindra::ExprId active =
            tt::apply_of(t, ops::activity_detector_operator(-20.0f, shape.hold_seconds, 1), {audio}, 7);
        module.define_function(FunctionId{2}, t.finish({tt::uniform(P::Bool)}, {active}));
    }
    if (shape.with_b) {
        tt::TestFunction t;
        // One lane stays a plain F32 stream; more lanes become an atom of b_lanes lanes, a
        // different port type from the previous B's, so that row expects B not kept.
        const tindra::ValueType first_type = shape.b_lanes == 1
                                                 ? tt::stream(P::F32)
                                                 : tt::stream(tt::atom(P::F32, shape.b_lanes));
        const tindra::ExprId first = t.input(first_type, "in0");
        // Inputs after the first are extra F32 streams; b_inputs = 2 adds exactly one, changing
        // B's signature.
        for (std::uint64_t i = 1; i < shape.b_inputs; ++i) t.input(tt::stream(P::F32), "more");
        module.define_function(FunctionId{3}, t.finish({first_type}, {first}));
    }
    // Function 0 shifts the pipeline indices the compile hands out; the last check of the
    // kept-voice test confirms A's index really moves.
    if (shape.extra_first) {
        tt::TestFunction t;
        const tindra::ExprId x = t.input(tt::stream(P::F32), "x");
        module.define_function(FunctionId{0}, t.finish({tt::stream(P::F32)}, {x}));
    }
    // Parameter 5 plus 1.0 is a derivation of the module parameter set below, so with its default
    // 0.25 the derived value is 1.25.
    if (shape.derived) {
        tt::TestFunction t;
        t.param(tindra::ParamKey{5}, tindra::ScalarValue::of(0.25f));
        const tindra::AtomPortType port{tindra::AtomType::primitive(P::F32),
                                        tindra::Timing::Uniform};
        const tindra::ExprId sum =
            tt::apply_of(t, tindra::op::Add{tindra::ElementWiseSignature{{port, port}, port}},
                         {t.push(tindra::expr::Param{5}), t.f32(1.0f)});
        module.define_function(FunctionId{4}, t.finish({tt::uniform(P::F32)}, {sum}));
    }
    // Every shape gets parameter 5 at 0.25, which becomes param_values[0] in the prepared swaps.
    module.params.insert_or_assign(tindra::ParamKey{5}, tindra::ScalarValue::of(0.25f));
    auto compiled = tt::lower_and_compile(std::move(module), tindra::CompileOptions{4, 48000.0f});
    // A failed compile records a non-fatal failure and returns null; callers stop on it through
    // ASSERT_TRUE.
    if (!compiled) {
        ADD_FAILURE() << compiled.error();
        return nullptr;
    }
    auto tables = std::make_shared<ProgramTables>();
    tables->clip_functions.emplace(clip_a, FunctionId{1});
    if (shape.with_b) tables->clip_functions.emplace(clip_b, FunctionId{3});
    // Empties A's pipeline slot in the compiled program but keeps function 1's index, so clip A
    // still resolves to an index whose pipeline is a tombstone.
    if (shape.tombstone_a)
        compiled->program.pipelines[compiled->function_pipelines.at(FunctionId{1}).value].reset();
    tables->function_pipelines = std::move(compiled->function_pipelines);
    tables->program = std::make_shared<const tindra::Program>(std::move(compiled->program));
    // Each call takes a fresh id, so a previous and a next table never share a program id.
    tables->program_id = take_program_id();
    return tables;
}

// Resolves clip to function to pipeline index through at(), so the clip and its function must both
// be mapped.
PipelineIndex pipeline_of(const ProgramTables& tables, ClipId clip) {
    return tables.function_pipelines.at(tables.clip_functions.at(clip));
}

// One case of the kept-voice table: its trace name, the next program's shape and the expected kept
// flags for A and B.
struct KeptRow {
    const char* name;
    ModuleShape next;
    bool a_kept;
    bool b_kept;
};

TEST(MatchKeptVoices, KeepsExactlyTheClipsWhoseShapeIsUnchanged) {
    const KeptRow rows[] = {
        {"the same module", {}, true, true},
        {"indices moved", {.extra_first = true}, true, true},
        {"B gained an input", {.b_inputs = 2}, true, false},
        {"B's input has two lanes", {.b_lanes = 2}, true, false},
        {"the callee's state changed", {.hold_seconds = 0.2f}, false, true},
        {"B removed", {.with_b = false}, true, false},
        {"A's pipeline a tombstone", {.tombstone_a = true}, false, true},
    };
    // The previous program is always the default shape; only the next one varies by row.
    const auto previous = tables_of({});
    ASSERT_TRUE(previous);
    const PipelineIndex old_a = pipeline_of(*previous, clip_a);
    const PipelineIndex old_b = pipeline_of(*previous, clip_b);
    for (const KeptRow& row : rows) {
        SCOPED_TRACE(row.name);
        const auto next = tables_of(row.next);
        ASSERT_TRUE(next);
        const KeptVoiceTable table = match_kept_voices(*previous, *next);
        // The table runs to one past the highest old index of a clip present in both programs: if
        // A sat at 1 and B at 2, the length is 3, and with B removed only A counts, giving 2.
        const std::uint64_t length = (row.next.with_b ? std::max(old_a, old_b) : old_a).value + 1;
        ASSERT_EQ(table.size(), length);
        EXPECT_EQ(table[old_a.value].kept, row.a_kept);
        if (row.a_kept) {
            EXPECT_EQ(table[old_a.value].pipeline, pipeline_of(*next, clip_a));
        }
        // With B removed its old index can lie past the table's end, so its flag is checked only
        // when inside.
        if (old_b.value < table.size()) {
            EXPECT_EQ(table[old_b.value].kept, row.b_kept);
            if (row.b_kept) {
                EXPECT_EQ(table[old_b.value].pipeline, pipeline_of(*next, clip_b));
            }
        }
        // Every other old index, such as function 2's pipeline that no clip names, must come out
        // not kept.
        for (std::uint64_t i = 0; i < table.size(); ++i) {
            if (i != old_a.value && i != old_b.value) {
                EXPECT_FALSE(table[i].kept) << i;
            }
        }
    }
    // Confirms the "indices moved" row really moved A, so keeping it there proves matching goes by
    // clip and not by index.
    const auto moved = tables_of({.extra_first = true});
    EXPECT_NE(pipeline_of(*moved, clip_a), old_a);
}

// only_b shares the program but maps no clips, so no clip is in both and the table is empty.
TEST(MatchKeptVoices, NoClipInBothGivesAnEmptyTable) {
    const auto previous = tables_of({});
    auto only_b = std::make_shared<ProgramTables>();
    only_b->program = previous->program;
    EXPECT_TRUE(match_kept_voices(*previous, *only_b).empty());
}

// Points function 1 at pipeline 99, past the program's pipelines: A is then not kept while B,
// untouched, still is.
TEST(MatchKeptVoices, AnIndexPastTheProgramIsNotKept) {
    const auto previous = tables_of({});
    const auto next = tables_of({});
    next->function_pipelines.insert_or_assign(FunctionId{1}, PipelineIndex{99});
    const KeptVoiceTable table = match_kept_voices(*previous, *next);
    EXPECT_FALSE(table.at(pipeline_of(*previous, clip_a).value).kept);
    EXPECT_TRUE(table.at(pipeline_of(*previous, clip_b).value).kept);
}

// 1.5 s at 48000 Hz is exactly 72000 frames; 0.00001 s is 0.48 frames and rounds up to 1; zero,
// negative and NaN give 0; infinity and 1e30 saturate at the largest uint64.
TEST(BodyLengthFrames, RoundsUpAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const std::pair<double, std::uint64_t> rows[] = {
        {1.5, 72000}, {0.00001, 1}, {0.0, 0}, {-1.0, 0}, {nan, 0}, {-inf, 0}, {inf, most}, {1e30, most},
    };
    for (const auto& [seconds, frames] : rows) EXPECT_EQ(body_length_frames(seconds, 48000), frames) << seconds;
}

// Only A gets entries: B's Zero head is not a fixed length, the excluded clip gets no body length,
// and the missing clip has defaults and a timing but no function, so it has no pipeline to bind
// to.
TEST(IndexEntriesByClip, BindsDefaultsBodyLengthsSourcesAndTempo) {
    const auto tables = tables_of({});
    const ClipId excluded = ClipId::from_u64s(0, 3);
    const ClipId missing = ClipId::from_u64s(0, 4);
    tables->clip_functions.emplace(excluded, FunctionId{2});
    tables->clip_default_inputs = {{clip_a, {tindra::ScalarValue::of(0.5f)}},
                                   {missing, {tindra::ScalarValue::of(1.0f)}}};
    using H = document::HeadDuration;
    tables->clip_timings = {{clip_a, H{H::Constant{1.5}}},
                            {clip_b, H{H::Zero{}}},
                            {excluded, H{H::Constant{2.0}}},
                            {missing, H{H::Constant{3.0}}}};
    tables->excluded_clips = {excluded};
    const StreamSource source = std::make_shared<const dravel::AudioBuffer>(1, 4);
    tables->streamed_sources = {source};
    tables->tempo = 98.0f;
    const BindingTables bound = index_entries_by_clip(*tables, 48000);
    const PipelineIndex a = pipeline_of(*tables, clip_a);
    EXPECT_EQ(bound.default_inputs,
              (support::HashMap<PipelineIndex, std::vector<tindra::ScalarValue>>{
                  {a, {tindra::ScalarValue::of(0.5f)}}}));
    EXPECT_EQ(bound.body_lengths, (support::HashMap<PipelineIndex, std::uint64_t>{{a, 72000}}));
    EXPECT_EQ(bound.kept_sources, std::vector{source});
    EXPECT_EQ(source.use_count(), 3);  // the test, the tables and the binding
    EXPECT_EQ(bound.tempo, 98.0f);
}

// Wraps a buffer as the bound contents of one request.
tindra::BoundContents bound_audio(std::shared_ptr<const dravel::AudioBuffer> audio) {
    return std::make_shared<const tindra::ContentsEntry>(tindra::ContentsEntry{std::move(audio)});
}

// shared is bound under two Prime parts but listed once, the nullptr entry and the Whole part's
// buffer are not listed, and the result is ordered by address like expected.
TEST(CollectStreamSources, ListsLoadedStreamedContentsOnceByAddress) {
    const auto shared = std::make_shared<const dravel::AudioBuffer>(1, 4);
    const auto other = std::make_shared<const dravel::AudioBuffer>(2, 4);
    const auto held = std::make_shared<const dravel::AudioBuffer>(1, 8);
    const support::Uuid asset = support::Uuid::from_u64s(0, 1);
    tindra::ContentsResources contents;
    contents.emplace(tindra::ContentsRequest{asset, tindra::contents_part::Whole{}}, bound_audio(held));
    contents.emplace(tindra::ContentsRequest{asset, tindra::contents_part::Prime{0, 1, 5}}, bound_audio(shared));
    contents.emplace(tindra::ContentsRequest{asset, tindra::contents_part::Prime{0, 1, 6}}, bound_audio(shared));
    contents.emplace(tindra::ContentsRequest{asset, tindra::contents_part::Prime{0, 1, 7}}, nullptr);
    contents.emplace(tindra::ContentsRequest{asset, tindra::contents_part::Prime{0, 2, 5}}, bound_audio(other));
    std::vector<StreamSource> expected{shared, other};
    std::sort(expected.begin(), expected.end(), [](const StreamSource& x, const StreamSource& y) {
        return std::less<const void*>{}(x.get(), y.get());
    });
    EXPECT_EQ(collect_stream_sources(contents), expected);
}

TEST(PrepareProgramSwap, MatchesAgainstThePreviousProgramAndStartsAtTheDefaults) {
    const auto previous = tables_of({});
    // Two B inputs change B's shape, so A is kept and B is not.
    const auto next = tables_of({.b_inputs = 2});
    ProgramSwap swap = prepare_program_swap(next, ErasedBox::of(std::make_unique<int>(7)), 44100,
                                            previous.get());
    EXPECT_EQ(swap.kind, SwapKind::Matched);
    EXPECT_EQ(swap.previous_program_id, previous->program_id);
    EXPECT_EQ(swap.kept_voices.size(), 3u);
    EXPECT_TRUE(swap.kept_voices[pipeline_of(*previous, clip_a).value].kept);
    EXPECT_FALSE(swap.kept_voices[pipeline_of(*previous, clip_b).value].kept);
    EXPECT_EQ(swap.program.program, next->program);
    EXPECT_EQ(swap.program.param_values, std::vector{tindra::ScalarValue::of(0.25f)});
    // Changing the swap's values leaves the next program's defaults at 0.25, so the swap holds its
    // own copy.
    swap.program.param_values[0] = tindra::ScalarValue::of(1.0f);
    EXPECT_EQ(next->program->param_values, std::vector{tindra::ScalarValue::of(0.25f)});
    EXPECT_EQ(swap.bound.tables, next);
    // The caller's erased box travels into the swap unchanged and still yields 7.
    EXPECT_EQ(swap.bound.caller_tables.get<int>(), 7);
    EXPECT_EQ(swap.sample_rate, 44100u);
    EXPECT_EQ(swap.tables.tempo, next->tempo);

    // Without a previous program the swap is Fresh and keeps no voices.
    const ProgramSwap fresh = prepare_program_swap(next, ErasedBox{}, 48000, nullptr);
    EXPECT_EQ(fresh.kind, SwapKind::Fresh);
    EXPECT_TRUE(fresh.kept_voices.empty());
}

// A parameter's arithmetic is a derived parameter, which starts at what it makes of the default.
TEST(PrepareProgramSwap, StartsAtTheDerivedValuesToo) {
    // The derived value follows the default in param_values: 0.25 then 0.25 + 1 = 1.25, the same
    // values a new runner program starts from.
    const auto next = tables_of({.derived = true});
    ASSERT_EQ(next->program->derivations.size(), 1u);
    const ProgramSwap swap = prepare_program_swap(next, ErasedBox{}, 48000, nullptr);
    EXPECT_EQ(swap.program.param_values,
              (std::vector{tindra::ScalarValue::of(0.25f), tindra::ScalarValue::of(1.25f)}));
    EXPECT_EQ(new_runner_program(next->program).param_values, swap.program.param_values);
}

}  // namespace
}  // namespace kalvo::run
