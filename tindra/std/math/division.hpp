// The integer and float division steps of `Div`, `Modulo` and `Remainder`. Integer division by
// 0 or −1 never reaches the processor's divide (x86 traps on ÷ 0 and on MIN ÷ −1 and MIN rem −1):
// both are tested first and have values of their own. With one divisor for a whole slice, the
// tests run once per block (`by_scalar`), and every path gives exactly `apply`'s values.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tindra/data_type/port_type.hpp"
#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/sign_bits.hpp"
#include "tindra/std/math/wrapping.hpp"
#include "tindra/std/operator.hpp"

namespace tindra::detail {

// Input `index` of `Modulo` or `Remainder` (`name`): the arity and stored-input stops, and for
// I32 and I64 the absorbing 0 of the dividend and the identity 0 of the divisor.
InputPortType remainder_family_input(const ElementWiseSignature& fields, std::uint64_t index,
                                     std::string_view name);

// `Div`: a ÷ 0 is 0, a ÷ −1 is −a with wrapping (MIN ÷ −1 is MIN), else truncation toward zero;
// floats divide.
struct DivStep {
    static constexpr std::string_view name = "Div";
    static constexpr bool floats_only = false;
    // A block of one value (a live parameter on its way into its units) is divided once.
    static constexpr bool once_for_repeats = true;

    template <Element T>
    static T apply(T a, T b) {
        if constexpr (std::signed_integral<T>) {
            if (b == 0) return 0;
            if (b == -1) return wrapping_neg(a);
            return a / b;
        } else {
            return a / b;
        }
    }

    // 0 a zero fill, −1 a wrapping negation, any other divisor a plain divide.
    template <std::signed_integral T>
    static void by_scalar(T* out, const T* a, T b, std::uint64_t n) {
        if (b == 0) {
            std::fill_n(out, n, T{0});
        } else if (b == -1) {
            for (std::uint64_t i = 0; i < n; ++i) out[i] = wrapping_neg(a[i]);
        } else {
            for (std::uint64_t i = 0; i < n; ++i) out[i] = a[i] / b;
        }
    }
};

// The truncated remainder of `Remainder`, and of `Modulo` before its adjustment: x rem 0 is x,
// x rem −1 is 0, else x rem d (the sign of x); floats through fmod.
template <Element T>
T truncated_rem(T x, T d) {
    if constexpr (std::signed_integral<T>) {
        if (d == 0) return x;
        if (d == -1) return 0;
        return x % d;
    } else {
        return math_fmod(x, d);
    }
}

// Loops of a slice by one divisor d: x itself for 0, zeros for −1, else `step(x, d)` (which
// then never divides by 0 or −1).
template <std::signed_integral T, typename Step>
void rem_by_scalar(T* out, const T* x, T d, std::uint64_t n, Step step) {
    if (d == 0) {
        if (n != 0) std::memcpy(out, x, n * sizeof(T));
    } else if (d == -1) {
        std::fill_n(out, n, T{0});
    } else {
        for (std::uint64_t i = 0; i < n; ++i) out[i] = step(x[i], d);
    }
}

// r + |d| when r < 0, else r: r rem d moved into [0, |d|). The integers wrap, which for
// d = MIN gives r + 2^(bits − 1); the floats add |d| (sign bit cleared) in their own precision,
// so only r < 0 strictly moves (−0.0 stays −0.0).
template <Element T>
T euclidean_adjust(T r, T abs_d) {
    if constexpr (std::signed_integral<T>) {
        return r < 0 ? wrapping_add(r, abs_d) : r;
    } else {
        return r < 0 ? r + abs_d : r;
    }
}

// `Modulo`: the Euclidean remainder, in [0, |d|) for every d but 0 (x) and, for the floats, NaN.
struct ModuloStep {
    static constexpr std::string_view name = "Modulo";
    static constexpr bool floats_only = false;

    // x rem 0 is x, and x + |0| is x again; x rem −1 is 0.
    template <Element T>
    static T apply(T x, T d) {
        return euclidean_adjust(truncated_rem(x, d), absolute(d));
    }

    template <std::signed_integral T>
    static void by_scalar(T* out, const T* x, T d, std::uint64_t n) {
        const T abs_d = wrapping_abs(d);
        rem_by_scalar(out, x, d, n, [abs_d](T v, T divisor) {
            return euclidean_adjust<T>(v % divisor, abs_d);
        });
    }
};

// `Remainder`: the truncated remainder.
struct RemainderStep {
    static constexpr std::string_view name = "Remainder";
    static constexpr bool floats_only = false;

    template <Element T>
    static T apply(T x, T d) {
        return truncated_rem(x, d);
    }

    template <std::signed_integral T>
    static void by_scalar(T* out, const T* x, T d, std::uint64_t n) {
        rem_by_scalar(out, x, d, n, [](T v, T divisor) { return v % divisor; });
    }
};

}  // namespace tindra::detail
