// The loop drivers that the standard kernels share, and the steps that their constant folds
// share with them.
//
// Every kernel sees its ports through these helpers: `io_input` / `io_output` (a missing port
// is an out-of-bounds stop), `dense_piece` (a dense input cut to the frame range as one
// `Piecewise`: a scalar when its view holds exactly one element, else its flat run) and
// `flat_output` (the flat writable run of an output). The element type and the piece kind are
// resolved once per input and block; the element loops below are plain loops over raw pointers
// that the compiler vectorises. Failures are fatal stops formatted in cold, out-of-line
// functions: type checking rules every one of them out.
//
// The drivers:
//   variadic_fold<Step>      Add, Mul, Min, Max: output 0 = in0 ⊕ in1 ⊕ … element by element,
//                            the identity when there is no input;
//   ordering_compare<Rel>    the four ordering comparisons: output 0 = R(in0, in1);
//   equality_compare<Test>   Equal and NotEqual: every input against input 0.
// Bool outputs are written as bytes 0 and 1 (`Stored<bool>` is `std::uint8_t`).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/run/io/data/data_ref.hpp"
#include "tindra/run/run_context.hpp"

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

// Input `index` cut to the input frame range.
inline DataRef io_input_frames(const IoView& io, std::uint64_t index) {
    return io_input(io, index).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
}

// Output `index` cut to the output frame range.
inline DataMut io_output_frames(const IoView& io, std::uint64_t index) {
    return io_output(io, index).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
}

// The element type of dense data or atom events; a structured event stops with the
// single-element-type guard.
inline PrimitiveType element_type_of_ref(const DataRef& value) {
    if (const ElementSlice* values = value.uniform()) return values->element_type;
    if (const StreamRef* s = value.stream()) return s->backing.element_type;
    return data_ref_element_type(value).element();
}

// The element type of an output as its read view over `frames` gives it: dense data directly
// (after the frame range is checked), events through `as_ref_slice_frames`, whose structured
// case stops with "structured-event slice_frames needs an owned ref; use into_ref".
inline PrimitiveType written_element_type(const DataMut& output, FrameRange frames) {
    if (const ElementSliceMut* values = output.uniform()) return values->element_type;
    return element_type_of_ref(output.as_ref_slice_frames(frames.start, frames.end));
}

// A dense value of element type T as one piece. Another element type stops with "expected {},
// got {}" (events included), events of T with the piecewise guard.
template <Element T>
Piecewise<T> dense_piece(const DataRef& value) {
    const ElementSlice* slice = value.uniform();
    if (slice == nullptr) {
        const StreamRef* s = value.stream();
        if (s == nullptr) [[unlikely]]
            detail::fail_event_piece(value, element_type_of<T>);
        slice = &s->backing;
    }
    check_element_type(element_type_of<T>, slice->element_type);
    const T* data = static_cast<const T*>(slice->data);
    if (slice->count == 1) return data[0];
    return std::span<const T>(data, slice->count);
}

// The flat writable run of a dense output of element type T (cut to its range already).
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

// The inputs of a view in input order, each cut to the input frame range and read as a piece
// of T.
template <Element T>
struct DenseInputs {
    const IoView* io = nullptr;
    std::uint64_t next = 0;
};

template <Element T>
std::optional<Piecewise<T>> dense_inputs_next(DenseInputs<T>& inputs) {
    if (inputs.next == inputs.io->inputs.ports.size()) return std::nullopt;
    return dense_piece<T>(io_input_frames(*inputs.io, inputs.next++));
}

// The slice of a piece that is not a scalar.
template <Element T>
std::span<const T> slice_of(const Piecewise<T>& piece) {
    return *std::get_if<std::span<const T>>(&piece);
}

