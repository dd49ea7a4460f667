// What the arithmetic operators share: the input checks of a signature of fixed arity, and the
// fold and the kernel of a binary operator over `binary_elementwise` (tindra/std/loops.hpp).
//
// An `Op` of this family has, besides what `binary_into` needs (`name`, `apply`, optionally
// `by_scalar`), `floats_only`: true for the operators of F32 and F64 alone (`Pow`, `Atan2`),
// false for those of I32, I64, F32 and F64.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tindra/std/fold.hpp"
#include "tindra/std/loops.hpp"
#include "tindra/std/operator.hpp"
#include "tindra/std/signature.hpp"

namespace tindra::detail {

// "element-wise signature has no input at index {}".
[[noreturn, gnu::cold]] void fail_signature_input(std::uint64_t index);

// Stops with "{name} has no input at index {}" from `arity` on.
inline void check_arity(std::string_view name, std::uint64_t index, std::uint64_t arity) {
    if (index >= arity) fail_no_input(name, index);
}

// The stored input `index` as an atom port; past the stored inputs the signature's stop.
inline PortType stored_input(const ElementWiseSignature& fields, std::uint64_t index) {
    if (index >= fields.inputs.size()) fail_signature_input(index);
    return atom_port(fields.inputs[index]);
}

// An input without facts: the arity, then the stored inputs.
inline InputPortType plain_input(const ElementWiseSignature& fields, std::uint64_t index,
                                 std::string_view name, std::uint64_t arity) {
    check_arity(name, index, arity);
    return {stored_input(fields, index), std::nullopt, std::nullopt};
}

// An unflagged fact.
inline AlgebraicElement fact(ScalarValue value) { return {value, false, false}; }

template <typename Op, Element T>
inline constexpr bool accepts = !Op::floats_only || std::is_floating_point_v<T>;

// Calls `f(std::type_identity<T>{})` for the element types of `Op`, else its "only supports"
// stop.
template <typename Op, typename F>
decltype(auto) visit_op_type(PrimitiveType type, F&& f) {
    if constexpr (Op::floats_only) {
        return visit_float_type(type, Op::name, std::forward<F>(f));
    } else {
        return visit_number_type(type, Op::name, std::forward<F>(f));
    }
}

// The fold of a binary operator: exactly two inputs, through the kernel's own `binary_into`.
template <typename Op>
FoldResult binary_try_fold(const AtomPortType& output, std::vector<ElementVec> inputs) {
    return typed_fold(
        output, Op::name, std::move(inputs),
        [&]<Element T>(const TypedFoldInputs<T>& args, std::uint64_t lanes) -> FoldResult {
            if constexpr (!accepts<Op, T>) {
                return std::nullopt;
            } else {
                if (args.size() != 2) return std::nullopt;
                ElementVec result = element_vec_zeroed(output.atom, lanes);
                binary_into<Op>(result.values_mut<T>(), args.piece(0), args.piece(1));
                return one_result(std::move(result));
            }
        });
}

// One block of a binary operator: the element type from output 0's read view, then the driver.
template <typename Op>
[[gnu::noinline]] void binary_process_general(const IoView& io) {
    const PrimitiveType element = written_element_type(io_output(io, 0), io.outputs.frames);
    visit_op_type<Op>(element, [&](auto type) {
        binary_elementwise<Op, typename decltype(type)::type>(io);
    });
}

// F32 on the direct road, else the general one.
template <typename Op>
void binary_process(const IoView& io) {
    DirectPorts<float, 2> ports;
    if (direct_ports(io, ports)) {
        binary_into<Op>(ports.out, ports.in(0), ports.in(1));
        return;
    }
    binary_process_general<Op>(io);
}

}  // namespace tindra::detail
