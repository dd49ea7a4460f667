/*
 * Builds the run context for one pipeline of a program: checks the pipeline index, then passes the
 * program's parameter values, its sample rate and that pipeline's nesting depth to the general
 * overload.
 */
#include "tindra/machine/run_context.hpp"

#include "support/fatal.hpp"

namespace tindra {

std::expected<RunContext, RunError> new_run_context(support::BumpArena& arena,
                                                    const Program& program, PipelineIndex pipeline,
                                                    std::uint64_t event_buffers,
                                                    const VoiceValues* voice_values) {
    support::check_index(pipeline.value, program.nesting_depths.size());
    return new_run_context(arena, program.param_values, program.sample_rate,
                           program.nesting_depths[pipeline.value], event_buffers, voice_values);
}

}  // namespace tindra