// The piece of a constant of length 1 (a scalar) or any other length (a slice).
template <Element T>
Piecewise<T> piece_of_values(std::span<const T> values) {
    if (values.size() == 1) return values[0];
    return values;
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

constexpr bool is_number_type(PrimitiveType type) {
    return type == PrimitiveType::I32 || type == PrimitiveType::I64 || type == PrimitiveType::F32 ||
           type == PrimitiveType::F64;
}

// ---- variadic folds ---------------------------------------------------------------------------
//
// A `Step` has `name`, `template <T> static T apply(T acc, T x)` and `template <T> static T
// identity()`.

namespace detail {

template <typename Step, Element T>
void fold_scalar_into(T* __restrict out, std::uint64_t n, T x) {
    for (std::uint64_t j = 0; j < n; ++j) out[j] = Step::apply(out[j], x);
}

template <typename Step, Element T>
void fold_slice_into(T* __restrict out, const T* __restrict x, std::uint64_t n) {
    for (std::uint64_t j = 0; j < n; ++j) out[j] = Step::apply(out[j], x[j]);
}

}  // namespace detail

// The first input: a scalar fills `out`, a slice of exactly out's length is copied (another
// length stops with the slice-length message).
template <Element T>
void variadic_first(std::span<T> out, const Piecewise<T>& first) {
    if (const T* scalar = std::get_if<T>(&first)) {
        std::fill(out.begin(), out.end(), *scalar);
        return;
    }
    const std::span<const T> slice = slice_of(first);
    if (slice.size() != out.size()) [[unlikely]]
        detail::fail_slice_length(slice.size(), out.size());
    if (!out.empty()) std::memcpy(out.data(), slice.data(), out.size_bytes());
}

// A further input: out[j] = out[j] ⊕ x for a scalar, out[j] ⊕ x[j] for j below both lengths.
template <typename Step, Element T>
void variadic_next(std::span<T> out, const Piecewise<T>& x) {
    if (const T* scalar = std::get_if<T>(&x)) {
        detail::fold_scalar_into<Step>(out.data(), out.size(), *scalar);
        return;
    }
    const std::span<const T> slice = slice_of(x);
    detail::fold_slice_into<Step>(out.data(), slice.data(), std::min(out.size(), slice.size()));
}

// One block of a variadic fold: the element type from output 0's read view (Unit and Bool stop
// with the operator's "only supports" text), output 0's flat run, then the inputs in order.
template <typename Step>
void variadic_fold(const IoView& io) {
    const PrimitiveType element = written_element_type(io_output(io, 0), io.outputs.frames);
    visit_number_type(element, Step::name, [&](auto type) {
        using T = typename decltype(type)::type;
        const std::span<T> out = flat_output<T>(io_output_frames(io, 0));
        DenseInputs<T> inputs{&io};
        std::optional<Piecewise<T>> first = dense_inputs_next(inputs);
        if (!first) {
            std::fill(out.begin(), out.end(), Step::template identity<T>());
            return;
        }
        variadic_first(out, *first);
        while (std::optional<Piecewise<T>> x = dense_inputs_next(inputs)) {
            variadic_next<Step>(out, *x);
        }
    });
}

// ---- ordering comparisons ---------------------------------------------------------------------
//
// A `Rel` has `name` and `template <T> static bool test(T x, T y)`.

namespace detail {

template <typename Rel, Element T>
void compare_slices(std::uint8_t* __restrict out, const T* __restrict x, const T* __restrict y,
                    std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = Rel::test(x[i], y[i]) ? 1 : 0;
}

template <typename Rel, Element T>
void compare_slice_scalar(std::uint8_t* __restrict out, const T* __restrict x, T y,
                          std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = Rel::test(x[i], y) ? 1 : 0;
}

template <typename Rel, Element T>
void compare_scalar_slice(std::uint8_t* __restrict out, T x, const T* __restrict y,
                          std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = Rel::test(x, y[i]) ? 1 : 0;
}

}  // namespace detail

// out[i] = R(x[i], y[i]) over the covered elements; two scalars fill the whole output.
template <typename Rel, Element T>
void compare_pieces(std::span<std::uint8_t> out, const Piecewise<T>& x, const Piecewise<T>& y) {
    const T* xs = std::get_if<T>(&x);
    const T* ys = std::get_if<T>(&y);
    if (xs != nullptr && ys != nullptr) {
        std::fill(out.begin(), out.end(), Rel::test(*xs, *ys) ? 1 : 0);
    } else if (xs != nullptr) {
        const std::span<const T> yv = slice_of(y);
        detail::compare_scalar_slice<Rel>(out.data(), *xs, yv.data(),
                                          std::min(out.size(), yv.size()));
    } else if (ys != nullptr) {
        const std::span<const T> xv = slice_of(x);
        detail::compare_slice_scalar<Rel>(out.data(), xv.data(), *ys,
                                          std::min(out.size(), xv.size()));
    } else {
        const std::span<const T> xv = slice_of(x);
        const std::span<const T> yv = slice_of(y);
        detail::compare_slices<Rel>(out.data(), xv.data(), yv.data(),
                                    std::min({out.size(), xv.size(), yv.size()}));
    }
}

// One block of an ordering comparison: the type from input 0, then inputs 0 and 1, then the
// Bool output.
template <typename Rel>
void ordering_compare(const IoView& io) {
    visit_number_type(element_type_of_ref(io_input(io, 0)), Rel::name, [&](auto type) {
        using T = typename decltype(type)::type;
        const Piecewise<T> x = dense_piece<T>(io_input_frames(io, 0));
        const Piecewise<T> y = dense_piece<T>(io_input_frames(io, 1));
        compare_pieces<Rel>(flat_output<bool>(io_output_frames(io, 0)), x, y);
    });
}

// ---- equality comparisons ---------------------------------------------------------------------
//
// A `Test` has `name`, `initial` (the output before any comparison: 1 for Equal, 0 for NotEqual)
// and `template <T> static std::uint8_t combine(std::uint8_t out, T x0, T xk)`.

namespace detail {

template <typename Test, Element T>
void combine_slices(std::uint8_t* __restrict out, const T* __restrict x0, const T* __restrict xk,
                    std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = Test::combine(out[i], x0[i], xk[i]);
}

template <typename Test, Element T>
void combine_slice_scalar(std::uint8_t* __restrict out, const T* __restrict x0, T xk,
                          std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = Test::combine(out[i], x0[i], xk);
}

}  // namespace detail

// Input k combined with input 0 into the output; two scalars change the output only when they
// differ, and then all of it.
template <typename Test, Element T>
void equality_combine(std::span<std::uint8_t> out, const Piecewise<T>& x0, const Piecewise<T>& xk) {
    const T* s0 = std::get_if<T>(&x0);
    const T* sk = std::get_if<T>(&xk);
    if (s0 != nullptr && sk != nullptr) {
        if (!(*s0 == *sk)) std::fill(out.begin(), out.end(), std::uint8_t(1 - Test::initial));
    } else if (s0 != nullptr) {
        // Equality is symmetric: the slice of xk stands in the place of x0.
        const std::span<const T> k = slice_of(xk);
        detail::combine_slice_scalar<Test>(out.data(), k.data(), *s0,
                                           std::min(out.size(), k.size()));
    } else if (sk != nullptr) {
        const std::span<const T> zero = slice_of(x0);
        detail::combine_slice_scalar<Test>(out.data(), zero.data(), *sk,
                                           std::min(out.size(), zero.size()));
    } else {
        const std::span<const T> zero = slice_of(x0);
        const std::span<const T> k = slice_of(xk);
        detail::combine_slices<Test>(out.data(), zero.data(), k.data(),
                                     std::min({out.size(), zero.size(), k.size()}));
    }
}

// One block of an equality comparison: the type from input 0 (none without inputs), the Bool
// output filled with the initial value, then every input in order against input 0.
template <typename Test>
void equality_compare(const IoView& io) {
    if (io.inputs.ports.empty()) {
        const std::span<std::uint8_t> out = flat_output<bool>(io_output_frames(io, 0));
        std::fill(out.begin(), out.end(), Test::initial);
        return;
    }
    visit_number_type(element_type_of_ref(io_input(io, 0)), Test::name, [&](auto type) {
        using T = typename decltype(type)::type;
        const std::span<std::uint8_t> out = flat_output<bool>(io_output_frames(io, 0));
        std::fill(out.begin(), out.end(), Test::initial);
        DenseInputs<T> inputs{&io};
        const Piecewise<T> x0 = *dense_inputs_next(inputs);
        while (std::optional<Piecewise<T>> xk = dense_inputs_next(inputs)) {
            equality_combine<Test>(out, x0, *xk);
        }
    });
}

}  // namespace tindra
