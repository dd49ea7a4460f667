// The loop drivers that the standard kernels share, and the steps that their constant folds
// share with them.
//
// Every kernel sees its ports through these helpers: `io_input` / `io_output` (a missing port
// is an out-of-bounds stop), `input_piece` (a dense input cut to the input frame range as one
// `DensePiece`: a scalar when its view holds exactly one element, else its flat run, as
// `slice_frames` and `as_piecewise` give it) and `output_run` (the flat writable run of an
// output cut to the output frame range). The element type and the piece kind are
// resolved once per input and block; the element loops below are plain loops over raw pointers
// that the compiler vectorises. Failures are fatal stops formatted in cold, out-of-line
// functions: type checking rules every one of them out.
//
// The drivers:
//   variadic_fold<Step>      Add, Mul, Min, Max: output 0 = in0 ⊕ in1 ⊕ … element by element,
//                            the identity when there is no input;
//   ordering_compare<Rel>    the four ordering comparisons: output 0 = R(in0, in1);
//   equality_compare<Test>   Equal and NotEqual: every input against input 0;
//   binary_elementwise<Op>   Sub, Div, Pow, Atan2, Modulo, Remainder: output 0 = f(in0, in1);
//   unary_map<T>(io, f)      the unary maps and rounding operators (and the engine's
//                            decibel-to-amplitude operator): output 0 = f(in0), dense or events;
//   logic_fold<Op>           All, Any, None: the truth of every input combined into a Bool output.
// Bool outputs are written as bytes 0 and 1 (`Stored<bool>` is `std::uint8_t`).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/operator/run_context.hpp"

namespace tindra {

// How elements of T are stored when a kernel writes them: Bool as bytes.
template <Element T>
using Stored = std::conditional_t<std::is_same_v<T, bool>, std::uint8_t, T>;

namespace detail {

// "index out of bounds: the len is {} but the index is {}".
[[noreturn, gnu::cold, gnu::noinline]] void fail_port_index(std::uint64_t len, std::uint64_t index);
// "internal error: entered unreachable code: {name} only supports {supported}, got {type}",
// the type by its debug name.
[[noreturn, gnu::cold, gnu::noinline]] void fail_only_supports(std::string_view name,
                                                               std::string_view supported,
                                                               PrimitiveType type);
// The piece of event data: "expected {}, got {}" for events of another type than `expected`
// (a structured event stops with the single-element-type guard), else the piecewise guard.
[[noreturn, gnu::cold, gnu::noinline]] void fail_event_piece(const DataRef& value,
                                                             PrimitiveType expected);
// The flat run of event data: as `fail_event_piece`, with the flat-mutable-slice guard.
[[noreturn, gnu::cold, gnu::noinline]] void fail_event_flat_output(const DataMut& value,
                                                                   PrimitiveType expected);
// "source slice length ({}) does not match destination slice length ({})".
[[noreturn, gnu::cold, gnu::noinline]] void fail_slice_length(std::uint64_t source,
                                                              std::uint64_t destination);
// "expected an event-timed port".
[[noreturn, gnu::cold, gnu::noinline]] void fail_event_port();

}  // namespace detail

// Input port `index` of the view, not yet cut to the frame range.
inline const DataRef& io_input(const IoView& io, std::uint64_t index) {
    if (index >= io.inputs.ports.size()) [[unlikely]]
        detail::fail_port_index(io.inputs.ports.size(), index);
    return io.inputs.ports[index];
}

// Output port `index` of the view, not yet cut to the frame range.
inline const DataMut& io_output(const IoView& io, std::uint64_t index) {
    if (index >= io.outputs.ports.size()) [[unlikely]]
        detail::fail_port_index(io.outputs.ports.size(), index);
    return io.outputs.ports[index];
}

// The element type of dense data or atom events; a structured event stops with the
// single-element-type guard.
inline PrimitiveType element_type_of_ref(const DataRef& value) {
    if (const ElementSlice* values = value.uniform()) return values->element_type;
    if (const StreamRef* s = value.stream()) return s->backing.element_type;
    return data_ref_element_type(value).element();
}

// The element type of an output as its read view over `frames` gives it: dense data directly
// (a Stream once the range lies inside its frames), anything else through
// `as_ref_slice_frames`, whose checks stop with their own texts (a structured event with
// "structured-event slice_frames needs an owned ref; use into_ref").
inline PrimitiveType written_element_type(const DataMut& output, FrameRange frames) {
    if (const ElementSliceMut* values = output.uniform()) return values->element_type;
    const StreamMut* s = output.stream();
    if (s != nullptr && frames.start <= frames.end && frames.end <= s->shape.frame_count) {
        return s->backing.element_type;
    }
    return element_type_of_ref(output.as_ref_slice_frames(frames.start, frames.end));
}

// A dense input as one piece: `count` elements from `data`. Exactly one element is a scalar,
// which stands for every element written; any other count is a slice, paired element by element
// with the output.
template <Element T>
struct DensePiece {
    const T* data = nullptr;
    std::uint64_t count = 0;

