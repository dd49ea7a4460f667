#include "tindra/operator/allocator.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "support/fatal.hpp"

namespace tindra {
namespace {

static_assert(alignof(std::uint64_t) == 8 && alignof(FieldColumn) == 8 && alignof(FieldView) == 8 &&
              alignof(StructuredEventColumns) == 8);

// Carves the parts of one value from the arena, zero-filled unless told otherwise. After the first request the arena
// refuses, every later one is skipped and `failure` holds `ArenaExhausted` for the refused size
// (the largest u64 when the size itself overflowed).
class Carver {
public:
    explicit Carver(support::BumpArena& arena, Fill fill = Fill::Zeros)
        : arena_(arena), fill_(fill) {}

    std::optional<RunError> failure() {
        if (!refused_) return std::nullopt;
        return RunError(RunError::ArenaExhausted{*refused_});
    }

    // `count` zeroed elements of `type`; Unit elements and empty runs take nothing (null data).
    ElementSliceMut elements(PrimitiveType type, std::uint64_t count) {
        const std::uint64_t width = element_width(type);
        if (width == 0) return {type, nullptr, count};
        return {type, block(count, width, width), count};
    }

    // `count` zeroed records of T (null when empty).
    template <typename T>
    std::span<T> records(std::uint64_t count) {
        return {static_cast<T*>(block(count, sizeof(T), alignof(T))), count};
    }

    // One value-initialised cell of T.
    template <typename T>
    T* cell() {
        void* memory = block(1, sizeof(T), alignof(T));
        return memory == nullptr ? nullptr : std::construct_at(static_cast<T*>(memory));
    }

private:
    void* block(std::uint64_t count, std::uint64_t width, std::uint64_t align) {
        if (refused_) return nullptr;
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(count, width, &bytes)) {
            refused_ = std::numeric_limits<std::uint64_t>::max();
            return nullptr;
        }
        if (bytes == 0) return nullptr;
        std::byte* memory = arena_.allocate(bytes, align);
        if (memory == nullptr) {
            refused_ = bytes;
            return nullptr;
        }
        if (fill_ == Fill::Zeros) std::memset(memory, 0, bytes);
        return memory;
    }

    support::BumpArena& arena_;
    Fill fill_;
    std::optional<std::uint64_t> refused_;
};

// The three cells every event buffer shares, in their order.
EventCells carve_cells(Carver& carver) {
    std::uint64_t* len = carver.cell<std::uint64_t>();
    bool* sorted = carver.cell<bool>();
    std::uint64_t* dropped = carver.cell<std::uint64_t>();
    return {len, sorted, dropped};
}

std::expected<DataMut, RunError> alloc_atom_events(support::BumpArena& arena, PrimitiveType element,
                                                   std::uint16_t lanes, std::uint64_t capacity) {
    std::uint64_t payload_count = 0;
    if (__builtin_mul_overflow(capacity, std::uint64_t{lanes}, &payload_count)) {
        support::fatal("event shape holds more than usize::MAX elements");
    }
    Carver carver(arena);
    const std::span<std::uint32_t> offsets = carver.records<std::uint32_t>(capacity);
    const ElementSliceMut payload = carver.elements(element, payload_count);
    const std::span<std::uint32_t> permutation = carver.records<std::uint32_t>(capacity);
    const EventCells cells = carve_cells(carver);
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
    count = atom.atom.lane_count();
    return !(atom.timing == Timing::Stream && __builtin_mul_overflow(count, frames, &count)) &&
           !__builtin_mul_overflow(count, element_width(atom.atom.element()), &bytes) &&
           bytes != 0;
}

}  // namespace

std::expected<DataMut, RunError> alloc_for_type(support::BumpArena& arena, const PortType& type,
                                                std::uint64_t frames, std::uint64_t event_capacity,
                                                Fill fill) {
    if (type.is_structured()) return alloc_structured_event(arena, event_capacity, type.fields());
    const AtomPortType atom = type.as_atom();
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    if (atom.timing != Timing::Event && dense_size(atom, frames, count, bytes)) [[likely]] {
        // The usual buffer, straight from the arena.
        const PrimitiveType element = atom.atom.element();
        std::byte* memory = arena.allocate(bytes, element_width(element));
        if (memory == nullptr) return std::unexpected(RunError::ArenaExhausted{bytes});
        if (fill == Fill::Zeros) std::memset(memory, 0, bytes);
        const ElementSliceMut elements{element, memory, count};
        if (atom.timing == Timing::Uniform) return DataMut(elements);
        return DataMut(StreamMut{elements, StreamShape::interleaved(atom.atom.lane_count(), frames)});
    }
    const std::uint16_t lanes = atom.atom.lane_count();
    switch (atom.timing) {
        case Timing::Uniform: return alloc_shape(arena, UniformShape{lanes}, atom.atom, fill);
        case Timing::Stream:
            return alloc_shape(arena, StreamShape::interleaved(lanes, frames), atom.atom, fill);
        case Timing::Event:
            if (lanes == 0) fail_event_shape({EventShapeError::NoLanes{}});
            return alloc_shape(arena, EventShape{false, lanes, event_capacity}, atom.atom);
    }
    support::fatal("invalid Timing code {}", static_cast<std::uint8_t>(atom.timing));
}

std::expected<DataMut, RunError> alloc_shape(support::BumpArena& arena, const DataShape& shape,
                                             AtomType atom, Fill fill) {
    const PrimitiveType element = atom.element();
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
    if (fields.empty()) support::fatal("a structured event needs at least one field");
    for (const AtomType field : fields) {
        if (field.lane_count() == 0) fail_event_shape({EventShapeError::NoLanes{}});
        std::uint64_t count = 0;
        if (__builtin_mul_overflow(capacity, std::uint64_t{field.lane_count()}, &count)) {
            support::fatal("structured event field holds more than usize::MAX elements");
        }
    }
    Carver carver(arena);
    const std::span<std::uint32_t> offsets = carver.records<std::uint32_t>(capacity);
    const std::span<std::uint32_t> permutation = carver.records<std::uint32_t>(capacity);
    const std::span<std::uint32_t> permutation_work = carver.records<std::uint32_t>(capacity);
    const EventCells cells = carve_cells(carver);
    const std::span<FieldColumn> columns = carver.records<FieldColumn>(fields.size());
    for (std::uint64_t j = 0; j < fields.size(); ++j) {
        const std::uint16_t lanes = fields[j].lane_count();
        const ElementSliceMut storage = carver.elements(fields[j].element(), capacity * lanes);
        if (columns.data() != nullptr) {
            std::construct_at(&columns[j], FieldColumn{storage, lanes});
        }
    }
    const std::span<FieldView> views = carver.records<FieldView>(fields.size());
    StructuredEventColumns* record = carver.cell<StructuredEventColumns>();
    if (std::optional<RunError> failure = carver.failure()) {
        return std::unexpected(std::move(*failure));
    }
    return new_structured_event_mut(new_event_envelope(offsets, permutation, cells), record,
                                    columns, views, permutation_work);
}

}  // namespace tindra
