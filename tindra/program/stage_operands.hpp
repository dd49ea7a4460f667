// What a stage reads and writes, in one place for every reader of compiled pipelines: the
// operands a stage reads in their read order, the registers it writes, the per-kind counts that
// size a frame's scratch lists, the register an operand reads, and copies of operands.
//
// Read order: a `Call` reads its `args` in order, then `offset`, then `length`; an `EmitEvent`
// its `code`, then its `payload` when present; every other kind its operands in field order.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

#include "tindra/program/stage.hpp"

namespace tindra {

// A deep copy of `operand` (a literal's values are copied).
inline Operand operand_clone(const Operand& operand) {
    return std::visit(
        [](const auto& o) -> Operand {
            using O = std::remove_cvref_t<decltype(o)>;
            if constexpr (std::is_same_v<O, operand::Literal>) {
                return operand::Literal{element_vec_clone(o.values)};
            } else {
                return O(o);
            }
        },
        operand.variant());
}

// The register that `operand` reads: a `Register`, or a `StreamRepeatOf` of a `Register`.
inline std::optional<std::uint64_t> register_read_by(const Operand& operand) {
    if (const auto* reg = operand.get_if<operand::Register>()) return reg->index;
    if (const auto* repeat = operand.get_if<operand::StreamRepeatOf>()) {
        if (const auto* reg = std::get_if<operand::Register>(&repeat->source)) return reg->index;
    }
    return std::nullopt;
}

// Calls `f` with every operand that `stage` reads, in read order.
template <typename F>
void for_each_stage_operand(const Stage& stage, F&& f) {
    support::visit(
        [&](const auto& s) {
            using S = std::remove_cvref_t<decltype(s)>;
            if constexpr (std::is_same_v<S, stage::Copy> || std::is_same_v<S, stage::ToStream> ||
                          std::is_same_v<S, stage::Cast> || std::is_same_v<S, stage::Store> ||
                          std::is_same_v<S, stage::Splat>) {
                f(s.src);
            } else if constexpr (std::is_same_v<S, stage::Process>) {
                for (const Operand& input : s.inputs) f(input);
            } else if constexpr (std::is_same_v<S, stage::Call>) {
                for (const Operand& arg : s.args) f(arg);
                f(s.offset);
                f(s.length);
            } else if constexpr (std::is_same_v<S, stage::Branch>) {
                f(s.condition);
            } else if constexpr (std::is_same_v<S, stage::Switch>) {
                f(s.scrutinee);
            } else if constexpr (std::is_same_v<S, stage::Return>) {
                for (const Operand& value : s.values) f(value);
            } else if constexpr (std::is_same_v<S, stage::ReduceFirst> ||
                                 std::is_same_v<S, stage::ReduceLast> ||
                                 std::is_same_v<S, stage::FindFirst>) {
                f(s.stream);
                f(s.value);
            } else if constexpr (std::is_same_v<S, stage::ReduceAt>) {
                f(s.stream);
                f(s.index);
                f(s.value);
            } else if constexpr (std::is_same_v<S, stage::EmitEvent>) {
                f(s.code);
                if (s.payload) f(*s.payload);
            } else {
                static_assert(std::is_same_v<S, stage::Jump> || std::is_same_v<S, stage::Load> ||
                              std::is_same_v<S, stage::ResetState>);
            }
        },
        stage);
}

// Calls `f` with every register that `stage` writes: its `dst`, or the `outputs` of a `Process`
// or `Call` in order.
template <typename F>
void for_each_written_register(const Stage& stage, F&& f) {
    support::visit(
        [&](const auto& s) {
            using S = std::remove_cvref_t<decltype(s)>;
            if constexpr (std::is_same_v<S, stage::Process> || std::is_same_v<S, stage::Call>) {
                for (std::uint64_t reg : s.outputs) f(reg);
            } else if constexpr (requires { s.dst; }) {
                f(s.dst);
            }
        },
        stage);
}

// Calls `f` with every stage index that `stage` leads to besides the next: a `Jump`'s target, a
// `Branch`'s then and else targets, a `Switch`'s arms in order and then its default.
template <typename F>
void for_each_jump_target(const Stage& stage, F&& f) {
    if (const auto* jump = stage.get_if<stage::Jump>()) {
        f(jump->target);
    } else if (const auto* branch = stage.get_if<stage::Branch>()) {
        f(branch->then_target);
        f(branch->else_target);
    } else if (const auto* choice = stage.get_if<stage::Switch>()) {
        for (const stage::SwitchArm& arm : choice->arms) f(arm.target);
        f(choice->default_target);
    }
}

// The number of operands `stage` reads (a `Call`: its args + 2).
inline std::uint64_t stage_operand_count(const Stage& stage) {
    std::uint64_t count = 0;
    for_each_stage_operand(stage, [&](const Operand&) { ++count; });
    return count;
}

// The number of values `stage` writes: the `output_types` of a `Process` or `Call`, 1 for a
// stage with a `dst`, else 0.
inline std::uint64_t stage_output_count(const Stage& stage) {
    return support::visit(
        [](const auto& s) -> std::uint64_t {
            using S = std::remove_cvref_t<decltype(s)>;
            if constexpr (std::is_same_v<S, stage::Process> || std::is_same_v<S, stage::Call>) {
                return s.output_types.size();
            } else if constexpr (requires { s.dst; }) {
                return 1;
            } else {
                return 0;
            }
        },
        stage);
}

}  // namespace tindra
