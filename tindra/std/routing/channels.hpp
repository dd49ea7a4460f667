// What the routing kernels (`Merge`, `Split`, `Channel`, `SpliceAt`) share: the element types
// they accept, their ports cut to the view's frame ranges, the channel views they copy between,
// and their event ports. Each bounds guard is an explicit check with its own text; type checking
// rules every stop here out, so each one is a broken invariant.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "support/fatal.hpp"
#include "tindra/run/io/data/data_ref.hpp"
#include "tindra/run/run_context.hpp"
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

// Calls `f(std::type_identity<T>{})` for Bool, I32, I64, F32 and F64; Unit stops with the
// routing text of `name`.
template <typename F>
decltype(auto) visit_routed_type(PrimitiveType type, std::string_view name, F&& f) {
    switch (type) {
        case PrimitiveType::Bool: return f(std::type_identity<bool>{});
        case PrimitiveType::I32: return f(std::type_identity<std::int32_t>{});
        case PrimitiveType::I64: return f(std::type_identity<std::int64_t>{});
        case PrimitiveType::F32: return f(std::type_identity<float>{});
        case PrimitiveType::F64: return f(std::type_identity<double>{});
        case PrimitiveType::Unit: break;
    }
    fail_routed_type(name, type);
}

// Input or output `index` cut to its side's frame range.
inline DataRef cut_input(const IoView& io, std::uint64_t index) {
    return io_input(io, index).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
}
inline DataMut cut_output(const IoView& io, std::uint64_t index) {
    return io_output(io, index).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
}

// Channel `index` of dense data of T, read: a Uniform value's element `index` as one frame
// (past its lanes "index out of bounds: the len is {} but the index is {}"), a Stream's channel
// over its frames (past its channels "channel index {} out of range for {} channels"). Events
// stop with the channels guard, then another element type with "expected {}, got {}".
template <Element T>
ChannelRef<T> read_channel(const DataRef& value, std::uint64_t index) {
    if (value.event() != nullptr) [[unlikely]]
        support::fatal_message(guard_text::channels);
    const TypedDataRef<T> typed = value.typed<T>();
    if (const std::span<const T>* values = typed.uniform()) {
        if (index >= values->size()) [[unlikely]]
            fail_port_index(values->size(), index);
        return {values->data() + index, 1, 1};
    }
    const std::uint16_t channels = typed.stream()->shape.channels;
    if (index >= channels) [[unlikely]]
        fail_channel_index(index, channels);
    return typed.channel(index);
}

// Channel `index` of dense data of T, written, with the same stops.
template <Element T>
ChannelMut<T> write_channel(const DataMut& value, std::uint64_t index) {
    if (value.timing() == Timing::Event) [[unlikely]]
        support::fatal_message(guard_text::channels);
    const TypedDataMut<T> typed = value.typed<T>();
    if (const std::span<T>* values = typed.uniform()) {
        if (index >= values->size()) [[unlikely]]
            fail_port_index(values->size(), index);
        return {values->data() + index, 1, 1};
    }
    const std::uint16_t channels = typed.stream()->shape.channels;
    if (index >= channels) [[unlikely]]
        fail_channel_index(index, channels);
    return value.channel_mut<T>(index);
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

// An event output of T: "expected an event-timed port" for dense data, the single-element-type
// guard for a structured event, "expected {}, got {}" for atom events of another type.
template <Element T>
TypedEventDataMut<T> event_output(const DataMut& value) {
    if (value.timing() != Timing::Event) [[unlikely]]
        fail_event_port();
    return *value.typed<T>().event();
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
