/*
 * Builds and fills write views of structured events whose fields live in caller-provided row-major
 * columns. new_structured_event_mut validates the columns against the envelope's capacity and
 * records them; push and push_row check a row completely, then ask the envelope for a position and
 * write only if one is given, and structured_event_extend_from does the same for a whole source
 * view. seal_events sorts the envelope's permutation and moves the offsets and every column by it,
 * and into_ref seals before exposing the columns through the field_views slots.
 */
#include "tindra/io/structured_event_mut.hpp"

#include <algorithm>
#include <cstring>

#include "support/fatal.hpp"

namespace tindra {
namespace {

[[noreturn, gnu::cold]] void fail_field_element_type() {
    support::fatal("structured event field element type mismatch");
}

// Byte address of a row's first lane, row·lanes·width bytes in: row 2 of a 3-lane column of 4-byte
// elements starts 24 bytes in.
std::byte* column_row(const FieldColumn& column, std::uint64_t row) {
    return static_cast<std::byte*>(column.elements.data) +
           row * column.lanes * element_width(column.elements.element_type);
}

// Moves a strided run of `type` elements (nothing for Unit) by permutation[0..len), from a
// fresh copy in `work`.
void permute_run(PrimitiveType type, void* data, std::uint64_t stride,
                 const std::uint32_t* permutation, std::uint32_t* work, std::uint64_t len) {
    visit_element_type(type, [&]<typename T>(std::type_identity<T>) {
        if constexpr (!std::is_void_v<T>) {
            // apply_permutation receives the mutable work copy, so every run starts from an
            // unaltered copy of permutation.
            std::copy(permutation, permutation + len, work);
            detail::apply_permutation(work, len,
                                      detail::StridedMover<T>{static_cast<T*>(data), stride});
        }
    });
}

}  // namespace

StructuredEventMut new_structured_event_mut(const EventEnvelope& envelope,
                                            StructuredEventColumns* columns,
                                            std::span<FieldColumn> field_columns,
                                            std::span<FieldView> field_views,
                                            std::span<std::uint32_t> permutation_work) {
    using E = EventShapeError;
    // The checks run in this order, so the first broken rule decides which message is reported.
    if (field_columns.empty()) support::fatal("a structured event needs at least one field");
    support::check_eq(field_views.size(), field_columns.size(), "field view slots per field");
    if (permutation_work.size() != envelope.capacity) {
        fail_event_shape({E::PermutationLength{permutation_work.size(), envelope.capacity}});
    }
    bool all_single_lane = true;
    for (std::uint64_t j = 0; j < field_columns.size(); ++j) {
        const FieldColumn& column = field_columns[j];
        if (column.lanes == 0) fail_event_shape({E::NoLanes{}});
        std::uint64_t needed = 0;
        // Each column must hold exactly capacity·lanes elements, e.g. capacity 8 with 3 lanes
        // needs 24; the product is tested for overflow before the comparison.
        if (__builtin_mul_overflow(envelope.capacity, std::uint64_t{column.lanes}, &needed)) {
            fail_event_shape({E::PayloadOverflow{}});
        }
        if (column.elements.count != needed) {
            fail_event_shape({E::FieldLength{j, column.elements.count, needed, column.lanes}});
        }
        // push accepts scalar rows only while this flag is true, i.e. no field has more than one
        // lane.
        all_single_lane = all_single_lane && column.lanes == 1;
    }
    // The slots stay empty Unit views until into_ref fills them.
    std::fill(field_views.begin(), field_views.end(), FieldView{});
    *columns =
        StructuredEventColumns{field_columns.data(), field_views.data(), permutation_work.data(),
                               field_columns.size(), all_single_lane};
    return {envelope, columns};
}

// Reached from push's failed check; the length test comes first, so a wrong-length row reports its
// length even when a field also has several lanes.
void push_row_rejected(std::uint64_t row_length, std::uint64_t arity, bool all_single_lane) {
    if (row_length != arity) {
        support::fatal("push: a row of length {} for a structured event of arity {}", row_length,
                       arity);
    }
    if (!all_single_lane) {
        support::fatal(
            "push: a scalar row for a structured event with a field of more than one lane — use "
            "push_row");
    }
    support::fatal(
        "internal error: entered unreachable code: push_row_rejected called on an acceptable row");
}

void structured_event_write_row(const StructuredEventColumns& columns, std::uint64_t position,
                                std::span<const ScalarValue> row) {
    // min bounds the loop by both spans; push has already made them equal.
    const std::uint64_t fields = std::min<std::uint64_t>(columns.field_count, row.size());
    for (std::uint64_t j = 0; j < fields; ++j) {
        const ElementSliceMut& column = columns.field_columns[j].elements;
        // Single-lane columns make position an element index directly; Unit (monostate) values
        // store nothing.
        if (row[j].element_type() != column.element_type) fail_field_element_type();
        row[j].visit([&](auto value) {
            if constexpr (!std::is_same_v<decltype(value), std::monostate>) {
                static_cast<decltype(value)*>(column.data)[position] = value;
            }
        });
    }
}

void StructuredEventMut::push(std::uint32_t frame, std::span<const ScalarValue> row) const {
    const StructuredEventColumns& record = *columns;
    // Rejection happens before append, so a bad row stops even for a frame the envelope would not
    // keep.
    if (row.size() != record.field_count || !record.all_single_lane) [[unlikely]] {
        push_row_rejected(row.size(), record.field_count, record.all_single_lane);
    }
    // When append yields no position the event is not kept and no column is touched.
    if (const std::optional<std::uint64_t> pos = envelope.append(frame)) {
        structured_event_write_row(record, *pos, row);
    }
}

void StructuredEventMut::push_row(std::uint32_t frame, std::span<const ElementSlice> fields) const {
    const std::span<FieldColumn> all = columns->columns();
    support::check_eq(std::uint64_t{fields.size()}, std::uint64_t{all.size()},
                      "push_row field count");
    // Every field is validated before append, so a rejected row leaves the envelope unchanged.
    for (std::uint64_t j = 0; j < all.size(); ++j) {
        if (fields[j].element_type != all[j].elements.element_type) fail_field_element_type();
        support::check_eq(fields[j].count, std::uint64_t{all[j].lanes}, "push_row field length");
    }
    const std::optional<std::uint64_t> pos = envelope.append(frame);
    if (!pos) return;
    for (std::uint64_t j = 0; j < all.size(); ++j) {
        const std::uint64_t bytes = fields[j].count * element_width(fields[j].element_type);
        // Unit fields have width 0 and nothing to copy; memmove also tolerates a source that
        // overlaps the column.
        if (bytes != 0) std::memmove(column_row(all[j], *pos), fields[j].data, bytes);
    }
}

bool structured_event_extend_from(const StructuredEventMut& dst, const StructuredEventRef& source) {
    const std::span<FieldColumn> columns = dst.columns->columns();
    // Arity and then every field's lane count must match before any offset is appended.
    if (source.field_count != columns.size()) {
        support::fatal("extend_from: a source of arity {} for a structured event of arity {}",
                       source.field_count, columns.size());
    }
    for (std::uint64_t i = 0; i < columns.size(); ++i) {
        // A type-form source has no views, so its lanes come from its field types.
        const std::uint16_t source_lanes = source.is_column_form()
                                               ? source.field_views[i].lanes
                                               : source.field_types[i].lane_count();
        if (source_lanes != columns[i].lanes) {
            support::fatal(
                "extend_from: a source whose field {} has width {} for a field of width {}", i,
                source_lanes, columns[i].lanes);
        }
    }

    // New rows begin where the destination's events ended before this call.
    const std::uint64_t start = dst.envelope.len();
    std::uint64_t taken = 0;
    for (const std::uint32_t offset : source.offsets) {
        // Offsets are absolute frames; subtracting source.base gives the frame relative to the
        // source, which append then judges by the destination's own window.
        if (dst.envelope.append(offset - source.base)) ++taken;  // wraps
    }
    // With nothing taken, no rows are read and the result is true only for an empty source, which
    // lets an empty type-form source pass.
    if (taken == 0) return taken == source.count();
    // A type-form source has no column data, so taking any of its events cannot be served.
    if (!source.is_column_form()) {
        support::fatal("{} events out of range: empty structured event has no events", taken);
    }
    // The source's first `taken` rows, one block per field.
    for (std::uint64_t j = 0; j < columns.size(); ++j) {
        const FieldView& from = source.field_views[j];
        const FieldColumn& to = columns[j];
        if (from.element_type != to.elements.element_type) fail_field_element_type();
        const std::uint64_t lanes = to.lanes;
        // Source rows begin at row_start, so elements row_start·lanes up to row_start·lanes +
        // taken·lanes must lie within the view's count.
        support::check_span(std::uint64_t{source.row_start} * lanes, taken * lanes, from.count);
        const std::uint64_t width = element_width(from.element_type);
        // Unit fields carry only the event count, already raised by append.
        if (width == 0) continue;
        std::memmove(column_row(to, start),
                     static_cast<const std::byte*>(from.data) + source.row_start * lanes * width,
                     taken * lanes * width);
    }
    return taken == source.count();
}

void structured_event_copy_permuted(const FieldColumn& column, const std::uint32_t* permutation,
                                    std::uint32_t* work, std::uint64_t len) {
    // Lane l is a strided run starting l elements into row 0 with stride lanes: with 3 lanes, lane
    // 1 is elements 1, 4, 7 and so on.
    for (std::uint16_t lane = 0; lane < column.lanes; ++lane) {
        permute_run(column.elements.element_type,
                    column_row(column, 0) + lane * element_width(column.elements.element_type),
                    column.lanes, permutation, work, len);
    }
}

void structured_event_permute(const StructuredEventMut& events) {
    const std::uint64_t len = events.envelope.len();
    const std::uint32_t* permutation = events.envelope.permutation;
    std::uint32_t* work = events.columns->permutation_work;
    // The offsets are moved first from their own fresh copy; permutation keeps its sorted contents
    // for each column after them.
    std::copy(permutation, permutation + len, work);
    detail::apply_permutation(work, len,
                              detail::StridedMover<std::uint32_t>{events.envelope.offsets});
    for (const FieldColumn& column : events.columns->columns()) {
        // A one-lane column is a single contiguous run of stride 1.
        if (column.lanes == 1) {
            permute_run(column.elements.element_type, column.elements.data, 1, permutation, work,
                        len);
        } else {
            structured_event_copy_permuted(column, permutation, work, len);
        }
    }
}

void StructuredEventMut::seal_events() const {
    // When sort_event_permutation returns false nothing is moved and the sorted flag is left as it
    // is.
    if (!sort_event_permutation(envelope)) return;
    structured_event_permute(*this);
    *envelope.cells.sorted = true;
}

StructuredEventRef StructuredEventMut::into_ref() const {
    // Sealing first makes the views see the rows in sorted order.
    seal_events();
    const std::uint64_t len = envelope.len();
    for (std::uint64_t j = 0; j < columns->field_count; ++j) {
        const FieldColumn& column = columns->field_columns[j];
        // A zero-lane column stops here as at creation, before its slot is written.
        if (column.lanes == 0) fail_event_shape({EventShapeError::NoLanes{}});
        columns->field_views[j] = {column.elements.element_type, column.elements.data,
                                   len * column.lanes, column.lanes};
    }
    // Column form with row_start 0 and row_count len, since the columns hold exactly the
    // envelope's len events; base is the window start, and len and capacity are narrowed to u32.
    return {{envelope.offsets, len},
            columns->field_views,
            nullptr,
            columns->field_count,
            0,
            static_cast<std::uint32_t>(len),
            envelope.window_start,
            static_cast<std::uint32_t>(envelope.capacity)};
}

}  // namespace tindra
