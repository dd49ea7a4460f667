/*
 * Routes each clip-core operation to the handler for the core's kind. The operations are emitting
 * the core's part of the clip function, computing its head duration, declaring its core inputs and
 * outputs, and deciding whether it plays nothing. Some operations test alternatives with
 * std::get_if chains and others switch on core.kind(). A core matched by neither ends in a fatal
 * error. The stack, sequence and loop "holds" tests live here and ask the HeadDurationContext for
 * each child instance's flag and for the known state of core inputs.
 */
#include "src/document/clip/core/core_dispatch.hpp"

#include <string>
#include <variant>

#include "src/document/clip/core/audio_core.hpp"
#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/core/choice_core.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "src/document/clip/core/loop_core.hpp"
#include "src/document/clip/core/notes_core.hpp"
#include "src/document/clip/core/sequence_core.hpp"
#include "src/document/clip/core/stack_core.hpp"
#include "src/document/clip/core/timeline_core.hpp"
#include "support/fatal.hpp"
#include "support/uuid.hpp"

namespace kalvo::document {
namespace {

// Ends the program through support::fatal; [[noreturn]] lets each dispatcher end with this call
// and no return value.
[[noreturn]] void unknown_kind() { support::fatal("a clip core of no known kind"); }

// A layer whose "enabled:" input is known false is skipped, so it cannot stop the stack from
// holding. Any other layer, including one whose enabled state is not known, must have its instance
// flag set. A stack with no layers holds.
bool stack_holds(const StackCore& core, HeadDurationContext& context) {
    for (const InstanceId layer : core.layers) {
        if (context.head_core_input(instance_input_id("enabled:", layer)) ==
            HeadInputState::KnownFalse)
            continue;
        if (!context.head_instance_flag(layer)) return false;
    }
    return true;
}

// Every stage needs its flag, because stages have no enable input that could excuse them. A
// sequence with no stages holds.
bool sequence_holds(const SequenceCore& core, HeadDurationContext& context) {
    for (const InstanceId stage : core.stages) {
        if (!context.head_instance_flag(stage)) return false;
    }
    return true;
}

// Tries the certain cases in order: no child, child flagged, condition known off. After those, a
// forever loop never holds. A counted loop holds only when the count's known range ends below 1;
// for example, a range ending at 0.5 holds and one ending at 1 does not.
bool loop_holds(const LoopCore& core, HeadDurationContext& context) {
    if (!core.child) return true;
    if (context.head_instance_flag(*core.child)) return true;
    if (context.head_core_input(CoreInputId::literal("condition")) == HeadInputState::KnownFalse)
        return true;
    if (core.repeat == LoopRepeat::Forever) return false;
    const std::optional<ValueRange> count =
        context.head_core_input_range(CoreInputId::literal("count"));
    // With no known range the count could reach 1 or more, so the loop does not hold.
    return count.has_value() && count->hi < 1.0;  // a NaN end is not below
}

}  // namespace

// Each alternative is tried in turn and paired with its ClipKind tag, so the caller learns the
// kind from the same call. The context is moved into exactly one kind's compiler.
std::pair<ClipKind, CoreBuildResult> compile_clip_core(const AnyClipCore& core,
                                                       tindra::FunctionBuilder& builder,
                                                       CoreBuildContext context,
                                                       ProbeList* probes) {
    if (const auto* audio = std::get_if<AudioCore>(&core.value))
        return {ClipKind::Audio, compile_audio_core(*audio, builder, std::move(context), probes)};
    if (const auto* notes = std::get_if<NotesCore>(&core.value))
        return {ClipKind::Notes, compile_notes_core(*notes, builder, std::move(context), probes)};
    if (const auto* stack = std::get_if<StackCore>(&core.value))
        return {ClipKind::Stack, compile_stack_core(*stack, builder, std::move(context), probes)};
    if (const auto* sequence = std::get_if<SequenceCore>(&core.value))
        return {ClipKind::Sequence,
                compile_sequence_core(*sequence, builder, std::move(context), probes)};
    if (const auto* choice = std::get_if<ChoiceCore>(&core.value))
        return {ClipKind::Choice,
                compile_choice_core(*choice, builder, std::move(context), probes)};
    if (const auto* timeline = std::get_if<TimelineCore>(&core.value))
        return {ClipKind::Timeline,
                compile_timeline_core(*timeline, builder, std::move(context), probes)};
    if (const auto* loop = std::get_if<LoopCore>(&core.value))
        return {ClipKind::Loop, compile_loop_core(*loop, builder, std::move(context), probes)};
    unknown_kind();
}

// Stack and choice take children_head_max over their child instances. Every other kind forwards to
// its own head function. The alternative is fetched with std::get, which relies on core.kind()
// agreeing with the alternative the variant holds.
std::expected<HeadDuration, ClipFault> core_head_duration(const AnyClipCore& core,
                                                          HeadDurationContext& context) {
    switch (core.kind()) {
        case ClipKind::Audio: return audio_head_duration(std::get<AudioCore>(core.value), context);
        case ClipKind::Stack:
            return children_head_max(context, std::get<StackCore>(core.value).layers);
        case ClipKind::Choice:
            return children_head_max(context, std::get<ChoiceCore>(core.value).options);
        case ClipKind::Notes: return notes_head_duration(std::get<NotesCore>(core.value), context);
        case ClipKind::Timeline:
            return timeline_head_duration(std::get<TimelineCore>(core.value), context);
        case ClipKind::Sequence:
            return sequence_head_duration(std::get<SequenceCore>(core.value), context);
        case ClipKind::Loop: return loop_head_duration(std::get<LoopCore>(core.value), context);
    }
    // Reached only when kind() returns a value outside the seven enumerators handled above.
    unknown_kind();
}

// Audio and sequence cores have no branch here, so they declare no core inputs.
std::optional<InputDecl> core_input_declaration(const AnyClipCore& core, const CoreInputId& id) {
    if (const auto* notes = std::get_if<NotesCore>(&core.value))
        return notes_core_inputs(*notes, id);
    if (const auto* stack = std::get_if<StackCore>(&core.value))
        return stack_core_inputs(*stack, id);
    if (const auto* timeline = std::get_if<TimelineCore>(&core.value))
        return timeline_core_inputs(*timeline, id);
    if (const auto* choice = std::get_if<ChoiceCore>(&core.value))
        return choice_core_inputs(*choice, id);
    if (const auto* loop = std::get_if<LoopCore>(&core.value)) return loop_core_inputs(*loop, id);
    return std::nullopt;
}

// Every id of a stack is an "enabled:" id and every id of a random choice is a "weight:" id, so
// the place alone selects the declaration. A selection-mode choice and all other kinds fall back
// to the search by id.
std::optional<InputDecl> core_input_declaration_at(const AnyClipCore& core, const CoreInputId& id,
                                                   std::size_t place) {
    // `id` is not inspected on this path, so the caller must pass the place the id really holds.
    if (std::holds_alternative<StackCore>(core.value)) return stack_layer_enabled_input(place);
    if (const auto* choice = std::get_if<ChoiceCore>(&core.value);
        choice != nullptr && std::holds_alternative<ChoiceMode::Random>(choice->mode.value))
        return choice_option_weight_input(place);
    return core_input_declaration(core, id);
}

// Audio outputs are resolved against the asset registry by the audio core's function, and a notes
// core answers inline. Stack, sequence, choice, timeline and loop cores get no output declaration
// from this function.
std::optional<OutputDecl> core_output_declaration(const AnyClipCore& core, const OutputId& id,
                                                  const AssetRegistry& assets) {
    if (const auto* audio = std::get_if<AudioCore>(&core.value))
        return audio_output_declaration(*audio, id, assets);
    if (std::holds_alternative<NotesCore>(core.value) && id.view() == "output")
        return OutputDecl{"Notes", DataType::Notes};
    return std::nullopt;
}

// Audio and notes cores answer from their own data, stack, sequence and loop cores use the helpers
// above, and timeline and choice cores forward to their own functions.
bool core_holds_for_children(const AnyClipCore& core, HeadDurationContext& context) {
    switch (core.kind()) {
        case ClipKind::Audio: {
            const ClipRange& range = std::get<AudioCore>(core.value).range;
            // A range whose head start equals its tail end spans no time; for example, 10 and 10
            // holds, while 10 and 11 does not.
            return range.head_start == range.tail_end;
        }
        case ClipKind::Stack: return stack_holds(std::get<StackCore>(core.value), context);
        case ClipKind::Sequence: return sequence_holds(std::get<SequenceCore>(core.value), context);
        case ClipKind::Loop: return loop_holds(std::get<LoopCore>(core.value), context);
        case ClipKind::Notes: {
            const auto& notes = std::get<NotesCore>(core.value);
            // Having no notes is not enough on its own: a nonzero body length also keeps the core
            // from holding.
            return notes.notes.empty() && notes.body_length.ticks == 0;
        }
        case ClipKind::Timeline:
            return timeline_holds_for_children(std::get<TimelineCore>(core.value), context);
        case ClipKind::Choice:
            return choice_holds_for_children(std::get<ChoiceCore>(core.value), context);
    }
    unknown_kind();
}

}  // namespace kalvo::document
