/*
 * Makes the buffers of runtime values in a bump arena (uniform, stream, atom-event and
 * structured-event) and copies read values into fresh arena memory. Carver takes each part of a
 * new value in turn and remembers the first refusal, so a value made of several parts either gets
 * all of them or yields ArenaExhausted with the refused size; Copier does the same when
 * duplicating a value's parts at a chosen arena end. alloc_for_type serves sized Uniform and
 * Stream buffers directly and sends every other case to alloc_shape or alloc_structured_event.
 * Malformed event shapes and overflowing event sizes stop the program through fatal or
 * fail_event_shape instead of returning an error.
 */
#include "tindra/operator/allocator.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "support/fatal.hpp"

namespace tindra {
namespace {

// Pins the alignment of the carved record types at 8; Copier::block aligns copies to at most 8
// bytes, which covers FieldView lists only while this holds.
static_assert(alignof(std::uint64_t) == 8 && alignof(FieldColumn) == 8 && alignof(FieldView) == 8 &&
              alignof(StructuredEventColumns) == 8);

// Carves the parts of one value from the arena, zero-filled unless told otherwise. After the first request the arena
// refuses, every later one is skipped and `failure` holds `ArenaExhausted` for the refused size
// (the largest u64 when the size itself overflowed).
class Carver {
public:
    // Zeros by default: the event allocators rely on it, and only alloc_shape passes the caller's
    // fill.
    explicit Carver(support::BumpArena& arena, Fill fill = Fill::Zeros)
        : arena_(arena), fill_(fill) {}

    // Empty until a request was refused; the error carries the size that was refused.
    std::optional<RunError> failure() {
        if (!refused_) return std::nullopt;
        return RunError(RunError::ArenaExhausted{*refused_});
    }

    // `count` zeroed elements of `type`; Unit elements and empty runs take nothing (null data).
    ElementSliceMut elements(PrimitiveType type, std::uint64_t count) {
        // The element width also serves as its alignment.
        const std::uint64_t width = element_width(type);
        if (width == 0) return {type, nullptr, count};
        return {type, block(count, width, width), count};
    }

    // `count` zeroed records of T (null when empty).
    template <typename T>
    std::span<T> records(std::uint64_t count) {
        // Callers check failure() before using the span: after a refusal the data is null but the
        // count is kept.
        return {static_cast<T*>(block(count, sizeof(T), alignof(T))), count};
    }

    // One value-initialised cell of T.
    template <typename T>
    T* cell() {
        void* memory = block(1, sizeof(T), alignof(T));
        // construct_at with no arguments value-initialises, so a u64 cell starts at 0 and a bool
        // cell at false, whatever the fill.
        return memory == nullptr ? nullptr : std::construct_at(static_cast<T*>(memory));
    }

private:
    void* block(std::uint64_t count, std::uint64_t width, std::uint64_t align) {
        // Once refused, every later part returns null without touching the arena, so refused_
        // keeps the first refusal.
        if (refused_) return nullptr;
        std::uint64_t bytes = 0;
        // Example: count 2^62 with width 8 overflows, and the refusal is recorded as the largest
        // u64 instead of a wrapped size.
        if (__builtin_mul_overflow(count, width, &bytes)) {
            refused_ = std::numeric_limits<std::uint64_t>::max();
            return nullptr;
        }
        // An empty part gives null data but is not a refusal.
        if (bytes == 0) return nullptr;
        std::byte* memory = arena_.allocate(bytes, align);
        if (memory == nullptr) {
            refused_ = bytes;
            return nullptr;
        }
        // Under any other fill the memory keeps whatever the arena held.
        if (fill_ == Fill::Zeros) std::memset(memory, 0, bytes);
        return memory;
    }

