/*
 * Implements the test builder's appends, literal shortcuts, callee registration and finishing.
 * Expressions and variables go into the builder's vectors, and each id is the position it was
 * written to. `check` and `module` both go through `finish`, which moves the builder out, so the
 * builder is used up after any of the three.
 */
#include "tindra/hir/testing/test_function.hpp"

namespace tindra::testing {

ExprId TestFunction::push(Expr e) {
    builder.exprs.push_back(std::move(e));
    // The id is the index just written: the first push gives 0, the third gives 2.
    return static_cast<ExprId>(builder.exprs.size() - 1);
}

void TestFunction::push_stmt(Stmt s) { builder.stmts.push_back(std::move(s)); }

VarId TestFunction::variable(ValueType ty, bool is_mutable) {
    // Every variable made here is named "var" and has no annotation; only its type and mutability
    // vary.
    builder.variables.push_back(Variable{
        .name = "var", .ty = std::move(ty), .annotation = std::nullopt, .is_mutable = is_mutable});
    return static_cast<VarId>(builder.variables.size() - 1);
}

ExprId TestFunction::i32(std::int32_t value) {
    // A literal is a one-element ElementVec of the matching C++ type.
    return literal(ElementVec::from_values<std::int32_t>({value}));
}
ExprId TestFunction::f32(float value) { return literal(ElementVec::from_values<float>({value})); }
ExprId TestFunction::boolean(bool value) { return literal(ElementVec::from_values<bool>({value})); }

void TestFunction::callee(FunctionId id, std::vector<ValueType> params,
                          std::vector<ValueType> results) {
    // insert_or_assign: registering the same id again replaces its signature instead of adding a
    // second one.
    signatures.functions.insert_or_assign(
        id, FunctionSignature{.params = std::move(params), .results = std::move(results)});
}

HirFunction TestFunction::finish(std::vector<ValueType> outputs, std::vector<ExprId> results) {
    return std::move(builder).finish(std::move(outputs), std::move(results), "test");
}

TypecheckStatus TestFunction::check(std::vector<ValueType> outputs, std::vector<ExprId> results) {
    function_.emplace(finish(std::move(outputs), std::move(results)));
    // The context is made from the function kept in `function_`, so the function is stored before
    // the context is built. The body is then checked against the declared outputs.
    context_.emplace(*function_, signatures);
    return typecheck_block(*context_, function_->body, function_->outputs);
}

HirModule TestFunction::module(FunctionId id, std::vector<ValueType> outputs,
                               std::vector<ExprId> results) {
    HirModule module;
    // The module takes only the parameters from the signature table; callee signatures are not
    // copied into it.
    module.params = signatures.params;
    module.define_function(id, finish(std::move(outputs), std::move(results)));
    return module;
}

}  // namespace tindra::testing
