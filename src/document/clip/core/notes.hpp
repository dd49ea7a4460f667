// The notes clip's extent, its notes in playing order, and the table of note times that the
// notes clip operator plays. Pure functions of the clip's notes core, used when a clip is built.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "src/document/clip/core/clip_core.hpp"
#include "src/ops/clip/notes/note_table.hpp"
#include "support/uuid.hpp"

namespace kalvo::document {

// Where the head starts (at most 0), the body starts (0), the tail starts (the body length) and
// the tail ends (the last note's end, at least the body length), in ticks.
struct NotesExtent {
    Beats head_start;
    Beats body_start;
    Beats tail_start;
    Beats tail_end;
    bool operator==(const NotesExtent&) const = default;
};

// A note with its id.
using IdentifiedNote = std::pair<support::Uuid, Note>;

// The tick at which a note ends: its start plus its length, a length of 0 or less counting as 0;
// an end past the largest tick count is that count.
Beats note_end(const Note& note);

// Stops when the body length is negative ("the head ends at zero and the tail starts at a body
// length of at least zero"), which a read document never holds.
NotesExtent notes_extent(const NotesCore& core);

// Every note, by start and then by id.
std::vector<IdentifiedNote> sorted_notes(const NotesCore& core);

// The notes' times in beats, in the order given, with the extent in beats. A note's key is its
// id's low 64 bits XOR the SplitMix64 finaliser of its high 64 bits.
ops::SharedNoteTable note_times(std::span<const IdentifiedNote> notes, const NotesExtent& extent);

}  // namespace kalvo::document
