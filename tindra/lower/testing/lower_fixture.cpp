/*
 * Short builders of HIR pieces (variables, statements, blocks, applications, calls and `If`s)
 * built on `TestFunction`. `lower_to_dump` lowers a whole module and runs the strict verifier on
 * every lowered function. It then optimises two clones, one with the NaN and signed-zero
 * permissions off and one with them on, and verifies every function of each. Violations from all
 * stages are collected together with the dump of the requested unoptimised function.
 */
#include "tindra/lower/testing/lower_fixture.hpp"

#include <fmt/format.h>

#include "tindra/mir/dump.hpp"
#include "tindra/mir/opt/optimize.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "tindra/mir/verify.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra::testing {

// A variable's id is its position in `builder.variables`, so the id returned is the index just
// appended.
VarId named(TestFunction& t, ValueType ty, std::string name, bool is_mutable) {
    t.builder.variables.push_back(Variable{.name = std::move(name),
                                           .ty = std::move(ty),
                                           .annotation = std::nullopt,
                                           .is_mutable = is_mutable});
    return static_cast<VarId>(t.builder.variables.size() - 1);
}

// Inputs are listed in the order of these calls, which fixes the order of the function's
// parameters.
VarId named_input(TestFunction& t, ValueType ty, std::string name) {
    const VarId id = named(t, std::move(ty), std::move(name));
    t.builder.inputs.push_back(id);
    return id;
}

Stmt let(ExprId value, std::vector<VarId> vars) {
    return stmt::Let{.value = value, .vars = std::move(vars)};
}
Stmt assign(VarId var, ExprId value) { return stmt::Assign{.var = var, .value = value}; }
Stmt eval(ExprId value) { return stmt::Eval{.value = value}; }

Block block_of(std::vector<Stmt> stmts, std::vector<ExprId> results) {
    return Block{.stmts = std::move(stmts), .results = std::move(results)};
}

ExprId apply_of(TestFunction& t, Operator op, std::vector<ExprId> args, std::uint64_t state_key) {
    return t.push(
        expr::Apply{.args = std::move(args), .op = std::move(op), .state_key = state_key});
}

// The call has an empty site and state key 0.
ExprId call_of(TestFunction& t, FunctionId callee, std::vector<ExprId> args,
               std::optional<CallSegment> segment) {
    return t.push(expr::Call{.callee = callee,
                             .args = std::move(args),
                             .segment = std::move(segment),
                             .site = {},
                             .state_key = 0});
}

ExprId if_of(TestFunction& t, ExprId condition, Block then_block, Block else_block) {
    return t.push(expr::If{.condition = condition,
                           .then_block = std::move(then_block),
                           .else_block = std::move(else_block)});
}

namespace {
AtomPortType uf32_port() { return uniform_port(PrimitiveType::F32); }
}  // namespace

Operator add2() { return element_wise<op::Add>({uf32_port(), uf32_port()}, uf32_port()); }
Operator max2() { return element_wise<op::Max>({uf32_port(), uf32_port()}, uf32_port()); }
Operator less2() { return element_wise<op::LessThan>({uf32_port(), uf32_port()}, uf32_port()); }

// When lowering fails, only `error` is set; the dump and the violations stay empty.
LoweredDump lower_to_dump(HirModule module, FunctionId id) {
    LoweredDump out;
    LowerResult<MirModule> lowered = lower_module(std::move(module));
    if (!lowered) {
        out.error = lowered.error();
        return out;
    }
    for (const auto& [fid, function] : lowered->functions) {
        // Strict verification applies only to the unoptimised lowering.
        for (std::string& violation : verify_mir_function(function, MirVerifyMode::Strict)) {
            out.violations.push_back(fmt::format("function {}: {}", fid, violation));
        }
    }
    // The optimiser keeps every lowered function sound, with and without the permissions.
    for (const BuildOptions& build :
         {BuildOptions{.optimize = true},
          BuildOptions{.optimize = true, .allow_nan_unsafe = true, .allow_signed_zero_unsafe = true}}) {
        // Each build starts from its own clone of the lowered module. Both optimisations therefore
        // see the same input, and the unoptimised functions stay available for the dump.
        MirModule optimised = clone_module(*lowered);
        optimize_module(optimised, build);
        for (const auto& [fid, function] : optimised.functions) {
            // The optimised functions are checked with the verifier's default mode rather than the
            // strict one.
            for (std::string& violation : verify_mir_function(function)) {
                out.violations.push_back(fmt::format("optimised function {}: {}", fid, violation));
            }
        }
    }
    // The dump comes from the unoptimised lowering. An id missing from the module leaves the dump
    // empty.
    if (const auto found = lowered->functions.find(id); found != lowered->functions.end()) {
        out.dump = dump_mir_function(found->second);
    }
    return out;
}

}  // namespace tindra::testing
