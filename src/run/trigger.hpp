// Preparing a voice on the control side: looking its clip up in a program's tables, checking the
// host's initial input values and making the voice's whole run state, so that starting it on the
// render side is a move.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "src/run/ids.hpp"
#include "src/run/program_tables.hpp"
#include "src/run/runner_command.hpp"
#include "tindra/data_type/atom_type.hpp"
#include "tindra/machine/pipeline_state.hpp"
#include "tindra/operator/pipeline_index.hpp"

namespace kalvo::run {

// Why a voice was not created or sent; the C tables map these numbers.
enum class TriggerError : std::uint8_t {
    ClipNotFound = 0,
    ClipOutputsOnlyNotes = 1,
    InputOutOfBounds = 2,
    InputTypeMismatch = 3,
    LoopClosed = 7,
    CommandQueueFull = 8,
    Queued = 255,  // not a refusal: the voice was sent
};

// A voice ready to start: it owns its state until it starts one ("a prepared trigger holds its
// state until it starts a voice").
struct PreparedTrigger {
    std::vector<InitialInput> initial_inputs;  // in the order given; index i is clip input i
    std::optional<tindra::PipelineState> state;
    ProgramId program_id;
    ClipId clip_id;
    tindra::PipelineIndex pipeline;
    TriggerKey trigger_key;
};

// The clip's pipeline: through its function to the function's pipeline; none on a miss in either.
std::optional<tindra::PipelineIndex> clip_pipeline(const ProgramTables& tables, ClipId clip);

// Whether every own output of the clip (outputs 2 on) is notes; false for a missing clip and for
// one without own outputs.
bool clip_outputs_only_notes(const ProgramTables& tables, ClipId clip);

enum class InputTypeFailure : std::uint8_t { NoClip, InputOutOfBounds };

// The declared type of clip input `index` (pipeline parameter index + 4).
std::expected<tindra::AtomType, InputTypeFailure> input_value_type(const ProgramTables& tables,
                                                                   ClipId clip,
                                                                   std::uint64_t index);

// A trigger for `clip`, or the first refusal: outputs only notes, no clip, then each value's
// index and type in order, then a state of more than `max_voice_states` pipeline states (as no
// clip: the build leaves such clips out, so only a program made otherwise meets it).
std::expected<PreparedTrigger, TriggerError> create_voice(const ProgramTables& tables, ClipId clip,
                                                          TriggerKey trigger_key,
                                                          std::vector<InitialInput> initial_inputs);

}  // namespace kalvo::run