    bool is_scalar() const { return count == 1; }
    T scalar() const { return data[0]; }
};

// The piece of a constant: a scalar for one element, else a slice.
template <Element T>
DensePiece<T> piece_of_values(std::span<const T> values) {
    return {values.data(), values.size()};
}

namespace detail {

// The elements that frames [0, end) of a stream with interleaved channels (channel stride 1,
// frame stride `channels`) occupy from the first of its backing, when they lie inside it without
// any overflow; otherwise false.
[[gnu::always_inline]] inline bool interleaved_elements(const StreamShape& shape,
                                                        std::uint64_t backing, std::uint64_t end,
                                                        std::uint64_t& count) {
    std::uint64_t elements = 0;
    if (__builtin_mul_overflow(end, std::uint64_t{shape.channels}, &elements) ||
        elements > backing) {
        return false;
    }
    count = elements;
    return true;
}

// Where frames [start, end) of a stream lie in its backing (the span rule of `slice_stream`),
// when the range lies inside the stream's frames and the span inside the backing without any
// overflow; otherwise false, and the caller takes the checked road, which stops with its texts.
inline bool quick_stream_span(const StreamShape& shape, std::uint64_t backing, FrameRange range,
                              std::uint64_t& begin, std::uint64_t& count) {
    if (range.start > range.end || range.end > shape.frame_count) return false;
    // The common view: interleaved frames from the first on, one multiplication.
    if (range.start == 0 && shape.channel_stride == 1 && shape.frame_stride == shape.channels) {
        begin = 0;
        return interleaved_elements(shape, backing, range.end, count);
    }
    if (range.start == range.end || shape.channels == 0) {
        begin = 0;
        count = 0;
        return true;
    }
    std::uint64_t across = 0;
    std::uint64_t along = 0;
    std::uint64_t first = 0;
    std::uint64_t span = 0;
    if (__builtin_mul_overflow(shape.channel_stride, std::uint64_t{shape.channels} - 1, &across) ||
        __builtin_mul_overflow(shape.frame_stride, range.end - range.start - 1, &along) ||
        __builtin_add_overflow(across, along, &span) || __builtin_add_overflow(span, 1, &span) ||
        __builtin_mul_overflow(range.start, shape.frame_stride, &first) || first > backing ||
        span > backing - first) {
        return false;
    }
    begin = first;
    count = span;
    return true;
}

}  // namespace detail

// A dense value of element type T, already cut to its frames, as one piece. Another element type
// stops with "expected {}, got {}" (events included), events of T with the piecewise guard.
template <Element T>
DensePiece<T> dense_piece(const DataRef& value) {
    const ElementSlice* slice = value.uniform();
    if (slice == nullptr) {
        const StreamRef* s = value.stream();
        if (s == nullptr) [[unlikely]]
            detail::fail_event_piece(value, element_type_of<T>);
        slice = &s->backing;
    }
    check_element_type(element_type_of<T>, slice->element_type);
    return {static_cast<const T*>(slice->data), slice->count};
}

// The flat writable run of a dense output of element type T, already cut to its frames.
// Another element type stops with "expected {}, got {}" (events included), events of T with the
// flat-mutable-slice guard.
template <Element T>
std::span<Stored<T>> flat_output(const DataMut& value) {
    const ElementSliceMut* slice = value.uniform();
    if (slice == nullptr) {
        const StreamMut* s = value.stream();
        if (s == nullptr) [[unlikely]]
            detail::fail_event_flat_output(value, element_type_of<T>);
        slice = &s->backing;
    }
    check_element_type(element_type_of<T>, slice->element_type);
    return {static_cast<Stored<T>*>(slice->data), slice->count};
}

namespace detail {

// The checked roads: `slice_frames` with its range and span checks, then the piece or the run.
template <Element T>
[[gnu::noinline]] DensePiece<T> checked_input_piece(const DataRef& value, FrameRange range) {
    return dense_piece<T>(value.slice_frames(range.start, range.end));
}

template <Element T>
[[gnu::noinline]] std::span<Stored<T>> checked_output_run(const DataMut& value, FrameRange range) {
    return flat_output<T>(value.slice_frames(range.start, range.end));
}

}  // namespace detail

// Input `index` cut to the input frame range, as a piece of T: what `slice_frames` and
// `dense_piece` give, with the usual Uniform and Stream views taken without leaving the loop.
template <Element T>
[[gnu::always_inline]] inline DensePiece<T> input_piece(const IoView& io, std::uint64_t index) {
    const DataRef& value = io_input(io, index);
    if (const ElementSlice* values = value.uniform()) {
        check_element_type(element_type_of<T>, values->element_type);
        return {static_cast<const T*>(values->data), values->count};
    }
    if (const StreamRef* s = value.stream()) {
        std::uint64_t begin = 0;
        std::uint64_t count = 0;
        if (detail::quick_stream_span(s->shape, s->backing.count, io.inputs.frames, begin, count))
            [[likely]] {
            check_element_type(element_type_of<T>, s->backing.element_type);
            return {static_cast<const T*>(s->backing.data) + begin, count};
        }
    }
    return detail::checked_input_piece<T>(value, io.inputs.frames);
}

// Output `index` cut to the output frame range, as the flat writable run of T.
template <Element T>
[[gnu::always_inline]] inline std::span<Stored<T>> output_run(const IoView& io,
                                                              std::uint64_t index) {
    const DataMut& value = io_output(io, index);
    if (const ElementSliceMut* values = value.uniform()) {
        check_element_type(element_type_of<T>, values->element_type);
        return {static_cast<Stored<T>*>(values->data), values->count};
    }
    if (const StreamMut* s = value.stream()) {
        std::uint64_t begin = 0;
        std::uint64_t count = 0;
        if (detail::quick_stream_span(s->shape, s->backing.count, io.outputs.frames, begin, count))
            [[likely]] {
            check_element_type(element_type_of<T>, s->backing.element_type);
            return {static_cast<Stored<T>*>(s->backing.data) + begin, count};
        }
    }
    return detail::checked_output_run<T>(value, io.outputs.frames);
}

// ---- the direct road --------------------------------------------------------------------------
//
// Most blocks read and write F32 and cover every port from frame 0: Uniforms, Streams whose
// channels are interleaved from the first element of their backing, and (inputs only) one-channel
// Streams that repeat one element over every frame, as constants and live parameters arrive in a
// stream's place. `direct_ports` resolves
// the ports of such a block in one pass, with no call and no stop, to what `input_piece` and
// `output_run` give them; for a port of any other kind, type or range it answers false, and the
// kernel takes its general road, which resolves the ports again and stops where one fails. Both
// roads run the same element loops.

namespace detail {

// A Stream over frames [0, end) whose channels are interleaved from its first element: the
// elements the frames occupy, when they lie inside its backing.
[[gnu::always_inline]] inline bool direct_stream(const StreamShape& shape, std::uint64_t backing,
                                                 std::uint64_t end, std::uint64_t& count) {
    return end <= shape.frame_count && shape.channel_stride == 1 &&
           shape.frame_stride == shape.channels &&
           interleaved_elements(shape, backing, end, count);
}

// A one-channel Stream over frames [0, end), end ≥ 1, whose frames all read its first element
// (frame stride 0): the span of those frames is that one element.
[[gnu::always_inline]] inline bool repeated_stream(const StreamShape& shape, std::uint64_t backing,
                                                   std::uint64_t end) {
    return shape.frame_stride == 0 && shape.channels == 1 && end != 0 &&
           end <= shape.frame_count && backing != 0;
}

template <Element T>
[[gnu::always_inline]] inline bool direct_input(const DataRef& value, std::uint64_t end,
                                                const T*& data, std::uint64_t& count) {
    if (const ElementSlice* values = value.uniform()) {
        data = static_cast<const T*>(values->data);
        count = values->count;
        return values->element_type == element_type_of<T>;
    }
    const StreamRef* s = value.stream();
    if (s == nullptr || s->backing.element_type != element_type_of<T>) return false;
    if (!direct_stream(s->shape, s->backing.count, end, count)) {
        // One channel that every frame reads from one element (a constant or a live parameter
        // repeated over the block): the one element `input_piece` makes a scalar of.
        if (!repeated_stream(s->shape, s->backing.count, end)) return false;
        count = 1;
    }
    data = static_cast<const T*>(s->backing.data);
    return true;
}

template <Element T>
[[gnu::always_inline]] inline bool direct_output(const DataMut& value, std::uint64_t end,
                                                 std::span<Stored<T>>& run) {
    if (const ElementSliceMut* values = value.uniform()) {
        run = {static_cast<Stored<T>*>(values->data), values->count};
        return values->element_type == element_type_of<T>;
    }
    const StreamMut* s = value.stream();
    std::uint64_t count = 0;
    if (s == nullptr || s->backing.element_type != element_type_of<T> ||
        !direct_stream(s->shape, s->backing.count, end, count)) {
        return false;
    }
    run = {static_cast<Stored<T>*>(s->backing.data), count};
    return true;
}

}  // namespace detail

// Inputs 0 … N − 1 as pieces of T and output 0 as the run of `Out`, on the direct road. Nothing
// is set before `direct_ports` fills it.
template <Element T, std::size_t N, Element Out = T>
struct DirectPorts {
    const T* data[N];
    std::uint64_t count[N];
    std::span<Stored<Out>> out;

