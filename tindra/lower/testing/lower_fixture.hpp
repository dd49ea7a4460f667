// Short builders of high-level functions for the lowering tests, on top of `TestFunction`: named
// variables, statements and blocks, and the lowering of a module to its verified dump.
//
//   TestFunction t;
//   const VarId x = named_input(t, uniform(F32), "x");
//   const VarId a = named(t, uniform(F32), "a");
//   t.push_stmt(let(apply(t, add, {t.var(x), t.f32(0.5f)}), {a}));
//   const LoweredDump lowered = lower_to_dump(t.module(main_function, {uniform(F32)}, {t.var(a)}));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tindra/hir/hir.hpp"
#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/hir/testing/test_function.hpp"
#include "tindra/lower/lower.hpp"

namespace tindra::testing {

// The types the lowering tests use most.
inline const ValueType uf32_type = uniform(PrimitiveType::F32);
inline const ValueType ui32_type = uniform(PrimitiveType::I32);
inline const ValueType ubool_type = uniform(PrimitiveType::Bool);
inline const ValueType unit = uniform(PrimitiveType::Unit);
inline const ValueType upair =
    uniform(tuple({leaf(atom(PrimitiveType::F32)), leaf(atom(PrimitiveType::I32))}));

// The function ids the tests use: the function under test, and the one it calls.
inline constexpr FunctionId main_function{1};
inline constexpr FunctionId callee_function{2};

// A variable appended directly (mutable when asked), without a `Let`.
VarId named(TestFunction& t, ValueType ty, std::string name, bool is_mutable = false);
// An input variable.
VarId named_input(TestFunction& t, ValueType ty, std::string name);

Stmt let(ExprId value, std::vector<VarId> vars);
Stmt assign(VarId var, ExprId value);
Stmt eval(ExprId value);
Block block_of(std::vector<Stmt> stmts, std::vector<ExprId> results = {});

ExprId apply_of(TestFunction& t, Operator op, std::vector<ExprId> args,
                std::uint64_t state_key = 0);
ExprId call_of(TestFunction& t, FunctionId callee, std::vector<ExprId> args,
               std::optional<CallSegment> segment = std::nullopt);
ExprId if_of(TestFunction& t, ExprId condition, Block then_block, Block else_block);

// `Add`, `Max` and `LessThan` of two Uniform F32 scalars.
Operator add2();
Operator max2();
Operator less2();

// The lowering of a module: the dump of function `id` (empty on failure), the error, and the
// strict verifier's findings over every lowered function, followed by the relaxed verifier's
// over every function optimised (with both permissions off, then on).
struct LoweredDump {
    std::string dump;
    std::optional<LowerError> error;
    std::vector<std::string> violations;
};
LoweredDump lower_to_dump(HirModule module, FunctionId id = main_function);

}  // namespace tindra::testing
