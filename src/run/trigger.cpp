/*
 * Finds a clip's pipeline in two steps, first through clip_functions to its function and then
 * through function_pipelines to that function's pipeline. It then answers questions about that
 * pipeline's ports and builds a PreparedTrigger. create_voice checks in a fixed order: notes-only
 * outputs, a missing clip, each initial input's index then type, then the state-size bound. It
 * returns the first refusal it meets and calls new_voice_state only after every check passes.
 */
#include "src/run/trigger.hpp"

#include <utility>

#include "src/document/voice_state.hpp"
#include "support/fatal.hpp"

namespace kalvo::run {
namespace {

// The built-in inputs ahead of a clip's own inputs: own input i is pipeline input i + 4.
constexpr std::uint64_t builtin_params = 4;

const tindra::Pipeline* clip_code(const ProgramTables& tables, ClipId clip) {
    const std::optional<tindra::PipelineIndex> pipeline = clip_pipeline(tables, clip);
    if (!pipeline) return nullptr;
    return &tables.program->pipeline(*pipeline);
}

}  // namespace

std::optional<tindra::PipelineIndex> clip_pipeline(const ProgramTables& tables, ClipId clip) {
    const auto function = tables.clip_functions.find(clip);
    if (function == tables.clip_functions.end()) return std::nullopt;
    const auto pipeline = tables.function_pipelines.find(function->second);
    if (pipeline == tables.function_pipelines.end()) return std::nullopt;
    return pipeline->second;
}

bool clip_outputs_only_notes(const ProgramTables& tables, ClipId clip) {
    const tindra::Pipeline* code = clip_code(tables, clip);
    // Own outputs start at builtin_outputs. A clip with no own outputs is not notes-only, so a
    // bare clip can still be triggered; any single non-structured own output also gives false.
    if (code == nullptr || code->outputs.size() <= builtin_outputs) return false;
    for (std::uint64_t k = builtin_outputs; k < code->outputs.size(); ++k)
        if (!code->outputs[k].is_structured()) return false;
    return true;
}

std::expected<tindra::AtomType, InputTypeFailure> input_value_type(const ProgramTables& tables,
                                                                   ClipId clip,
                                                                   std::uint64_t index) {
    const tindra::Pipeline* code = clip_code(tables, clip);
    if (code == nullptr) return std::unexpected(InputTypeFailure::NoClip);
    // index + 4 could wrap: compare against the count of own inputs instead.
    const std::uint64_t params = code->inputs.size();
    // The plain test clip has 4 + 2 inputs, so params is 6. Index 2 fails because 2 >= 6 - 4, and
    // index 2^64 - 1 also fails with no wrap. A clip with no own inputs fails on params <= 4
    // before the subtraction can underflow.
    if (params <= builtin_params || index >= params - builtin_params)
        return std::unexpected(InputTypeFailure::InputOutOfBounds);
    // The input type is read as an atom with as_atom.
    return code->inputs[index + builtin_params].as_atom().atom;
}

std::expected<PreparedTrigger, TriggerError> create_voice(const ProgramTables& tables, ClipId clip,
                                                          TriggerKey trigger_key,
                                                          std::vector<InitialInput> initial_inputs) {
    // The notes check comes first, so a notes-only clip given a bad input still reports
    // ClipOutputsOnlyNotes. A missing clip passes this check as false and is caught by the lookup
    // below.
    if (clip_outputs_only_notes(tables, clip)) return std::unexpected(TriggerError::ClipOutputsOnlyNotes);
    const std::optional<tindra::PipelineIndex> pipeline = clip_pipeline(tables, clip);
    if (!pipeline) return std::unexpected(TriggerError::ClipNotFound);
    // Each input is checked on its own. Repeated indices are accepted, and the first bad input
    // decides the error.
    for (const InitialInput& input : initial_inputs) {
        const auto type = input_value_type(tables, clip, input.index.value);
        if (!type) {
            return std::unexpected(type.error() == InputTypeFailure::NoClip
                                       ? TriggerError::ClipNotFound
                                       : TriggerError::InputOutOfBounds);
        }
        // Vector types are refused even when their element matches. For example, an F32 input of
        // width 2 given a scalar f32 is a mismatch.
        if (type->is_vector() || type->element() != input.value.element_type())
            return std::unexpected(TriggerError::InputTypeMismatch);
    }
    // The build leaves out every clip whose voice would hold more; this never builds more.
    const std::vector<tindra::PipelineStateSize>& sizes = tables.program->state_sizes;
    // check_index guards the index into state_sizes before it is read.
    support::check_index(pipeline->value, sizes.size());
    // The bound is checked before new_voice_state, so an oversized clip is refused without
    // building its state, and it is reported as ClipNotFound.
    if (sizes[pipeline->value].states > document::max_voice_states)
        return std::unexpected(TriggerError::ClipNotFound);
    return PreparedTrigger{
        .initial_inputs = std::move(initial_inputs),
        .state = tindra::new_voice_state(*tables.program, *pipeline),
        .program_id = tables.program_id,
        .clip_id = clip,
        .pipeline = *pipeline,
        .trigger_key = trigger_key,
    };
}

}  // namespace kalvo::run
