/*
 * Prints a note time as a NoteTime debug record of its five fields, in declaration order.
 */
#include "src/ops/clip/notes/note_table.hpp"

namespace kalvo::ops {

void debug_fmt(support::DebugFormatter& f, const NoteTime& note) {
    f.record("NoteTime")
        .field("start", note.start)
        .field("end", note.end)
        .field("key", note.key)
        .field("pitch", note.pitch)
        .field("velocity", note.velocity)
        .finish();
}

}  // namespace kalvo::ops
