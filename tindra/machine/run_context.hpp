// The run context of a block that the machine runs: made from the program and the pipeline it
// starts at.
#pragma once

#include <cstdint>
#include <expected>

#include "support/bump_arena.hpp"
#include "tindra/operator/pipeline_index.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/operator/run_error.hpp"
#include "tindra/program/program.hpp"

namespace tindra {

// The context of a block that runs `pipeline` of `program`: the program's parameter values and
// sample rate, the call path with room for the pipeline's frame depth bound and the emitted-event
// list with room for `event_buffers` records, both in `arena`; the counts at 0. An arena that
// cannot hold the lists gives `ArenaExhausted`.
std::expected<RunContext, RunError> new_run_context(support::BumpArena& arena,
                                                    const Program& program, PipelineIndex pipeline,
                                                    std::uint64_t event_buffers,
                                                    const VoiceValues* voice_values);

}  // namespace tindra
