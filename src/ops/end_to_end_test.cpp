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

#include "src/ops/operators.hpp"
#include "support/debug.hpp"
#include "tindra/compile/testing/differential.hpp"
#include "tindra/hir/testing/hir_types.hpp"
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
    tt::TestFunction t;
    const tindra::ExprId distance = t.input(tt::stream(P::F32), "body_dist");
    const tindra::ExprId head = t.input(tt::stream(P::F32), "head");
    const tindra::ExprId tempo = t.input(tt::stream(P::F32), "tempo");
    const tindra::ExprId audio = t.input(tt::stream(P::F32), "audio");
    const tindra::ExprId position = tt::apply_of(t, position_operator(), {distance, head}, 1);
    const tindra::VarId tail = tt::named(t, tt::stream(P::F32), "clock_tail");
    const tindra::VarId before = tt::named(t, tt::uniform(P::Bool), "before_body_end");
    const tindra::VarId beat = tt::named(t, tt::uniform(tt::atom(P::F32, 2)), "beat_position");
    t.push_stmt(tt::let(
        tt::apply_of(t, timeline_clock_operator(std::make_shared<const TimelineStarts>(), 0, 1.0),
                     {distance, head, tempo}, 2),
        {tail, before, beat}));
    const tindra::ExprId active =
        tt::apply_of(t, activity_detector_operator(-20.0f, hold_seconds, 1), {audio}, 3);
    return t.module(tt::main_function,
                    {tt::stream(P::F64), tt::stream(P::F32), tt::uniform(P::Bool),
                     tt::uniform(tt::atom(P::F32, 2)), tt::uniform(P::Bool)},
                    {position, t.var(tail), t.var(before), t.var(beat), active});
}

std::optional<tt::DifferentialVoices> compiled(float hold_seconds) {
    tindra::LowerResult<tindra::MirModule> lowered =
        tindra::lower_module(clock_module(hold_seconds));
    if (!lowered) {
        ADD_FAILURE() << "lower: " << support::debug_text(lowered.error());
        return std::nullopt;
    }
    std::optional<tt::DifferentialVoices> voices;
    voices.emplace(*lowered, tt::main_function, tindra::CompileOptions{max_block, 48000.0f},
                   tindra::BuildOptions{.optimize = true});
    EXPECT_EQ(voices->error(), "");
    return voices;
}

tt::HostValue stream_of(std::vector<float> values) {
    return tt::HostValue::stream(ElementVec::from_values<float>(std::span<const float>(values)), 1);
}

template <typename T>
std::string text_of(std::vector<T> values) {
    return tt::value_text(ElementVec::from_values<T>(std::span<const T>(values)));
}
std::string bool_text(bool value) { return tt::value_text(ElementVec::from_values<bool>({value})); }

TEST(EngineEndToEnd, PositionClockAndDetectorOverThreeBlocks) {
    std::optional<tt::DifferentialVoices> voices = compiled(0.0001f);  // a hold of 5 frames
    ASSERT_TRUE(voices && voices->error().empty());
    const std::vector<tt::OutputSpec> outputs{
        {P::F64, 1, true}, {P::F32, 1, true}, {P::Bool}, {P::F32, 2}, {P::Bool}};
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
    double beat = 2 * b;
    for (int i = 0; i < 6; ++i) beat += b;
    for (const BlockRow& block : blocks) {
        SCOPED_TRACE(block.distance.size());
        const std::uint64_t frames = block.distance.size();
        std::vector<tt::HostValue> inputs;
        inputs.push_back(stream_of(block.distance));
        inputs.push_back(stream_of(std::vector<float>(frames, 2.0f)));
        inputs.push_back(stream_of(std::vector<float>(frames, 120.0f)));
        inputs.push_back(stream_of(std::vector<float>(frames, block.audio)));
        auto [plain, optimised] = voices->run(inputs, outputs, frames);
        ASSERT_EQ(plain.error, "");
        EXPECT_EQ(optimised.outputs, plain.outputs) << voices->dumps();
        ASSERT_EQ(plain.outputs.size(), 5u);
        EXPECT_EQ(plain.outputs[0], text_of(block.position));
        EXPECT_EQ(plain.outputs[1], text_of(block.tail));
        EXPECT_EQ(plain.outputs[2], bool_text(true));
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
    std::vector<std::uint64_t> keys = first->entry().processor_state_slots;
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(tindra::pipeline_state_layout(first->entry()),
              tindra::pipeline_state_layout(again->entry()));
    EXPECT_NE(tindra::pipeline_state_layout(first->entry()),
              tindra::pipeline_state_layout(longer->entry()));
}

}  // namespace
}  // namespace kalvo::ops
