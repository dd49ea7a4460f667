// The function builder: the parts of one function under construction. Its operations append
// immutable variables, `Var` expressions, `Let` statements and memories and return the new
// index; ids are never reused. Everything else (literals, applications, calls, control flow,
// mutable variables, …) the build appends to the public lists directly. Compound expressions are
// assembled bottom-up: the statement lists of their nested blocks are filled first, with the `_in`
// operations, then the expression or statement that owns them is appended.
//
// Names come as a borrowed view (copied) or as an owned text (moved in, the `_owned` forms); the
// two forms of an operation build the same records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tindra/hir/hir.hpp"

namespace tindra {

// One variable of a `bind_tuple`: its type and its name.
struct TupleEntry {
    ValueType ty;
    std::string name;
};
// One variable of a `bind_tuple_array`, with a borrowed name.
struct TupleEntryView {
    ValueType ty;
    std::string_view name;
};

class FunctionBuilder {
public:
    std::vector<Variable> variables;
    std::vector<Memory> memories;
    std::vector<Expr> exprs;
    std::vector<VarId> inputs;
    std::vector<Stmt> stmts;  // the body's statements

    // A new input variable, in call order; the `Var` reading it.
    ExprId add_input(ValueType ty, std::string_view name);

    // A new variable bound to `value` by a `Let` at the end of the body; the `Var` reading it.
    ExprId bind_variable(ValueType ty, ExprId value, std::string_view name);
    ExprId bind_variable_owned(ValueType ty, ExprId value, std::string name);
    // As `bind_variable`, the `Let` going into `block_stmts` (a nested block under construction).
    ExprId bind_variable_in(std::vector<Stmt>& block_stmts, ValueType ty, std::string_view name,
                            ExprId value);
    ExprId bind_variable_in_owned(std::vector<Stmt>& block_stmts, ValueType ty, std::string name,
                                  ExprId value);

    // One variable and one `Var` per entry, in entry order, and one `Let` of `value` binding them
    // all; the `Var`s. No entries give a `Let` without variables, which type checking refuses.
    std::vector<ExprId> bind_tuple(std::vector<TupleEntry> entries, ExprId value);
    std::vector<ExprId> bind_tuple_in(std::vector<Stmt>& block_stmts,
                                      std::vector<TupleEntry> entries, ExprId value);
    // As `bind_tuple` over the entries before the first absent one.
    std::vector<ExprId> bind_tuple_array(
        const std::array<std::optional<TupleEntryView>, 4>& entries, ExprId value);

    // A Uniform Primitive(Bool) memory that starts false.
    MemoryId new_bool_memory(std::string_view name);
    MemoryId new_bool_memory_owned(std::string name);
    // A Uniform Primitive(I32) memory that starts at `initial`.
    MemoryId new_i32_memory(std::int32_t initial, std::string_view name);
    MemoryId new_i32_memory_owned(std::int32_t initial, std::string name);

    // The finished function: the builder's lists with the outputs, the body's results and the
    // name.
    HirFunction finish(std::vector<ValueType> outputs, std::vector<ExprId> results,
                       std::optional<std::string> name) &&;

private:
    VarId push_variable(ValueType ty, std::string name);
    ExprId push_var_expr(VarId var);
    ExprId bind_one(std::vector<Stmt>& into, ValueType ty, std::string name, ExprId value);
    std::vector<ExprId> bind_all(std::vector<Stmt>& into, std::vector<TupleEntry> entries,
                                 ExprId value);
    MemoryId push_memory(ValueType ty, ElementVec initial, std::string name);
};

}  // namespace tindra
