/*
 * Checks how call frames are built and which defects of the machine stop with a fatal message. The
 * first test builds a frame directly with `new_call_frame` and reads back its frame count,
 * unwritten registers and scratch capacities. The second test puts frames into states the machine
 * never makes on its own, feeds them to `pop_call_frame`, `run_call_frame` and `drive_frames`, and
 * matches each stop message. The third test runs a voice after lending out its callee state, and
 * again after clearing the callee pipeline.
 */
#include "tindra/machine/frame.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/machine/machine.hpp"
#include "tindra/machine/run_context.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/program/testing/test_program.hpp"

namespace tindra {
namespace {

using testing::TestPipeline;
using testing::TestProgram;
using testing::TestVoice;

TEST(ActiveFrame, NewFramesStartUnwrittenWithTheirFrameCount) {
    const Pipeline code = TestPipeline().registers(2).scratch(3, 5).build();
    support::BumpArena arena(1 << 12);
    // The frames run from 16 to 40, so the frame has 40 − 16 = 24 frames, and its count cell holds
    // the same 24 as an i32.
    const ActiveFrame frame = *new_call_frame({4}, code, {{}, {16, 40}}, arena, std::nullopt);
    EXPECT_EQ(frame.frame_count, 24u);
    EXPECT_EQ(*frame.frame_count_cell, 24);
    EXPECT_EQ(frame.register_count, 2u);
    EXPECT_EQ(frame.written_by(0), std::nullopt);
    EXPECT_EQ(frame.written_by(1), std::nullopt);
    // The capacities come from the 3 and 5 passed to `scratch`, which become the largest operand
    // and output counts of any stage.
    EXPECT_EQ(frame.scratch_inputs.capacity(), 3u);
    EXPECT_EQ(frame.scratch_outputs.capacity(), 5u);
    EXPECT_EQ(frame.pipeline, PipelineIndex{4});
    EXPECT_EQ(frame.resume_stage, 0u);
    EXPECT_FALSE(frame.suspended);
    EXPECT_FALSE(frame.call_link.has_value());

    // An end before the start spans no frames; the frame count must fit an i32.
    EXPECT_EQ(new_call_frame({0}, code, {{}, {9, 3}}, arena, std::nullopt)->frame_count, 0u);
    // 2^31 − 1 is the largest frame count accepted; one more than that stops.
    const std::uint64_t largest = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(new_call_frame({0}, code, {{}, {0, largest}}, arena, std::nullopt)->frame_count,
              largest);
    EXPECT_FATAL(new_call_frame({0}, code, {{}, {0, largest + 1}}, arena, std::nullopt),
                 "frame_count exceeds i32 range");
}

TEST(ActiveFrame, DefectsOfTheMachineStop) {
    TestProgram builder;
    const PipelineIndex callee = builder.add(TestPipeline().stage(testing::ret()).build());
    const PipelineIndex root = builder.add(
        TestPipeline().call_slot(callee).stage(testing::ret()).stage(testing::ret()).build());
    const Program program = builder.build();
    PipelineState state = new_voice_state(program, root);
    support::BumpArena arena(1 << 16);
    RunContext context = *new_run_context(arena, program, root, 4, nullptr);
    const Pipeline& code = program.pipeline(root);
    // The stack starts empty with room for two frames: the first case pops it while it is still
    // empty, and the last case pushes both frames into it.
    auto frames = *support::ArenaList<ActiveFrame>::with_capacity(arena, 2);
    const IoOutputs outputs{{}, {0, 8}};

    const struct {
        std::function<void()> run;
        std::string message;
    } cases[] = {
        {[&] { pop_call_frame(frames, state, context.call_path); }, "a frame to pop"},
        {[&] {
             ActiveFrame frame = *new_call_frame(root, code, {{}, {0, 8}}, arena, std::nullopt);
             // Stage 1 of the root is a `Return`, not a `Call`, so a frame suspended there is a
             // defect.
             frame.suspended = true;
             frame.resume_stage = 1;
             (void)run_call_frame(program, frame, state, outputs, context, 0, 0);
         },
         "internal error: entered unreachable code: a suspended frame waits on a Call stage"},
        {[&] {
             ActiveFrame frame = *new_call_frame(root, code, {{}, {0, 8}}, arena, std::nullopt);
             (void)run_call_frame(program, frame, state, outputs, context, 1,
                                  std::numeric_limits<std::uint64_t>::max() / 4);
         },
         "event buffer capacity is checked against the run's largest span"},
        {[&] {
             // The same root frame is pushed twice, so the upper copy sits where a callee frame
             // belongs but has no call link.
             const ActiveFrame frame =
                 *new_call_frame(root, code, {{}, {0, 8}}, arena, std::nullopt);
             (void)frames.push(arena, frame);
             (void)frames.push(arena, frame);
             (void)drive_frames(program, state, outputs, context, frames, 0, 0);
         },
         "a callee frame has a call link"},
    };
    // Each case has to stop, and with exactly the message listed for it.
    for (const auto& c : cases) {
        EXPECT_EQ(support::testing::fatal_message_of(c.run), std::optional<std::string>(c.message));
    }
}

TEST(ActiveFrame, CallsNeedTheirStateAndALivePipeline) {
    TestProgram builder;
    const PipelineIndex callee = builder.add(TestPipeline().stage(testing::ret()).build());
    const PipelineIndex root = builder.add(TestPipeline()
                                               .call_slot(callee)
                                               .stage(testing::call(callee, 0, {}, {}, {}))
                                               .stage(testing::ret())
                                               .build());
    TestVoice voice(builder.build(), root);
    // Taking the state out of call slot 0 leaves that slot vacant, so the root's `Call` stage
    // finds no state and stops.
    std::unique_ptr<PipelineState> lent = voice.state.take_nested_state(0);
    EXPECT_FATAL(voice.run({}, {}, 4), "Call stage must have state");
    // The state goes back into its slot first, so the next run reaches the cleared callee pipeline
    // and stops on its tombstone instead.
    voice.state.return_nested_state(0, std::move(lent));
    voice.program.pipelines[callee.value].reset();
    EXPECT_FATAL(voice.run({}, {}, 4), "Pipeline at index PipelineIndex(0) is a tombstone");
}

}  // namespace
}  // namespace tindra
