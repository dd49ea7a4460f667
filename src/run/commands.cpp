/*
 * Applies control-side commands to a runner on the render thread. apply_command_message unwraps a
 * loop command into one runner command, a batch (applied recursively) or a program change.
 * apply_runner_command dispatches each runner command to a helper that finds slots, starts or ends
 * voices, or sets parameters, gain or stream sources. Voice starts and ends go to the report sink,
 * and storage that is let go of, from unused voice state to a whole program, goes to the retire
 * sink. Stream sources wait in runner.pending_stream_sources until publish_stream_sources finds
 * the pool's lock free. In a program change, the decision to end every voice comes before
 * install_program reads the old pipeline indices.
 */
#include "src/run/commands.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <utility>

#include "dravel/synth/instrument/stand_in_voice.hpp"
#include "tindra/program/derivation.hpp"

namespace kalvo::run {
namespace {

// The first occupied slot that `matches`.
template <typename Match>
VoiceSlot* find_slot(Runner& runner, Match&& matches) {
    // Scans in slot order, so the lowest-indexed match wins. This gives note_on and NoteOff the
    // same slot for a pipeline.
    for (VoiceSlot& slot : runner.slots)
        if (slot.occupied() && matches(slot)) return &slot;
    return nullptr;
}

// Pointer difference, so `slot` must be an element of runner.slots.
SlotIndex index_of(const Runner& runner, const VoiceSlot& slot) {
    return SlotIndex(static_cast<std::uint64_t>(&slot - runner.slots.data()));
}

// Tests occupancy at each index, since end_voice takes an index rather than a slot.
void end_every_voice(Runner& runner, VoiceReportSink& reports, RetireSink& retire) {
    for (std::uint64_t i = 0; i < runner.slots.size(); ++i)
        if (runner.slots[i].occupied()) end_voice(runner, SlotIndex(i), reports, retire);
}

void start_voice(Runner& runner, runner_command::StartVoice command, VoiceReportSink& reports,
                 RetireSink& retire) {
    // false marks the voice as not note-driven. When no slot is found, nothing is reported.
    const std::optional<SlotIndex> slot =
        occupy_voice_slot(runner, command.pipeline, std::move(command.state), command.trigger_key,
                          command.initial_inputs, false, retire);
    if (slot) {
        reports.voice_started(VoiceStart{runner.slots[slot->value].voice_id, command.pipeline,
                                         command.trigger_key, false});
    }
    // Whether or not a slot was found, the input storage is retired. An empty-capacity vector owns
    // nothing and is skipped.
    if (command.initial_inputs.capacity() != 0)
        retire.retire(retired::InputValues{std::move(command.initial_inputs)});
}

void set_parameter(Runner& runner, const runner_command::SetParameter& command) {
    // No program, no parameters, an unknown key or a value of another element type each return
    // with nothing changed.
    if (!runner.program) return;
    const tindra::Program& program = *runner.program->program;
    if (program.params.empty()) return;
    const auto found = program.param_index.find(command.key.value);
    if (found == program.param_index.end()) return;
    const std::uint32_t index = found->second;
    support::check_index(index, program.params.size());
    if (command.value.element_type() != program.params[index].value.element_type()) return;
    std::vector<tindra::ScalarValue>& values = runner.program->param_values;
    support::check_index(index, values.size());
    // An unchanged value returns early, so derived parameters are not recomputed.
    if (values[index] == command.value) return;
    values[index] = command.value;
    // The derived parameters that read it follow, in place and without allocating.
    tindra::derive_parameters_reading(program, index, values);
}

void set_stream_sources(Runner& runner, runner_command::SetStreamSources command,
                        RetireSink& retire) {
    // A newer command replaces sources still pending, and the unpublished ones are retired.
    if (runner.pending_stream_sources) {
        retire.retire(retired::StreamSources{std::move(*runner.pending_stream_sources)});
        runner.pending_stream_sources.reset();
    }
    // A command without sources leaves nothing pending, so the publish below does nothing.
    if (command.sources) runner.pending_stream_sources = std::move(command.sources);
    publish_stream_sources(runner, retire);
}

void note_on(Runner& runner, runner_command::NoteOn command, VoiceReportSink& reports,
             RetireSink& retire) {
    // One note-driven voice per pipeline. A note on for a pipeline that already has one joins it,
    // and the command's fresh state is retired unused.
    VoiceSlot* slot = find_slot(runner, [&](const VoiceSlot& s) {
        return s.note_driven && s.pipeline == command.pipeline;
    });
    if (slot != nullptr) {
        retire.retire(retired::UnstartedVoiceState{std::move(command.state)});
    } else {
        const std::optional<SlotIndex> started =
            occupy_voice_slot(runner, command.pipeline, std::move(command.state),
                              command.trigger_key, {}, true, retire);
        // With no free slot the note is dropped unreported.
        if (!started) return;
        slot = &runner.slots[started->value];
        reports.voice_started(
            VoiceStart{slot->voice_id, command.pipeline, command.trigger_key, true});
    }
    // Past held_note_room the note is ignored, even when a voice was just started for it.
    if (slot->held_notes.size() >= held_note_room) return;
    // The first value is kept so that release_voice can send it back in the off event.
    slot->held_notes.push_back(HeldNote{command.key, command.values[0]});
    queue_note_event(*slot, NoteEvent{NoteEventKind::On, command.key, command.values});
}

}  // namespace

void release_voice(VoiceSlot& slot, NoteKey key) {
    // Finds the first held note of `key`; a key not held returns with nothing queued.
    const auto held = std::find_if(slot.held_notes.begin(), slot.held_notes.end(),
                                   [&](const HeldNote& note) { return note.key == key; });
    if (held == slot.held_notes.end()) return;
    const float value = held->value;
    *held = slot.held_notes.back();
    slot.held_notes.pop_back();
    const auto queued = std::find_if(
        slot.note_events.begin(), slot.note_events.end(),
        [&](const NoteEvent& e) { return e.kind == NoteEventKind::On && e.key == key; });
    if (queued != slot.note_events.end()) {
        slot.note_events.erase(queued);  // the note neither sounds nor releases
        return;
    }
    // The off event carries the value held at note on, followed by 0.
    queue_note_event(slot, NoteEvent{NoteEventKind::Off, key, {value, 0.0f}});
}

void publish_stream_sources(Runner& runner, RetireSink& retire) {
    if (!runner.pending_stream_sources) return;
    dravel::SharedStreamSources& shared = *runner.stream_pool.sources();
    // try_to_lock keeps the render thread from waiting on a reader or writer.
    std::unique_lock lock(shared.lock, std::try_to_lock);
    if (!lock.owns_lock()) return;  // kept pending; the next block tries again
    // After the swap, pending holds the slot's previous contents, which are then retired.
    std::swap(shared.sources, *runner.pending_stream_sources);
    lock.unlock();
    retire.retire(retired::StreamSources{std::move(*runner.pending_stream_sources)});
    runner.pending_stream_sources.reset();
}

void apply_runner_command(Runner& runner, RunnerCommand command, VoiceReportSink& reports,
                          RetireSink& retire) {
    // Each case dereferences get_if for the alternative its kind names.
    switch (command.kind()) {
        case RunnerCommandKind::StartVoice:
            start_voice(runner, std::move(*command.get_if<runner_command::StartVoice>()), reports,
                        retire);
            break;
        case RunnerCommandKind::StopVoice: {
            const VoiceId voice = command.get_if<runner_command::StopVoice>()->voice;
            if (VoiceSlot* slot =
                    find_slot(runner, [&](const VoiceSlot& s) { return s.voice_id == voice; }))
                end_voice(runner, index_of(runner, *slot), reports, retire);
            break;
        }
        case RunnerCommandKind::StopAllVoices:
            runner.stand_in.reset();
            end_every_voice(runner, reports, retire);
            break;
        case RunnerCommandKind::SetVoiceInput: {
            const auto& set = *command.get_if<runner_command::SetVoiceInput>();
            VoiceSlot* slot =
                find_slot(runner, [&](const VoiceSlot& s) { return s.voice_id == set.voice; });
            // An index past the voice's inputs, or an ended voice, changes nothing.
            if (slot != nullptr && set.index.value < slot->inputs.size())
                slot->inputs[set.index.value] = set.value;  // the control side checked its type
            break;
        }
        case RunnerCommandKind::SetParameter:
            set_parameter(runner, *command.get_if<runner_command::SetParameter>());
            break;
        case RunnerCommandKind::SetGain: {
            const float gain = command.get_if<runner_command::SetGain>()->gain;
            // Negative zero is finite and not below zero: it is stored as it came.
            runner.gain = std::isfinite(gain) && !(gain < 0.0f) ? gain : 0.0f;
            break;
        }
        case RunnerCommandKind::SetStreamSources:
            set_stream_sources(
                runner, std::move(*command.get_if<runner_command::SetStreamSources>()), retire);
            break;
        case RunnerCommandKind::NoteOn:
            note_on(runner, std::move(*command.get_if<runner_command::NoteOn>()), reports, retire);
            break;
        case RunnerCommandKind::NoteOff: {
            const auto& off = *command.get_if<runner_command::NoteOff>();
            if (VoiceSlot* slot = find_slot(runner, [&](const VoiceSlot& s) {
                    return s.note_driven && s.pipeline == off.pipeline;
                }))
                release_voice(*slot, off.key);
            break;
        }
        case RunnerCommandKind::StandInNoteOn: {
            const auto& on = *command.get_if<runner_command::StandInNoteOn>();
            // The instrument's note ids are the command's 32 bits read as signed.
            (void)dravel::poly_note_on(runner.stand_in, std::bit_cast<std::int32_t>(on.note.value),
                                       on.pitch, on.velocity);
            break;
        }
        case RunnerCommandKind::StandInNoteOff:
            runner.stand_in.note_off(std::bit_cast<std::int32_t>(
                command.get_if<runner_command::StandInNoteOff>()->note.value));
            break;
    }
}

void install_program(Runner& runner, RunnerProgram program, BindingTables tables,
                     KeptVoiceTable kept_voices, VoiceReportSink& reports, RetireSink& retire) {
    // A kept slot takes the new index: an entry {kept, 1} at old pipeline 3 moves the slot to
    // pipeline 1. A slot whose old index is past the table, or not kept, is ended.
    for (std::uint64_t i = 0; i < runner.slots.size(); ++i) {
        VoiceSlot& slot = runner.slots[i];
        if (!slot.occupied()) continue;
        const std::uint64_t old = slot.pipeline.value;
        if (old < kept_voices.size() && kept_voices[old].kept) {
            slot.pipeline = kept_voices[old].pipeline;
        } else {
            end_voice(runner, SlotIndex(i), reports, retire);
        }
    }
    // Before the swap: the old tables still hold every source a released lane lets go of.
    release_lanes_except(runner.stream_pool, tables.kept_sources);
    // Moves only: the replaced program and tables leave whole, to be freed off this thread.
    retired::ProgramInstance replaced{std::move(runner.program), std::move(runner.tables),
                                      std::move(kept_voices)};
    runner.program = std::move(program);
    runner.tables = std::move(tables);
    retire.retire(std::move(replaced));
}

void apply_command_message(RunnerAudioLoop& loop, LoopCommand command,
                           support::SpscProducer<LoopReport>& reports, RetireSink& retire) {
    // A batch recurses with `reports`, so each inner command writes through a writer of its own.
    LoopReportWriter writer(loop, reports);
    switch (command.kind()) {
        case LoopCommandKind::Command:
            apply_runner_command(loop.runner,
                                 std::move(command.get_if<loop_command::Command>()->command),
                                 writer, retire);
            break;
        case LoopCommandKind::Batch: {
            std::vector<LoopCommand>& commands = command.get_if<loop_command::Batch>()->commands;
            for (LoopCommand& inner : commands)
                apply_command_message(loop, std::move(inner), reports, retire);
            // The emptied commands stay in the storage and are destroyed with it, elsewhere.
            if (commands.capacity() != 0) retire.retire(retired::CommandBatch{std::move(commands)});
            break;
        }
        case LoopCommandKind::ProgramChange: {
            loop_command::ProgramChange& change = *command.get_if<loop_command::ProgramChange>();
            // Voices are kept only when the change names a previous program id that equals the one
            // the loop holds. A named but different id also records the generation as
            // pending_kept_no_voice. With no previous id, every voice ends without that note.
            const bool keeps = change.previous_program_id && loop.program_present &&
                               loop.program_id == *change.previous_program_id;
            if (!keeps) {
                end_every_voice(loop.runner, writer, retire);
                if (change.previous_program_id) loop.pending_kept_no_voice = change.generation;
            }
            loop.program_present = true;
            loop.program_id = change.program_id;
            install_program(loop.runner, std::move(change.program), std::move(change.tables),
                            std::move(change.kept_voices), writer, retire);
            // Recorded before the flush, so the swap report is written as soon as there is room.
            loop.pending_swap = change.generation;
            flush_pending_reports(loop, reports);
            break;
        }
    }
}

}  // namespace kalvo::run
