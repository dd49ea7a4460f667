// Modules at the nesting bound, and long ones, taken the whole way: lowered, optimised, compiled
// and run, plain beside optimised. What lies past the bound is refused before anything recurses
// (tindra/lower/malformed_test.cpp); what lies within it must go through every stage, however its
// code is nested or however long it is.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "tindra/compile/testing/differential.hpp"
#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/lower/lower.hpp"
#include "tindra/lower/testing/lower_fixture.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using enum PrimitiveType;

// The one input of the modules below: a Uniform Bool.
std::vector<HostValue> condition(bool value) {
    std::vector<HostValue> inputs;
    inputs.push_back(HostValue::uniform(ElementVec::from_values<bool>({value})));
    return inputs;
}

// Function 1 of `module`, plain and optimised, each run for one block of 4 frames on
// `inputs`; the plain outputs, after checking that the optimised build gives the same.
std::vector<std::string> run_both(HirModule module, std::span<const HostValue> inputs,
                                  const std::vector<OutputSpec>& outputs) {
    LowerResult<MirModule> lowered = lower_module(std::move(module));
    if (!lowered) {
        ADD_FAILURE() << support::debug_text(lowered.error());
        return {};
    }
    // Long functions have many registers: an arena of 16 MiB.
    DifferentialVoices voices(*lowered, main_function, {4, 48000.0f}, {.optimize = true},
                              16 << 20);
    if (!voices.error().empty()) {
        ADD_FAILURE() << voices.error();
        return {};
    }
    const auto [plain, optimised] = voices.run(inputs, outputs, 4);
    EXPECT_EQ(plain.error, "");
    EXPECT_EQ(optimised.error, "");
    EXPECT_EQ(optimised.outputs, plain.outputs);
    return plain.outputs;
}

std::string f32_text(float value) { return value_text(ElementVec::from_values<float>({value})); }

TEST(DeepModules, IfsNestedToTheBoundRun) {
    // The body, per `If` the `If` and its then-block, and the innermost literal.
    const std::uint64_t levels = (max_nesting_depth - 2) / 2;
    const auto build = [&] {
        TestFunction t;
        const ExprId c = t.input(uniform(Bool));
        ExprId inner = t.f32(1.0f);
        const ExprId other = t.f32(2.0f);
        for (std::uint64_t k = 0; k < levels; ++k) {
            inner = if_of(t, c, block_of({}, {inner}), block_of({}, {other}));
        }
        return t.module(main_function, {uniform(F32)}, {inner});
    };
    EXPECT_EQ(run_both(build(), condition(true), {{F32}}),
              std::vector<std::string>{f32_text(1.0f)});
    EXPECT_EQ(run_both(build(), condition(false), {{F32}}),
              std::vector<std::string>{f32_text(2.0f)});
}

TEST(DeepModules, WhilesNestedToTheBoundRun) {
    // Each loop runs while `go` holds; the innermost body counts once and clears it, so every
    // loop runs once. The function body, each loop's body, and the innermost body's addition
    // with its operands.
    const std::uint64_t levels = max_nesting_depth - 3;
    TestFunction t;
    const VarId go = named(t, uniform(Bool), "go", /*is_mutable=*/true);
    const VarId count = named(t, uniform(F32), "count", /*is_mutable=*/true);
    t.push_stmt(let(t.boolean(true), {go}));
    t.push_stmt(let(t.f32(0.0f), {count}));
    const Operator add = element_wise<op::Add>({uniform_port(F32), uniform_port(F32)},
                                               uniform_port(F32));
    Block body = block_of({assign(count, apply_of(t, add, {t.var(count), t.f32(1.0f)})),
                           assign(go, t.boolean(false))});
    const ExprId going = t.var(go);
    for (std::uint64_t k = 0; k < levels; ++k) {
        Block outer = block_of({});
        outer.stmts.push_back(stmt::While{.condition = going, .body = std::move(body)});
        body = std::move(outer);
    }
    for (Stmt& statement : body.stmts) t.push_stmt(std::move(statement));
    EXPECT_EQ(run_both(t.module(main_function, {uniform(F32)}, {t.var(count)}), {}, {{F32}}),
              std::vector<std::string>{f32_text(1.0f)});
}

TEST(DeepModules, TenThousandIfsInARowRun) {
    constexpr std::uint64_t count = 10'000;
    TestFunction t;
    const ExprId c = t.input(uniform(Bool));
    const ExprId one = t.f32(1.0f);
    const Operator add = element_wise<op::Add>({uniform_port(F32), uniform_port(F32)},
                                               uniform_port(F32));
    ExprId total = t.let(uniform(F32), t.f32(0.0f));
    for (std::uint64_t k = 0; k < count; ++k) {
        const VarId sum = named(t, uniform(F32), "sum");
        const ExprId then = if_of(t, c,
                                  block_of({let(apply_of(t, add, {total, one}), {sum})},
                                           {t.var(sum)}),
                                  block_of({}, {total}));
        total = t.let(uniform(F32), then);
    }
    EXPECT_EQ(run_both(t.module(main_function, {uniform(F32)}, {total}), condition(true), {{F32}}),
              std::vector<std::string>{f32_text(static_cast<float>(count))});
}

TEST(DeepModules, AProjectionChainDownATupleAtTheBoundLowersToItsLeaf) {
    // A type as deep as the bound admits, and the chain of projections from its variable to
    // its innermost leaf, as deep as the body admits: the body, the chain and its variable.
    const std::uint64_t levels = max_nesting_depth - 2;
    TypeTree tree = leaf(atom(F32));
    for (std::uint64_t k = 0; k < levels; ++k) {
        std::vector<TypeTree> children;
        children.push_back(std::move(tree));
        children.push_back(leaf(atom(I32)));
        tree = TypeTree::tuple(std::move(children));
    }
    TestFunction t;
    ExprId chain = t.input(uniform(std::move(tree)));
    for (std::uint64_t k = 0; k < levels; ++k) {
        chain = t.push(expr::Project{.index = 0, .base = chain});
    }
    const LowerResult<MirModule> lowered =
        lower_module(t.module(main_function, {uniform(F32)}, {chain}));
    ASSERT_TRUE(lowered.has_value()) << support::debug_text(lowered.error());
    const MirFunction& function = lowered->functions.at(main_function);
    // Every leaf is one parameter, depth first: the innermost F32 comes first.
    ASSERT_EQ(function.params.size(), levels + 1);
    const auto& returned = function.blocks[function.entry.value]->terminator;
    const auto* ret = returned.get_if<mir_term::Return>();
    ASSERT_NE(ret, nullptr);
    ASSERT_EQ(ret->values.size(), 1u);
    EXPECT_EQ(ret->values[0].value_id(), std::optional<ValueId>(function.params[0]));
}

}  // namespace
}  // namespace tindra
