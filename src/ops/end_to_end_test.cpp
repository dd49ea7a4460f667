// Modules with the engine's members taken the whole way: built with the function builder,
// lowered, compiled and run on the machine for a few blocks, plain and optimised, with the state
// layout that decides whether a voice survives a recompile.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/ops/host.hpp"
#include "src/ops/operators.hpp"
#include "support/debug.hpp"
#include "tindra/compile/testing/compile_harness.hpp"
#include "tindra/compile/testing/differential.hpp"
#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/io/testing/event_buffers.hpp"
#include "tindra/lower/lower.hpp"
#include "tindra/lower/testing/lower_fixture.hpp"
#include "tindra/program/state_layout.hpp"

namespace kalvo::ops {
namespace {

namespace tt = tindra::testing;
using P = PrimitiveType;

// ---- the whole way ----------------------------------------------------------------------------

constexpr std::uint64_t max_block = 4;

// Body distance, head duration, tempo and audio in; the position, the clock's three outputs and
// the detector's activity out. Keys 1, 2 and 3 hold the three states.
tindra::HirModule clock_module(float hold_seconds) {
    // The inputs must be declared in the order in which the test passes their host values:
    // distance, head, tempo, audio.
    tt::TestFunction t;
    const tindra::ExprId distance = t.input(tt::stream(P::F32), "body_dist");
    const tindra::ExprId head = t.input(tt::stream(P::F32), "head");
    const tindra::ExprId tempo = t.input(tt::stream(P::F32), "tempo");
    const tindra::ExprId audio = t.input(tt::stream(P::F32), "audio");
    // The last argument is the state key, 1 for the position operator.
    const tindra::ExprId position = tt::apply_of(t, position_operator(), {distance, head}, 1);
    // The let binds the clock's three outputs to these variables, in this order.
    const tindra::VarId tail = tt::named(t, tt::stream(P::F32), "clock_tail");
    const tindra::VarId before = tt::named(t, tt::uniform(P::Bool), "before_body_end");
    const tindra::VarId beat = tt::named(t, tt::uniform(tt::atom(P::F32, 2)), "beat_position");
    // Timeline clock with key 2, fed distance, head and tempo.
    t.push_stmt(tt::let(
        tt::apply_of(t, timeline_clock_operator(std::make_shared<const TimelineStarts>(), 0, 1.0),
                     {distance, head, tempo}, 2),
        {tail, before, beat}));
    // The hold argument becomes part of this detector's state, key 3; the recompile test depends
    // on this.
    const tindra::ExprId active =
        tt::apply_of(t, activity_detector_operator(-20.0f, hold_seconds, 1), {audio}, 3);
    // The output types list lines up one-for-one with the results list: f64 position, f32 tail,
    // two uniforms from the clock, then the detector's bool.
    return t.module(tt::main_function,
                    {tt::stream(P::F64), tt::stream(P::F32), tt::uniform(P::Bool),
                     tt::uniform(tt::atom(P::F32, 2)), tt::uniform(P::Bool)},
                    {position, t.var(tail), t.var(before), t.var(beat), active});
}

// Returns nullopt only when lowering fails, after recording a failure. A compile error is still
// returned, and callers check error().
std::optional<tt::DifferentialVoices> compiled(float hold_seconds) {
    tindra::LowerResult<tindra::MirModule> lowered =
        tindra::lower_module(clock_module(hold_seconds));
    if (!lowered) {
        ADD_FAILURE() << "lower: " << support::debug_text(lowered.error());
        return std::nullopt;
    }
    std::optional<tt::DifferentialVoices> voices;
    // Blocks of at most 4 frames at 48000 Hz, built both plain and optimised for comparison.
    voices.emplace(*lowered, tt::main_function, tindra::CompileOptions{max_block, 48000.0f},
                   tindra::BuildOptions{.optimize = true});
    EXPECT_EQ(voices->error(), "");
    return voices;
}

// A one-channel f32 stream with one element per frame.
tt::HostValue stream_of(std::vector<float> values) {
    return tt::HostValue::stream(ElementVec::from_values<float>(std::span<const float>(values)), 1);
}

template <typename T>
std::string text_of(std::vector<T> values) {
    // Outputs are compared as value text, so the expectations are turned into text the same way.
    return tt::value_text(ElementVec::from_values<T>(std::span<const T>(values)));
}
std::string bool_text(bool value) { return tt::value_text(ElementVec::from_values<bool>({value})); }

TEST(EngineEndToEnd, PositionClockAndDetectorOverThreeBlocks) {
    std::optional<tt::DifferentialVoices> voices = compiled(0.0001f);  // a hold of 5 frames
    ASSERT_TRUE(voices && voices->error().empty());
    // One spec per module output, in result order.
    const std::vector<tt::OutputSpec> outputs{
        {P::F64, 1, true}, {P::F32, 1, true}, {P::Bool}, {P::F32, 2}, {P::Bool}};
    // Beats per frame at 120 bpm: 2 beats per second over 48000 frames, which is 1/24000.
    const double b = 120.0 / 60.0 / 48000.0;
    struct BlockRow {
        std::vector<float> distance;
        float audio;
        std::vector<double> position;
        std::vector<float> tail;
        std::vector<float> playhead;
        bool active;
    };
    const std::vector<BlockRow> blocks{
        // Before the head (2 frames): the position is −F, the clock not due yet, approaching
        // at one frame per frame, 2 beats per second; the detector holds its 5 frames.
        {{5, 4, 3},
         0.05f,
         {-5, -4, -3},
         std::vector<float>(3, f32_max),
         {static_cast<float>(-b * 3.0), 2.0f},
         true},
        // The head starts at F = 2 (beat −2b) and the body two frames later.
        {{2, 1, 0, -1},
         0.05f,
         {-2, -1, 0, 1},
         {24002, 24001, 24000, 23999},
         {static_cast<float>(b), 2.0f},
         false},
        // Seven frames, run as two chunks of the largest block and the rest.
        {{-2, -3, -4, -5, -6, -7, -8},
         0.5f,
         {2, 3, 4, 5, 6, 7, 8},
         {23998, 23997, 23996, 23995, 23994, 23993, 23992},
         {},
         true},
    };
    // The third block's expected playhead, 8b, built by successive double additions and compared
    // through its f32 text.
    double beat = 2 * b;
    for (int i = 0; i < 6; ++i) beat += b;
    // All blocks run on the same voices, so the states carry from one block to the next.
    for (const BlockRow& block : blocks) {
        SCOPED_TRACE(block.distance.size());
        const std::uint64_t frames = block.distance.size();
        std::vector<tt::HostValue> inputs;
        inputs.push_back(stream_of(block.distance));
        // The head input is 2 on every frame, and the tempo below is 120.
        inputs.push_back(stream_of(std::vector<float>(frames, 2.0f)));
        inputs.push_back(stream_of(std::vector<float>(frames, 120.0f)));
        inputs.push_back(stream_of(std::vector<float>(frames, block.audio)));
        // Both builds run the same inputs, and their outputs must match exactly.
        auto [plain, optimised] = voices->run(inputs, outputs, frames);
        ASSERT_EQ(plain.error, "");
        EXPECT_EQ(optimised.outputs, plain.outputs) << voices->dumps();
        ASSERT_EQ(plain.outputs.size(), 5u);
        EXPECT_EQ(plain.outputs[0], text_of(block.position));
        EXPECT_EQ(plain.outputs[1], text_of(block.tail));
        // This clock output is true in every block.
        EXPECT_EQ(plain.outputs[2], bool_text(true));
        // An empty playhead expectation in a row means use the accumulated beat.
        const std::vector<float> playhead = block.playhead.empty()
                                                ? std::vector<float>{static_cast<float>(beat), 2.0f}
                                                : block.playhead;
        EXPECT_EQ(plain.outputs[3], text_of(playhead));
        EXPECT_EQ(plain.outputs[4], bool_text(block.active));
    }
}

// A voice survives a recompile only where every state slot's signature is unchanged.
TEST(EngineEndToEnd, ARecompileKeepsTheLayoutUnlessTheHoldChanges) {
    std::optional<tt::DifferentialVoices> first = compiled(0.1f);
    std::optional<tt::DifferentialVoices> again = compiled(0.1f);
    std::optional<tt::DifferentialVoices> longer = compiled(0.2f);
    ASSERT_TRUE(first && again && longer);
    // The three apply_of keys show up as the processor state slots.
    std::vector<std::uint64_t> keys = first->entry().processor_state_slots;
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::uint64_t>{1, 2, 3}));
    // An identical module gives an identical layout, so a voice can be kept.
    EXPECT_EQ(tindra::pipeline_state_layout(first->entry()),
              tindra::pipeline_state_layout(again->entry()));
    // Only the detector's hold differs, and the layout still changes.
    EXPECT_NE(tindra::pipeline_state_layout(first->entry()),
              tindra::pipeline_state_layout(longer->entry()));
}

