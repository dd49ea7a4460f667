// Write views of structured events: the shared envelope of atom events (same append, window
// and sealing rules) with one column per field in place of one payload. A column is row-major:
// event i's lanes are elements [i·lanes, (i+1)·lanes). Sealing sorts `permutation` once and moves
// the offsets and every column by it, each time from a fresh copy in `permutation_work`.
//
// Rows, block appends, sealing and `into_ref` never allocate.
#pragma once

#include <cstdint>
#include <span>

#include "tindra/data_type/scalar_value.hpp"
#include "tindra/io/element_slice.hpp"
#include "tindra/io/event_envelope.hpp"
#include "tindra/io/structured_event_ref.hpp"

namespace tindra {

// One field's storage: capacity × lanes elements of one element type (Unit: the count only).
struct FieldColumn {
    ElementSliceMut elements;
    std::uint16_t lanes = 1;
};

// The per-buffer record of a structured event, allocated with it.
struct StructuredEventColumns {
    FieldColumn* field_columns = nullptr;       // `field_count` columns
    FieldView* field_views = nullptr;           // `field_count` read slots, filled by `into_ref`
    std::uint32_t* permutation_work = nullptr;  // `capacity` entries, the second sealing scratch
    std::uint64_t field_count = 0;              // at least 1
    bool all_single_lane = true;                // every field has exactly one lane

    std::span<FieldColumn> columns() const { return {field_columns, field_count}; }
};

struct StructuredEventMut {
    EventEnvelope envelope;
    StructuredEventColumns* columns = nullptr;

    std::uint64_t field_count() const { return columns->field_count; }

    // Appends one event whose every field has one lane, one value per field. A row of another
    // length, or any multi-lane field, is rejected before anything else happens, even for a
    // frame outside the window.
    void push(std::uint32_t frame, std::span<const ScalarValue> row) const;

    // Appends one event of any fields: `fields[j]` holds field j's `lanes` values. The field
    // count, element types and lengths are checked before anything is appended.
    void push_row(std::uint32_t frame, std::span<const ElementSlice> fields) const;

    // Sorts the events by (frame, append order) in place and moves every column with them.
    void seal_events() const;

    // Seals, points `field_views` at the columns' first `len` rows (rewritten every time), and
    // gives the column-form view: row_start 0, row_count len, base = window_start.
    StructuredEventRef into_ref() const;

    StructuredEventMut slice_frames(std::uint64_t start, std::uint64_t end) const {
        return {envelope.slice_frames(start, end), columns};
    }
};

// The write view of a new structured event buffer: `envelope` from `new_event_envelope`, the
// caller's filled `field_columns` (at least one, each of exactly capacity × lanes elements), as
// many `field_views` slots and `capacity` entries of `permutation_work`. Writes the `columns`
// record and sets every view slot to an empty Unit view of one lane. Stops with "a structured
// event needs at least one field", `PermutationLength`, `NoLanes`, `PayloadOverflow` or
// `FieldLength`.
StructuredEventMut new_structured_event_mut(const EventEnvelope& envelope,
                                            StructuredEventColumns* columns,
                                            std::span<FieldColumn> field_columns,
                                            std::span<FieldView> field_views,
                                            std::span<std::uint32_t> permutation_work);

// Stores row values into the single-lane columns at row `position`: field j of
// min(field count, row length) takes row[j]; an element type other than the column's stops with
// "structured event field element type mismatch".
void structured_event_write_row(const StructuredEventColumns& columns, std::uint64_t position,
                                std::span<const ScalarValue> row);

// The rejection of a `push` row: "push: a row of length {} for a structured event of arity {}"
// when the lengths differ, the "use push_row" text when some field has several lanes, and the
// unreachable-code text when the row was acceptable after all.
[[noreturn, gnu::cold]] void push_row_rejected(std::uint64_t row_length, std::uint64_t arity,
                                               bool all_single_lane);

// Appends the events of `source`: arity, then per-field widths, then the offsets by the append
// rule, then the taken rows of every field as one block (the source's first `taken` rows, each
// field's element type checked just before its copy). True when every source event was taken.
bool structured_event_extend_from(const StructuredEventMut& dst, const StructuredEventRef& source);

// Moves the offsets and every column by the sorted `permutation`, copying it into
// `permutation_work` afresh for the offsets and for each column; `permutation` itself is kept.
void structured_event_permute(const StructuredEventMut& events);

// Moves a column of several lanes by `permutation`, lane by lane, each lane from a fresh copy
// in `work`.
void structured_event_copy_permuted(const FieldColumn& column, const std::uint32_t* permutation,
                                    std::uint32_t* work, std::uint64_t len);

static_assert(std::is_trivially_copyable_v<StructuredEventMut>);

}  // namespace tindra
