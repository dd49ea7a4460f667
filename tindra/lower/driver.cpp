// The module driver and the services the block lowering shares: assigned variables, unique block
// names, naming values after variables.
#include <algorithm>
#include <vector>

#include "support/fatal.hpp"
#include "tindra/hir/ty/wiring.hpp"
#include "tindra/hir/typecheck/rules.hpp"
#include "tindra/lower/lower.hpp"

namespace tindra {

void debug_fmt(support::DebugFormatter& f, const LowerError& error) {
    if (const TypecheckError* typecheck = error.typecheck()) {
        f.tuple("Typecheck").field(*typecheck).finish();
    } else {
        f.tuple("Block").field(*error.block()).finish();
    }
}

namespace {

void collect_in_block(const HirFunction& function, const Block& block, std::set<VarId>& out);

void collect_in_expr(const HirFunction& function, ExprId id, std::set<VarId>& out) {
    if (id.value >= function.exprs.size()) return;
    const auto walk = [&](ExprId e) { collect_in_expr(function, e, out); };
    std::visit(
        [&](const auto& e) {
            using E = std::remove_cvref_t<decltype(e)>;
            if constexpr (std::is_same_v<E, expr::Apply>) {
                for (const ExprId arg : e.args) walk(arg);
            } else if constexpr (std::is_same_v<E, expr::Tuple>) {
                for (const ExprId element : e.elements) walk(element);
            } else if constexpr (std::is_same_v<E, expr::Call>) {
                for (const ExprId arg : e.args) walk(arg);
                if (e.segment) {
                    walk(e.segment->offset);
                    walk(e.segment->length);
                    for (const std::optional<ExprId>& init : e.segment->output_inits) {
                        if (init) walk(*init);
                    }
                }
            } else if constexpr (std::is_same_v<E, expr::Project>) {
                walk(e.base);
            } else if constexpr (std::is_same_v<E, expr::ToStream> ||
                                 std::is_same_v<E, expr::Splat> || std::is_same_v<E, expr::Cast>) {
                walk(e.value);
            } else if constexpr (std::is_same_v<E, expr::ReduceFirst> ||
                                 std::is_same_v<E, expr::ReduceLast> ||
                                 std::is_same_v<E, expr::FindFirst>) {
                walk(e.stream);
                walk(e.value);
            } else if constexpr (std::is_same_v<E, expr::ReduceAt>) {
                walk(e.stream);
                walk(e.index);
                walk(e.value);
            } else if constexpr (std::is_same_v<E, expr::If>) {
                walk(e.condition);
                collect_in_block(function, e.then_block, out);
                collect_in_block(function, e.else_block, out);
            } else if constexpr (std::is_same_v<E, expr::Switch>) {
                walk(e.scrutinee);
                for (const SwitchArm& arm : e.arms) collect_in_block(function, arm.body, out);
                collect_in_block(function, e.default_block, out);
            }
            // Var, Literal, SegmentLength, SampleRate, EmptyEvent, Param and ReadMemory assign
            // nothing.
        },
        function.exprs[id.value].variant());
}

void collect_in_block(const HirFunction& function, const Block& block, std::set<VarId>& out) {
    const auto walk = [&](ExprId e) { collect_in_expr(function, e, out); };
    for (const Stmt& stmt : block.stmts) {
        std::visit(
            [&](const auto& s) {
                using S = std::remove_cvref_t<decltype(s)>;
                if constexpr (std::is_same_v<S, stmt::Let> || std::is_same_v<S, stmt::Eval> ||
                              std::is_same_v<S, stmt::Store>) {
                    walk(s.value);
                } else if constexpr (std::is_same_v<S, stmt::EmitEvent>) {
                    walk(s.code);
                    if (s.payload) walk(*s.payload);
                } else if constexpr (std::is_same_v<S, stmt::Assign>) {
                    out.insert(s.var);
                    walk(s.value);
                } else if constexpr (std::is_same_v<S, stmt::While>) {
                    walk(s.condition);
                    collect_in_block(function, s.body, out);
                }
                // Reset assigns nothing.
            },
            stmt.variant());
    }
    for (const ExprId result : block.results) walk(result);
}

}  // namespace

std::set<VarId> collect_assigned_vars(const HirFunction& function, const Block& block) {
    std::set<VarId> out;
    collect_in_block(function, block, out);
    return out;
}

std::set<VarId> collect_assigned_vars(const HirFunction& function, ExprId expr) {
    std::set<VarId> out;
    collect_in_expr(function, expr, out);
    return out;
}

FunctionLowering::FunctionLowering(const TypecheckContext& context, std::optional<std::string> name)
    : builder(std::move(name)), context_(&context) {}

std::string FunctionLowering::unique_block_name(std::string_view base) {
    // Every candidate before the one a base last received is taken, and names are never given
    // back, so probing resumes there: the same name as counting from 2 again, without walking a
    // long run of taken names once per request.
    std::string candidate(base);
    std::uint64_t& counter = name_counters_[candidate];
    if (counter != 0) candidate = fmt::format("{}_{}", base, counter);
    while (block_names.contains(candidate)) {
        counter = counter == 0 ? 2 : counter + 1;
        candidate = fmt::format("{}_{}", base, counter);
    }
    block_names.insert(candidate);
    return candidate;
}

void FunctionLowering::name_values_after_variable(VarId var, std::span<const ValueId> values) {
    const Variable& variable = variable_at(var);
    for (const ValueId id : values) builder.name_value(id, variable.name, variable.annotation);
}

LowerStatus FunctionLowering::seal_block_with_jump(BlockId target,
                                                   std::span<const ValueId> values) {
    std::vector<MirOperand> args;
    args.reserve(values.size());
    for (const ValueId id : values) args.push_back(MirOperand::value(id));
    return finish_block(mir_term::Jump{target, std::move(args)});
}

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
        if (input.value >= function.variables.size()) {
            return Fail(c::unknown_variable).number(input);
        }
        const ValueType& type = function.variables[input.value].ty;
        if (has_tuple_child(type)) return Fail(c::nested_event_tuple);
        if (TypecheckStatus checked = check_event_leaves(type); !checked) return checked;
    }
    return {};
}

