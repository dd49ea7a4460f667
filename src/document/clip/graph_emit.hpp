// Small pieces the clip kinds and devices append to a function builder with: the value types they
// bind, literals, operator applications with their port types stated, and the plain expressions
// of the high-level form. Each appends one expression and returns its id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tindra/hir/builder.hpp"

namespace kalvo::document::emit {

using tindra::ExprId;
using tindra::FunctionBuilder;
using tindra::PrimitiveType;
using tindra::Timing;

// Lanes default to 1, a single element per value.
inline tindra::AtomType atom(PrimitiveType element, std::uint16_t lanes = 1) {
    return tindra::atom_type_of(element, lanes);
}
// A value type whose type tree is a single leaf of that atom, with the given timing.
inline tindra::ValueType leaf(PrimitiveType element, Timing timing, std::uint16_t lanes = 1) {
    return {tindra::TypeTree::leaf(atom(element, lanes)), timing};
}
// The atom and timing without a tree, the form element_wise signatures take for each input and for
// the output.
inline tindra::AtomPortType port(PrimitiveType element, Timing timing, std::uint16_t lanes = 1) {
    return {atom(element, lanes), timing};
}

inline tindra::AtomPortType f32_stream_port() { return port(PrimitiveType::F32, Timing::Stream); }
inline tindra::AtomPortType f64_stream_port() { return port(PrimitiveType::F64, Timing::Stream); }
// Unlike the other helpers, i32_port and bool_port carry Uniform timing without saying so in their
// names.
inline tindra::AtomPortType i32_port() { return port(PrimitiveType::I32, Timing::Uniform); }
inline tindra::AtomPortType i32_stream_port() { return port(PrimitiveType::I32, Timing::Stream); }
inline tindra::AtomPortType i64_stream_port() { return port(PrimitiveType::I64, Timing::Stream); }
inline tindra::AtomPortType f32_uniform_port() { return port(PrimitiveType::F32, Timing::Uniform); }
inline tindra::AtomPortType bool_port() { return port(PrimitiveType::Bool, Timing::Uniform); }

inline tindra::ValueType f32_stream() { return leaf(PrimitiveType::F32, Timing::Stream); }
inline tindra::ValueType f32_uniform() { return leaf(PrimitiveType::F32, Timing::Uniform); }
inline tindra::ValueType i32_uniform() { return leaf(PrimitiveType::I32, Timing::Uniform); }
inline tindra::ValueType i64_stream() { return leaf(PrimitiveType::I64, Timing::Stream); }
inline tindra::ValueType bool_uniform() { return leaf(PrimitiveType::Bool, Timing::Uniform); }
inline tindra::ValueType bool_stream() { return leaf(PrimitiveType::Bool, Timing::Stream); }

// The id is the index the expression takes in builder.exprs, so the first one pushed gets 0 and
// each later one the next index; every helper here returns its expression's id this way.
inline ExprId push(FunctionBuilder& builder, tindra::Expr expr) {
    const ExprId id{static_cast<std::uint32_t>(builder.exprs.size())};
    builder.exprs.push_back(std::move(expr));
    return id;
}

template <typename T>
ExprId literal(FunctionBuilder& builder, T value) {
    // The literal is an ElementVec holding exactly one value of T.
    return push(builder, tindra::expr::Literal{tindra::ElementVec::from_values<T>({value})});
}
inline ExprId f32_literal(FunctionBuilder& builder, float value) {
    return literal<float>(builder, value);
}
inline ExprId i32_literal(FunctionBuilder& builder, std::int32_t value) {
    return literal<std::int32_t>(builder, value);
}
// Takes raw bits and reinterprets them as signed: 2^64 − 1 becomes −1 under C++20's modular
// conversion.
inline ExprId i64_literal(FunctionBuilder& builder, std::uint64_t bits) {
    return literal<std::int64_t>(builder, static_cast<std::int64_t>(bits));
}
inline ExprId bool_literal(FunctionBuilder& builder, bool value) {
    return literal<bool>(builder, value);
}

// The operator's arguments are the given ids, in order; state_key goes into the Apply unchanged
// and is 0 unless a key is passed.
inline ExprId apply(FunctionBuilder& builder, tindra::Operator op, std::vector<ExprId> args,
                    std::uint64_t state_key = 0) {
    return push(builder, tindra::expr::Apply{std::move(args), std::move(op), state_key});
}

// `Member` over `inputs` inputs of port `in`, its output of port `out`.
template <typename Member>
tindra::Operator element_wise(std::size_t inputs, tindra::AtomPortType in,
                              tindra::AtomPortType out) {
    // One copy of port `in` per input, so inputs = 2 gives a two-input signature with both inputs
    // of that port.
    return Member{tindra::ElementWiseSignature{std::vector<tindra::AtomPortType>(inputs, in), out}};
}
// The same with the output of the inputs' port.
template <typename Member>
tindra::Operator element_wise(std::size_t inputs, tindra::AtomPortType in) {
    return element_wise<Member>(inputs, in, in);
}

inline ExprId to_stream(FunctionBuilder& builder, ExprId value) {
    return push(builder, tindra::expr::ToStream{value});
}
inline ExprId segment_length(FunctionBuilder& builder) {
    return push(builder, tindra::expr::SegmentLength{});
}
inline ExprId sample_rate(FunctionBuilder& builder) {
    return push(builder, tindra::expr::SampleRate{});
}
inline ExprId read_memory(FunctionBuilder& builder, tindra::MemoryId memory) {
    return push(builder, tindra::expr::ReadMemory{memory});
}
inline ExprId cast(FunctionBuilder& builder, tindra::AtomType to, ExprId value) {
    return push(builder, tindra::expr::Cast{to, value});
}
inline ExprId find_first(FunctionBuilder& builder, ExprId stream, ExprId value) {
    return push(builder, tindra::expr::FindFirst{stream, value});
}
// The then and else blocks are taken by value and moved into the If.
inline ExprId if_else(FunctionBuilder& builder, ExprId condition, tindra::Block then_block,
                      tindra::Block else_block) {
    return push(builder, tindra::expr::If{condition, std::move(then_block), std::move(else_block)});
}

// eval and store build statements, which are not pushed into builder.exprs; the caller places them
// in a block.
inline tindra::Stmt eval(ExprId value) { return tindra::stmt::Eval{value}; }
inline tindra::Stmt store(tindra::MemoryId memory, ExprId value) {
    return tindra::stmt::Store{memory, value};
}

}  // namespace kalvo::document::emit
