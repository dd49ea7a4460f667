// Read views of structured events, whose every event has one frame offset and one row in each
// field's column. `StructuredEventRef` has two forms, told apart by a null `field_views`:
//   column form  made by `into_ref`: event k has offset offsets[k] and its values at row
//                row_start + k of every column (`field_views`);
//   type form    an empty structured event (no events) that knows only its `field_types`.
// Also `EventRef`, the Event case of a `DataRef` (atom or structured events), the field queries,
// and `field<T>`, which reads one field as an atom event view.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/io/event_data_ref.hpp"

namespace tindra {

// One field's column as read views see it; `into_ref` fills these slots.
struct FieldView {
    PrimitiveType element_type = PrimitiveType::Unit;
    const void* data = nullptr;
    std::uint64_t count = 0;  // elements: rows × lanes
    std::uint16_t lanes = 1;
};

struct StructuredEventRef {
    std::span<const std::uint32_t> offsets;  // absolute frames, non-decreasing
    const FieldView* field_views = nullptr;  // column form: `field_count` columns; null: type form
    const AtomType* field_types = nullptr;   // type form: `field_count` field types
    std::uint64_t field_count = 0;
    std::uint32_t row_start = 0;  // column form: the column row of event 0
    std::uint32_t row_count = 0;  // column form: the events of the view
    std::uint32_t base = 0;
    std::uint32_t capacity = 0;

    // The empty structured event of these field types.
    static StructuredEventRef of_types(std::span<const AtomType> types, std::uint32_t base,
                                       std::uint32_t capacity) {
        return {{}, nullptr, types.data(), types.size(), 0, 0, base, capacity};
    }

    bool is_column_form() const { return field_views != nullptr; }
    std::uint64_t count() const { return offsets.size(); }

    // The events whose relative frame lies in [start, end), found as for atom events; the
    // column form advances `row_start` by the events skipped.
    StructuredEventRef slice_frames(std::uint64_t start, std::uint64_t end) const;

    // Field `index` as atom events of element type T: its column's rows of this view's events
    // (column form), or an empty view of the field's lanes (type form). Stops with an index
    // assertion, "expected {}, got {}", a range assertion or an `EventShapeError` text.
    template <Element T>
    TypedEventDataRef<T> field(std::uint64_t index) const {
        return {field_events(index, element_type_of<T>)};
    }

private:
    EventDataRef field_events(std::uint64_t index, PrimitiveType expected) const;
};

// The Event case of a read view: atom events of one element type, or structured events.
class EventRef {
public:
    EventRef(EventDataRef events) : cases_(events) {}
    EventRef(StructuredEventRef events) : cases_(events) {}

    const EventDataRef* atom() const { return std::get_if<EventDataRef>(&cases_); }
    const StructuredEventRef* structured() const {
        return std::get_if<StructuredEventRef>(&cases_);
    }

    template <typename F>
    decltype(auto) visit(F&& f) const {
        return std::visit(std::forward<F>(f), cases_);
    }

    // Frames [start, end), by the case's own rule.
    EventRef slice_frames(std::uint64_t start, std::uint64_t end) const {
        return visit(
            [&](const auto& events) -> EventRef { return events.slice_frames(start, end); });
    }

private:
    std::variant<EventDataRef, StructuredEventRef> cases_;
};

// The fields of an event value: its field count, 1 for atom events.
std::uint64_t event_ref_arity(const EventRef& events);

// `Primitive`(element type) of one lane, else `Vector`(element type, lanes). A type-form field
// stored as a one-lane Vector reads as a Primitive. Stops with "field {} out of range for an
// event of arity {}".
AtomType structured_event_ref_field_type(const StructuredEventRef& events, std::uint64_t index);

// The lanes of field `index`: an atom event's payload lanes for field 0, a structured field's
// column lanes (type form: the type's lanes). Stops with the out-of-range message.
std::uint16_t structured_event_ref_field_lanes(const EventRef& events, std::uint64_t index);

// Stops with "field {} out of range for an event of arity {}" unless index < arity.
void check_field_index(std::uint64_t index, std::uint64_t arity);

static_assert(std::is_trivially_copyable_v<StructuredEventRef> &&
              std::is_trivially_copyable_v<EventRef>);

}  // namespace tindra
