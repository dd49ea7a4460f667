// The one walk over what instructions and terminators read and define, in the fixed order every
// routine over the form uses (building checks, the verifier, the dump, the passes):
//
//   Copy, ToStream, Splat, Cast, Store   src
//   Apply                                every argument
//   Call                                 every argument; with a segment its offset and length,
//                                        then every output init that is present
//   ReduceFirst, ReduceLast, FindFirst   stream, value
//   ReduceAt                             stream, index, value
//   EmitEvent                            code, then the payload when present
//   Load, ResetState                     nothing
//
//   Return: values; Jump: args; Branch: condition, then-args, else-args;
//   Switch: scrutinee, every arm's args in arm order, default args.
//
// The visitors take `const` or mutable records alike and hand the callback each operand (or each
// defined value id) in that order.
#pragma once

#include <type_traits>
#include <variant>

#include "tindra/mir/function.hpp"

namespace tindra {

namespace detail {
template <typename T, typename U>
using like_const = std::conditional_t<std::is_const_v<std::remove_reference_t<T>>, const U, U>;
}  // namespace detail

// Calls `f(operand)` for every operand `instruction` reads.
template <typename Instruction, typename F>
requires std::is_same_v<std::remove_const_t<Instruction>, MirInstruction>
void for_each_operand(Instruction& instruction, F&& f) {
    support::visit(
        [&](auto& i) {
            using I = std::remove_cvref_t<decltype(i)>;
            if constexpr (std::is_same_v<I, mir_inst::Copy> ||
                          std::is_same_v<I, mir_inst::ToStream> ||
                          std::is_same_v<I, mir_inst::Splat> || std::is_same_v<I, mir_inst::Cast> ||
                          std::is_same_v<I, mir_inst::Store>) {
                f(i.src);
            } else if constexpr (std::is_same_v<I, mir_inst::Apply>) {
                for (auto& arg : i.args) f(arg);
            } else if constexpr (std::is_same_v<I, mir_inst::Call>) {
                for (auto& arg : i.args) f(arg);
                if (i.segment) {
                    f(i.segment->offset);
                    f(i.segment->length);
                    for (auto& init : i.segment->output_inits) {
                        if (init) f(*init);
                    }
                }
            } else if constexpr (std::is_same_v<I, mir_inst::ReduceFirst> ||
                                 std::is_same_v<I, mir_inst::ReduceLast> ||
                                 std::is_same_v<I, mir_inst::FindFirst>) {
                f(i.stream);
                f(i.value);
            } else if constexpr (std::is_same_v<I, mir_inst::ReduceAt>) {
                f(i.stream);
                f(i.index);
                f(i.value);
            } else if constexpr (std::is_same_v<I, mir_inst::EmitEvent>) {
                f(i.code);
                if (i.payload) f(*i.payload);
            } else {
                static_assert(std::is_same_v<I, mir_inst::Load> ||
                              std::is_same_v<I, mir_inst::ResetState>);
            }
        },
        instruction);
}

// Calls `f(value_id)` for every value `instruction` defines, in order.
template <typename Instruction, typename F>
requires std::is_same_v<std::remove_const_t<Instruction>, MirInstruction>
void for_each_defined_value(Instruction& instruction, F&& f) {
    support::visit(
        [&](auto& i) {
            using I = std::remove_cvref_t<decltype(i)>;
            if constexpr (std::is_same_v<I, mir_inst::Apply> || std::is_same_v<I, mir_inst::Call>) {
                for (auto& id : i.results) f(id);
            } else if constexpr (requires { i.dst; }) {
                f(i.dst);
            }
        },
        instruction);
}

// Calls `f(operand)` for every operand `terminator` reads.
template <typename Term, typename F>
requires std::is_same_v<std::remove_const_t<Term>, Terminator>
void for_each_operand(Term& terminator, F&& f) {
    std::visit(
        [&](auto& t) {
            using T = std::remove_cvref_t<decltype(t)>;
            if constexpr (std::is_same_v<T, mir_term::Return>) {
                for (auto& v : t.values) f(v);
            } else if constexpr (std::is_same_v<T, mir_term::Jump>) {
                for (auto& a : t.args) f(a);
            } else if constexpr (std::is_same_v<T, mir_term::Branch>) {
                f(t.condition);
                for (auto& a : t.then_args) f(a);
                for (auto& a : t.else_args) f(a);
            } else {
                f(t.scrutinee);
                for (auto& arm : t.arms) {
                    for (auto& a : arm.args) f(a);
                }
                for (auto& a : t.default_args) f(a);
            }
        },
        terminator.variant());
}

// Calls `f(edge, target, args)` for every outgoing edge of `terminator`, in successor order.
template <typename Term, typename F>
requires std::is_same_v<std::remove_const_t<Term>, Terminator>
void for_each_edge(Term& terminator, F&& f) {
    std::visit(
        [&](auto& t) {
            using T = std::remove_cvref_t<decltype(t)>;
            if constexpr (std::is_same_v<T, mir_term::Jump>) {
                f(EdgeKind::jump(), t.target, t.args);
            } else if constexpr (std::is_same_v<T, mir_term::Branch>) {
                f(EdgeKind::branch_true(), t.then_target, t.then_args);
                f(EdgeKind::branch_false(), t.else_target, t.else_args);
            } else if constexpr (std::is_same_v<T, mir_term::Switch>) {
                for (std::uint64_t k = 0; k < t.arms.size(); ++k) {
                    f(EdgeKind::switch_arm(k), t.arms[k].target, t.arms[k].args);
                }
                f(EdgeKind::switch_default(), t.default_target, t.default_args);
            }
        },
        terminator.variant());
}

}  // namespace tindra
