// The driver: the pass list, sweeps to the fixed point, independence of function order, of the
// process's hash key and of the options for all but the algebra passes, and the sweep cap with
// its one warning.
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/hash.hpp"
#include "support/testing/log_capture.hpp"
#include "tindra/compile/testing/compile_harness.hpp"
#include "tindra/lower/lower.hpp"
#include "tindra/lower/testing/clip_modules.hpp"
#include "tindra/lower/testing/random_modules.hpp"
#include "tindra/mir/dump.hpp"
#include "tindra/mir/opt/optimize.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "tindra/mir/opt/testing/pass_check.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"
#include "support/testing/child_process.hpp"

namespace tindra {
namespace {

using namespace testing;
using P = PrimitiveType;

TEST(Optimize, TheTenPassesInTheirOrder) {
    std::vector<std::string> names;
    for (const auto& pass : make_mir_passes({})) names.emplace_back(pass->name());
    EXPECT_EQ(names, (std::vector<std::string>{"const_fold", "copy_prop", "identity", "absorber",
                                               "branch_fold", "dead_param_elim", "jump_threading",
                                               "block_merging", "remove_unreachable_blocks",
                                               "dead_code"}));
}

// x + (1 + 2) compared against 3, branching into two returns through a forwarder; everything
// folds down to one block.
MirFunction folding_function(float addend = 0.0f) {
    MirFixture m;
    m.function.name = "fold";
    const ValueId x = m.param(uf32(), "x");
    m.results({uf32()});
    const BlockId b0 = m.block("entry"), b1 = m.block("then"), b2 = m.block("else"),
                  b3 = m.block("forward"), b4 = m.block("join");
    const ValueId three = m.value(uf32()), sum = m.value(uf32()), less = m.value(ubool()),
                  dead = m.value(uf32()), p = m.value(uf32()), q = m.value(uf32()),
                  j = m.value(uf32());
    const AtomPortType f32{AtomType::primitive(P::F32), Timing::Uniform};
    m.define(b0, {},
             insts(apply(add_f32(), ops(lit_f32(1), lit_f32(2)), {three}),
                   apply(add_f32(), ops(val(x), lit_f32(addend)), {sum}),
                   apply(op::LessThan{ElementWiseSignature{{f32, f32}, f32}},
                         ops(val(three), lit_f32(4)), {less}),
                   copy(val(sum), dead)),
             branch(val(less), b1, ops(val(sum)), b2, {}));
    m.define(b1, {p}, {}, jump(b3, ops(val(p))));
    m.define(b2, {}, {}, ret_of(lit_f32(0)));
    m.define(b3, {q}, {}, jump(b4, ops(val(q))));
    m.define(b4, {j}, {}, ret_of(val(j)));
    return std::move(m.function);
}

std::uint64_t sweeps_of(MirFunction& function, AlgebraOptions options = {}) {
    const auto passes = make_mir_passes(options);
    const std::uint64_t sweeps = optimize_function(function, FunctionId{0}, passes);
    EXPECT_EQ(verifier_text(function), "");
    return sweeps;
}

TEST(Optimize, AFunctionFoldsToItsFixedPoint) {
    MirFunction function = folding_function(0.5f);
    EXPECT_GT(sweeps_of(function), 1u);
    EXPECT_EQ(blocks_text(function), R"(b0 "entry":
  v2: uniform f32 = apply Add(v0, uniform f32[0.5]) key 0
  return v2
)");
    EXPECT_EQ(sweeps_of(function), 1u);  // optimal: one sweep of ten runs, all 0
}

// Resets of key 7, whose only call is in an arm that a literal condition cuts off, and of key 9,
// which no call ever held: the first goes with its call, the second stays for the compiler to
// refuse.
TEST(Optimize, AResetGoesWithTheLastCallOfItsKey) {
    MirFixture m;
    m.results({uunit()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block();
    m.define(b0, {},
             insts(MirInstruction{mir_inst::ResetState{7}}, MirInstruction{mir_inst::ResetState{9}}),
             branch(lit_bool(false), b1, {}, b2, {}));
    m.define(b1, {},
             insts(MirInstruction{mir_inst::Call{.callee = FunctionId{2},
                                                 .args = {},
                                                 .results = {},
                                                 .segment = std::nullopt,
                                                 .site = {},
                                                 .state_key = 7}}),
             jump(b2));
    m.define(b2, {}, {}, ret_of(lit_unit()));
    sweeps_of(m.function);
    EXPECT_EQ(blocks_text(m.function), R"(b0:
  reset_state 9
  return uniform unit*1
)");
}

TEST(Optimize, AChangeByTheLastPassCostsAFullSweep) {
    MirFixture m;
    m.results({uf32()});
    m.define(m.block(), {}, insts(copy(lit_f32(1), m.value(uf32()))), ret_of(lit_f32(0)));
    EXPECT_EQ(sweeps_of(m.function), 2u);
    EXPECT_EQ(blocks_text(m.function), "b0:\n  return uniform f32[0.0]\n");
}

TEST(Optimize, OnlyTheAlgebraPassesSeeThePermissions) {
    for (const bool allowed : {false, true}) {
        MirFunction function = folding_function(0.0f);
        sweeps_of(function, {false, allowed});
        const std::string text = blocks_text(function);
        EXPECT_EQ(text.find("apply Add(v0, uniform f32[0.0])") == std::string::npos, allowed)
            << text;
    }
    // Every other pass counts the same under any options.
    for (const AlgebraOptions options :
         {AlgebraOptions{false, false}, AlgebraOptions{true, true}}) {
        MirFunction strict = folding_function(0.0f);
        MirFunction loose = folding_function(0.0f);
        const auto strict_passes = make_mir_passes({});
        const auto loose_passes = make_mir_passes(options);
        for (std::uint64_t i = 0; i < strict_passes.size(); ++i) {
            const std::uint64_t a = strict_passes[i]->run(strict);
            const std::uint64_t b = loose_passes[i]->run(loose);
            if (strict_passes[i]->name() != "identity" && strict_passes[i]->name() != "absorber") {
                EXPECT_EQ(a, b) << strict_passes[i]->name();
            }
        }
    }
}

TEST(Optimize, AModuleIsOptimisedWhateverItsFunctionOrderAndTheSwitchIsNotRead) {
    MirModule empty;
    EXPECT_TRUE(optimize_module(empty, {}).sweeps.empty());

    MirModule forward, backward;
    for (std::uint64_t k = 0; k < 30; ++k) {
        forward.functions.emplace(FunctionId{k}, folding_function(static_cast<float>(k % 3)));
    }
    for (std::uint64_t k = 30; k-- > 0;) {
        backward.functions.emplace(FunctionId{k}, folding_function(static_cast<float>(k % 3)));
    }
    const OptimizeStats a = optimize_module(forward, {true, false, false});
    const OptimizeStats b = optimize_module(backward, {false, false, false});
    EXPECT_EQ(dump_mir_module(forward), dump_mir_module(backward));
    EXPECT_EQ(a.sweeps, b.sweeps);
    EXPECT_EQ(a.sweeps.size(), 30u);
}

// The optimised dumps of a few generated modules, after the process's hash key.
std::string generated_dumps() {
    const support::SipKey& key = support::process_sip_key();
    std::string text = fmt::format("key {:016x}{:016x}\n", key.k0, key.k1);
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        for (const bool clip : {false, true}) {
            LowerResult<MirModule> module =
                lower_module(clip ? clip_module(3, seed) : random_module(seed));
            if (!module) return "lower: " + support::debug_text(module.error());
            optimize_module(*module, {.optimize = true});
            text += dump_mir_module(*module);
        }
    }
    return text;
}

// Run only by the test below, in a process of its own.
TEST(Optimize, DISABLED_PrintGeneratedDumps) { std::cout << "<<<" << generated_dumps() << ">>>"; }

// Hash maps iterate in an order that follows the process's random key; two more processes, each
// with its own key, must optimise the generated modules to the same dumps as this one.
TEST(Optimize, ProcessesWithTheirOwnHashKeysGiveEqualDumps) {
    const std::string mine = generated_dumps();
    for (int run = 0; run < 2; ++run) {
        const std::optional<std::string> theirs = support::testing::rerun_printing_test("Optimize.DISABLED_PrintGeneratedDumps");
        ASSERT_TRUE(theirs.has_value());
        EXPECT_NE(theirs->substr(0, theirs->find('\n')), mine.substr(0, mine.find('\n')))
            << "the other process drew the same hash key";
        EXPECT_EQ(theirs->substr(theirs->find('\n') + 1), mine.substr(mine.find('\n') + 1));
    }
}

// Three forwarders in a cycle, each also entered from the entry's switch: jump threading
// reverses the cycle on every run, so the function never settles.
MirFunction endless_function() {
    MirFixture m;
    m.function.name = "spin";
    const ValueId k = m.param(ui32(), "k");
    m.results({uunit()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block(), b3 = m.block(), b4 = m.block();
    m.define(b0, {}, {}, switch_of(val(k), {{0, b1}, {1, b2}, {2, b3}}, b4));
    m.define(b1, {}, {}, jump(b2));
    m.define(b2, {}, {}, jump(b3));
    m.define(b3, {}, {}, jump(b1));
    m.define(b4, {}, {}, ret_of(lit_unit()));
    return std::move(m.function);
}

TEST(Optimize, AFunctionThatNeverSettlesStopsAtTheCapWithOneWarning) {
    support::testing::LogCapture capture;
    MirModule module;
    const FunctionId spin{7}, settling{8};
    module.functions.emplace(spin, endless_function());
    module.functions.emplace(settling, folding_function(1.0f));
    const OptimizeStats stats = optimize_module(module, {});
    EXPECT_EQ(stats.sweeps.at(spin), max_optimize_sweeps);
    EXPECT_LT(stats.sweeps.at(settling), 10u);
    EXPECT_EQ(verifier_text(module.functions.at(spin)), "");
    // It is kept in a form the back end takes (it is not run: it loops).
    CompileHarness harness;
    EXPECT_TRUE(harness.compile(module.functions.at(spin)).has_value());
    EXPECT_EQ(blocks_text(module.functions.at(settling)), R"(b0 "entry":
  v2: uniform f32 = apply Add(v0, uniform f32[1.0]) key 0
  return v2
)");
    const std::vector<support::testing::CapturedEvent> events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, support::LogLevel::Warn);
    EXPECT_EQ(events[0].target, "tindra::mir::opt");
    EXPECT_EQ(events[0].fields,
              (std::vector<std::pair<std::string, std::string>>{
                  {"message",
                   "the optimiser stopped a function that did not settle; it keeps its last form"},
                  {"function", "7"},
                  {"name", "spin"},
                  {"sweeps", "10000"}}));
}

TEST(Optimize, AnUnnamedFunctionAtTheCapIsLoggedWithoutAName) {
    support::testing::LogCapture capture;
    MirFunction function = endless_function();
    function.name.reset();
    const auto passes = make_mir_passes({});
    EXPECT_EQ(optimize_function(function, FunctionId{3}, passes, 5), 5u);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields.size(), 3u);
    EXPECT_EQ(events[0].fields[1], (std::pair<std::string, std::string>{"function", "3"}));
    EXPECT_EQ(events[0].fields[2], (std::pair<std::string, std::string>{"sweeps", "5"}));
}

}  // namespace
}  // namespace tindra
