// The four functions of a unary member, written once over its element function. A member `Fn`
// has `name`, `domain` (the element types it takes) and `template <T> static T apply(T x)`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tindra/std/fold.hpp"
#include "tindra/std/loops.hpp"
#include "tindra/std/operator.hpp"
#include "tindra/std/signature.hpp"

namespace tindra::detail {

enum class UnaryDomain : std::uint8_t {
    Floats,   // F32, F64
    Numbers,  // I32, I64, F32, F64
};

template <typename Fn>
constexpr bool in_unary_domain(PrimitiveType type) {
    return Fn::domain == UnaryDomain::Floats ? is_float(type) : is_number_type(type);
}

// Calls `f(std::type_identity<T>{})` for a type of the member's domain; any other stops with the
// member's "only supports" text.
template <typename Fn, typename F>
decltype(auto) visit_unary_domain(PrimitiveType type, F&& f) {
    if constexpr (Fn::domain == UnaryDomain::Floats) {
        return visit_float_type(type, Fn::name, std::forward<F>(f));
    } else {
        return visit_number_type(type, Fn::name, std::forward<F>(f));
    }
}

template <typename Fn>
InputPortType unary_input_type(const UnaryFields& fields, std::uint64_t index) {
    if (index != 0) fail_no_input(Fn::name, index);
    return {atom_port(fields.port), std::nullopt, std::nullopt};
}

template <typename Fn>
PortType unary_output_type(const UnaryFields& fields, std::uint64_t index) {
    if (index != 0) fail_no_output(Fn::name, index);
    return atom_port(fields.port);
}

// Declines on a type outside the domain, on inputs that fail `typed_fold_inputs` and on any
// number of inputs but one; else `lanes` elements: f of a scalar in every lane, or f of each.
template <typename Fn>
FoldResult unary_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs) {
    const PrimitiveType element = fields.port.atom.element();
    if (!in_unary_domain<Fn>(element)) return std::nullopt;
    const std::uint64_t lanes = fold_lanes(fields.port);
    return visit_unary_domain<Fn>(element, [&](auto type) -> FoldResult {
        using T = typename decltype(type)::type;
        const std::optional<TypedFoldInputs<T>> args =
            typed_fold_inputs<T>(std::move(inputs), lanes);
        if (!args || args->size() != 1) return std::nullopt;
        ElementVec result = element_vec_zeroed(fields.port.atom, lanes);
        map_dense(result.values_mut<T>(), args->piece(0), [](T x) { return Fn::apply(x); });
        return one_result(std::move(result));
    });
}

// The element type from output 0's read view, then `unary_map`.
template <typename Fn>
[[gnu::noinline]] void unary_process_general(const IoView& io) {
    const PrimitiveType element = written_element_type(io_output(io, 0), io.outputs.frames);
    visit_unary_domain<Fn>(element, [&](auto type) {
        using T = typename decltype(type)::type;
        unary_map<T>(io, [](T x) { return Fn::apply(x); });
    });
}

// F32 on the direct road, else the general one.
template <typename Fn>
void unary_process(const IoView& io) {
    DirectPorts<float, 1> ports;
    if (direct_ports(io, ports)) {
        map_dense(ports.out, ports.in(0), [](float x) { return Fn::apply(x); });
        return;
    }
    unary_process_general<Fn>(io);
}

}  // namespace tindra::detail

// The four functions of member `prefix` over the element function `Fn`.
#define TINDRA_UNARY_MEMBER(prefix, Fn)                                                       \
    InputPortType prefix##_input_type(const UnaryFields& fields, std::uint64_t index) {       \
        return detail::unary_input_type<Fn>(fields, index);                                   \
    }                                                                                         \
    PortType prefix##_output_type(const UnaryFields& fields, std::uint64_t index) {           \
        return detail::unary_output_type<Fn>(fields, index);                                  \
    }                                                                                         \
    FoldResult prefix##_try_fold(const UnaryFields& fields, std::vector<ElementVec> inputs) { \
        return detail::unary_try_fold<Fn>(fields, std::move(inputs));                         \
    }                                                                                         \
    void prefix##_process(const IoView& io) { detail::unary_process<Fn>(io); }
