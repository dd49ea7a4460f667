// What the routing kernels (`Merge`, `Split`, `Channel`, `SpliceAt`) share: the element types
// they accept, their ports cut to the view's frame ranges, the channel views they copy between,
// and their event ports. Each bounds guard is an explicit check with its own text; type checking
// rules every stop here out, so each one is a broken invariant.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "support/fatal.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/loops.hpp"

namespace tindra::detail {

// "internal error: entered unreachable code: {name} supports Bool/I32/I64/F32/F64, got {}".
[[noreturn, gnu::cold, gnu::noinline]] void fail_routed_type(std::string_view name,
                                                             PrimitiveType type);
// "channel index {} out of range for {} channels".
[[noreturn, gnu::cold, gnu::noinline]] void fail_channel_index(std::uint64_t index,
                                                               std::uint16_t channels);
// "chunk size must be non-zero".
[[noreturn, gnu::cold, gnu::noinline]] void fail_chunk_size();
// "a uniform index holds one frame per lane".
[[noreturn, gnu::cold, gnu::noinline]] void fail_empty_index();

// Calls `f(std::type_identity<T>{})` for Bool, I32, I64, F32 and F64 (`f` returns nothing);
// Unit stops with the routing text of `name`.
template <typename F>
void visit_routed_type(PrimitiveType type, std::string_view name, F&& f) {
    visit_element_type(type, [&](auto element) {
        if constexpr (std::is_void_v<typename decltype(element)::type>) {
            fail_routed_type(name, type);
        } else {
            f(element);
        }
    });
}

// Input or output `index` cut to its side's frame range.
inline DataRef cut_input(const IoView& io, std::uint64_t index) {
    return io_input(io, index).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
}
inline DataMut cut_output(const IoView& io, std::uint64_t index) {
    return io_output(io, index).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
}

// The lane count of dense data: a Uniform value's elements, a Stream's channels; events stop
// with the channels guard.
inline std::uint64_t lane_count_of(const DataRef& value) {
    if (const ElementSlice* values = value.uniform()) return values->count;
    if (const StreamRef* s = value.stream()) return s->shape.channels;
    support::fatal_message(guard_text::channels);
}
inline std::uint64_t lane_count_of(const DataMut& value) {
    if (const ElementSliceMut* values = value.uniform()) return values->count;
    if (const StreamMut* s = value.stream()) return s->shape.channels;
    support::fatal_message(guard_text::channels);
}

// Stops unless lane `index` lies below `lanes`: past a Uniform's lanes with "index out of
// bounds: the len is {} but the index is {}", past a Stream's channels with "channel index {}
// out of range for {} channels".
inline void check_lane(bool uniform, std::uint64_t lanes, std::uint64_t index) {
    if (index < lanes) [[likely]]
        return;
    if (uniform) fail_port_index(lanes, index);
    fail_channel_index(index, static_cast<std::uint16_t>(lanes));
}

// Channel `index` of dense data of T, read: a Uniform value's element `index` as one frame, a
// Stream's channel over its frames. Events stop with the channels guard, then another element
// type with "expected {}, got {}", then an index past the lanes with `check_lane`.
template <Element T>
ChannelRef<T> read_channel(const DataRef& value, std::uint64_t index) {
    const std::uint64_t lanes = lane_count_of(value);
    const TypedDataRef<T> typed = value.typed<T>();
    check_lane(value.uniform() != nullptr, lanes, index);
    return typed.channel(index);
}

// Channel `index` of dense data of T, written, with the same stops.
template <Element T>
ChannelMut<T> write_channel(const DataMut& value, std::uint64_t index) {
    const std::uint64_t lanes = lane_count_of(value);
    check_element_type(element_type_of<T>, data_mut_element_type(value).element());
    check_lane(value.uniform() != nullptr, lanes, index);
    return value.channel_mut<T>(index);
}

// Pushes lane `lane` of every event of `events`, in sealed order, into the one-lane `out` at
// the event's frame (counted from the input's frame base; `push` skips frames past the output's
// window and counts events past its capacity as dropped). Events of no lanes stop with "chunk
// size must be non-zero" before any event is looked at; a lane past the events' lanes stops with
// the out-of-bounds text, an output of other than one lane with the push text, both at the first
// event.
template <Element T>
void push_event_lane(const TypedEventDataRef<T>& events, std::uint64_t lane,
                     const TypedEventDataMut<T>& out) {
    const std::uint16_t lanes = events.lanes();
    if (lanes == 0) [[unlikely]]
        fail_chunk_size();
    const T* values = events.values().data();
    for (std::uint64_t i = 0; i < events.count(); ++i) {
        if (lane >= lanes) [[unlikely]]
            fail_port_index(lanes, lane);
        out.push(events.frame(i), values[i * lanes + lane]);
    }
}

}  // namespace tindra::detail
