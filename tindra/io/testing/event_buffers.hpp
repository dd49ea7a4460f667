// Event buffers over owned storage for tests, laid out as the run allocator lays them out in the
// arena: the envelope's arrays and cells, the payload or one column per field, the second
// permutation and the field view slots, all zeroed and in a new buffer's state (`len` 0, `sorted`
// true, `dropped` 0, window 0 and u32::MAX, every field view slot an empty Unit view of one
// lane). The views point into the object, which therefore neither copies nor moves.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/element_vec.hpp"
#include "tindra/io/data_ref.hpp"

namespace tindra::testing {

class EventBuffer {
public:
    // Stops with the `NoLanes` text for 0 lanes, as the allocator does.
    EventBuffer(PrimitiveType type, std::uint16_t lanes, std::uint64_t capacity);
    EventBuffer(const EventBuffer&) = delete;
    EventBuffer& operator=(const EventBuffer&) = delete;

    // The whole buffer's write view.
    const EventDataMut& view() const { return view_; }
    template <Element T>
    TypedEventDataMut<T> typed() const {
        return TypedEventDataMut<T>::of(view_);
    }

    std::uint64_t len() const { return len_; }
    bool sorted() const { return sorted_; }
    std::uint64_t dropped() const { return dropped_; }
    // The live events' offsets and values.
    std::vector<std::uint32_t> offsets() const;
    template <Element T>
    std::vector<T> values() const {
        const std::span<const T> all = payload_.values<T>();
        return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(len_ * lanes_)};
    }

private:
    std::uint16_t lanes_;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint32_t> permutation_;
    std::uint64_t len_ = 0;
    bool sorted_ = false;
    std::uint64_t dropped_ = 0;
    ElementVec payload_;
    EventDataMut view_;
};

class StructuredEventBuffer {
public:
    // One column per field of the field's lanes (Vector lanes, 1 for a Primitive). Stops with
    // the `NoLanes` text for a 0-lane field.
    StructuredEventBuffer(std::vector<AtomType> fields, std::uint64_t capacity);
    StructuredEventBuffer(const StructuredEventBuffer&) = delete;
    StructuredEventBuffer& operator=(const StructuredEventBuffer&) = delete;

    const StructuredEventMut& view() const { return view_; }
    const StructuredEventColumns& record() const { return record_; }

    std::uint64_t len() const { return len_; }
    bool sorted() const { return sorted_; }
    std::uint64_t dropped() const { return dropped_; }
    std::vector<std::uint32_t> offsets() const;
    // The live values of field `field`, row after row.
    template <Element T>
    std::vector<T> column(std::uint64_t field) const {
        const std::span<const T> all = storage_[field].values<T>();
        const std::uint64_t live = len_ * columns_[field].lanes;
        return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(live)};
    }

private:
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint32_t> permutation_;
    std::vector<std::uint32_t> permutation_work_;
    std::uint64_t len_ = 0;
    bool sorted_ = false;
    std::uint64_t dropped_ = 0;
    std::vector<ElementVec> storage_;
    std::vector<FieldColumn> columns_;
    std::vector<FieldView> views_;
    StructuredEventColumns record_;
    StructuredEventMut view_;
};

}  // namespace tindra::testing
