// One frame of a root pipeline run directly, for tests that look at what a frame's stages leave
// in its registers and in the run context (which a whole block through `run_block` forgets):
// the voice's state, an arena, a run context with the root call frame on its call path, and the
// frame over the host's inputs.
//
//   FrameRun run(stage_list(to_stream(input(0), 0)), 4, {value.in()});
//   ASSERT_TRUE(run.run());
//   EXPECT_EQ(value_text(run.reg(0)), "Stream F32([1, 2, 1, 2, 1, 2, 1, 2])");
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "support/bump_arena.hpp"
#include "tindra/data_type/element_vec.hpp"
#include "tindra/machine/machine.hpp"
#include "tindra/machine/pipeline_state.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/program/program.hpp"
#include "tindra/program/testing/test_program.hpp"

namespace tindra::testing {

class FrameRun {
public:
    // The context's emitted-event list has the program's room per chunk.
    FrameRun(Program program, PipelineIndex root, std::uint64_t frames,
             std::vector<DataRef> inputs = {}, std::uint64_t arena_bytes = 1 << 20);
    // The program of `builder` (which holds no pipeline yet) with one root pipeline: `stages`,
    // then a `Return` of nothing, with 8 registers.
    FrameRun(std::vector<Stage> stages, std::uint64_t frames, std::vector<DataRef> inputs = {},
             TestProgram builder = TestProgram());
    FrameRun(const FrameRun&) = delete;
    FrameRun& operator=(const FrameRun&) = delete;

    // Runs the frame until its `Return` (a `Call` stops: the frame runs alone).
    std::expected<void, RunError> run();

    // The value register `index` holds.
    const DataRef& reg(std::uint64_t index) const { return frame.read_register(index); }

    // Uses up the rest of the arena, so that the next allocation fails.
    void exhaust_arena();

    Program program;
    PipelineIndex root;
    PipelineState state;
    support::BumpArena arena;
    std::vector<DataRef> inputs;
    RunContext context;
    ActiveFrame frame;
};

// "Uniform F32([1.0, 2.0])", "Stream I32([])", "Event I32([5, 6]) at [3, 7] of 4": the timing
// and the elements of a dense value (see `elements_of`), and for atom events the frames of the
// events relative to the view's base and the capacity.
std::string value_text(const DataRef& value);

// A copy of the elements of a dense value (a stream's whole backing) or of the live payload of
// atom events.
ElementVec elements_of(const DataRef& value);

}  // namespace tindra::testing