    DensePiece<T> in(std::size_t k) const { return {data[k], count[k]}; }
};

// Fills `ports` when the view covers every port from frame 0, has at least N inputs and an
// output, and inputs 0 … N − 1 and output 0 are Uniforms or interleaved Streams of their types,
// or an input a repeated one-channel Stream (see above); else false, `ports` left partly filled.
template <Element T, std::size_t N, Element Out>
[[gnu::always_inline]] inline bool direct_ports(const IoView& io, DirectPorts<T, N, Out>& ports) {
    if (io.inputs.frames.start != 0 || io.outputs.frames.start != 0 ||
        io.inputs.ports.size() < N || io.outputs.ports.empty()) {
        return false;
    }
    for (std::size_t k = 0; k < N; ++k) {
        if (!detail::direct_input(io.inputs.ports[k], io.inputs.frames.end, ports.data[k],
                                  ports.count[k])) {
            return false;
        }
    }
    return detail::direct_output<Out>(io.outputs.ports[0], io.outputs.frames.end, ports.out);
}

// The inputs of a view in input order, each cut to the input frame range and read as a piece
// of T.
template <Element T>
struct DenseInputs {
    const IoView* io = nullptr;
    std::uint64_t next = 0;
};

template <Element T>
[[gnu::always_inline]] inline std::optional<DensePiece<T>> dense_inputs_next(
    DenseInputs<T>& inputs) {
    if (inputs.next == inputs.io->inputs.ports.size()) return std::nullopt;
    return input_piece<T>(*inputs.io, inputs.next++);
}

// Calls `f(std::type_identity<T>{})` for I32, I64, F32 and F64; any other element type stops with
// "internal error: entered unreachable code: {name} only supports I32/I64/F32/F64, got {}".
template <typename F>
decltype(auto) visit_number_type(PrimitiveType type, std::string_view name, F&& f) {
    switch (type) {
        case PrimitiveType::I32: return f(std::type_identity<std::int32_t>{});
        case PrimitiveType::I64: return f(std::type_identity<std::int64_t>{});
        case PrimitiveType::F32: return f(std::type_identity<float>{});
        case PrimitiveType::F64: return f(std::type_identity<double>{});
        case PrimitiveType::Unit:
        case PrimitiveType::Bool: break;
    }
    detail::fail_only_supports(name, "I32/I64/F32/F64", type);
}

// Calls `f(std::type_identity<T>{})` for F32 and F64; any other element type stops with
// "internal error: entered unreachable code: {name} only supports F32/F64, got {}".
template <typename F>
decltype(auto) visit_float_type(PrimitiveType type, std::string_view name, F&& f) {
    switch (type) {
        case PrimitiveType::F32: return f(std::type_identity<float>{});
        case PrimitiveType::F64: return f(std::type_identity<double>{});
        case PrimitiveType::Unit:
        case PrimitiveType::Bool:
        case PrimitiveType::I32:
        case PrimitiveType::I64: break;
    }
    detail::fail_only_supports(name, "F32/F64", type);
}

constexpr bool is_number_type(PrimitiveType type) {
    return type == PrimitiveType::I32 || type == PrimitiveType::I64 || type == PrimitiveType::F32 ||
           type == PrimitiveType::F64;
}

// ---- variadic folds ---------------------------------------------------------------------------
//
// A `Step` has `name`, `template <T> static T apply(T acc, T x)` and `template <T> static T
// identity()`. The output is ((in0 ⊕ in1) ⊕ in2) ⊕ …; the first two inputs are combined in one
// pass (out[j] = in0[j] ⊕ in1[j] is what copying in0 and folding in1 into it gives).

namespace detail {

template <typename Step, Element T>
void fold_scalar_into(T* __restrict out, std::uint64_t n, T x) {
    for (std::uint64_t j = 0; j < n; ++j) out[j] = Step::apply(out[j], x);
}

template <typename Step, Element T>
void fold_slice_into(T* __restrict out, const T* __restrict x, std::uint64_t n) {
    for (std::uint64_t j = 0; j < n; ++j) out[j] = Step::apply(out[j], x[j]);
}

template <typename Step, Element T>
void fold_slices(T* __restrict out, const T* __restrict a, const T* __restrict b, std::uint64_t n) {
    for (std::uint64_t j = 0; j < n; ++j) out[j] = Step::apply(a[j], b[j]);
}

template <typename Step, Element T>
void fold_slice_scalar(T* __restrict out, const T* __restrict a, T b, std::uint64_t n) {
    for (std::uint64_t j = 0; j < n; ++j) out[j] = Step::apply(a[j], b);
}

template <typename Step, Element T>
void fold_scalar_slice(T* __restrict out, T a, const T* __restrict b, std::uint64_t n) {
    for (std::uint64_t j = 0; j < n; ++j) out[j] = Step::apply(a, b[j]);
}

}  // namespace detail

// The first input must be a scalar or a slice of exactly out's length; another length stops
// with the slice-length message (naming the input's length, then the output's).
template <Element T>
void check_first_input(std::span<T> out, const DensePiece<T>& first) {
    if (!first.is_scalar() && first.count != out.size()) [[unlikely]]
        detail::fail_slice_length(first.count, out.size());
}

// The first input alone: a scalar fills `out`, a slice is copied.
template <Element T>
void variadic_first(std::span<T> out, const DensePiece<T>& first) {
    if (first.is_scalar()) {
        std::fill(out.begin(), out.end(), first.scalar());
    } else if (!out.empty()) {
        std::memcpy(out.data(), first.data, out.size_bytes());
    }
}

// The first input and the second: out[j] = in0[j] ⊕ in1[j] where the second covers j, in0[j]
// beyond it.
template <typename Step, Element T>
void variadic_first_two(std::span<T> out, const DensePiece<T>& first, const DensePiece<T>& second) {
    const std::uint64_t n = out.size();
    if (second.is_scalar()) {
        if (first.is_scalar()) {
            std::fill(out.begin(), out.end(), Step::apply(first.scalar(), second.scalar()));
        } else {
            detail::fold_slice_scalar<Step>(out.data(), first.data, second.scalar(), n);
        }
        return;
    }
    const std::uint64_t m = std::min(n, second.count);
    if (first.is_scalar()) {
        detail::fold_scalar_slice<Step>(out.data(), first.scalar(), second.data, m);
        std::fill(out.begin() + m, out.end(), first.scalar());
    } else {
        detail::fold_slices<Step>(out.data(), first.data, second.data, m);
        if (m < n) std::memcpy(out.data() + m, first.data + m, (n - m) * sizeof(T));
    }
}

// A further input: out[j] = out[j] ⊕ x for a scalar, out[j] ⊕ x[j] for j below both lengths.
template <typename Step, Element T>
void variadic_next(std::span<T> out, const DensePiece<T>& x) {
    if (x.is_scalar()) {
        detail::fold_scalar_into<Step>(out.data(), out.size(), x.scalar());
    } else {
        detail::fold_slice_into<Step>(out.data(), x.data, std::min(out.size(), x.count));
    }
}

// Folds the pieces that `next()` hands out, in order, into `out`: the identity when there is
// none. `next` returns `std::optional<DensePiece<T>>`; every piece is fetched, also when `out`
// is empty.
template <typename Step, Element T, typename Next>
void variadic_apply(std::span<T> out, Next&& next) {
    const std::optional<DensePiece<T>> first = next();
    if (!first) {
        std::fill(out.begin(), out.end(), Step::template identity<T>());
        return;
    }
    check_first_input(out, *first);
    const std::optional<DensePiece<T>> second = next();
    if (!second) {
        variadic_first(out, *first);
        return;
    }
    variadic_first_two<Step>(out, *first, *second);
    while (const std::optional<DensePiece<T>> x = next()) variadic_next<Step>(out, *x);
}

// One block of a variadic fold: the element type from output 0's read view (Unit and Bool stop
// with the operator's "only supports" text), output 0's flat run, then the inputs in order.
template <typename Step>
[[gnu::noinline]] void variadic_fold_general(const IoView& io) {
    const PrimitiveType element = written_element_type(io_output(io, 0), io.outputs.frames);
    visit_number_type(element, Step::name, [&](auto type) {
        using T = typename decltype(type)::type;
        DenseInputs<T> inputs{&io};
        variadic_apply<Step>(output_run<T>(io, 0), [&] { return dense_inputs_next(inputs); });
    });
}

// Two F32 inputs on the direct road, else the general one.
template <typename Step>
void variadic_fold(const IoView& io) {
    DirectPorts<float, 2> ports;
    if (io.inputs.ports.size() == 2 && direct_ports(io, ports)) {
        check_first_input(ports.out, ports.in(0));
        variadic_first_two<Step>(ports.out, ports.in(0), ports.in(1));
        return;
    }
    variadic_fold_general<Step>(io);
}

// ---- comparisons ------------------------------------------------------------------------------
//
// Both comparison drivers write a Bool output from pairs of pieces: `pairwise_into<Pair>` sets
// out[i] = Pair::apply(out[i], x[i], y[i]) over the positions that every slice covers (a scalar
// stands for every position) and hands two scalars to Pair::scalars(out, x, y).

namespace detail {

template <typename Pair, Element T>
void pair_slices(std::uint8_t* __restrict out, const T* __restrict x, const T* __restrict y,
                 std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = Pair::apply(out[i], x[i], y[i]);
}

template <typename Pair, Element T>
void pair_slice_scalar(std::uint8_t* __restrict out, const T* __restrict x, T y, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = Pair::apply(out[i], x[i], y);
}

template <typename Pair, Element T>
void pair_scalar_slice(std::uint8_t* __restrict out, T x, const T* __restrict y, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = Pair::apply(out[i], x, y[i]);
}

}  // namespace detail

template <typename Pair, Element T>
void pairwise_into(std::span<std::uint8_t> out, const DensePiece<T>& x, const DensePiece<T>& y) {
    if (x.is_scalar() && y.is_scalar()) {
        Pair::scalars(out, x.scalar(), y.scalar());
    } else if (x.is_scalar()) {
        detail::pair_scalar_slice<Pair>(out.data(), x.scalar(), y.data,
                                        std::min(out.size(), y.count));
    } else if (y.is_scalar()) {
        detail::pair_slice_scalar<Pair>(out.data(), x.data, y.scalar(),
                                        std::min(out.size(), x.count));
    } else {
        detail::pair_slices<Pair>(out.data(), x.data, y.data,
                                  std::min({out.size(), x.count, y.count}));
    }
}

// An ordering relation as a pair step: out[i] = R(x, y); two scalars fill the whole output. A
// `Rel` has `name` and `template <T> static bool test(T x, T y)`.
template <typename Rel>
struct OrderingPair {
    template <Element T>
    static std::uint8_t apply(std::uint8_t, T x, T y) {
        return Rel::test(x, y) ? 1 : 0;
    }
    template <Element T>
    static void scalars(std::span<std::uint8_t> out, T x, T y) {
        std::fill(out.begin(), out.end(), apply(0, x, y));
    }
};

// An equality test of input k against input 0 as a pair step. A `Test` has `name`, `initial`
// (the output before any comparison: 1 for Equal, 0 for NotEqual) and `template <T> static
// std::uint8_t combine(std::uint8_t out, T x0, T xk)`. Two scalars change the output only when
// they differ, and then all of it.
template <typename Test>
struct EqualityPair {
    template <Element T>
    static std::uint8_t apply(std::uint8_t out, T x0, T xk) {
        return Test::combine(out, x0, xk);
    }
    template <Element T>
    static void scalars(std::span<std::uint8_t> out, T x0, T xk) {
        if (!(x0 == xk)) std::fill(out.begin(), out.end(), std::uint8_t(1 - Test::initial));
    }
};

// One block of an ordering comparison: the type from input 0, then inputs 0 and 1, then the
// Bool output.
template <typename Rel>
[[gnu::noinline]] void ordering_compare_general(const IoView& io) {
    visit_number_type(element_type_of_ref(io_input(io, 0)), Rel::name, [&](auto type) {
        using T = typename decltype(type)::type;
        const DensePiece<T> x = input_piece<T>(io, 0);
        const DensePiece<T> y = input_piece<T>(io, 1);
        pairwise_into<OrderingPair<Rel>>(output_run<bool>(io, 0), x, y);
    });
}

// Two F32 inputs on the direct road, else the general one.
template <typename Rel>
void ordering_compare(const IoView& io) {
    DirectPorts<float, 2, bool> ports;
    if (direct_ports(io, ports)) {
        pairwise_into<OrderingPair<Rel>>(ports.out, ports.in(0), ports.in(1));
        return;
    }
    ordering_compare_general<Rel>(io);
}

// One block of an equality comparison: the type from input 0 (none without inputs), the Bool
// output filled with the initial value, then every input in order against input 0.
template <typename Test>
void equality_compare(const IoView& io) {
    if (io.inputs.ports.empty()) {
        const std::span<std::uint8_t> out = output_run<bool>(io, 0);
        std::fill(out.begin(), out.end(), Test::initial);
        return;
    }
    visit_number_type(element_type_of_ref(io_input(io, 0)), Test::name, [&](auto type) {
        using T = typename decltype(type)::type;
        const std::span<std::uint8_t> out = output_run<bool>(io, 0);
        std::fill(out.begin(), out.end(), Test::initial);
        const DensePiece<T> x0 = input_piece<T>(io, 0);
        for (std::uint64_t k = 1; k < io.inputs.ports.size(); ++k) {
            pairwise_into<EqualityPair<Test>>(out, x0, input_piece<T>(io, k));
        }
    });
}

// ---- binary element-wise ----------------------------------------------------------------------
//
// An `Op` has `name` and `template <T> static T apply(T a, T b)`, a from input 0 and b from
// input 1. It may add `template <T> static void by_scalar(T* out, const T* a, T b, n)`, its loop
// for a slice of a and one b (the integer divisions test such a divisor once per block), which
// must write exactly apply's values, and `static constexpr bool once_for_repeats = true` when
// apply costs clearly more than comparing and storing an element (a call into the math library,
// a float division): a slice whose first n elements all have one bit pattern is then taken as
// that one value (see `repeated_as_scalar`).

namespace detail {

// Whether the first `n` elements of `x` (n ≥ 1, all present) have the bits of the first one:
// each has the bits of the next, compared bytewise, which stops at the first difference (a
// moving signal's second element).
template <Element T>
bool holds_one_bit_pattern(const T* x, std::uint64_t n) {
    if constexpr (sizeof(T) == 4 || sizeof(T) == 8) {
        return std::memcmp(x, x + 1, (n - 1) * sizeof(T)) == 0;
    } else {
        return false;
    }
}

// `x` as a scalar when it covers all `n` positions of an output with one bit pattern: a
// function of its inputs' bits gives the same result at every position, so computing it once and
// filling the output writes exactly what the loop would.
template <Element T>
DensePiece<T> repeated_as_scalar(const DensePiece<T>& x, std::uint64_t n) {
    if (n < 2 || x.count < n || !holds_one_bit_pattern(x.data, n)) return x;
    return {x.data, 1};
}

template <typename Op>
concept OnceForRepeats = requires {
    requires Op::once_for_repeats;
};

}  // namespace detail

// out[i] = f(a[i], b[i]) over the positions that every slice covers, a scalar standing for every
// position; two scalars are combined once and fill all of `out`. Elements of `out` past a
// shorter slice keep what they held.
template <typename Op, Element T>
void binary_into(std::span<T> out, const DensePiece<T>& a_in, const DensePiece<T>& b_in) {
    const std::uint64_t n = out.size();
    DensePiece<T> a = a_in;
    DensePiece<T> b = b_in;
    if constexpr (detail::OnceForRepeats<Op>) {
        a = detail::repeated_as_scalar(a, n);
        b = detail::repeated_as_scalar(b, n);
    }
    if (a.is_scalar() && b.is_scalar()) {
        std::fill(out.begin(), out.end(), Op::apply(a.scalar(), b.scalar()));
    } else if (b.is_scalar()) {
        const std::uint64_t m = std::min(n, a.count);
        if constexpr (requires { Op::by_scalar(out.data(), a.data, b.scalar(), m); }) {
            Op::by_scalar(out.data(), a.data, b.scalar(), m);
        } else {
            detail::fold_slice_scalar<Op>(out.data(), a.data, b.scalar(), m);
        }
    } else if (a.is_scalar()) {
        detail::fold_scalar_slice<Op>(out.data(), a.scalar(), b.data, std::min(n, b.count));
    } else {
        detail::fold_slices<Op>(out.data(), a.data, b.data, std::min({n, a.count, b.count}));
    }
}

// One block of a binary operator for element type T: inputs 0 and 1 as pieces, then output 0's
// flat run. The caller has taken T from output 0.
template <typename Op, Element T>
void binary_elementwise(const IoView& io) {
    const DensePiece<T> a = input_piece<T>(io, 0);
    const DensePiece<T> b = input_piece<T>(io, 1);
    binary_into<Op>(output_run<T>(io, 0), a, b);
}

// ---- unary maps -------------------------------------------------------------------------------
//
// `f` maps one element to one; the input is read as `Stored<S>` (Bool as its byte) and the
// results are stored as `R`.

// A scalar `x` fills `out` with f(x), computed once; a slice maps element i into out[i] for i
// below both lengths, leaving the rest of `out` as it was.
template <Element S, typename R, typename F>
void map_dense(std::span<R> out, const DensePiece<S>& x, F&& f) {
    const auto* in = reinterpret_cast<const Stored<S>*>(x.data);
    if (x.is_scalar()) {
        std::fill(out.begin(), out.end(), f(in[0]));
        return;
    }
    R* __restrict to = out.data();
    const std::uint64_t n = std::min<std::uint64_t>(out.size(), x.count);
    for (std::uint64_t i = 0; i < n; ++i) to[i] = f(in[i]);
}

namespace detail {

// An event output of T: "expected an event-timed port" for dense data, the single-element-type
// guard for a structured event, "expected {}, got {}" for atom events of another type.
template <Element T>
TypedEventDataMut<T> event_output(const DataMut& value) {
    if (value.timing() != Timing::Event) [[unlikely]]
        fail_event_port();
    return *value.typed<T>().event();
}

}  // namespace detail

// The events of input 0 (atom events of S) mapped into output 0 (`detail::event_output` of T
// over the output frame range) through `extend_mapped`.
template <Element S, Element T, typename F>
void map_events(const IoView& io, F&& f) {
    const TypedDataRef<S> source =
        io_input(io, 0).slice_frames(io.inputs.frames.start, io.inputs.frames.end).typed<S>();
    detail::event_output<T>(
        io_output(io, 0).slice_frames(io.outputs.frames.start, io.outputs.frames.end))
        .extend_mapped(*source.event(), f);
}

// One block of a unary map over T: output 0 = f(input 0). Dense input: output 0's flat run over
// the output frame range, then input 0 as a piece (`map_dense`); event input: `map_events`.
template <Element T, typename F>
void unary_map(const IoView& io, F&& f) {
    if (io_input(io, 0).event() != nullptr) {
        map_events<T, T>(io, f);
        return;
    }
    const std::span<T> out = output_run<T>(io, 0);
    map_dense(out, input_piece<T>(io, 0), f);
}

// ---- logic ------------------------------------------------------------------------------------
//
// A logic `Op` has `name`, `identity` (the byte that every output element starts from),
// `static std::uint8_t combine(std::uint8_t out, std::uint8_t truth)` and `negated` (the output
// is negated at the end). Elements are Bool or F32; an F32 is true when it is not ±0.0 (a NaN is
// true).

template <Element T>
inline std::uint8_t truth_of(Stored<T> x) {
    return x != Stored<T>{} ? 1 : 0;
}

// Calls `f(std::type_identity<T>{})` for Bool and F32; any other element type stops with
// "internal error: entered unreachable code: {name} only supports Bool/F32, got {}".
template <typename F>
decltype(auto) visit_logic_type(PrimitiveType type, std::string_view name, F&& f) {
    switch (type) {
        case PrimitiveType::Bool: return f(std::type_identity<bool>{});
        case PrimitiveType::F32: return f(std::type_identity<float>{});
        case PrimitiveType::Unit:
        case PrimitiveType::I32:
        case PrimitiveType::I64:
        case PrimitiveType::F64: break;
    }
    detail::fail_only_supports(name, "Bool/F32", type);
}

// Combines the truth of `count` elements of T at `x` into `out`: one element into every output
// element, more element i into out[i] below both lengths, none nothing.
template <typename Op, Element T>
void logic_combine(std::span<std::uint8_t> out, const void* x, std::uint64_t count) {
    const auto* in = static_cast<const Stored<T>*>(x);
    std::uint8_t* __restrict to = out.data();
    if (count == 1) {
        const std::uint8_t truth = truth_of<T>(in[0]);
        for (std::uint64_t i = 0; i < out.size(); ++i) to[i] = Op::combine(to[i], truth);
        return;
    }
    const std::uint64_t n = std::min<std::uint64_t>(out.size(), count);
    for (std::uint64_t i = 0; i < n; ++i) to[i] = Op::combine(to[i], truth_of<T>(in[i]));
}

// Negates Bool bytes in place.
inline void negate_bools(std::span<std::uint8_t> out) {
    for (std::uint8_t& b : out) b ^= 1;
}

// One block of a logic fold: the element type from input 0 as it stands (F32 without inputs),
// output 0's Bool run filled with the identity, every input (read whole) combined into it, and
// for a negated `Op` the result negated.
template <typename Op>
void logic_fold(const IoView& io) {
    const PrimitiveType element =
        io.inputs.ports.empty() ? PrimitiveType::F32 : element_type_of_ref(io_input(io, 0));
    visit_logic_type(element, Op::name, [&](auto type) {
        using T = typename decltype(type)::type;
        const std::span<std::uint8_t> out = output_run<bool>(io, 0);
        std::fill(out.begin(), out.end(), Op::identity);
        for (std::uint64_t k = 0; k < io.inputs.ports.size(); ++k) {
            const DensePiece<T> x = input_piece<T>(io, k);
            logic_combine<Op, T>(out, x.data, x.count);
        }
        if constexpr (Op::negated) negate_bools(out);
    });
}

}  // namespace tindra
