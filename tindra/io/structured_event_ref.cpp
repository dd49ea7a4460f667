/*
 * Read-side queries over structured events in either form: slicing by frame, reading one field as
 * an atom event view, and reporting arity, field type and lane count. Column-form views answer
 * from their field_views and row window, type-form views from field_types alone, and each field
 * query checks the index before reading either array.
 */
#include "tindra/io/structured_event_ref.hpp"

#include "support/fatal.hpp"

namespace tindra {

void check_field_index(std::uint64_t index, std::uint64_t arity) {
    if (index >= arity) [[unlikely]] {
        support::fatal("field {} out of range for an event of arity {}", index, arity);
    }
}

StructuredEventRef StructuredEventRef::slice_frames(std::uint64_t start, std::uint64_t end) const {
    // event_frame_range gives the first and last event indices inside the frame range and the new
    // base.
    const detail::EventFrameRange range = detail::event_frame_range(offsets, base, start, end);
    StructuredEventRef out = *this;
    out.offsets = offsets.subspan(range.first, range.last - range.first);
    out.base = range.base;
    // A type-form view has no rows to shift, so only its offsets and base change.
    if (is_column_form()) {
        out.row_start = row_start + static_cast<std::uint32_t>(range.first);
        out.row_count = static_cast<std::uint32_t>(range.last - range.first);
    }
    return out;
}

EventDataRef StructuredEventRef::field_events(std::uint64_t index, PrimitiveType expected) const {
    support::check_index(index, field_count);
    if (is_column_form()) {
        const FieldView& column = field_views[index];
        check_element_type(expected, column.element_type);
        // Rows [row_start, row_start + count) of the column; u32 rows × u16 lanes fit in u64.
        const std::uint64_t begin = std::uint64_t{row_start} * column.lanes;
        const std::uint64_t length = count() * column.lanes;
        // E.g. row_start 2, 3 lanes and 4 events take elements [6, 18) of the column, which must
        // lie within column.count.
        support::check_span(begin, length, column.count);
        const ElementSlice all{column.element_type, column.data, column.count};
        return {all.subslice(begin, length), offsets, column.lanes, base, capacity};
    }
    const AtomType type = field_types[index];
    if (type.element() != expected) [[unlikely]] {
        support::fatal("expected {}, got {}", AtomType::primitive(expected), type);
    }
    // The type form gives a null, zero-length payload with the field's lane count, so the view has
    // no events but the field's shape.
    return EventDataRef::from_parts({expected, nullptr, 0}, offsets, type.lane_count(), base,
                                    capacity);
}

std::uint64_t event_ref_arity(const EventRef& events) {
    if (const StructuredEventRef* structured = events.structured()) return structured->field_count;
    return 1;
}

AtomType structured_event_ref_field_type(const StructuredEventRef& events, std::uint64_t index) {
    check_field_index(index, events.field_count);
    if (events.is_column_form()) {
        const FieldView& column = events.field_views[index];
        return atom_type_of(column.element_type, column.lanes);
    }
    const AtomType type = events.field_types[index];
    return atom_type_of(type.element(), type.lane_count());
}

std::uint16_t structured_event_ref_field_lanes(const EventRef& events, std::uint64_t index) {
    check_field_index(index, event_ref_arity(events));
    // Atom events have arity 1, so the index check above has already forced index 0 here.
    if (const EventDataRef* atom = events.atom()) return atom->lanes;
    const StructuredEventRef& structured = *events.structured();
    if (structured.is_column_form()) return structured.field_views[index].lanes;
    return structured.field_types[index].lane_count();
}

}  // namespace tindra
