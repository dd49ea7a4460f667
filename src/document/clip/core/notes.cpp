/*
 * Derives a notes clip's extent from its body length and note spans, orders its notes by start and
 * then id, and turns them into the shared note-time table in beats. Everything stays in integer
 * ticks until note_times divides each value by ticks_per_beat.
 */
#include "src/document/clip/core/notes.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "support/fatal.hpp"
#include "support/splitmix.hpp"

namespace kalvo::document {
namespace {

// Divides in double, so a tick count that is not a whole number of beats keeps its fraction: 3T/2
// ticks with T ticks per beat gives 1.5.
double beats_of(Beats ticks) {
    return static_cast<double>(ticks.ticks) / static_cast<double>(ticks_per_beat);
}

}  // namespace

Beats note_end(const Note& note) {
    const std::int64_t length = std::max<std::int64_t>(note.length.ticks, 0);
    std::int64_t end = 0;
    if (__builtin_add_overflow(note.start.ticks, length, &end))
        end = std::numeric_limits<std::int64_t>::max();  // only a positive length overflows
    return Beats{end};
}

NotesExtent notes_extent(const NotesCore& core) {
    // The loop only lowers head_start and raises tail_end from these starting values, so of the
    // checks below only body_start <= tail_start, a body length of at least 0, can fail.
    NotesExtent extent{Beats{0}, Beats{0}, core.body_length, core.body_length};
    for (const auto& [id, note] : core.notes) {
        extent.head_start = std::min(extent.head_start, note.start);
        extent.tail_end = std::max(extent.tail_end, note_end(note));
    }
    if (!(extent.head_start <= extent.body_start && extent.body_start <= extent.tail_start &&
          extent.tail_start <= extent.tail_end))
        support::fatal(
            "the head ends at zero and the tail starts at a body length of at least zero");
    return extent;
}

std::vector<IdentifiedNote> sorted_notes(const NotesCore& core) {
    std::vector<IdentifiedNote> notes(core.notes.begin(), core.notes.end());
    // Ties in start are broken by id, so the order does not follow the iteration order of
    // core.notes.
    std::sort(notes.begin(), notes.end(), [](const IdentifiedNote& a, const IdentifiedNote& b) {
        if (a.second.start != b.second.start) return a.second.start < b.second.start;
        return a.first < b.first;
    });
    return notes;
}

ops::SharedNoteTable note_times(std::span<const IdentifiedNote> notes, const NotesExtent& extent) {
    auto table = std::make_shared<ops::NoteTable>();
    table->notes.reserve(notes.size());
    for (const auto& [id, note] : notes) {
        table->notes.push_back(ops::NoteTime{
            .start = beats_of(note.start),
            .end = beats_of(note_end(note)),
            .key = support::splitmix64_finalize(id.high_u64()) ^ id.low_u64(),
            .pitch = note.pitch,
            .velocity = note.velocity,
        });
    }
    table->extent = {beats_of(extent.head_start), beats_of(extent.body_start),
                     beats_of(extent.tail_start), beats_of(extent.tail_end)};
    return table;
}

}  // namespace kalvo::document
