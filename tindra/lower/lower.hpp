// Lowering: from a type-checked high-level module to the mid-level form.
//
// `lower_module` checks every function's signature, type-checks its body, and lowers it into one
// `MirFunction`: the inputs become the function's parameter values through their wire layouts,
// every memory leaf one mid-level memory, the body a graph of blocks starting at "entry", whose
// last block returns the body's values. Conditionals become diamonds whose join block receives,
// through its parameters, the expression's values and every outer variable a branch assigns; a
// `While` becomes a header, a body and an exit, the carried variables flowing around the loop
// through the header's parameters.
//
// Lowering trusts type checking: whatever type checking refuses is an internal stop here, never
// an error. The only errors are the type checker's own and a block definition that fails.
//
// Every expression is lowered where it is used, so one used twice lowers twice. Statement lists
// are walked in loops; only nested expressions and blocks recurse, to the depth that type
// checking bounds (`max_nesting_depth`, checked before anything recurses). A block nested in a
// branch, an arm or a loop body is a scope: its bindings end with it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/debug.hpp"
#include "support/hash.hpp"
#include "tindra/hir/hir.hpp"
#include "tindra/hir/ty/wire_layout.hpp"
#include "tindra/hir/typecheck/typecheck.hpp"
#include "tindra/hir/walk.hpp"
#include "tindra/mir/function.hpp"

namespace tindra {

// Why a module could not be lowered: a type or signature error, or a block definition that
// failed.
struct LowerError {
    std::variant<TypecheckError, BlockError> error;

    const TypecheckError* typecheck() const { return std::get_if<TypecheckError>(&error); }
    const BlockError* block() const { return std::get_if<BlockError>(&error); }

    friend bool operator==(const LowerError&, const LowerError&) = default;
};

// Typecheck(TypecheckError { … }), Block(AlreadyDefined).
void debug_fmt(support::DebugFormatter& f, const LowerError& error);

template <typename T>
using LowerResult = std::expected<T, LowerError>;
using LowerStatus = std::expected<void, LowerError>;

// Type-checks and lowers every function of the module (consumed). Which faulty function's error
// is reported, when several are faulty, is not fixed.
LowerResult<MirModule> lower_module(HirModule module);

// Every variable an `Assign` inside assigns, in ascending order, through every statement,
// sub-expression and nested block. An expression id out of range is skipped.
std::set<VarId> collect_assigned_vars(const HirFunction& function, const Block& block);
std::set<VarId> collect_assigned_vars(const HirFunction& function, ExprId expr);

// The same sets for every region of one function, worked out bottom-up with an explicit stack
// and kept: the set of an `If` reuses those of the `If`s inside it, so a function costs one walk
// however its conditionals nest. The function outlives it.
class AssignedVars {
public:
    explicit AssignedVars(const HirFunction& function);

    // Ascending, without repeats.
    const std::vector<VarId>& of(const Block& block);
    const std::vector<VarId>& of(ExprId expr);

private:
    void walk(HirChild root);

    const HirFunction* function_;
    std::map<const Block*, std::vector<VarId>> blocks_;
    std::vector<std::optional<std::vector<VarId>>> exprs_;
    std::vector<bool> walking_;  // the expressions of the walk under way
};

// The lowering of one function: the mid-level function under construction, the open block, the
// current values of the bound variables and the mid-level memories of each high-level one. Every
// routine appends to the open block; control flow finishes it and leaves another one open.
class FunctionLowering {
public:
    // `context` has type-checked the function; both outlive the lowering.
    FunctionLowering(const TypecheckContext& context, std::optional<std::string> name);

    MirFunctionBuilder builder;
    // The current mid-level values of every bound variable.
    support::HashMap<VarId, ShapedValue> variable_values;
    // One mid-level memory per leaf of each high-level memory, in leaf order.
    support::HashMap<MemoryId, std::vector<MirMemoryId>> memory_slots;
    // The block names used so far.
    support::HashSet<std::string> block_names;

    const HirFunction& function() const { return context_->function(); }

    // -- the open block --

    // Makes `id` the open block, named `unique_block_name(base)`, without parameters or
    // instructions.
    void start_block(BlockId id, std::string_view base);
    // New values of these wires, appended to the open block's parameters.
    std::vector<ValueId> new_block_params(std::span<const Wire> wires);
    void push_instruction(MirInstruction instruction) {
        pending_.push_back(std::move(instruction));
    }
    // Defines the open block with `terminator`; a `BlockError` becomes the error. The parameters,
    // instructions and name are empty afterwards.
    LowerStatus finish_block(Terminator terminator);
    // `finish_block` with a `Jump` to `target` passing `values`.
    LowerStatus seal_block_with_jump(BlockId target, std::span<const ValueId> values);
    // A `Call` without a segment.
    void push_call_instruction(FunctionId callee, std::uint64_t state_key, const LabelList& site,
                               std::vector<MirOperand> args, std::vector<ValueId> results);

    // -- names --

