// What a program change brings to the runner: its record of the program, the tables bound with
// it, and the table that says which voices of the previous program stay.
//
// The control side builds all of these; the render side only moves them in and retires what
// they replace, so none of them is ever copied, grown or freed on the render thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dravel/core/audio/audio_buffer.hpp"
#include "support/hash.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/operator/failure_store.hpp"
#include "tindra/operator/pipeline_index.hpp"
#include "tindra/program/program.hpp"

namespace kalvo::run {

// The runner's record of the program it plays: a shared reference to the compiled program (a
// built `Program` is complete and read-only, so the render thread and the control side may read
// it at once), the runner's own current parameter values, which the render side changes, and
// the store its voices' failures are kept in until their reports are read.
struct RunnerProgram {
    std::shared_ptr<const tindra::Program> program;
    std::vector<tindra::ScalarValue> param_values;   // by parameter index
    std::shared_ptr<tindra::FailureStore> failures;  // none: failures are boxed on the heap
};

// Failures of one program's voices that may wait to be read at once, each whole; one more is
// reported with its failing error alone (tindra/operator/failure_store.hpp).
inline constexpr std::uint64_t program_failure_records = 64;

// The failure store of `program`: `program_failure_records` records as deep as its deepest
// call path.
std::shared_ptr<tindra::FailureStore> new_program_failure_store(const tindra::Program& program);

// The record for `program`, its parameter values starting as the program's own, with its
// failure store.
RunnerProgram new_runner_program(std::shared_ptr<const tindra::Program> program);

// A source a stream lane may hold: the shared contents of a streamed asset.
using StreamSource = std::shared_ptr<const dravel::AudioBuffer>;

// Whether `source` is one of `sorted` (ascending by address), by bisection.
bool holds_source(std::span<const StreamSource> sorted, const dravel::AudioBuffer* source);

// The tables bound with a program. Both maps hash with the per-process key.
struct BindingTables {
    // Per pipeline, the default values of its voice inputs, in input order.
    support::HashMap<tindra::PipelineIndex, std::vector<tindra::ScalarValue>> default_inputs;
    // Per pipeline, its clip's body length in frames.
    support::HashMap<tindra::PipelineIndex, std::uint64_t> body_lengths;
    // The stream sources whose lanes survive the change, ascending by address, each one shared
    // reference: while these tables are bound, no lane holds the last reference to its source.
    std::vector<StreamSource> kept_sources;
    float tempo = 0.0f;  // every voice's "tempo" input
};

// One entry per pipeline index of the previous program: whether its voices stay, and the index
// they run under in the new program.
struct KeptVoiceEntry {
    bool kept = false;
    tindra::PipelineIndex pipeline;  // meaningful only when kept
};

using KeptVoiceTable = std::vector<KeptVoiceEntry>;

}  // namespace kalvo::run
