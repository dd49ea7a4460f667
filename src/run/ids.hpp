// The ids and keys that the render side carries: each its own type over its integer.
#pragma once

#include <cstdint>

#include "support/typed_id.hpp"

namespace kalvo::run {

// A playing voice, numbered by the runner from 1 on (wrapping, so 0 can come round).
using VoiceId = support::TypedId<struct VoiceIdTag, std::uint32_t>;
// A voice slot of the runner, counted from 0; the stream lanes know slot i as owner i + 1.
using SlotIndex = support::TypedId<struct SlotIndexTag, std::uint64_t>;
// A program the control side compiled, as the runner remembers the one it holds.
using ProgramId = support::TypedId<struct ProgramIdTag, std::uint64_t>;
// The build generation of a program change, reported back when the change plays.
using BuildGeneration = support::TypedId<struct BuildGenerationTag, std::uint64_t>;
// The key under which a program declares a parameter.
using ParamKey = support::TypedId<struct ParamKeyTag, std::uint64_t>;
// The key a voice was started with, its "trigger_key" input.
using TriggerKey = support::TypedId<struct TriggerKeyTag, std::uint64_t>;
// One of the settable inputs of a voice, counted from 0.
using InputIndex = support::TypedId<struct InputIndexTag, std::uint64_t>;
// The key of a note of a note-driven voice; only the operators that read notes interpret it.
using NoteKey = support::TypedId<struct NoteKeyTag, std::uint32_t>;
// A note of the stand-in instrument.
using StandInNoteId = support::TypedId<struct StandInNoteIdTag, std::uint32_t>;

}  // namespace kalvo::run