    support::BumpArena& arena_;
    Fill fill_;
    std::optional<std::uint64_t> refused_;
};

// The three cells every event buffer shares, in their order.
EventCells carve_cells(Carver& carver) {
    // Taken in the order len, sorted, dropped, each value-initialised.
    std::uint64_t* len = carver.cell<std::uint64_t>();
    bool* sorted = carver.cell<bool>();
    std::uint64_t* dropped = carver.cell<std::uint64_t>();
    return {len, sorted, dropped};
}

std::expected<DataMut, RunError> alloc_atom_events(support::BumpArena& arena, PrimitiveType element,
                                                   std::uint16_t lanes, std::uint64_t capacity) {
    std::uint64_t payload_count = 0;
    // Example: capacity 4 with 2 lanes needs 8 payload elements; a product past u64 ends the
    // program instead of returning an error.
    if (__builtin_mul_overflow(capacity, std::uint64_t{lanes}, &payload_count)) {
        support::fatal("event shape holds more than usize::MAX elements");
    }
    // Zero fill regardless of the caller, so every offset, payload and permutation entry starts at
    // 0.
    Carver carver(arena);
    const std::span<std::uint32_t> offsets = carver.records<std::uint32_t>(capacity);
    const ElementSliceMut payload = carver.elements(element, payload_count);
    const std::span<std::uint32_t> permutation = carver.records<std::uint32_t>(capacity);
    const EventCells cells = carve_cells(carver);
    // A refusal anywhere among offsets, payload, permutation or cells discards the whole value.
    if (std::optional<RunError> failure = carver.failure()) {
        return std::unexpected(std::move(*failure));
    }
    return new_event_data_mut(new_event_envelope(offsets, permutation, cells), payload, lanes);
}

// The element count and byte size of a Uniform or Stream buffer of `atom` over `frames` frames,
// when they can be counted and the size is not 0; else false, and `alloc_shape` makes the value
// (with its stops).
bool dense_size(const AtomPortType& atom, std::uint64_t frames, std::uint64_t& count,
                std::uint64_t& bytes) {
    // Example: 2 lanes as a Stream over 128 frames give count 256 and bytes 256 times the element
    // width; a Uniform atom ignores frames.
    count = atom.atom.lane_count();
    // False on either overflow or on 0 bytes (a Unit element, no lanes or no frames); count may
    // then be partly written and is not used.
    return !(atom.timing == Timing::Stream && __builtin_mul_overflow(count, frames, &count)) &&
           !__builtin_mul_overflow(count, element_width(atom.atom.element()), &bytes) &&
           bytes != 0;
}

// Copies the parts of a read value into fresh memory of one arena end. After the first part the
// arena refuses, every later one is skipped and `refused` holds its size.
class Copier {
public:
    Copier(support::BumpArena& arena, support::ArenaEnd end) : arena_(arena), end_(end) {}

    std::optional<std::uint64_t> refused() const { return refused_; }

    // Only the data pointer changes; the element type and count carry over.
    ElementSlice elements(const ElementSlice& slice) {
        return {slice.element_type,
                block(slice.data, slice.count, element_width(slice.element_type)), slice.count};
    }
    std::span<const std::uint32_t> offsets(std::span<const std::uint32_t> offsets) {
        return {static_cast<const std::uint32_t*>(
                    block(offsets.data(), offsets.size(), sizeof(std::uint32_t))),
                offsets.size()};
    }
    // The column list of a structured event, each column copied too.
    const FieldView* field_views(const FieldView* views, std::uint64_t count) {
        // The memcpy in block already copies each view's type and count, so only the data pointers
        // still need new copies.
        auto* copied = static_cast<FieldView*>(block(views, count, sizeof(FieldView)));
        // Getting the same pointer back means nothing was copied (no views, or a refusal), so the
        // columns are left as they are.
        if (copied == views) return views;
        for (std::uint64_t j = 0; j < count; ++j) {
            const FieldView& field = views[j];
            copied[j].data = elements({field.element_type, field.data, field.count}).data;
        }
        return copied;
    }

private:
    // A copy of `count` items of `width` bytes at `from`, aligned to their width (at most 8);
    // nothing to copy, or a refusal, gives `from` back.
    void* block(const void* from, std::uint64_t count, std::uint64_t width) {
        // Returning the source keeps the view valid; copy_value then reports the refusal instead
        // of handing out the view.
        if (refused_ || count == 0 || width == 0) return const_cast<void*>(from);
        // A view's parts are in memory already, so their sizes cannot overflow.
        const std::uint64_t bytes = count * width;
        // Example: u32 offsets align to 4, while a FieldView list, wider than 8 bytes, aligns to
        // 8.
        std::byte* to = arena_.allocate_at(end_, bytes, width < 8 ? width : 8);
        if (to == nullptr) {
            refused_ = bytes;
            return const_cast<void*>(from);
        }
        std::memcpy(to, from, bytes);
        return to;
    }

