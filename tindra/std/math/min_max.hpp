// What `Min` and `Max` share: the element step, the identities and the input facts, mirrored.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "tindra/data_type/port_type.hpp"
#include "tindra/std/operator.hpp"

namespace tindra::detail {

// `Min` when `IsMin`, else `Max`.
template <bool IsMin>
struct MinMaxStep {
    static constexpr std::string_view name = IsMin ? "Min" : "Max";

    // acc when it wins, else x; so ties take x. Floats: a NaN x leaves acc, and a NaN acc gives
    // way to the next x that is not NaN.
    template <Element T>
    static T apply(T acc, T x) {
        const bool keep = IsMin ? acc < x : acc > x;
        if constexpr (std::is_floating_point_v<T>) {
            return x != x ? acc : (keep ? acc : x);
        } else {
            return keep ? acc : x;
        }
    }
    // The value no input beats: Min the type's maximum (+infinity), Max its minimum (−infinity).
    template <Element T>
    static T identity() {
        return extreme<T>(IsMin);
    }

    template <Element T>
    static T extreme(bool highest) {
        if constexpr (std::is_floating_point_v<T>) {
            return highest ? std::numeric_limits<T>::infinity()
                           : -std::numeric_limits<T>::infinity();
        } else {
            return highest ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
        }
    }
};

// Input `index` of `Min` (`is_min`) or `Max`: the identity the extreme no input beats
// (`nan_sensitive` for the floats: max(NaN, −inf) is −inf), the absorbing element the other
// extreme. Unit and Bool stop with "internal error: entered unreachable code: Min only supports
// I32/I64/F32/F64" (or Max).
InputPortType min_max_input_type(const ElementWiseSignature& fields, std::uint64_t index,
                                 bool is_min);

}  // namespace tindra::detail
