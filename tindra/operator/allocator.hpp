// The run allocator: every buffer a run writes during one block (operator outputs, `Splat`
// results, callee output buffers, host outputs the host does not supply) as a zeroed write view
// over fresh memory of the caller's bump arena (dense elements are left unfilled when the caller
// writes every one itself). Nothing is freed on its own; the memory lives until the caller
// rewinds the arena's front past it or resets the arena.
//
// What each view takes from the arena, in this order and at these alignments (element buffers
// at their element width, Unit elements taking no memory at all):
//   Uniform           one buffer of `channels` elements;
//   Stream            one buffer of the shape's span;
//   atom events       offsets (u32 × capacity), payload (capacity × lanes elements), permutation
//                     (u32 × capacity), the `len` cell (8), the `sorted` cell (1), `dropped` (8);
//   structured events offsets, permutation, permutation_work (u32 × capacity each), the three
//                     cells, the field column list (8), each column's storage in field order,
//                     the field view slots (8) and the columns record (8).
// A new buffer holds zeros, `len` and `dropped` 0, `sorted` true and the widest frame window;
// the field view slots are empty Unit views of one lane.
//
// A request the arena cannot supply, a byte size above 2^63 − 1, or an element count × width
// that overflows gives `ArenaExhausted` (the largest u64 as its size when the computation
// overflowed); a shape that cannot exist is a fatal stop.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "support/bump_arena.hpp"
#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/port_type.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/operator/run_error.hpp"

namespace tindra {

// The `ArenaExhausted` error of a request the arena refused.
inline RunError arena_exhausted(const support::ArenaShortfall& shortfall) {
    return RunError::ArenaExhausted{shortfall.bytes};
}

// What the elements of a fresh dense buffer hold: zeros, or whatever the arena held before, for
// a stage that writes every element itself before the value is read.
enum class Fill : std::uint8_t { Zeros, Unfilled };

// A value of `type` for a block of `frames` frames; event buffers get room for `event_capacity`
// events. Stream values are interleaved (channel stride 1, frame stride = lanes). An Event atom
// of 0 lanes stops with "an event payload needs at least one lane"; Uniform and Stream values of
// 0 lanes are empty. `fill` concerns the elements of Uniform and Stream values only.
std::expected<DataMut, RunError> alloc_for_type(support::BumpArena& arena, const PortType& type,
                                                std::uint64_t frames, std::uint64_t event_capacity,
                                                Fill fill = Fill::Zeros);

// An atom value of `shape`; only the element type of `atom` is read. `fill` concerns the
// elements of Uniform and Stream values only: event buffers always start as described above. A stream whose span cannot
// be counted stops with "shape spans more than usize::MAX elements", an event shape whose
// elements cannot with "event shape holds more than usize::MAX elements", a structured one with
// "structured events are allocated via alloc_structured_event".
std::expected<DataMut, RunError> alloc_shape(support::BumpArena& arena, const DataShape& shape,
                                             AtomType atom, Fill fill = Fill::Zeros);

// A structured event of `fields`, one column per field. Every field is checked before anything
// is allocated: none at all stops with "a structured event needs at least one field", a Vector
// field of 0 lanes with "an event payload needs at least one lane", a column whose elements
// cannot be counted with "structured event field holds more than usize::MAX elements".
std::expected<DataMut, RunError> alloc_structured_event(support::BumpArena& arena,
                                                        std::uint64_t capacity,
                                                        std::span<const AtomType> fields);

// A copy of the read value `value` in fresh memory from `end` of `arena`, laid out as `value` is:
// the same element type, stream shape, lanes, base, capacity and rows, with every element,
// offset and field column the view reads copied (a Unit value has nothing to copy, and the field
// types of an empty structured event stay where they are: they never live in an arena). The
// copy reads the same as `value` wherever `value`'s memory goes. `ArenaExhausted` when the arena
// refuses a part.
std::expected<DataRef, RunError> copy_value(support::BumpArena& arena, const DataRef& value,
                                            support::ArenaEnd end = support::ArenaEnd::Front);

}  // namespace tindra
