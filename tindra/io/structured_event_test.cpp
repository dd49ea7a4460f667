/*
 * Tests for structured events, which keep each event's fields in separate columns: pushing scalar
 * and lane rows into a bounded window, the fatal texts for malformed rows, sealing as a stable
 * sort of every column by offset, extending from another structured event, and the read refs with
 * their field views, slicing and type form. Each test builds a `StructuredEventBuffer`, writes
 * through its `view()`, and checks the buffer's live offsets, columns and counters, or the
 * `StructuredEventRef` it yields. Fatal paths are checked by message text through `EXPECT_FATAL`
 * or `fatal_message_of`.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/io/structured_event_mut.hpp"
#include "tindra/io/testing/event_buffers.hpp"

namespace tindra {
namespace {

using testing::StructuredEventBuffer;
using Offsets = std::vector<std::uint32_t>;
using testing::f32;
using testing::f32x2;
using testing::i32;

// The testing header gives i32, f32 and f32x2 but no i64, so the note's second field gets its own
// atom type here.
const AtomType i64 = AtomType::primitive(PrimitiveType::I64);

// The fields of a note: I32, I64, F32, F32.
std::vector<AtomType> note_fields() { return {i32, i64, f32, f32}; }

// One scalar per field, in the order of `note_fields`, so the row can go to `push` for a buffer
// built from those fields.
std::array<ScalarValue, 4> note(std::int32_t key, std::int64_t id, float a, float b) {
    return {ScalarValue::of(key), ScalarValue::of(id), ScalarValue::of(a), ScalarValue::of(b)};
}

// The window covers frames [0, 16) of a buffer with room for 4. Rows are appended in push order,
// so offsets stay unsorted until a seal, and an event outside the window is skipped without
// counting as dropped.
TEST(StructuredPush, AppendsOneRowPerEvent) {
    const StructuredEventBuffer buffer(note_fields(), 4);
    const StructuredEventMut window = buffer.view().slice_frames(0, 16);
    window.push(5, note(60, 1, 0.5f, 1.0f));
    window.push(16, note(61, 2, 0.5f, 1.0f));  // at window_len: nothing changes
    window.push(2, note(62, 3, 0.25f, 2.0f));
    // Only the two in-window pushes made rows, and they keep push order: 5 then 2.
    EXPECT_EQ(buffer.offsets(), (Offsets{5, 2}));
    EXPECT_FALSE(buffer.sorted());
    EXPECT_EQ(buffer.dropped(), 0u);
    EXPECT_EQ(buffer.column<std::int32_t>(0), (std::vector<std::int32_t>{60, 62}));
    EXPECT_EQ(buffer.column<std::int64_t>(1), (std::vector<std::int64_t>{1, 3}));
    // Column 3 is the note's second float, so it holds each row's `b` value.
    EXPECT_EQ(buffer.column<float>(3), (std::vector<float>{1.0f, 2.0f}));
}

// A row of slices can carry several lanes per field, which scalar `push` cannot. With capacity 2
// the third row does not fit and is counted as dropped.
TEST(StructuredPush, RowsWithSeveralLanes) {
    const StructuredEventBuffer buffer({i32, f32x2}, 2);
    const std::array<std::int32_t, 1> key{7};
    const std::array<float, 2> pair{0.5f, 0.75f};
    const std::array<ElementSlice, 2> row{ElementSlice::of(std::span<const std::int32_t>(key)),
                                          ElementSlice::of(std::span<const float>(pair))};
    buffer.view().push_row(3, row);
    buffer.view().push_row(1, row);
    buffer.view().push_row(2, row);  // full
    EXPECT_EQ(buffer.offsets(), (Offsets{3, 1}));
    EXPECT_EQ(buffer.dropped(), 1u);
    // The f32x2 column holds two floats per row, one row after another: two rows give four values.
    EXPECT_EQ(buffer.column<float>(1), (std::vector<float>{0.5f, 0.75f, 0.5f, 0.75f}));

    // The malformed rows below cover three separate checks: the number of slices, each slice's
    // element type against its field, and each slice's length against the field's lanes.
    const std::array<ElementSlice, 1> short_row{row[0]};
    const std::array<ElementSlice, 2> swapped{row[1], row[0]};
    const std::array<ElementSlice, 2> one_lane{
        row[0], ElementSlice::of(std::span<const float>(pair).first(1))};
    EXPECT_FATAL(buffer.view().push_row(0, short_row),
                 "equality assertion failed: push_row field count: left 1, right 2");
    EXPECT_FATAL(buffer.view().push_row(0, swapped),
                 "structured event field element type mismatch");
    EXPECT_FATAL(buffer.view().push_row(0, one_lane),
                 "equality assertion failed: push_row field length: left 1, right 2");
}

// A table of actions and the exact fatal text each one must stop with.
TEST(StructuredPush, Rejections) {
    const StructuredEventBuffer notes(note_fields(), 4);
    const StructuredEventBuffer wide({i32, f32x2, i64, f32}, 4);
    const std::array<ScalarValue, 3> three{ScalarValue::of(1), ScalarValue::of(std::int64_t{2}),
                                           ScalarValue::of(3.0f)};
    const struct {
        std::function<void()> action;
        const char* message;
    } cases[] = {
        {[&] { notes.view().push(0, three); },
         "push: a row of length 3 for a structured event of arity 4"},
        // Rejected before the window test.
        {[&] { notes.view().slice_frames(0, 0).push(0, three); },
         "push: a row of length 3 for a structured event of arity 4"},
        {[&] { wide.view().push(0, note(1, 2, 3.0f, 4.0f)); },
         "push: a scalar row for a structured event with a field of more than one lane — use "
         "push_row"},
        {[&] { push_row_rejected(4, 4, true); },
         "internal error: entered unreachable code: push_row_rejected called on an acceptable "
         "row"},
        {[&] {
             // The first scalar is F32 where field 0 is I32, so the arity check passes and the
             // element type check fails.
             const std::array<ScalarValue, 4> row{ScalarValue::of(1.0f),
                                                  ScalarValue::of(std::int64_t{2}),
                                                  ScalarValue::of(3.0f), ScalarValue::of(4.0f)};
             notes.view().push(0, row);
         },
         "structured event field element type mismatch"},
    };
    // `fatal_message_of` runs the action and returns the fatal text it stopped with, so each case
    // is compared with its expected text.
    for (const auto& c : cases) EXPECT_EQ(support::testing::fatal_message_of(c.action), c.message);
    // A rejected scalar row leaves the buffer empty: nothing is appended before the check fails.
    EXPECT_EQ(wide.len(), 0u);
}

// Offsets with many ties from a fixed seed.
Offsets random_field_offsets(std::uint32_t seed, std::size_t count) {
    // A fixed seed makes the offsets repeat between runs. Taking them modulo 6 keeps them in 0..5,
    // so 150 events share offsets heavily and the seal's stability matters.
    std::mt19937 random(seed);
    Offsets offsets(count);
    for (std::uint32_t& offset : offsets) offset = random() % 6;
    return offsets;
}

// Every field of row i is derived from i (i, i and i + 0.5, and i * 1000), so the expected columns
// can be rebuilt from a stable sort of row indices.
TEST(StructuredSeal, MatchesAStableSortInEveryColumn) {
    const Offsets offsets = random_field_offsets(11, 150);
    const StructuredEventBuffer buffer({i32, f32x2, i64}, offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const std::array<std::int32_t, 1> a{static_cast<std::int32_t>(i)};
        const std::array<float, 2> b{static_cast<float>(i), static_cast<float>(i) + 0.5f};
        const std::array<std::int64_t, 1> c{static_cast<std::int64_t>(i) * 1000};
        const std::array<ElementSlice, 3> row{ElementSlice::of(std::span<const std::int32_t>(a)),
                                              ElementSlice::of(std::span<const float>(b)),
                                              ElementSlice::of(std::span<const std::int64_t>(c))};
        buffer.view().push_row(offsets[i], row);
    }
    // Sealing reorders the offsets and every column with the same permutation.
    buffer.view().seal_events();

    // The reference is a stable sort of indices by offset; tied offsets keep their push order, and
    // the sealed buffer must match it exactly.
    std::vector<std::size_t> order(offsets.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
    Offsets sorted_offsets;
    std::vector<std::int32_t> a;
    std::vector<float> b;
    std::vector<std::int64_t> c;
    for (std::size_t k : order) {
        sorted_offsets.push_back(offsets[k]);
        a.push_back(static_cast<std::int32_t>(k));
        b.push_back(static_cast<float>(k));
        b.push_back(static_cast<float>(k) + 0.5f);
        c.push_back(static_cast<std::int64_t>(k) * 1000);
    }
    EXPECT_EQ(buffer.offsets(), sorted_offsets);
    EXPECT_EQ(buffer.column<std::int32_t>(0), a);
    EXPECT_EQ(buffer.column<float>(1), b);
    EXPECT_EQ(buffer.column<std::int64_t>(2), c);
    EXPECT_TRUE(buffer.sorted());
}

// Unit fields carry no data, only a count. Sealing must reorder the I32 column and leave the Unit
// columns untouched with null data.
TEST(StructuredSeal, UnitFieldsMoveNothing) {
    const StructuredEventBuffer buffer(
        {AtomType::primitive(PrimitiveType::Unit), i32, AtomType::vector(PrimitiveType::Unit, 3)},
        3);
    const std::array<std::int32_t, 1> one{1};
    const std::array<std::int32_t, 1> two{2};
    // Pushed at frame 7 and then at frame 2, so sealing has to swap the two rows.
    for (const auto& [frame, value] : {std::pair{7u, &one}, std::pair{2u, &two}}) {
        const std::array<ElementSlice, 3> row{
            ElementSlice{PrimitiveType::Unit, nullptr, 1},
            ElementSlice::of(std::span<const std::int32_t>(*value)),
            ElementSlice{PrimitiveType::Unit, nullptr, 3}};
        buffer.view().push_row(frame, row);
    }
    // `into_ref` seals before it makes the ref: the offsets become 2, 7 and the I32 column follows
    // them.
    const StructuredEventRef events = buffer.view().into_ref();
    EXPECT_EQ(buffer.offsets(), (Offsets{2, 7}));
    EXPECT_EQ(buffer.column<std::int32_t>(1), (std::vector<std::int32_t>{2, 1}));
    // Unit Vector of 3 lanes over 2 rows: its view counts 2 * 3 = 6 elements with no data pointer.
    EXPECT_EQ(events.field_views[2].count, 6u);
    EXPECT_EQ(events.field_views[2].data, nullptr);
}

// A column-form read view of [I32, Vector(F32, 2)] over owned columns, for extend sources.
struct ColumnSource {
    // Offsets of the source's rows. Keys hold one I32 per row and pairs hold two floats per row.
    Offsets offsets;
    std::vector<std::int32_t> keys;
    std::vector<float> pairs;
    std::array<FieldView, 2> views{};

    // Rebuilds the two field views on every call so they point at the vectors' current storage.
    // The ref covers every row from row 0, with the given base and a capacity of 8.
    StructuredEventRef ref(std::uint32_t base = 0) {
        views = {FieldView{PrimitiveType::I32, keys.data(), keys.size(), 1},
                 FieldView{PrimitiveType::F32, pairs.data(), pairs.size(), 2}};
        return {
            offsets, views.data(), nullptr, 2, 0, static_cast<std::uint32_t>(offsets.size()), base,
            8};
    }
};

// Pushes one [I32, Vector(F32, 2)] row at `frame` through the given write view.
void push_key_pair(const StructuredEventMut& events, std::uint32_t frame, std::int32_t key, float a,
                   float b) {
    const std::array<std::int32_t, 1> keys{key};
    const std::array<float, 2> pair{a, b};
    const std::array<ElementSlice, 2> row{ElementSlice::of(std::span<const std::int32_t>(keys)),
                                          ElementSlice::of(std::span<const float>(pair))};
    events.push_row(frame, row);
}

// The buffer holds 3 and already has one row, so only the source's first two events fit. The other
// three are counted as dropped, and the result is false because not everything was taken.
TEST(StructuredExtend, TakesWhatFits) {
    ColumnSource source{{1, 2, 3, 4, 5}, {10, 20, 30, 40, 50}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    const StructuredEventBuffer buffer({i32, f32x2}, 3);
    push_key_pair(buffer.view(), 0, 99, -1, -2);
    EXPECT_FALSE(structured_event_extend_from(buffer.view(), source.ref()));
    EXPECT_EQ(buffer.offsets(), (Offsets{0, 1, 2}));
    EXPECT_EQ(buffer.dropped(), 3u);
    EXPECT_EQ(buffer.column<std::int32_t>(0), (std::vector<std::int32_t>{99, 10, 20}));
    EXPECT_EQ(buffer.column<float>(1), (std::vector<float>{-1, -2, 1, 2, 3, 4}));

    // Rebased to the window; all taken.
    const StructuredEventBuffer roomy({i32, f32x2}, 8);
    // Source offsets 1..5 are taken relative to the window start of 10, which gives 11..15. The
    // window [10, 20) holds all five, so the result is true.
    EXPECT_TRUE(structured_event_extend_from(roomy.view().slice_frames(10, 20), source.ref()));
    EXPECT_EQ(roomy.offsets(), (Offsets{11, 12, 13, 14, 15}));
    // A source narrowed by frames copies its own rows.
    const StructuredEventBuffer narrowed({i32, f32x2}, 8);
    // Frames [3, 9) from base 0 select the events at 3, 4 and 5, which are rows 2..4, and the base
    // moves to 3.
    const StructuredEventRef tail = source.ref().slice_frames(3, 9);
    EXPECT_EQ(tail.row_start, 2u);
    EXPECT_EQ(tail.row_count, 3u);
    EXPECT_TRUE(structured_event_extend_from(narrowed.view(), tail));
    // Taken relative to the new base of 3, offsets 3, 4 and 5 become 0, 1 and 2, and the copied
    // rows are the slice's own (keys 30..50).
    EXPECT_EQ(narrowed.offsets(), (Offsets{0, 1, 2}));
    EXPECT_EQ(narrowed.column<std::int32_t>(0), (std::vector<std::int32_t>{30, 40, 50}));
    EXPECT_EQ(narrowed.column<float>(1), (std::vector<float>{5, 6, 7, 8, 9, 10}));
    // Events before the source's base wrap to huge frames, which a bounded window ignores; the
    // result is false. The rows copied are the source's first ones, which are the taken events'
    // rows only for sources without events before their base (every frame slice and into_ref).
    const StructuredEventBuffer late({i32, f32x2}, 8);
    // With base 3, offsets 3, 4 and 5 become 0, 1 and 2, while 1 and 2 wrap around. The window
    // takes three events but copies the source's first three rows (keys 10, 20, 30), and counts
    // nothing as dropped.
    EXPECT_FALSE(structured_event_extend_from(late.view().slice_frames(0, 64), source.ref(3)));
    EXPECT_EQ(late.offsets(), (Offsets{0, 1, 2}));
    EXPECT_EQ(late.dropped(), 0u);
    EXPECT_EQ(late.column<std::int32_t>(0), (std::vector<std::int32_t>{10, 20, 30}));

    // An empty structured event of matching widths: nothing appended, true.
    const std::array<AtomType, 2> types{i32, f32x2};
    // `of_types` builds a ref with field types but no columns, here with base 0 and capacity 4.
    // With no events and matching widths it appends nothing and returns true.
    EXPECT_TRUE(
        structured_event_extend_from(buffer.view(), StructuredEventRef::of_types(types, 0, 4)));
    EXPECT_EQ(buffer.len(), 3u);
}

// Each malformed source and the fatal text it stops with. The arity and width checks run in that
// order and before anything is appended.
TEST(StructuredExtend, FatalTexts) {
    ColumnSource source{{1}, {10}, {1, 2}};
    const StructuredEventBuffer three({i32, f32x2, f32}, 4);
    const StructuredEventBuffer narrow({i32, f32}, 4);
    const StructuredEventBuffer swapped({f32, f32x2}, 4);
    const std::array<AtomType, 2> types{i32, f32x2};
    const std::array<AtomType, 2> one_lane_vector{i32, AtomType::vector(PrimitiveType::F32, 1)};
    const std::array<std::uint32_t, 2> offsets{1, 2};
    // A type-form ref given offsets claims events it has no columns for, which the last case
    // rejects.
    StructuredEventRef type_form_with_events = StructuredEventRef::of_types(types, 0, 4);
    type_form_with_events.offsets = offsets;
    const struct {
        std::function<void()> action;
        const char* message;
    } cases[] = {
        {[&] { structured_event_extend_from(three.view(), source.ref()); },
         "extend_from: a source of arity 2 for a structured event of arity 3"},
        {[&] { structured_event_extend_from(narrow.view(), source.ref()); },
         "extend_from: a source whose field 1 has width 2 for a field of width 1"},
        {[&] {
             // A one-lane Vector source still has arity 2, so the arity check against the 3-field
             // target fails first.
             structured_event_extend_from(three.view(),
                                          StructuredEventRef::of_types(one_lane_vector, 0, 4));
         },
         "extend_from: a source of arity 2 for a structured event of arity 3"},
        {[&] { structured_event_extend_from(swapped.view(), source.ref()); },
         "structured event field element type mismatch"},
        {[&] {
             const StructuredEventBuffer target({i32, f32x2}, 4);
             // The two claimed offsets have no rows behind them, so the text reports two events
             // out of range.
             structured_event_extend_from(target.view(), type_form_with_events);
         },
         "2 events out of range: empty structured event has no events"},
    };
    for (const auto& c : cases) EXPECT_EQ(support::testing::fatal_message_of(c.action), c.message);
    // The arity and width checks come before anything is appended.
    EXPECT_EQ(three.len(), 0u);
    EXPECT_EQ(narrow.len(), 0u);
    EXPECT_EQ(three.dropped(), 0u);
}

// A fresh record's slots are empty single-lane Unit views, and `all_single_lane` stays false until
// a ref is made.
TEST(StructuredRef, IntoRefFillsTheFieldViews) {
    const StructuredEventBuffer buffer({i32, f32x2}, 4);
    for (const FieldView& slot : std::span(buffer.record().field_views, 2)) {
        EXPECT_EQ(slot.element_type, PrimitiveType::Unit);
        EXPECT_EQ(slot.count, 0u);
        EXPECT_EQ(slot.lanes, 1u);
    }
    EXPECT_FALSE(buffer.record().all_single_lane);
    push_key_pair(buffer.view(), 7, 1, 1.5f, 1.75f);
    push_key_pair(buffer.view(), 2, 2, 2.5f, 2.75f);
    push_key_pair(buffer.view(), 7, 3, 3.5f, 3.75f);
    // Pushed at 7, 2 and 7. `into_ref` seals them to 2, 7, 7, so the rows become keys 2, 1, 3. The
    // window start becomes the ref's base, and the offsets stay as stored.
    const StructuredEventRef events = buffer.view().slice_frames(1, 100).into_ref();
    EXPECT_EQ(std::vector<std::uint32_t>(events.offsets.begin(), events.offsets.end()),
              (Offsets{2, 7, 7}));
    EXPECT_EQ(events.base, 1u);
    EXPECT_EQ(events.capacity, 4u);
    EXPECT_EQ(events.row_start, 0u);
    EXPECT_EQ(events.row_count, 3u);
    // Two lanes over three rows give 6 elements in the f32x2 view.
    EXPECT_EQ(events.field_views[1].count, 6u);
    EXPECT_EQ(events.field_views[1].lanes, 2u);
    EXPECT_EQ(buffer.column<float>(1), (std::vector<float>{2.5f, 2.75f, 1.5f, 1.75f, 3.5f, 3.75f}));

    // Frames [5, 7) relative to base 1 hold the two events at 7.
    const StructuredEventRef sliced = events.slice_frames(5, 7);
    EXPECT_EQ(sliced.row_start, 1u);
    EXPECT_EQ(sliced.row_count, 2u);
    EXPECT_EQ(sliced.base, 6u);
    const TypedEventDataRef<std::int32_t> keys = sliced.field<std::int32_t>(0);
    EXPECT_EQ(std::vector<std::int32_t>(keys.values().begin(), keys.values().end()),
              (std::vector<std::int32_t>{1, 3}));
    const TypedEventDataRef<float> pairs = sliced.field<float>(1);
    EXPECT_EQ(pairs.lanes(), 2u);
    // Row 1 of the slice is key 3's pair, and lane 1 of that pair is 3.75.
    EXPECT_EQ(pairs.row(1)[1], 3.75f);
    // `frame` reads an event's offset relative to the slice's base: 7 - 6 = 1.
    EXPECT_EQ(pairs.frame(0), 1u);
    EXPECT_EQ(pairs.events.capacity, 4u);
    EXPECT_FATAL(sliced.field<float>(0), "expected f32, got i32");
    // Field 2 is past the two fields, so the access stops with an index error.
    EXPECT_FATAL(sliced.field<float>(2), "index 2 out of range for length 2");

    // A second into_ref rewrites the slots; the earlier view reads them as last sealed.
    push_key_pair(buffer.view(), 0, 4, 4.5f, 4.75f);
    const StructuredEventRef again = buffer.view().into_ref();
    EXPECT_EQ(again.row_count, 4u);
    EXPECT_EQ(buffer.record().field_views[1].count, 8u);
    // Refs share the record's view slots, so the earlier `events` now also sees 4 rows' worth: 8
    // elements.
    EXPECT_EQ(events.field_views[1].count, 8u);
    // The new event at frame 0 sorts first, so key 4 leads field 0.
    EXPECT_EQ(again.field<std::int32_t>(0).values()[0], 4);
    // A structured write view cannot give a plain `as_ref`; the text points to `into_ref`.
    EXPECT_FATAL(DataMut(buffer.view()).as_ref(),
                 "structured-event as_ref needs an owned ref; use into_ref");
}

// A ref built from field types alone answers type and lane queries and gives empty typed fields
// with its base and capacity.
TEST(StructuredRef, TypeForm) {
    const std::array<AtomType, 4> types{i32, AtomType::vector(PrimitiveType::F32, 1), f32x2,
                                        AtomType::vector(PrimitiveType::I64, 0)};
    const StructuredEventRef empty = StructuredEventRef::of_types(types, 12, 64);
    EXPECT_FALSE(empty.is_column_form());
    EXPECT_EQ(structured_event_ref_field_type(empty, 0), i32);
    // A one-lane Vector reports as its primitive type, while f32x2 keeps its Vector type.
    EXPECT_EQ(structured_event_ref_field_type(empty, 1), f32);  // a one-lane Vector
    EXPECT_EQ(structured_event_ref_field_type(empty, 2), f32x2);
    EXPECT_EQ(structured_event_ref_field_lanes(empty, 2), 2u);
    EXPECT_EQ(structured_event_ref_field_lanes(empty, 1), 1u);
    EXPECT_FATAL(structured_event_ref_field_type(empty, 4),
                 "field 4 out of range for an event of arity 4");
    EXPECT_FATAL(structured_event_ref_field_lanes(empty, 4),
                 "field 4 out of range for an event of arity 4");

    const TypedEventDataRef<float> pairs = empty.field<float>(2);
    EXPECT_EQ(pairs.count(), 0u);
    EXPECT_EQ(pairs.lanes(), 2u);
    EXPECT_EQ(pairs.events.base, 12u);
    EXPECT_EQ(pairs.events.capacity, 64u);
    // Field 3 is a zero-lane Vector. The type form holds it, but a typed access stops with the
    // no-lanes text.
    EXPECT_FATAL(empty.field<std::int64_t>(3), "an event payload needs at least one lane");
    EXPECT_FATAL(empty.field<float>(0), "expected f32, got i32");
    // The mismatch text names the field's full type, with its lane count.
    EXPECT_FATAL(empty.field<std::int32_t>(2), "expected i32, got f32<2>");
    EXPECT_FATAL(empty.field<float>(4), "index 4 out of range for length 4");

    // Slicing keeps the field types and moves the base.
    const StructuredEventRef sliced = empty.slice_frames(3, 10);
    // Slicing adds the start frame to the base (12 + 3 = 15) and keeps pointing at the same type
    // array.
    EXPECT_EQ(sliced.base, 15u);
    EXPECT_EQ(sliced.field_types, types.data());
}

// A column-form ref derives its field types from the columns, and a one-lane F64 Vector reports as
// plain F64.
TEST(StructuredRef, ColumnFieldTypes) {
    const StructuredEventBuffer buffer({i32, f32x2, AtomType::vector(PrimitiveType::F64, 1)}, 2);
    const StructuredEventRef events = buffer.view().into_ref();
    EXPECT_EQ(structured_event_ref_field_type(events, 0), i32);
    EXPECT_EQ(structured_event_ref_field_type(events, 1), f32x2);
    EXPECT_EQ(structured_event_ref_field_type(events, 2), AtomType::primitive(PrimitiveType::F64));
    EXPECT_FATAL(structured_event_ref_field_type(events, 3),
                 "field 3 out of range for an event of arity 3");

    // An atom event answers as one field.
    const EventRef atom = EventDataRef{{PrimitiveType::F32, nullptr, 0}, {}, 4, 0, 0};
    EXPECT_EQ(structured_event_ref_field_lanes(atom, 0), 4u);
    EXPECT_FATAL(structured_event_ref_field_lanes(atom, 1),
                 "field 1 out of range for an event of arity 1");
}

// Checks in the builders: a zero-lane field, no fields at all, a permutation work array that does
// not match the capacity, and a column too short for its lanes.
TEST(StructuredBuffers, BuilderChecks) {
    EXPECT_FATAL(StructuredEventBuffer({i32, AtomType::vector(PrimitiveType::F32, 0)}, 4),
                 "an event payload needs at least one lane");
    EXPECT_FATAL(StructuredEventBuffer({}, 4), "a structured event needs at least one field");

    std::array<std::uint32_t, 2> offsets{};
    std::array<std::uint32_t, 2> permutation{};
    std::array<std::uint32_t, 1> work{};
    std::uint64_t len = 0;
    bool sorted = false;
    std::uint64_t dropped = 0;
    const EventEnvelope envelope =
        new_event_envelope(offsets, permutation, EventCells{&len, &sorted, &dropped});
    std::array<float, 3> storage{};
    std::array<FieldColumn, 1> columns{
        FieldColumn{ElementSliceMut::of(std::span<float>(storage)), 2}};
    std::array<FieldView, 1> views{};
    StructuredEventColumns record;
    // The work array holds 1 element against a capacity of 2.
    EXPECT_FATAL(new_structured_event_mut(envelope, &record, columns, views, work),
                 "permutation of 1 elements is not the capacity of 2");
    // With a work array of the right size, the column check runs: 2 lanes for each of 2 events
    // need 4 floats, and the column has 3.
    EXPECT_FATAL(new_structured_event_mut(envelope, &record, columns, views, permutation),
                 "field 0 holds 3 elements, not the 4 its 2 lanes per event need");
}

}  // namespace
}  // namespace tindra