    support::BumpArena& arena_;
    support::ArenaEnd end_;
    std::optional<std::uint64_t> refused_;
};

}  // namespace

std::expected<DataRef, RunError> copy_value(support::BumpArena& arena, const DataRef& value,
                                            support::ArenaEnd end) {
    Copier copier(arena, end);
    // Uniform slices, stream backings (their shape kept) and event parts are each copied through
    // the same Copier, so one refusal skips everything after it.
    const DataRef copy = value.visit([&](const auto& view) -> DataRef {
        using View = std::remove_cvref_t<decltype(view)>;
        if constexpr (std::is_same_v<View, ElementSlice>) {
            return copier.elements(view);
        } else if constexpr (std::is_same_v<View, StreamRef>) {
            return StreamRef{copier.elements(view.backing), view.shape};
        } else {
            return view.visit([&](const auto& events) -> DataRef {
                using Events = std::remove_cvref_t<decltype(events)>;
                // Starts from the original view, so every member not replaced below keeps pointing
                // where the original does.
                Events copied = events;
                copied.offsets = copier.offsets(events.offsets);
                if constexpr (std::is_same_v<Events, EventDataRef>) {
                    copied.payload = copier.elements(events.payload);
                } else if (events.is_column_form()) {
                    copied.field_views = copier.field_views(events.field_views, events.field_count);
                }
                return copied;
            });
        }
    });
    // Checked after the whole visit; the partly built copy is dropped and the first refused size
    // is reported.
    if (const std::optional<std::uint64_t> refused = copier.refused()) {
        return std::unexpected(RunError::ArenaExhausted{*refused});
    }
    return copy;
}

std::expected<DataMut, RunError> alloc_for_type(support::BumpArena& arena, const PortType& type,
                                                std::uint64_t frames, std::uint64_t event_capacity,
                                                Fill fill) {
    // Structured types take event_capacity only; frames does not apply to them.
    if (type.is_structured()) return alloc_structured_event(arena, event_capacity, type.fields());
    const AtomPortType atom = type.as_atom();
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    // The usual case: a Uniform or Stream buffer whose size is known and not 0.
    if (atom.timing != Timing::Event && dense_size(atom, frames, count, bytes)) [[likely]] {
        // The usual buffer, straight from the arena.
        const PrimitiveType element = atom.atom.element();
        // bytes is nonzero here, so the element width is too and is a valid alignment.
        std::byte* memory = arena.allocate(bytes, element_width(element));
        if (memory == nullptr) return std::unexpected(RunError::ArenaExhausted{bytes});
        if (fill == Fill::Zeros) std::memset(memory, 0, bytes);
        const ElementSliceMut elements{element, memory, count};
        if (atom.timing == Timing::Uniform) return DataMut(elements);
        // A Stream keeps the same memory with an interleaved shape of lane_count lanes over
        // frames.
        return DataMut(StreamMut{elements, StreamShape::interleaved(atom.atom.lane_count(), frames)});
    }
    // Zero-size or overflowing dense buffers land here; Carver turns them into null data or an
    // ArenaExhausted refusal.
    const std::uint16_t lanes = atom.atom.lane_count();
    switch (atom.timing) {
        case Timing::Uniform: return alloc_shape(arena, UniformShape{lanes}, atom.atom, fill);
        case Timing::Stream:
            return alloc_shape(arena, StreamShape::interleaved(lanes, frames), atom.atom, fill);
        case Timing::Event:
            // An event shape with no lanes stops through fail_event_shape; the fill is not passed,
            // so event buffers are always zeroed.
            if (lanes == 0) fail_event_shape({EventShapeError::NoLanes{}});
            return alloc_shape(arena, EventShape{false, lanes, event_capacity}, atom.atom);
    }
    // Reached only when timing holds a code outside the enum.
    support::fatal("invalid Timing code {}", static_cast<std::uint8_t>(atom.timing));
}

std::expected<DataMut, RunError> alloc_shape(support::BumpArena& arena, const DataShape& shape,
                                             AtomType atom, Fill fill) {
    const PrimitiveType element = atom.element();
    // Only atom events are made here; a structured event shape stops the program.
    if (const auto* event = std::get_if<EventShape>(&shape)) {
        if (event->structured) {
            support::fatal("structured events are allocated via alloc_structured_event");
        }
        return alloc_atom_events(arena, element, event->lanes, event->capacity);
    }
    Carver carver(arena, fill);
    const DataMut value = [&]() -> DataMut {
        if (const auto* uniform = std::get_if<UniformShape>(&shape)) {
            return carver.elements(element, uniform->channels);
        }
        const auto& stream = std::get<StreamShape>(shape);
        // The count stream.span gives for frames 0 to frame_count sizes the backing of the whole
        // stream.
        return StreamMut{carver.elements(element, stream.span(0, stream.frame_count)), stream};
    }();
    if (std::optional<RunError> failure = carver.failure()) {
        return std::unexpected(std::move(*failure));
    }
    return value;
}

std::expected<DataMut, RunError> alloc_structured_event(support::BumpArena& arena,
                                                        std::uint64_t capacity,
                                                        std::span<const AtomType> fields) {
    // Every field is checked before anything is taken from the arena, so a malformed shape stops
    // the program without leaving parts behind.
    if (fields.empty()) support::fatal("a structured event needs at least one field");
    for (const AtomType field : fields) {
        if (field.lane_count() == 0) fail_event_shape({EventShapeError::NoLanes{}});
        std::uint64_t count = 0;
        if (__builtin_mul_overflow(capacity, std::uint64_t{field.lane_count()}, &count)) {
            support::fatal("structured event field holds more than usize::MAX elements");
        }
    }
    // Taken in order: offsets, permutation, permutation scratch, cells, column records, each
    // field's storage, views, then the record.
    Carver carver(arena);
    const std::span<std::uint32_t> offsets = carver.records<std::uint32_t>(capacity);
    const std::span<std::uint32_t> permutation = carver.records<std::uint32_t>(capacity);
    const std::span<std::uint32_t> permutation_work = carver.records<std::uint32_t>(capacity);
    const EventCells cells = carve_cells(carver);
    const std::span<FieldColumn> columns = carver.records<FieldColumn>(fields.size());
    for (std::uint64_t j = 0; j < fields.size(); ++j) {
        const std::uint16_t lanes = fields[j].lane_count();
        // capacity times lanes was checked for overflow above.
        const ElementSliceMut storage = carver.elements(fields[j].element(), capacity * lanes);
        // Null column data means an earlier part was refused; the storage is still requested so
        // the failure below reports the first refusal.
        if (columns.data() != nullptr) {
            std::construct_at(&columns[j], FieldColumn{storage, lanes});
        }
    }
    const std::span<FieldView> views = carver.records<FieldView>(fields.size());
    // Value-initialised; it and the views are handed on to new_structured_event_mut unfilled.
    StructuredEventColumns* record = carver.cell<StructuredEventColumns>();
    if (std::optional<RunError> failure = carver.failure()) {
        return std::unexpected(std::move(*failure));
    }
    return new_structured_event_mut(new_event_envelope(offsets, permutation, cells), record,
                                    columns, views, permutation_work);
}

}  // namespace tindra
