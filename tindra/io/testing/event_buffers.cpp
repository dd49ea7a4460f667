/*
 * Builds the testing event buffers: each constructor allocates zeroed offsets, permutations and
 * payload columns, then hands pointers to them and to the `len`, `sorted` and `dropped` cells to
 * the write-view builders. Members are declared before the view that is built from them, so
 * everything the view points at already exists when it is built. `offsets()` copies only the first
 * `len_` entries, which are the live events.
 */
#include "tindra/io/testing/event_buffers.hpp"

namespace tindra::testing {
namespace {

// Zeroed storage of `count` elements (none for Unit, which keeps only the count).
ElementVec zeroed(PrimitiveType type, std::uint64_t count) {
    // For Unit the vector keeps only the count and allocates no elements.
    return element_vec_zeroed(AtomType::primitive(type), count);
}

ElementSliceMut slice_of(ElementVec& storage) { return ElementSliceMut::of(storage); }

}  // namespace

EventBuffer::EventBuffer(PrimitiveType type, std::uint16_t lanes, std::uint64_t capacity)
    : lanes_(lanes),
      offsets_(capacity),
      permutation_(capacity),
      payload_(zeroed(type, capacity * lanes)),
      view_(new_event_data_mut(
          new_event_envelope(offsets_, permutation_, EventCells{&len_, &sorted_, &dropped_}),
          slice_of(payload_), lanes)) {}

std::vector<std::uint32_t> EventBuffer::offsets() const {
    // Entries past `len_` are unused capacity, so the copy stops at `len_`.
    return {offsets_.begin(), offsets_.begin() + static_cast<std::ptrdiff_t>(len_)};
}

StructuredEventBuffer::StructuredEventBuffer(std::vector<AtomType> fields, std::uint64_t capacity)
    : offsets_(capacity),
      permutation_(capacity),
      permutation_work_(capacity),
      views_(fields.size()) {
    // Reserving once means no later `push_back` reallocates `storage_` and moves an element whose
    // slice is already stored in `columns_`.
    storage_.reserve(fields.size());
    for (const AtomType field : fields) {
        storage_.push_back(zeroed(field.element(), capacity * field.lane_count()));
        // Each column gets capacity times the field's lane count elements, so a 2-lane field of
        // capacity 4 holds 8.
        columns_.push_back({slice_of(storage_.back()), field.lane_count()});
    }
    // The view is built only after every column and the view slots exist, since the builder checks
    // their sizes against the envelope's capacity.
    view_ = new_structured_event_mut(
        new_event_envelope(offsets_, permutation_, EventCells{&len_, &sorted_, &dropped_}),
        &record_, columns_, views_, permutation_work_);
}

std::vector<std::uint32_t> StructuredEventBuffer::offsets() const {
    return {offsets_.begin(), offsets_.begin() + static_cast<std::ptrdiff_t>(len_)};
}

}  // namespace tindra::testing
