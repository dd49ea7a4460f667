// Operands and memories: how a stage's operands read as views of the running frame, how a
// `Call` reads its segment operands as counts, and the moves between memories and registers of
// `Load`, `Store` and `Splat`.
//
// Reading an operand copies no element data: every kind yields a view of data that exists
// already (the literal, the pipeline's constant table, the operand's own scalar, the parameter
// table, the frame-count cell, a register or an input port). Stream constants and repeated
// scalars are zero-stride views over one element. Only `load_memory` and `machine_splat` copy,
// into the arena. The one error of reading is `MissingInput`; everything else that can go wrong
// is a defect of the program and stops.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "support/bump_arena.hpp"
#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/machine/frame.hpp"
#include "tindra/operator/run_error.hpp"
#include "tindra/program/program.hpp"

namespace tindra {

// `operand` as a view over the frame's frames; `params` are the run's parameter values.
// A pipeline input the frame does not have is `MissingInput`.
std::expected<DataRef, RunError> read_operand(const Operand& operand, const ActiveFrame& frame,
                                              std::span<const ScalarValue> params);

// The one element an operand holds at every frame of the frame, and whether it reads as a
// Stream (of one channel, each frame reading that element) or as a Uniform value.
struct OneElement {
    ElementSlice element;  // one element, never of Unit
    bool stream = false;
};

// `operand`'s one element when it holds one over the frame: a one-element literal or Uniform
// value, a parameter, the segment length, a one-channel stream constant or repeated scalar, or a
// register or pipeline input holding a one-element Uniform value or a one-channel stream whose
// frames all read one element. None for every other operand (and for Unit elements and missing
// inputs), which `read_operand` reads, with its errors and stops.
std::optional<OneElement> read_one_element(const Operand& operand, const ActiveFrame& frame,
                                           std::span<const ScalarValue> params);

// A `Call`'s segment operand (`kind` is "offset" or "length") as a count: it must read as a
// Uniform value of one element (else `SegmentOperandNotScalar`; constants, empty events and
// repeated scalars always are) holding an I32 of 0 or more (else `InvalidSegmentOperandValue`).
std::expected<std::uint64_t, RunError> read_segment_operand(const Operand& operand,
                                                            std::string_view kind,
                                                            const ActiveFrame& frame,
                                                            std::span<const ScalarValue> params);

// An interleaved stream of the constant's materialised values, cut to frames 0..frames (a
// constant materialised for fewer frames stops there).
DataRef stream_broadcast_ref(const ConstantEntry& entry, std::uint64_t frames);

// An atom event of `element` with `lanes` lanes and no events; 0 lanes stops with "an event
// payload needs at least one lane".
DataRef empty_event_ref(PrimitiveType element, std::uint16_t lanes);

// A Uniform view over a copy of `memory` in the arena.
std::expected<DataRef, RunError> load_memory(const ElementVec& memory, support::BumpArena& arena);

// Copies the Uniform `value` over `memory`'s elements, after the stops for a structured event,
// another element type, a Unit memory, a Stream or Event value and another length.
void store_memory(const DataRef& value, ElementVec& memory);

// A Uniform value of `lanes` channels in the arena, each holding the one element of the Uniform
// `value` (else "Splat input must be a scalar").
std::expected<DataRef, RunError> machine_splat(const DataRef& value, std::uint16_t lanes,
                                               support::BumpArena& arena);

}  // namespace tindra