LowerError typecheck_failure(TypecheckError error) { return LowerError{std::move(error)}; }

LowerResult<MirFunction> lower_function(const HirFunction& function,
                                        const SignatureTable& signatures) {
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

    const WireLayout results = types_layout(function.outputs);
    if (results.wires.empty()) support::fatal("function returns at least one value");
    FunctionLowering lowering(context, function.name);
    lowering.builder.set_results(results.wires);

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
        lowering.variable_values.insert_or_assign(input, shape_values(layout, ids));
    }

    for (std::uint64_t m = 0; m < function.memories.size(); ++m) {
        const Memory& memory = function.memories[m];
        std::vector<MirMemoryId> slots;
        slots.reserve(memory.initial.size());
        for (const ElementVec& initial : memory.initial) {
            slots.push_back(lowering.builder.new_memory(element_vec_clone(initial), memory.name));
        }
        lowering.memory_slots.insert_or_assign(static_cast<MemoryId>(m), std::move(slots));
    }

    const BlockId entry = lowering.builder.declare_block();
    lowering.start_block(entry, "entry");
    LowerResult<std::vector<MirOperand>> values =
        lowering.lower_block(function.body, function.outputs);
    if (!values) return std::unexpected(std::move(values.error()));
    if (LowerStatus finished = lowering.finish_block(mir_term::Return{std::move(*values)});
        !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    return std::move(lowering.builder).finish();
}

}  // namespace

LowerResult<MirModule> lower_module(HirModule module) {
    check_all_functions_defined(module);
    SignatureTable signatures;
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
    lowered.params = module.params;
    signatures.params = module.params;

    for (const auto& [id, function] : module.functions) {
        LowerResult<MirFunction> mir = lower_function(function, signatures);
        if (!mir) return std::unexpected(std::move(mir.error()));
        lowered.functions.insert_or_assign(id, std::move(*mir));
    }
    return lowered;
}

}  // namespace tindra
