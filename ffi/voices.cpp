// Preparing, starting and stopping voices on the processor, its gain and the inputs of running
// voices. Preparing runs on the control side and does every lookup and allocation; the rest runs
// on the host's audio thread and only moves records and writes slot fields.
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "ffi/processor.hpp"
#include "src/run/commands.hpp"
#include "support/fatal.hpp"

namespace kalvo::ffi {
namespace {

// A pipeline's inputs begin with these built-ins, so a clip's own input i is pipeline input i + 4.
constexpr std::uint64_t builtin_params = 4;  // body_dist, trigger_key, instance_key, tempo

// Turns a refusal from run::create_voice into a result code; Queued is no refusal, so passing it
// reaches the fatal stop after the switch.
kalvo_result trigger_error_result(run::TriggerError error) {
    switch (error) {
        case run::TriggerError::ClipNotFound: return KALVO_ERROR_CLIP_NOT_FOUND;
        case run::TriggerError::ClipOutputsOnlyNotes: return KALVO_ERROR_CLIP_OUTPUTS_ONLY_NOTES;
        case run::TriggerError::InputOutOfBounds: return KALVO_ERROR_OUT_OF_BOUNDS;
        case run::TriggerError::InputTypeMismatch: return KALVO_ERROR_INVALID_ARGUMENT;
        case run::TriggerError::LoopClosed: return KALVO_ERROR_AUDIO_LOOP_CLOSED;
        case run::TriggerError::CommandQueueFull: return KALVO_ERROR_COMMAND_QUEUE_FULL;
        case run::TriggerError::Queued: break;
    }
    support::fatal_message("a queued voice is not a refusal");
}

// Scans every slot in order and returns the first occupied one with that id, or nullptr; a free
// slot's id never matches.
run::VoiceSlot* find_voice(kalvo_processor& processor, std::uint32_t voice_id) {
    for (run::VoiceSlot& slot : processor.runner.slots)
        if (slot.occupied() && slot.voice_id.value == voice_id) return &slot;
    return nullptr;
}

// Sets input `input` of voice `voice_id` to `value` when the voice's clip declares that input as
// a scalar of the value's element type.
kalvo_result set_voice_input(kalvo_processor* processor, std::uint32_t voice_id,
                             std::uint64_t input, tindra::ScalarValue value) {
    if (processor == nullptr) return KALVO_ERROR_NULL_POINTER;
    // The processor's fixed input room per voice bounds every index first, whatever the clip
    // declares.
    if (input >= processor->inputs_per_voice) return KALVO_ERROR_OUT_OF_BOUNDS;
    run::VoiceSlot* slot = find_voice(*processor, voice_id);
    const run::Runner& runner = processor->runner;
    // With no program bound there is no voice to set either.
    if (slot == nullptr || !runner.program) return KALVO_ERROR_VOICE_NOT_FOUND;
    const tindra::Program& program = *runner.program->program;
    // A slot whose pipeline index is past the program's table, or names an empty entry, is also
    // reported as a missing voice.
    if (slot->pipeline.value >= program.pipelines.size() ||
        !program.pipelines[slot->pipeline.value])
        return KALVO_ERROR_VOICE_NOT_FOUND;
    const tindra::Pipeline& code = *program.pipelines[slot->pipeline.value];
    // input + 4 could wrap: compare against the count of own inputs instead.
    const std::uint64_t params = code.inputs.size();
    // With 6 pipeline inputs the clip has 2 of its own: input 1 passes, input 2 fails 2 >= 6 - 4;
    // with 4 or fewer the clip has none and every index fails.
    if (params <= builtin_params || input >= params - builtin_params)
        return KALVO_ERROR_OUT_OF_BOUNDS;
    const tindra::AtomType declared = code.inputs[input + builtin_params].as_atom().atom;
    // Only scalars take a value, and the element type must match exactly: an int sent to a float
    // input is an invalid argument, not a conversion.
    if (declared.is_vector() || declared.element() != value.element_type())
        return KALVO_ERROR_INVALID_ARGUMENT;
    support::check_index(input, slot->inputs.size());
    // The value is stored in the slot's own input array at the clip's input number.
    slot->inputs[input] = value;
    return KALVO_OK;
}

}  // namespace

// Turns the host's records into initial inputs in their given order. A count of 0 returns an empty
// vector without reading `values`, so NULL is accepted then. Indices are not checked here;
// start_trigger checks them against the processor's input room.
std::expected<std::vector<run::InitialInput>, kalvo_result> convert_voice_input_values(
    const kalvo_voice_input_value* values, std::uint64_t count) {
    std::vector<run::InitialInput> converted;
    if (count == 0) return converted;
    converted.reserve(4);
    for (std::uint64_t i = 0; i < count; ++i) {
        const kalvo_voice_input_value& record = values[i];
        std::uint32_t bits = 0;
        // The union's four bytes are copied whatever the type and then read as the type says: a
        // bool is true for any nonzero bits, so a stored 2 is true as well.
        std::memcpy(&bits, &record.value, sizeof bits);
        tindra::ScalarValue value = tindra::ScalarValue::of(0.0f);
        switch (record.type) {
            case KALVO_VALUE_BOOL: value = tindra::ScalarValue::of(bits != 0); break;
            case KALVO_VALUE_INT: value = tindra::ScalarValue::of(std::bit_cast<std::int32_t>(bits)); break;
            case KALVO_VALUE_FLOAT: value = tindra::ScalarValue::of(std::bit_cast<float>(bits)); break;
            // One record of unknown type refuses the whole array; no partial result is returned.
            default: return std::unexpected(KALVO_ERROR_INVALID_ARGUMENT);
        }
        converted.push_back(run::InitialInput{run::InputIndex(record.input), value});
    }
    return converted;
}

kalvo_result prepare_trigger(const kalvo_program* program, kalvo_clip_id clip,
                             std::uint64_t trigger_key, const kalvo_voice_input_value* values,
                             std::uint64_t count, kalvo_trigger** out) {
    // The out pointer is cleared only once both required pointers are known non-null, and it stays
    // null on every later failure.
    if (program == nullptr || out == nullptr) return KALVO_ERROR_NULL_POINTER;
    *out = nullptr;
    if (count > 0 && values == nullptr) return KALVO_ERROR_NULL_POINTER;
    auto inputs = convert_voice_input_values(values, count);
    if (!inputs) return inputs.error();
    document::ClipId clip_id;
    // The id's 16 bytes are copied unchanged, in the order kalvo_clip_id keeps them.
    std::memcpy(clip_id.uuid.bytes.data(), clip.bytes, sizeof clip.bytes);
    // The voice is built from this program's own tables; start_trigger later compares the
    // trigger's program_id with that of the bound program.
    auto made = run::create_voice(*program->prepared->tables, clip_id, run::TriggerKey(trigger_key),
                                  std::move(*inputs));
    if (!made) return trigger_error_result(made.error());
    *out = new kalvo_trigger{std::move(*made)};
    return KALVO_OK;
}

void destroy_trigger(kalvo_trigger* trigger) { delete trigger; }

kalvo_result start_trigger(kalvo_processor* processor, kalvo_trigger* trigger,
                           std::uint32_t* out_voice_id) {
    if (processor == nullptr || trigger == nullptr) return KALVO_ERROR_NULL_POINTER;
    run::flush_pending_update(processor->update_writer);
    run::PreparedTrigger& prepared = trigger->trigger;
    // Every refusal up to the fatal check returns before the trigger or its state is touched, so
    // on failure the caller still holds an intact trigger it may retry or destroy.
    if (!processor->bound_program || processor->bound_program->tables->program_id != prepared.program_id)
        return KALVO_ERROR_PROGRAM_NOT_BOUND;
    run::Runner& runner = processor->runner;
    for (const run::InitialInput& input : prepared.initial_inputs)
        if (input.index.value >= runner.inputs_per_voice) return KALVO_ERROR_OUT_OF_BOUNDS;
    // Lack of room is the positive status KALVO_STATUS_VOICE_LIMIT_REACHED, not an error.
    if (!run::has_lifecycle_room(runner)) return KALVO_STATUS_VOICE_LIMIT_REACHED;
    if (!prepared.state)
        support::fatal_message("a prepared trigger holds its state until it starts a voice");

    std::optional<run::SlotIndex> slot;
    {
        // What occupying the slot lets go of is handed to this scope's retire sink.
        RetireScope retire(processor->retire_producer);
        slot = run::occupy_voice_slot(runner, prepared.pipeline, std::move(*prepared.state),
                                      prepared.trigger_key, prepared.initial_inputs, false,
                                      retire.sink());
    }
    // The room check above was passed, so finding no free slot breaks an invariant rather than
    // refusing the start.
    if (!slot) support::fatal_message("a voice slot was free");
    // The state has been moved into the slot; the reset leaves the trigger empty before it is
    // retired.
    prepared.state.reset();
    const run::VoiceId voice = runner.slots[slot->value].voice_id;
    // The Started event carries the clip id, which the controller's voice-started callback
    // receives.
    run::push_runner_update(processor->update_writer, run::LifecycleEvent{
                                                          .kind = run::LifecycleEventKind::Started,
                                                          .note_driven = false,
                                                          .voice = voice,
                                                          .pipeline = prepared.pipeline,
                                                          .trigger_key = prepared.trigger_key,
                                                          .error = std::nullopt,
                                                          .clip = prepared.clip_id,
                                                      });
    // The emptied trigger travels to the controller on the retire ring instead of being deleted on
    // the audio thread; from here the processor owns it.
    retire(processor->retire_producer,
           run::retired::Trigger{run::ErasedBox::of(std::unique_ptr<kalvo_trigger>(trigger))});
    if (out_voice_id != nullptr) *out_voice_id = voice.value;
    return KALVO_OK;
}

kalvo_result stop_voice(kalvo_processor* processor, std::uint32_t voice_id) {
    if (processor == nullptr) return KALVO_ERROR_NULL_POINTER;
    run::flush_pending_update(processor->update_writer);
    run::VoiceSlot* slot = find_voice(*processor, voice_id);
    if (slot == nullptr) return KALVO_ERROR_VOICE_NOT_FOUND;
    // The slot index is the pointer's distance from the start of the slot array.
    stop_slot(*processor,
              run::SlotIndex(static_cast<std::uint64_t>(slot - processor->runner.slots.data())));
    return KALVO_OK;
}

kalvo_result stop_all_voices(kalvo_processor* processor) {
    if (processor == nullptr) return KALVO_ERROR_NULL_POINTER;
    run::flush_pending_update(processor->update_writer);
    // The runner's stand_in is cleared as well as every occupied slot.
    processor->runner.stand_in.reset();
    // Each occupied slot gets one stop_slot; free slots are skipped.
    for (std::uint64_t i = 0; i < processor->runner.slots.size(); ++i)
        if (processor->runner.slots[i].occupied()) stop_slot(*processor, run::SlotIndex(i));
    return KALVO_OK;
}

kalvo_result set_processor_gain(kalvo_processor* processor, float gain) {
    if (processor == nullptr) return KALVO_ERROR_NULL_POINTER;
    // +0 and -0 compare equal to 0; NaN fails every comparison.
    if (!(gain >= 0.0f) || std::isinf(gain)) return KALVO_ERROR_INVALID_ARGUMENT;
    processor->runner.gain = gain;
    return KALVO_OK;
}

kalvo_result get_active_voice_count(const kalvo_processor* processor,
                                    std::uint64_t* out_count) {
    if (processor == nullptr || out_count == nullptr) return KALVO_ERROR_NULL_POINTER;
    *out_count = processor->runner.active_voices;
    return KALVO_OK;
}

kalvo_result set_voice_input_bool(kalvo_processor* processor, std::uint32_t voice_id,
                                  std::uint64_t input, std::int32_t value) {
    // Any nonzero int becomes true.
    return set_voice_input(processor, voice_id, input, tindra::ScalarValue::of(value != 0));
}

kalvo_result set_voice_input_int(kalvo_processor* processor, std::uint32_t voice_id,
                                 std::uint64_t input, std::int32_t value) {
    return set_voice_input(processor, voice_id, input, tindra::ScalarValue::of(value));
}

kalvo_result set_voice_input_float(kalvo_processor* processor, std::uint32_t voice_id,
                                   std::uint64_t input, float value) {
    return set_voice_input(processor, voice_id, input, tindra::ScalarValue::of(value));
}

}  // namespace kalvo::ffi
