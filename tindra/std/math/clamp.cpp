// `Clamp`: input 0 between the bounds of inputs 1 and 2, given in either order, over its own
// three-input loop. The element function is split in two, the bounds from a and b and the value
// between them, so that one pair of bounds for a whole slice is ordered once per block and
// every path gives exactly the element function's values.
#include <algorithm>
#include <concepts>

#include "tindra/std/math/arithmetic.hpp"
#include "tindra/std/math/binary.hpp"

namespace tindra {
namespace {

constexpr std::string_view clamp_name = "Clamp";

template <Element T>
struct Bounds {
    T lo;
    T hi;
};

// Floats: a ≤ b gives [a, b]; otherwise (a > b, or a NaN) [b, a]. Integers: [min, max].
template <Element T>
Bounds<T> bounds_of(T a, T b) {
    if constexpr (std::floating_point<T>) {
        return a <= b ? Bounds<T>{a, b} : Bounds<T>{b, a};
    } else {
        return {std::min(a, b), std::max(a, b)};
    }
}

// Floats, in this order: x above lo (or lo NaN) stays, else lo; that below hi (or hi NaN) stays,
// else hi. A NaN x gives lo, and a bound equal to x in value gives its own bits. Integers:
// min(max(x, lo), hi).
template <Element T>
T clamp_between(T x, Bounds<T> bounds) {
    if constexpr (std::floating_point<T>) {
        const T v = (bounds.lo != bounds.lo || x > bounds.lo) ? x : bounds.lo;
        return (bounds.hi != bounds.hi || v < bounds.hi) ? v : bounds.hi;
    } else {
        return std::min(std::max(x, bounds.lo), bounds.hi);
    }
}

template <Element T>
T clamp_of(T x, T a, T b) {
    return clamp_between(x, bounds_of(a, b));
}

// The pieces in any other combination than a slice between two scalars; see `clamp_into`.
template <Element T>
[[gnu::noinline]] void clamp_pieces(std::span<T> out, const DensePiece<T>& x,
                                    const DensePiece<T>& a, const DensePiece<T>& b) {
    if (x.is_scalar() && a.is_scalar() && b.is_scalar()) {
        std::fill(out.begin(), out.end(), clamp_of(x.scalar(), a.scalar(), b.scalar()));
        return;
    }
    std::uint64_t n = out.size();
    for (const DensePiece<T>* piece : {&x, &a, &b}) {
        if (!piece->is_scalar()) n = std::min(n, piece->count);
    }
    T* __restrict to = out.data();
    // A scalar is read at position 0 for every k.
    const std::uint64_t sx = x.is_scalar() ? 0 : 1;
    const std::uint64_t sa = a.is_scalar() ? 0 : 1;
    const std::uint64_t sb = b.is_scalar() ? 0 : 1;
    for (std::uint64_t k = 0; k < n; ++k) {
        to[k] = clamp_of(x.data[k * sx], a.data[k * sa], b.data[k * sb]);
    }
}

// out[k] = clamp(x[k], a[k], b[k]) over the positions that every slice covers, a scalar standing
// for every position; three scalars fill all of `out` with one value. A slice between two
// scalars, the usual case, takes its own loop here; every other case `clamp_pieces`.
template <Element T>
void clamp_into(std::span<T> out, const DensePiece<T>& x, const DensePiece<T>& a,
                const DensePiece<T>& b) {
    if (x.is_scalar() || !a.is_scalar() || !b.is_scalar()) {
        clamp_pieces(out, x, a, b);
        return;
    }
    const std::uint64_t n = std::min<std::uint64_t>(out.size(), x.count);
    const Bounds<T> bounds = bounds_of(a.scalar(), b.scalar());
    T* __restrict to = out.data();
    const T* __restrict from = x.data;
    if constexpr (std::floating_point<T>) {
        if (bounds.lo == bounds.lo && bounds.hi == bounds.hi) {
            // Neither bound is NaN: `clamp_between` without its NaN tests, which the loop would
            // otherwise repeat for every element.
            for (std::uint64_t k = 0; k < n; ++k) {
                const T v = from[k] > bounds.lo ? from[k] : bounds.lo;
                to[k] = v < bounds.hi ? v : bounds.hi;
            }
            return;
        }
    }
    for (std::uint64_t k = 0; k < n; ++k) to[k] = clamp_between(from[k], bounds);
}

}  // namespace

InputPortType clamp_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return detail::plain_input(fields, index, clamp_name, 3);
}

FoldResult clamp_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return typed_fold(
        fields.output, clamp_name, std::move(inputs),
        [&]<Element T>(const TypedFoldInputs<T>& args, std::uint64_t lanes) -> FoldResult {
            if (args.size() != 3) return std::nullopt;
            ElementVec result = element_vec_zeroed(fields.output.atom, lanes);
            clamp_into(result.values_mut<T>(), args.piece(0), args.piece(1), args.piece(2));
            return one_result(std::move(result));
        });
}

namespace {

// The element type from output 0's read view; inputs 0, 1 and 2 as pieces; output 0's flat run.
[[gnu::noinline]] void clamp_process_general(const IoView& io) {
    const PrimitiveType element = written_element_type(io_output(io, 0), io.outputs.frames);
    visit_number_type(element, clamp_name, [&](auto type) {
        using T = typename decltype(type)::type;
        const DensePiece<T> x = input_piece<T>(io, 0);
        const DensePiece<T> a = input_piece<T>(io, 1);
        const DensePiece<T> b = input_piece<T>(io, 2);
        clamp_into(output_run<T>(io, 0), x, a, b);
    });
}

}  // namespace

// F32 on the direct road, else the general one.
void clamp_process(const IoView& io) {
    DirectPorts<float, 3> ports;
    if (direct_ports(io, ports)) {
        clamp_into(ports.out, ports.in(0), ports.in(1), ports.in(2));
        return;
    }
    clamp_process_general(io);
}

}  // namespace tindra
