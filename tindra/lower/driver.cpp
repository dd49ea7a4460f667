// The module driver and the services the block lowering shares: assigned variables, unique block
// names, naming values after variables.
#include <algorithm>
#include <vector>

#include "support/fatal.hpp"
#include "tindra/hir/ty/wiring.hpp"
#include "tindra/hir/typecheck/rules.hpp"
#include "tindra/hir/walk.hpp"
#include "tindra/lower/lower.hpp"
#include "tindra/mir/opt/shared.hpp"

namespace tindra {

// A lowering error holds either a type-check error or a block error. It prints as a one-field
// tuple tagged "Typecheck" or "Block"; the FinishingABlockTwice test expects
// "Block(AlreadyDefined)".
void debug_fmt(support::DebugFormatter& f, const LowerError& error) {
    if (const TypecheckError* typecheck = error.typecheck()) {
        f.tuple("Typecheck").field(*typecheck).finish();
    } else {
        f.tuple("Block").field(*error.block()).finish();
    }
}

// Both per-expression tables are sized to the expression arena. An id past it can then be answered
// with an empty set without indexing. Blocks are not arena members, so they are cached separately
// in `blocks_`, keyed by address.
AssignedVars::AssignedVars(const HirFunction& function)
    : function_(&function), exprs_(function.exprs.size()), walking_(function.exprs.size(), false) {}

// Each block's set is computed once. On a miss, `walk` stores the set of every node it finishes,
// the root included, so the `at` that follows finds the entry.
const std::vector<VarId>& AssignedVars::of(const Block& block) {
    if (const auto found = blocks_.find(&block); found != blocks_.end()) return found->second;
    walk(HirChild::of(block));
    return blocks_.at(&block);
}

// An id past the arena yields one shared empty vector and is never walked; the CollectAssignedVars
// test asks for `ExprId{99}` and gets an empty set. Otherwise an unset slot is filled by a walk
// rooted at that expression.
const std::vector<VarId>& AssignedVars::of(ExprId expr) {
    static const std::vector<VarId> none;
    if (expr.value >= exprs_.size()) return none;
    if (!exprs_[expr.value]) walk(HirChild::of(expr));
    return *exprs_[expr.value];
}

void AssignedVars::walk(HirChild root) {
    // Depth first with an explicit stack; a node's set is the union of its children's (and for a
    // block, of the variables its own `Assign`s name), kept when the node is done. A node met
    // again while it is being walked (a malformed function's cycle) adds nothing.
    struct Frame {
        // The node this frame stands for: a block pointer, or an expression id when the pointer is
        // null.
        HirChild node;
        // The node's children, gathered once on entry and visited in order.
        std::vector<HirChild> children;
        // Index of the next child in `children` to visit; the frame is finished when it reaches
        // the end.
        std::size_t next = 0;
        // Kept sorted and free of duplicates, because `add` merges with `std::set_union`, which
        // needs sorted ranges.
        std::vector<VarId> vars;
    };
    const HirFunction& function = *function_;
    std::vector<bool>& walking = walking_;
    std::vector<Frame> stack;
    // Pushes a frame for a node. A block contributes the variables of its own `Assign` statements
    // at once. An expression is flagged as in progress, so a path that leads back to it is cut at
    // the child check.
    const auto enter = [&](HirChild node) {
        Frame frame{node, {}, 0, {}};
        if (node.block != nullptr) {
            block_children(*node.block, frame.children);
            for (const Stmt& statement : node.block->stmts) {
                if (const auto* assign = statement.get_if<stmt::Assign>()) {
                    frame.vars.push_back(assign->var);
                }
            }
            // For example, a block assigning v5, v2 and v5 starts with {v2, v5}.
            std::sort(frame.vars.begin(), frame.vars.end());
            frame.vars.erase(std::unique(frame.vars.begin(), frame.vars.end()), frame.vars.end());
        } else {
            // Cleared again when the frame is popped, so the flag only marks expressions on the
            // current path.
            walking[node.expr.value] = true;
            expr_children(function.exprs[node.expr.value], frame.children);
        }
        stack.push_back(std::move(frame));
    };
    // Merges two sorted, duplicate-free lists into their sorted union, for example {2, 5} with {3,
    // 5} gives {2, 3, 5}. An empty `more` leaves `into` untouched and skips the allocation.
    const auto add = [](std::vector<VarId>& into, const std::vector<VarId>& more) {
        if (more.empty()) return;
        std::vector<VarId> merged;
        merged.reserve(into.size() + more.size());
        std::set_union(into.begin(), into.end(), more.begin(), more.end(),
                       std::back_inserter(merged));
        into = std::move(merged);
    };
    enter(root);
    while (!stack.empty()) {
        // Every branch that calls `enter` continues straight away. The push may reallocate `stack`
        // and leave `top` dangling.
        Frame& top = stack.back();
        if (top.next < top.children.size()) {
            const HirChild child = top.children[top.next++];
            if (child.block != nullptr) {
                // A block already finished, in this walk or an earlier one, is merged from the
                // cache instead of being walked again.
                if (const auto found = blocks_.find(child.block); found != blocks_.end()) {
                    add(top.vars, found->second);
                } else {
                    enter(child);
                }
                continue;
            }
            // Ids past the arena, such as the `ExprId{77}` statement in the CollectAssignedVars
            // test, contribute nothing. So does an expression already on the current path.
            if (child.expr.value >= exprs_.size() || walking[child.expr.value]) continue;
            if (const auto& known = exprs_[child.expr.value]) {
                add(top.vars, *known);
            } else {
                enter(child);
            }
            continue;
        }
        // The frame is moved out before `pop_back` destroys it. Its set is merged into the parent
        // before it is moved into a cache, since that move empties it, so each parent ends up with
        // all of its descendants' variables.
        Frame done = std::move(top);
        stack.pop_back();
        if (!stack.empty()) add(stack.back().vars, done.vars);
        if (done.node.block != nullptr) {
            blocks_.insert_or_assign(done.node.block, std::move(done.vars));
        } else {
            walking[done.node.expr.value] = false;
            exprs_[done.node.expr.value] = std::move(done.vars);
        }
    }
}

namespace {

// The vector is already sorted and unique, so the set holds exactly its elements.
std::set<VarId> as_set(const std::vector<VarId>& vars) { return {vars.begin(), vars.end()}; }

}  // namespace

// Each call builds a fresh `AssignedVars`, so nothing is cached between calls. `FunctionLowering`
// keeps its own instance in `assigned_` for reuse across blocks.
std::set<VarId> collect_assigned_vars(const HirFunction& function, const Block& block) {
    AssignedVars assigned(function);
    return as_set(assigned.of(block));
}

std::set<VarId> collect_assigned_vars(const HirFunction& function, ExprId expr) {
    AssignedVars assigned(function);
    return as_set(assigned.of(expr));
}

// The context is held by pointer, so it must outlive the lowering. `assigned_` covers the
// context's function, so its cache serves every block lowered here.
FunctionLowering::FunctionLowering(const TypecheckContext& context, std::optional<std::string> name)
    : builder(std::move(name)), context_(&context), assigned_(context.function()) {}

std::string FunctionLowering::unique_block_name(std::string_view base) {
    // Every candidate before the one a base last received is taken, and names are never given
    // back, so probing resumes there: the same name as counting from 2 again, without walking a
    // long run of taken names once per request.
    std::string candidate(base);
    // A reference into the per-base counter map; 0 means only the bare base has been tried. Trace
    // for "then": the first call gets "then". The second finds it taken, sets the counter to 2 and
    // gets "then_2". The third starts at "then_2", finds it taken and gets "then_3".
    std::uint64_t& counter = name_counters_[candidate];
    if (counter != 0) candidate = fmt::format("{}_{}", base, counter);
    while (block_names.contains(candidate)) {
        counter = counter == 0 ? 2 : counter + 1;
        candidate = fmt::format("{}_{}", base, counter);
    }
    block_names.insert(candidate);
    return candidate;
}

// Every value gets the variable's name and annotation, so a tuple variable spread over several
// values names them all alike.
void FunctionLowering::name_values_after_variable(VarId var, std::span<const ValueId> values) {
    const Variable& variable = variable_at(var);
    for (const ValueId id : values) builder.name_value(id, variable.name, variable.annotation);
}

// The values become operands of a jump to `target`, which terminates the open block. The status is
// `finish_block`'s, which is a block error if the block was already finished.
LowerStatus FunctionLowering::seal_block_with_jump(BlockId target,
                                                   std::span<const ValueId> values) {
    std::vector<MirOperand> args;
    args.reserve(values.size());
    for (const ValueId id : values) args.push_back(MirOperand::value(id));
    return finish_block(mir_term::Jump{target, std::move(args)});
}

// A call without a segment; segmented calls are built directly in `lower_call`.
void FunctionLowering::push_call_instruction(FunctionId callee, std::uint64_t state_key,
                                             const LabelList& site, std::vector<MirOperand> args,
                                             std::vector<ValueId> results) {
    push_instruction(
        mir_call(callee, std::move(args), std::move(results), std::nullopt, site, state_key));
}

namespace {

namespace c = typecheck_code;
using typecheck_detail::Fail;
using typecheck_detail::has_tuple_child;

// The inputs of a signature: every variable in range (code 0), no structured event with a tuple
// field (81), no zero-lane event field (82, 83).
TypecheckStatus check_inputs(const HirFunction& function) {
    for (const VarId input : function.inputs) {
        // The range check comes before anything indexes `variables` with the id, both here and in
        // the signature and parameter code. The failing id is attached as the error's number, for
        // example 3 in the AnInputPastTheVariables test.
        if (input.value >= function.variables.size()) {
            return Fail(c::unknown_variable).number(input);
        }
        const ValueType& type = function.variables[input.value].ty;
        if (has_tuple_child(type)) return Fail(c::nested_event_tuple);
        if (TypecheckStatus checked = check_event_leaves(type); !checked) return checked;
    }
    return {};
}

// Wraps a type-check failure as a lowering error, the form all the checks below return.
LowerError typecheck_failure(TypecheckError error) { return LowerError{std::move(error)}; }

LowerResult<MirFunction> lower_function(const HirFunction& function,
                                        const SignatureTable& signatures) {
    // The checks run in order: inputs, result types, the body against the outputs, then bindings.
    // The first failure ends the lowering before any MIR is built.
    if (TypecheckStatus checked = check_inputs(function); !checked) {
        return std::unexpected(typecheck_failure(checked.error()));
    }
    if (TypecheckStatus checked = check_result_types(function.outputs, "function return");
        !checked) {
        return std::unexpected(typecheck_failure(checked.error()));
    }
    TypecheckContext context(function, signatures);
    if (TypecheckStatus checked = typecheck_block(context, function.body, function.outputs);
        !checked) {
        return std::unexpected(typecheck_failure(checked.error()));
    }
    if (TypecheckStatus checked = check_bindings(function); !checked) {
        return std::unexpected(typecheck_failure(checked.error()));
    }

    // The results are the outputs' wires taken together. A function without outputs is already
    // reported by type checking as a block arity error (see the OutputRows test), so an empty
    // layout here is a fatal stop.
    const WireLayout results = types_layout(function.outputs);
    if (results.wires.empty()) support::fatal("function returns at least one value");
    FunctionLowering lowering(context, function.name);
    lowering.builder.set_results(results.wires);

    // Each input becomes one parameter per wire of its type, named after the variable without its
    // annotation. The variable is bound to those values in its type's shape; for example, a
    // uniform pair of f32 gives v0 and v1, both named "pair".
    for (const VarId input : function.inputs) {
        const Variable& variable = function.variables[input.value];
        const WireLayout layout = type_layout(variable.ty);
        std::vector<ValueId> ids;
        ids.reserve(layout.wires.size());
        for (const Wire& wire : layout.wires) {
            const ValueId id = lowering.builder.new_value(wire);
            lowering.builder.name_value(id, variable.name, std::nullopt);
            lowering.builder.add_param(id);
            ids.push_back(id);
        }
        lowering.bind(input, shape_values(layout, ids));
    }

    // Each memory gets one MIR memory per initial element vector, in order, stored under the
    // memory's index. `lower_read_memory` loads them in this same order.
    for (std::uint64_t m = 0; m < function.memories.size(); ++m) {
        const Memory& memory = function.memories[m];
        std::vector<MirMemoryId> slots;
        slots.reserve(memory.initial.size());
        for (const ElementVec& initial : memory.initial) {
            slots.push_back(lowering.builder.new_memory(element_vec_clone(initial), memory.name));
        }
        lowering.memory_slots.insert_or_assign(static_cast<MemoryId>(m), std::move(slots));
    }

    // The entry block must be open before the body is lowered, because the body pushes its
    // instructions into the open block. The body's output operands become the `Return`.
    const BlockId entry = lowering.builder.declare_block();
    lowering.start_block(entry, "entry");
    LowerResult<std::vector<MirOperand>> values =
        lowering.lower_block(function.body, function.outputs);
    if (!values) return std::unexpected(std::move(values.error()));
    if (LowerStatus finished = lowering.finish_block(mir_term::Return{std::move(*values)});
        !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    // Moving the builder out finishes the function; the lowering is not used afterwards.
    return std::move(lowering.builder).finish();
}

}  // namespace

LowerResult<MirModule> lower_module(HirModule module) {
    // Every shape check runs over all functions before any signature is built, since building one
    // copies input types.
    check_all_functions_defined(module);
    // Before anything that recurses or copies a type: the shape of every function.
    for (const auto& entry : module.functions) {
        if (TypecheckStatus checked = check_function_shape(entry.second); !checked) {
            return std::unexpected(typecheck_failure(checked.error()));
        }
    }
    SignatureTable signatures;
    // Every signature exists before any body is lowered, so a call may target a function lowered
    // later. Inputs are checked here first because a signature indexes `variables` with each input
    // id. That is why a bad input fails before another function's broken body is seen.
    for (const auto& [id, function] : module.functions) {
        if (TypecheckStatus checked = check_inputs(function); !checked) {
            return std::unexpected(typecheck_failure(checked.error()));
        }
        FunctionSignature signature;
        signature.params.reserve(function.inputs.size());
        for (const VarId input : function.inputs) {
            signature.params.push_back(function.variables[input.value].ty);
        }
        signature.results = function.outputs;
        signatures.functions.insert_or_assign(id, std::move(signature));
    }
    MirModule lowered;
    // Module parameters go both to the output and to the signatures, which type checking and
    // lowering read.
    lowered.params = module.params;
    signatures.params = module.params;

    // The module is ours: each function is dropped once lowered, so that the high-level form
    // shrinks as the mid-level one grows (the signatures above are all later functions read).
    // The module keeps a tight copy of each lowered function, without the room its lists grew.
    for (auto& [id, function] : module.functions) {
        LowerResult<MirFunction> mir = lower_function(function, signatures);
        if (!mir) return std::unexpected(std::move(mir.error()));
        // Once lowered, the high-level function is replaced by an empty one; the earlier
        // signatures already hold the types calls need.
        function = HirFunction{};
        lowered.functions.insert_or_assign(id, clone_function(*mir));
    }
    return lowered;
}

}  // namespace tindra
