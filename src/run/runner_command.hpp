// The changes the control side makes to what the runner plays, one command each.
//
// A command travels inside a `LoopCommand` (src/run/loop_records.hpp) on the device path; the
// render thread applies it (src/run/commands.hpp). Every field is owned by the command: a voice
// state, the storage of initial inputs and stream sources go to the retire ring once the render
// side is done with them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "dravel/io/stream/pool/worker.hpp"
#include "src/run/ids.hpp"
#include "support/tagged_variant.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/machine/pipeline_state.hpp"
#include "tindra/operator/pipeline_index.hpp"

namespace kalvo::run {

// One initial input of a starting voice.
struct InitialInput {
    InputIndex index;
    tindra::ScalarValue value;
};

namespace runner_command {

// Starts a voice of `pipeline` with `state`.
struct StartVoice {
    tindra::PipelineState state;
    std::vector<InitialInput> initial_inputs;
    tindra::PipelineIndex pipeline;
    TriggerKey trigger_key;
};

// Ends that voice at once.
struct StopVoice {
    VoiceId voice;
};

// Silences the stand-in instrument and ends every voice.
struct StopAllVoices {};

// Sets one input of one voice.
struct SetVoiceInput {
    tindra::ScalarValue value;
    InputIndex index;
    VoiceId voice;
};

// Sets a program parameter.
struct SetParameter {
    tindra::ScalarValue value;
    ParamKey key;
};

// Sets the output gain.
struct SetGain {
    float gain = 1.0f;
};

// Replaces the sources the stream worker reads; none only clears a value still pending.
struct SetStreamSources {
    std::optional<dravel::StreamSources> sources;
};

// A note on for the note-driven voice of `pipeline`, started with `state` when there is none.
struct NoteOn {
    tindra::PipelineState state;
    tindra::PipelineIndex pipeline;
    TriggerKey trigger_key;
    NoteKey key;
    std::array<float, 2> values{};  // carried to the voice's note queue as they are
};

// A note off for the note-driven voice of `pipeline`.
struct NoteOff {
    tindra::PipelineIndex pipeline;
    NoteKey key;
};

// A note on for the stand-in instrument.
struct StandInNoteOn {
    StandInNoteId note;
    float pitch = 0.0f;  // a note number, 69 = 440 Hz
    float velocity = 0.0f;
};

// A note off for the stand-in instrument.
struct StandInNoteOff {
    StandInNoteId note;
};

}  // namespace runner_command

enum class RunnerCommandKind : std::uint8_t {
    StartVoice,
    StopVoice,
    StopAllVoices,
    SetVoiceInput,
    SetParameter,
    SetGain,
    SetStreamSources,
    NoteOn,
    NoteOff,
    StandInNoteOn,
    StandInNoteOff,
};

using RunnerCommand = support::TaggedVariant<
    RunnerCommandKind, runner_command::StartVoice, runner_command::StopVoice,
    runner_command::StopAllVoices, runner_command::SetVoiceInput, runner_command::SetParameter,
    runner_command::SetGain, runner_command::SetStreamSources, runner_command::NoteOn,
    runner_command::NoteOff, runner_command::StandInNoteOn, runner_command::StandInNoteOff>;

}  // namespace kalvo::run
