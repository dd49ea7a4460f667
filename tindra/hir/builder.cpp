/*
 * Implements the builder's appending operations on a few private helpers. Each new entry takes its
 * id from the current length of its list, so ids count up from zero per kind and always equal the
 * entry's index. The public bind forms differ only in the statement list they target and in
 * whether the name is copied or moved. `finish` moves the lists out into a `HirFunction`.
 */
#include "tindra/hir/builder.hpp"

#include <limits>

#include "support/fatal.hpp"

namespace tindra {
namespace {

// The id of the entry about to be appended to a list of `size` entries.
template <typename Id>
Id next_id(std::size_t size) {
    // Refusing at a size of max keeps every id at or below max-1. A list already holding
    // 4294967295 entries stops here rather than wrapping in the cast.
    if (size >= std::numeric_limits<std::uint32_t>::max()) [[unlikely]]
        support::fatal("a function holds more than {} entries of one kind",
                       std::numeric_limits<std::uint32_t>::max() - 1);
    // The check above keeps this narrowing lossless.
    return Id{static_cast<std::uint32_t>(size)};
}

ValueType uniform_primitive(PrimitiveType element) {
    return ValueType{TypeTree::leaf(AtomType::primitive(element)), Timing::Uniform};
}

}  // namespace

VarId FunctionBuilder::push_variable(ValueType ty, std::string name) {
    // The id is read before `push_back`, so it names the slot the entry lands in.
    const auto id = next_id<VarId>(variables.size());
    variables.push_back(Variable{.name = std::move(name),
                                 .ty = std::move(ty),
                                 .annotation = std::nullopt,
                                 .is_mutable = false});
    return id;
}

ExprId FunctionBuilder::push_var_expr(VarId var) {
    const auto id = next_id<ExprId>(exprs.size());
    exprs.push_back(expr::Var{var});
    return id;
}

ExprId FunctionBuilder::bind_one(std::vector<Stmt>& into, ValueType ty, std::string name,
                                 ExprId value) {
    const VarId var = push_variable(std::move(ty), std::move(name));
    // The `Let` reads `value`, which the caller built earlier, so the binding statement precedes
    // the new `Var` that reads the variable.
    into.push_back(stmt::Let{.value = value, .vars = {var}});
    return push_var_expr(var);
}

std::vector<ExprId> FunctionBuilder::bind_all(std::vector<Stmt>& into,
                                              std::vector<TupleEntry> entries, ExprId value) {
    std::vector<VarId> vars;
    std::vector<ExprId> reads;
    vars.reserve(entries.size());
    reads.reserve(entries.size());
    // Variables and expressions live in separate lists. After one input, three entries get
    // variables 1, 2, 3 and `Var`s 1, 2, 3.
    for (TupleEntry& entry : entries) {
        const VarId var = push_variable(std::move(entry.ty), std::move(entry.name));
        vars.push_back(var);
        reads.push_back(push_var_expr(var));
    }
    // Empty `entries` still append a `Let`, with no variables.
    into.push_back(stmt::Let{.value = value, .vars = std::move(vars)});
    return reads;
}

MemoryId FunctionBuilder::push_memory(ValueType ty, ElementVec initial, std::string name) {
    const auto id = next_id<MemoryId>(memories.size());
    Memory memory{.initial = {}, .name = std::move(name), .ty = std::move(ty)};
    // A memory of one leaf gets exactly one initial vector, one per leaf of its type.
    memory.initial.push_back(std::move(initial));
    memories.push_back(std::move(memory));
    return id;
}

ExprId FunctionBuilder::add_input(ValueType ty, std::string_view name) {
    const VarId var = push_variable(std::move(ty), std::string(name));
    inputs.push_back(var);
    return push_var_expr(var);
}

ExprId FunctionBuilder::bind_variable(ValueType ty, ExprId value, std::string_view name) {
    return bind_one(stmts, std::move(ty), std::string(name), value);
}

ExprId FunctionBuilder::bind_variable_owned(ValueType ty, ExprId value, std::string name) {
    return bind_one(stmts, std::move(ty), std::move(name), value);
}

ExprId FunctionBuilder::bind_variable_in(std::vector<Stmt>& block_stmts, ValueType ty,
                                         std::string_view name, ExprId value) {
    return bind_one(block_stmts, std::move(ty), std::string(name), value);
}

ExprId FunctionBuilder::bind_variable_in_owned(std::vector<Stmt>& block_stmts, ValueType ty,
                                               std::string name, ExprId value) {
    return bind_one(block_stmts, std::move(ty), std::move(name), value);
}

std::vector<ExprId> FunctionBuilder::bind_tuple(std::vector<TupleEntry> entries, ExprId value) {
    return bind_all(stmts, std::move(entries), value);
}

std::vector<ExprId> FunctionBuilder::bind_tuple_in(std::vector<Stmt>& block_stmts,
                                                   std::vector<TupleEntry> entries, ExprId value) {
    return bind_all(block_stmts, std::move(entries), value);
}

std::vector<ExprId> FunctionBuilder::bind_tuple_array(
    const std::array<std::optional<TupleEntryView>, 4>& entries, ExprId value) {
    std::vector<TupleEntry> present;
    for (const std::optional<TupleEntryView>& entry : entries) {
        // Stops at the first absent entry, so present entries after it are dropped: {a, absent, c,
        // absent} binds only a.
        if (!entry) break;
        // `ty` is copied because `entries` is borrowed as const.
        present.push_back(TupleEntry{entry->ty, std::string(entry->name)});
    }
    return bind_all(stmts, std::move(present), value);
}

MemoryId FunctionBuilder::new_bool_memory(std::string_view name) {
    return new_bool_memory_owned(std::string(name));
}

MemoryId FunctionBuilder::new_bool_memory_owned(std::string name) {
    return push_memory(uniform_primitive(PrimitiveType::Bool), ElementVec::from_values({false}),
                       std::move(name));
}

MemoryId FunctionBuilder::new_i32_memory(std::int32_t initial, std::string_view name) {
    return new_i32_memory_owned(initial, std::string(name));
}

MemoryId FunctionBuilder::new_i32_memory_owned(std::int32_t initial, std::string name) {
    return push_memory(uniform_primitive(PrimitiveType::I32),
                       ElementVec::from_values<std::int32_t>({initial}), std::move(name));
}

HirFunction FunctionBuilder::finish(std::vector<ValueType> outputs, std::vector<ExprId> results,
                                    std::optional<std::string> name) && {
    // A build holds every finished function until it lowers them all: without the room the
    // builder grew into.
    variables.shrink_to_fit();
    exprs.shrink_to_fit();
    stmts.shrink_to_fit();
    // After the moves the builder is left moved-from; the `&&` qualifier makes callers write
    // `std::move(b).finish(...)`.
    return HirFunction{
        .variables = std::move(variables),
        .inputs = std::move(inputs),
        .outputs = std::move(outputs),
        .memories = std::move(memories),
        .exprs = std::move(exprs),
        .body = Block{.stmts = std::move(stmts), .results = std::move(results)},
        .name = std::move(name),
    };
}

}  // namespace tindra
