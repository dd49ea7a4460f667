// `NoteActivityMeter` (operator and processor 54): for every pitch, how strongly it sounds and
// whether it was struck in this block, from a stream of note events.
//
// Ports: input 0 note events (structured: kind I32, key I64, pitch F32, velocity F32); output 0
// an I32 uniform of 260 lanes: lane s (s < 130) the level of slot s in this block, lane 130 + s 1
// when slot s received a note on in it. Slots 0–127 are the pitches, 128 every pitch below 0, 129
// every pitch above 127. Its state signature has the empty hash.
#pragma once

#include <array>

#include "src/ops/engine.hpp"

namespace kalvo::ops {

tindra::Operator note_activity_operator();

inline constexpr std::uint64_t note_activity_slots = 130;
inline constexpr std::uint16_t note_activity_lanes = 260;

class NoteActivityState final : public tindra::OperatorStateOf<NoteActivityState> {
public:
    struct Slot {
        std::uint32_t held = 0;     // the notes sounding
        std::uint8_t velocity = 0;  // the largest level among them, 0 when none
    };

    void reset() override { slots = {}; }

    std::array<Slot, note_activity_slots> slots{};
};

// One block. Stops with "NoteActivityMeter processor must have state", "Could not downcast note
// activity state", "note activity input is a structured event" and "note activity output is
// uniform".
RunResult note_activity_process(const IoView& io, OperatorState* state);

}  // namespace kalvo::ops
