// The note table of a notes clip: its notes' times in beats, in playing order, and the clip's
// extent in beats. The notes clip kind makes it from the clip's notes when it builds the clip;
// the notes clip operator plays it. Once made it is never changed, and it is shared by reference
// count between the operator, its copies and its processors.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "support/debug.hpp"

namespace kalvo::ops {

// One note: where it starts and ends in beats, the key that tells it apart, and what it plays.
struct NoteTime {
    double start = 0.0;     // beats from the body's start; negative in the head
    double end = 0.0;       // beats; never before `start`
    std::uint64_t key = 0;  // from the note's id
    float pitch = 0.0f;
    float velocity = 0.0f;
    bool operator==(const NoteTime&) const = default;
};
static_assert(sizeof(NoteTime) == 32, "a note time is 32 bytes");

// Where the head starts, the body starts (0), the tail starts and the tail ends, in beats.
struct NoteExtentBeats {
    double head_start = 0.0;
    double body_start = 0.0;
    double tail_start = 0.0;
    double tail_end = 0.0;
    bool operator==(const NoteExtentBeats&) const = default;
};

struct NoteTable {
    std::vector<NoteTime> notes;  // by start, then by note id
    NoteExtentBeats extent;
    bool operator==(const NoteTable&) const = default;
};

using SharedNoteTable = std::shared_ptr<const NoteTable>;

// NoteTime { start: -0.5, end: 0.0, key: 7, pitch: 60.0, velocity: 1.0 }.
void debug_fmt(support::DebugFormatter& f, const NoteTime& note);

}  // namespace kalvo::ops
