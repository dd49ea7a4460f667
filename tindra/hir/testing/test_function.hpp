// A compact builder of one-function modules for the compiler's tests: a `FunctionBuilder` with
// short appends, the signature table that its calls and parameters see, and the type check of
// the finished body.
//
//   TestFunction t;
//   const ExprId x = t.input(uniform(F32));
//   const ExprId s = t.push(expr::ToStream{x});
//   EXPECT_TRUE(t.check({stream(F32)}, {s}));
//   EXPECT_EQ(*t.context().types_of(s), std::vector{stream(F32)});
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tindra/hir/builder.hpp"
#include "tindra/hir/hir.hpp"
#include "tindra/hir/typecheck/typecheck.hpp"

namespace tindra::testing {

class TestFunction {
public:
    FunctionBuilder builder;
    SignatureTable signatures;

    // Appends an expression; its id.
    ExprId push(Expr e);
    // Appends a statement to the body.
    void push_stmt(Stmt s);

    ExprId input(ValueType ty, std::string_view name = "in") {
        return builder.add_input(std::move(ty), name);
    }
    // A variable bound to `value` by a `Let`; the `Var` reading it.
    ExprId let(ValueType ty, ExprId value) {
        return builder.bind_variable(std::move(ty), value, "v");
    }
    // A variable appended directly, without a `Let`.
    VarId variable(ValueType ty, bool is_mutable = false);
    ExprId var(VarId id) { return push(expr::Var{id}); }
    ExprId literal(ElementVec value) { return push(expr::Literal{std::move(value)}); }
    ExprId i32(std::int32_t value);
    ExprId f32(float value);
    ExprId boolean(bool value);

    // A module parameter and a callee signature, as the signature table holds them.
    void param(ParamKey key, ScalarValue value) { signatures.params.insert_or_assign(key, value); }
    void callee(FunctionId id, std::vector<ValueType> params, std::vector<ValueType> results);

    // The finished function; the builder is used up.
    HirFunction finish(std::vector<ValueType> outputs, std::vector<ExprId> results);

    // Finishes the function and checks its body against `outputs`; the function and the context
    // stay for inspection.
    TypecheckStatus check(std::vector<ValueType> outputs, std::vector<ExprId> results);
    const HirFunction& function() const { return *function_; }
    TypecheckContext& context() { return *context_; }

    // A module of the finished function under `id`, with the parameters.
    HirModule module(FunctionId id, std::vector<ValueType> outputs, std::vector<ExprId> results);

private:
    std::optional<HirFunction> function_;
    std::optional<TypecheckContext> context_;
};

}  // namespace tindra::testing
