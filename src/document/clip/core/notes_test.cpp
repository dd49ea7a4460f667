/*
 * Tests for the notes core's helpers. notes_extent yields head start, head end, body end and last
 * note end from the body length and the notes. sorted_notes orders notes by start, then by id.
 * note_times turns tick positions into a table in beats, with a key per note id. Every core is
 * built by core_of, and every note by note().
 */
#include "src/document/clip/core/notes.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"

namespace kalvo::document {
namespace {

// One beat in ticks, so `k * beat` places a note at whole beat k and `beat / 2` at half a beat.
constexpr std::int64_t beat = ticks_per_beat;
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();

support::Uuid note_id(std::uint64_t high, std::uint64_t low) {
    return support::Uuid::from_u64s(high, low);
}

// Builds a core with only a body length and the given notes inserted by id; nothing else on the
// core is set.
NotesCore core_of(std::int64_t body, const std::vector<IdentifiedNote>& notes) {
    NotesCore core;
    core.body_length = Beats{body};
    for (const auto& [id, note] : notes) core.notes.emplace(id, note);
    return core;
}

Note note(std::int64_t start, std::int64_t length) {
    return Note{Beats{start}, Beats{length}, 60.0f, 0.5f};
}

TEST(NotesExtent, SpansTheHeadTheBodyAndTheLastNoteEnd) {
    struct Case {
        const char* what;
        std::int64_t body;
        std::vector<IdentifiedNote> notes;
        NotesExtent extent;
    };
    // Each expected extent reads {head start, head end, body end, last end}. The last end is the
    // larger of the body end and every note's end. For example, "a note past the body" starts at 1
    // beat with length 3, so it ends at 4 beats, past the 2-beat body.
    const Case cases[] = {
        {"no notes", 4 * beat, {}, {Beats{0}, Beats{0}, Beats{4 * beat}, Beats{4 * beat}}},
        {"a note at -0.5 beat",
         4 * beat,
         {{note_id(0, 1), note(-620'928'000, beat)}},
         {Beats{-620'928'000}, Beats{0}, Beats{4 * beat}, Beats{4 * beat}}},
        {"a note past the body",
         2 * beat,
         {{note_id(0, 1), note(beat, 3 * beat)}},
         {Beats{0}, Beats{0}, Beats{2 * beat}, Beats{4 * beat}}},
        {"lengths of 0 and less end where they start",
         beat,
         {{note_id(0, 1), note(3 * beat, 0)}, {note_id(0, 2), note(5 * beat, -4 * beat)}},
         {Beats{0}, Beats{0}, Beats{beat}, Beats{5 * beat}}},
        {"an end past the largest tick count stops there",
         0,
         {{note_id(0, 1), note(i64_max - 5, i64_max)}},
         {Beats{0}, Beats{0}, Beats{0}, Beats{i64_max}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(notes_extent(core_of(c.body, c.notes)), c.extent) << c.what;
    }
    // A negative body length is refused with a fatal error rather than producing an inverted
    // extent.
    EXPECT_FATAL(notes_extent(core_of(-1, {})),
                 "the head ends at zero and the tail starts at a body length of at least zero");
}

// The notes are inserted out of order. The note at -0.5 beat sorts first. The two notes at 1 beat
// tie on start and fall back to id order, so (0,3) comes before (0,9). The note near the largest
// tick count sorts last.
TEST(NoteTimes, SortByStartThenIdAndConvertToBeats) {
    const NotesCore core = core_of(2 * beat, {
                                                 {note_id(0, 9), note(beat, beat / 2)},
                                                 {note_id(0, 3), note(beat, -1)},
                                                 {note_id(5, 0), note(-beat / 2, 0)},
                                                 {note_id(0, 1), note(i64_max - 1, 10)},
                                             });
    const std::vector<IdentifiedNote> sorted = sorted_notes(core);
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_EQ(sorted[0].first, note_id(5, 0));
    EXPECT_EQ(sorted[1].first, note_id(0, 3));  // the same start as the next: by id
    EXPECT_EQ(sorted[2].first, note_id(0, 9));
    EXPECT_EQ(sorted[3].first, note_id(0, 1));

    const NotesExtent extent = notes_extent(core);
    const ops::SharedNoteTable table = note_times(sorted, extent);
    ASSERT_EQ(table->notes.size(), 4u);
    EXPECT_EQ(table->notes[0].start, -0.5);
    EXPECT_EQ(table->notes[0].end, -0.5);
    EXPECT_EQ(table->notes[1].start, 1.0);
    EXPECT_EQ(table->notes[1].end, 1.0);  // a negative length ends at the start
    EXPECT_EQ(table->notes[2].end, 1.5);
    EXPECT_EQ(table->notes[2].pitch, 60.0f);
    EXPECT_EQ(table->notes[2].velocity, 0.5f);
    // i64_max - 1 plus a length of 10 overflows. The end saturates at i64_max ticks and is
    // converted with the same divisor as every other position.
    const double largest = static_cast<double>(i64_max) / 1241856000.0;
    EXPECT_EQ(table->notes[3].end, largest);  // the saturated end
    // The extent is carried into the table in beats: head start -0.5, head end 0, body end 2, last
    // end the saturated value.
    EXPECT_EQ(table->extent, (ops::NoteExtentBeats{-0.5, 0.0, 2.0, largest}));
    EXPECT_TRUE(sorted_notes(core_of(0, {})).empty());
    EXPECT_TRUE(note_times({}, notes_extent(core_of(0, {})))->notes.empty());
}

TEST(NoteTimes, KeysMixTheHighHalfAndXorTheLowHalf) {
    struct Case {
        std::uint64_t high, low, key;
    };
    // finaliser(0) is 0; the golden-ratio increment gives SplitMix64's first output from seed 0,
    // and twice the increment its second.
    const Case cases[] = {
        {0, 0x1234, 0x1234},
        {0x9e3779b97f4a7c15ULL, 0, 0xe220a8397b1dcdafULL},
        {0x9e3779b97f4a7c15ULL, 0xffULL, 0xe220a8397b1dcdafULL ^ 0xffULL},
        {0x3c6ef372fe94f82aULL, 0, 0x6e789e6aa1b965f4ULL},
    };
    // Each id is tried at start 0 and at start 7 beats, so the expected key must not depend on
    // position.
    for (const Case& c : cases) {
        // The same id gives the same key wherever the note lies.
        for (const std::int64_t start : {std::int64_t{0}, 7 * beat}) {
            const std::vector<IdentifiedNote> notes = {{note_id(c.high, c.low), note(start, 1)}};
            const auto table = note_times(notes, notes_extent(core_of(0, notes)));
            EXPECT_EQ(table->notes[0].key, c.key) << std::hex << c.high << " " << c.low;
        }
    }
}

}  // namespace
}  // namespace kalvo::document