    // The first of `base`, `base_2`, `base_3`, … not used yet, now used.
    std::string unique_block_name(std::string_view base);
    // Gives every value the variable's name and annotation, where the variable has them.
    void name_values_after_variable(VarId var, std::span<const ValueId> values);

    // -- operands and variable values --

    // The operand of a simple expression (`Var`, `Literal`, `SegmentLength`, `SampleRate`,
    // `EmptyEvent`, `Param`, `Project`); `timing` is the one a literal or `SampleRate` takes here.
    // Adds no instruction.
    MirOperand lower_operand(ExprId id, Timing timing);
    // Element `index` of a `Var`/`Project` chain.
    ShapedValue lower_projection(ExprId base, std::uint64_t index);
    // One operand for a one-wire type: a simple expression directly, else through `lower_expr`.
    LowerResult<MirOperand> lower_single(ExprId id, const ValueType& type);
    // One operand per wire of `type`.
    LowerResult<std::vector<MirOperand>> lower_wires(ExprId id, const ValueType& type);
    // One `Value` operand per leaf of every variable's value, in order.
    std::vector<MirOperand> var_operands(std::span<const VarId> vars) const;
    // The wires of every variable's declared type, in order.
    std::vector<Wire> var_wire_types(std::span<const VarId> vars) const;
    // Binds the variables, in order, to consecutive slices of `values` shaped by their types,
    // naming the values after them; every value must be used.
    void rebind_vars(std::span<const VarId> vars, std::span<const ValueId> values);

    // -- scopes --

    // Binds `var` to `value` in `variable_values`; inside a scope, until the scope closes.
    void bind(VarId var, ShapedValue value);
    // A block nested in a branch, an arm or a loop body lowers inside a scope: whatever it binds,
    // new variables and rebound ones alike, ends with it, since the values it made do not reach
    // what follows the block. `close_scope` gives every variable back the value it had when the
    // scope opened (type checking's binding check holds reads to the same scoping).
    std::size_t open_scope();
    void close_scope(std::size_t scope);

    // -- expressions, statements, blocks and conditionals --

    LowerResult<ShapedValue> lower_expr(ExprId id, std::span<const ValueType> expected);
    // The block's statements, then one operand per wire of its results.
    LowerResult<std::vector<MirOperand>> lower_block(const Block& block,
                                                     std::span<const ValueType> expected);
    LowerStatus lower_stmt(const Stmt& stmt);
    LowerResult<ShapedValue> lower_if(ExprId condition, const Block& then_block,
                                      const Block& else_block, std::span<const ValueType> expected);
    LowerResult<ShapedValue> lower_switch(ExprId scrutinee, std::span<const SwitchArm> arms,
                                          const Block& default_block,
                                          std::span<const ValueType> expected);

private:
    const Expr& expr_at(ExprId id) const;
    const Variable& variable_at(VarId id) const;
    const ShapedValue& bound_value(VarId id) const;
    // The leaves of every variable's value, in order.
    std::vector<ValueId> var_values(std::span<const VarId> vars) const;
    // The variables of `assigned` that are bound now.
    std::vector<VarId> bound_among(std::span<const VarId> assigned) const;
    // A new value of the first expected type's atom wire.
    ValueId new_result(std::span<const ValueType> expected);
    LowerResult<ShapedValue> lower_apply(const expr::Apply& apply,
                                         std::span<const ValueType> expected);
    LowerResult<ShapedValue> lower_call(const expr::Call& call,
                                        std::span<const ValueType> expected);
    LowerResult<ShapedValue> lower_tuple(const expr::Tuple& tuple,
                                         std::span<const ValueType> expected);
    LowerResult<ShapedValue> lower_project(const expr::Project& project);
    ShapedValue lower_read_memory(MemoryId memory);
    LowerStatus lower_let(const stmt::Let& let);
    LowerStatus lower_store(const stmt::Store& store);
    LowerStatus lower_while(const stmt::While& loop);
    // The branches of a conditional, each into its block and on to the join; then the join.
    struct Branch {
        BlockId block;
        std::string name;
        const Block* body;
    };
    LowerResult<ShapedValue> lower_branches(std::span<const Branch> branches, BlockId join,
                                            std::span<const VarId> join_vars,
                                            std::span<const ValueType> expected);

    const TypecheckContext* context_;
    AssignedVars assigned_;
    // The bindings the open scopes replaced: each variable with the value it held before (none
    // when it was unbound), in the order they were made; and per open scope, where its part of
    // the list starts.
    std::vector<std::pair<VarId, std::optional<ShapedValue>>> replaced_;
    std::vector<std::size_t> scopes_;
    // Per base name, the counter of the name it last received (0: the base itself).
    support::HashMap<std::string, std::uint64_t> name_counters_;
    BlockId current_;
    std::vector<ValueId> params_;
    std::vector<MirInstruction> pending_;
    std::optional<std::string> name_;
};

// The leaves of a shaped value, depth-first.
std::vector<ValueId> shaped_leaves(const ShapedValue& value);

}  // namespace tindra