// ---- the clip processors ----------------------------------------------------------------------

// An audio clip held in memory (a head of 2 frames, 8 frames in all) and a notes clip without a
// head (a frame is 2^-12 beats at 703.125 beats per minute), both following one body distance;
// compiled with the asset's audio bound to the audio clip's request, plain and optimised.
TEST(EngineEndToEnd, AnAudioClipAndANotesClipPlayInACompiledProgram) {
    AudioOperatorFields fields;
    fields.asset = support::Uuid::from_u64s(0, 5);
    fields.range = {0, 2, 6, 8};
    fields.asset_rate = 48000;
    // Samples 1..8 identify the frame read: the output shows 0 before the clip is due, then 1, 2,
    // 3, ….
    auto audio = std::make_shared<dravel::AudioBuffer>(1, 8);
    for (std::uint64_t f = 0; f < 8; ++f) audio->channel(0)[f] = static_cast<float>(f + 1);
    // Binds the contents request derived from fields to the in-memory buffer, so the compile finds
    // the audio.
    const tindra::ContentsResources resources{
        {audio_contents_request(fields),
         std::make_shared<const tindra::ContentsEntry>(tindra::ContentsEntry{audio})}};

    // Beats per frame: 703.125 bpm is 11.71875 beats per second, and 11.71875 / 48000 = 2^-12.
    const double b = 0x1p-12;
    // One note of length 2b, so its on and off fall two frames apart.
    auto table = std::make_shared<const NoteTable>(
        NoteTable{{NoteTime{0, 2 * b, 3, 60.0f, 0.5f}}, {0, 0, 4 * b, 6 * b}});
    const NoteExtentBeats extent = table->extent;

    // Built anew for each compile, which takes the module.
    const auto clips_module = [&] {
        tt::TestFunction t;
        const tindra::ExprId distance = t.input(tt::stream(P::F32), "body_dist");
        const tindra::ExprId tempo = t.input(tt::stream(P::F32), "tempo");
        const tindra::ExprId seed = t.input(tt::stream(P::I64), "trigger_key");
        const tindra::ValueType playhead = tt::uniform(tt::atom(P::F32, 2));
        const tindra::ValueType notes =
            tt::event(tt::tuple({tt::leaf(tt::atom(P::I32)), tt::leaf(tt::atom(P::I64)),
                                 tt::leaf(tt::atom(P::F32)), tt::leaf(tt::atom(P::F32))}));
        // The audio clip's four outputs, then the notes clip's four; vars and results follow this
        // order.
        const std::vector<tindra::ValueType> types{tt::stream(P::F32),
                                                   tt::uniform(P::Bool),
                                                   tt::stream(P::F32),
                                                   playhead,
                                                   tt::stream(P::F32),
                                                   tt::uniform(P::Bool),
                                                   notes,
                                                   playhead};
        std::vector<tindra::VarId> vars;
        for (const tindra::ValueType& type : types) {
            vars.push_back(tt::named(t, type, "v" + std::to_string(vars.size())));
        }
        // Audio clip with key 1, fed by distance alone.
        t.push_stmt(tt::let(tt::apply_of(t, audio_clip_operator(fields), {distance}, 1),
                            {vars[0], vars[1], vars[2], vars[3]}));
        // Notes clip with key 2, fed by distance, tempo and the seed stream.
        t.push_stmt(
            tt::let(tt::apply_of(t, notes_clip_operator(table, extent), {distance, tempo, seed}, 2),
                    {vars[4], vars[5], vars[6], vars[7]}));
        std::vector<tindra::ExprId> results;
        for (const tindra::VarId var : vars) results.push_back(t.var(var));
        return t.module(tt::main_function, types, results);
    };

    struct BlockRow {
        std::vector<float> distance;
        std::vector<float> audio_tail;
        bool audio_active;
        std::vector<float> audio;
        std::vector<float> audio_playhead;
        std::vector<float> notes_tail;
        bool notes_active;
        std::vector<std::uint32_t> note_frames;  // of the note on, then its off
        std::vector<float> notes_playhead;
    };
    // 703.125 / 60, the expected beats per second in the notes playhead.
    const float bps = 11.71875f;
    const std::vector<BlockRow> blocks{
        // The audio's head is due at frame 1, the notes clip's body at frame 3.
        {{3, 2, 1, 0},
         {f32_max, 6, 5, 4},
         true,
         {0, 1, 2, 3},
         {2, 48000},
         {f32_max, f32_max, f32_max, 4},
         true,
         {3},
         {0, bps}},
        {{-1, -2, -3, -4},
         {3, 2, 1, 0},
         true,
         {4, 5, 6, 7},
         {6, 48000},
         {3, 2, 1, 0},
         true,
         {1},
         {static_cast<float>(4 * b), bps}},
        // The audio's last frame is the block's first: the clip ends in this block.
        {{-5, -6, -7, -8},
         {-1, 0, 0, 0},
         false,
         {8, 0, 0, 0},
         {8, 0},
         {0, 0, 0, 0},
         false,
         {},
         {static_cast<float>(8 * b), bps}},
    };
    // Each pass compiles its own voice, so both start from fresh state.
    for (const bool optimize : {false, true}) {
        SCOPED_TRACE(optimize);
        auto compiled =
            tt::lower_and_compile(clips_module(), tindra::CompileOptions{max_block, 48000.0f},
                                  resources, tindra::BuildOptions{.optimize = optimize});
        ASSERT_TRUE(compiled.has_value()) << compiled.error();
        const tindra::PipelineIndex entry = compiled->function_pipelines.at(tt::main_function);
        tt::TestVoice voice(std::move(compiled->program), entry);
        for (const BlockRow& block : blocks) {
            SCOPED_TRACE(block.distance.front());
            std::vector<tt::HostValue> values;
            values.push_back(stream_of(block.distance));
            values.push_back(stream_of(std::vector<float>(4, 703.125f)));
            // An i64 stream of zeros for trigger_key.
            values.push_back(
                tt::HostValue::stream(ElementVec::from_values<std::int64_t>({0, 0, 0, 0}), 1));
            std::vector<tindra::DataRef> inputs;
            for (const tt::HostValue& value : values) inputs.push_back(value.in());
            std::vector<tt::HostValue> outs;
            // The host buffers are in module output order except the event output, which is
            // inserted below.
            outs.push_back(tt::HostValue::zero_stream(P::F32, 1, 4));
            outs.push_back(tt::HostValue::uniform(ElementVec::from_values<bool>({false})));
            outs.push_back(tt::HostValue::zero_stream(P::F32, 1, 4));
            outs.push_back(tt::HostValue::uniform(ElementVec::from_values<float>({0, 0})));
            outs.push_back(tt::HostValue::zero_stream(P::F32, 1, 4));
            outs.push_back(tt::HostValue::uniform(ElementVec::from_values<bool>({false})));
            outs.push_back(tt::HostValue::uniform(ElementVec::from_values<float>({0, 0})));
            // An event buffer for the notes port, with capacity 8.
            tt::StructuredEventBuffer events(notes_port().fields(), 8);
            std::vector<tindra::DataMut> outputs;
            for (std::size_t k = 0; k < outs.size(); ++k) {
                // The event buffer goes in before outs[6], so it takes output index 6 and outs[6],
                // the notes playhead, takes index 7, matching the module's types order.
                if (k == 6) outputs.push_back(tindra::DataMut(events.view()));
                outputs.push_back(outs[k].out());
            }
            // Four frames per block, the compiled block size.
            const auto run = voice.run(inputs, outputs, 4);
            ASSERT_TRUE(run.has_value()) << support::debug_text(run.error());
            EXPECT_EQ(outs[0].as<float>(), block.audio_tail);
            EXPECT_EQ(outs[1].as<bool>(), std::vector<bool>{block.audio_active});
            EXPECT_EQ(outs[2].as<float>(), block.audio);
            EXPECT_EQ(outs[3].as<float>(), block.audio_playhead);
            EXPECT_EQ(outs[4].as<float>(), block.notes_tail);
            EXPECT_EQ(outs[5].as<bool>(), std::vector<bool>{block.notes_active});
            EXPECT_EQ(outs[6].as<float>(), block.notes_playhead);
            // The body reaches distance 0 at frame 3, so the note on is at frame 3; the off
            // follows two frames later, at frame 1 of the next block.
            EXPECT_EQ(events.offsets(), block.note_frames);
            const std::vector<std::int32_t> kinds = events.column<std::int32_t>(0);
            // The first block's event has kind 1 and the second block's has kind 0.
            for (std::size_t k = 0; k < kinds.size(); ++k) {
                EXPECT_EQ(kinds[k], block.distance.front() > 0 ? 1 : 0);
            }
        }
    }
}

}  // namespace
}  // namespace kalvo::ops
