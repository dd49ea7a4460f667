// The whole-view queries and the port queries.
#include "support/fatal.hpp"
#include "tindra/io/data_ref.hpp"

namespace tindra {
namespace {

// Answers `query` of the port at `port`, or none past the end of the list.
template <typename View, typename Query>
auto query_port(std::span<const View> ports, std::uint64_t port, Query&& query)
    -> std::optional<decltype(query(ports[0]))> {
    // An index past the end answers none rather than stopping. With two ports, port 2 gives
    // nullopt and port 1 runs `query` on ports[1]. The query's own fatal guards still fire for a
    // port that exists.
    if (port >= ports.size()) return std::nullopt;
    return query(ports[port]);
}

// The element type and channel count of a read or write view, which name their cases alike.
template <typename View>
AtomType view_element_type(const View& value) {
    // The cases are tried as uniform, then stream, then atom events. A structured event passes
    // none of the three tests and stops with the single-element-type guard.
    if (const auto* values = value.uniform()) return AtomType::primitive(values->element_type);
    if (const auto* s = value.stream()) return AtomType::primitive(s->backing.element_type);
    if (const auto* events = value.atom_events()) {
        return AtomType::primitive(events->element_type());
    }
    support::fatal_message(guard_text::single_element_type);
}

// A uniform value's channel count is its element count cast to 16 bits; a stream reports its
// shape's channels. Every event case falls through to the channels guard.
template <typename View>
std::uint16_t view_channel_count(const View& value) {
    if (const auto* values = value.uniform()) return static_cast<std::uint16_t>(values->count);
    if (const auto* s = value.stream()) return s->shape.channels;
    support::fatal_message(guard_text::channels);
}

// The lanes of field `index` of an event write view.
std::uint16_t data_mut_field_lanes(const DataMut& value, std::uint64_t index) {
    // An atom event has exactly one field, so only index 0 passes the check. That field's lanes
    // are the payload width.
    if (const EventDataMut* events = value.atom_events()) {
        check_field_index(index, 1);
        return events->lanes;
    }
    if (const StructuredEventMut* events = value.structured_events()) {
        // The index is checked against the field count before it is used to pick a column, so the
        // lookup below stays inside `field_columns`.
        check_field_index(index, events->field_count());
        return events->columns->field_columns[index].lanes;
    }
    support::fatal_message(guard_text::lanes);
}

}  // namespace

AtomType event_ref_element_type(const EventDataRef& events) {
    return AtomType::primitive(events.element_type());
}

AtomType event_mut_element_type(const EventDataMut& events) {
    return AtomType::primitive(events.element_type());
}

AtomType data_ref_element_type(const DataRef& value) { return view_element_type(value); }

AtomType data_mut_element_type(const DataMut& value) { return view_element_type(value); }

DataShape data_ref_shape(const DataRef& value) {
    if (const ElementSlice* values = value.uniform()) {
        return UniformShape{static_cast<std::uint16_t>(values->count)};
    }
    if (const StreamRef* s = value.stream()) return s->shape;
    if (const EventDataRef* events = value.atom_events()) {
        return EventShape{false, events->lanes, events->capacity};
    }
    // Uniform, stream and atom events are ruled out above, so the only case left is structured
    // events. That is why the pointer is dereferenced without a test.
    const StructuredEventRef& events = *value.structured_events();
    // For structured events, the `lanes` member of EventShape carries the field count.
    return EventShape{true, static_cast<std::uint16_t>(events.field_count), events.capacity};
}

std::uint16_t data_mut_channel_count(const DataMut& value) { return view_channel_count(value); }

AtomType data_mut_field_type(const DataMut& value, std::uint64_t index) {
    // Timing is tested first, so dense data stops with the event-field guard rather than the lanes
    // guard that `data_mut_field_lanes` would raise.
    if (value.timing() != Timing::Event) support::fatal_message(guard_text::event_field);
    const std::uint16_t lanes = data_mut_field_lanes(value, index);
    if (const EventDataMut* events = value.atom_events()) {
        return atom_type_of(events->element_type(), lanes);
    }
    const FieldColumn& column = value.structured_events()->columns->field_columns[index];
    return atom_type_of(column.elements.element_type, lanes);
}

std::optional<std::uint64_t> input_arity(std::span<const DataRef> inputs, std::uint64_t port) {
    return query_port(inputs, port, [](const DataRef& value) {
        const EventRef* events = value.event();
        // Only event inputs have an arity; dense inputs stop here.
        if (events == nullptr) support::fatal_message(guard_text::arity);
        return event_ref_arity(*events);
    });
}

std::optional<std::uint64_t> output_arity(std::span<const DataMut> outputs, std::uint64_t port) {
    // The trailing return type gives the literal 1 and `field_count()` one common type. That type
    // also fixes the optional that `query_port` returns.
    return query_port(outputs, port, [](const DataMut& value) -> std::uint64_t {
        if (value.atom_events() != nullptr) return 1;
        if (const StructuredEventMut* events = value.structured_events()) {
            return events->field_count();
        }
        support::fatal_message(guard_text::arity);
    });
}

std::optional<AtomType> input_element_type(std::span<const DataRef> inputs, std::uint64_t port) {
    return query_port(inputs, port, data_ref_element_type);
}

std::optional<AtomType> output_element_type(std::span<const DataMut> outputs, std::uint64_t port) {
    return query_port(outputs, port, data_mut_element_type);
}

std::optional<std::uint16_t> input_channels(std::span<const DataRef> inputs, std::uint64_t port) {
    // The template is named with its argument because a function template cannot be passed as a
    // callable without one.
    return query_port(inputs, port, view_channel_count<DataRef>);
}

std::optional<std::uint16_t> output_channels(std::span<const DataMut> outputs, std::uint64_t port) {
    return query_port(outputs, port, data_mut_channel_count);
}

std::optional<std::uint16_t> input_field_lanes(std::span<const DataRef> inputs, std::uint64_t port,
                                               std::uint64_t field) {
    // `field` is captured by value, so the lambda holds its own copy of the field index.
    return query_port(inputs, port, [field](const DataRef& value) {
        const EventRef* events = value.event();
        if (events == nullptr) support::fatal_message(guard_text::lanes);
        return structured_event_ref_field_lanes(*events, field);
    });
}

std::optional<AtomType> input_field_type(std::span<const DataRef> inputs, std::uint64_t port,
                                         std::uint64_t field) {
    return query_port(inputs, port, [field](const DataRef& value) {
        const EventRef* events = value.event();
        if (events == nullptr) support::fatal_message(guard_text::event_field);
        // For atom events, the element type comes from the atom view and the lanes from
        // `structured_event_ref_field_lanes`, which also checks the field index. Structured events
        // are answered by their own field-type query.
        if (const EventDataRef* atom = events->atom()) {
            return atom_type_of(atom->element_type(),
                                structured_event_ref_field_lanes(*events, field));
        }
        return structured_event_ref_field_type(*events->structured(), field);
    });
}

std::optional<std::uint16_t> output_field_lanes(std::span<const DataMut> outputs,
                                                std::uint64_t port, std::uint64_t field) {
    // The lambda binds `field`, because `query_port` passes only the view.
    return query_port(outputs, port,
                      [field](const DataMut& value) { return data_mut_field_lanes(value, field); });
}

}  // namespace tindra
