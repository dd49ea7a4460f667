// Small modules taken the whole way: built with the function builder, lowered, compiled into a
// program and run on the machine for a few blocks. Every program is compiled for blocks of at
// most 4 frames and run with blocks of 3, 4 and 7 frames: below, at and above the largest block,
// so the last runs as two chunks (4 + 3 frames). Each module also runs optimised beside the
// plain build, and the two must agree frame for frame and event for event.
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "tindra/compile/testing/differential.hpp"
#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/lower/lower.hpp"
#include "tindra/lower/testing/lower_fixture.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/program/state_layout.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using enum PrimitiveType;

constexpr std::uint64_t max_block = 4;
constexpr std::uint64_t block_sizes[] = {3, 4, 7};

// How many chunks a block of `frames` frames runs as.
std::uint64_t chunks_of(std::uint64_t frames) { return (frames + max_block - 1) / max_block; }

// Function 1 of `module` as two voices, compiled for blocks of up to 4 frames: as lowered, and
// optimised with both permissions off. Every block runs on both, and the optimised voice must give
// the same outputs (−0.0 kept apart from +0.0, NaN bits included) and the same events.
class Compiled {
public:
    explicit Compiled(HirModule module, float sample_rate = 48000.0f) {
        LowerResult<MirModule> lowered = lower_module(std::move(module));
        if (!lowered) {
            ADD_FAILURE() << "lower: " << support::debug_text(lowered.error());
            return;
        }
        voices_.emplace(*lowered, main_function, CompileOptions{max_block, sample_rate},
                        BuildOptions{.optimize = true});
        EXPECT_EQ(voices_->error(), "");
    }

    bool ok() const { return voices_ && voices_->error().empty(); }
    std::uint64_t arena_high_water() const { return voices_->arena_high_water(); }
    const Program& program() const { return voices_->program(); }
    const Pipeline& entry() const { return voices_->entry(); }

    // One block of `frames` frames over `inputs`; the text of every output's values.
    std::vector<std::string> run(std::initializer_list<HostValue> inputs,
                                const std::vector<OutputSpec>& outputs, std::uint64_t frames,
                                std::optional<RunContext>* context = nullptr) {
        auto [plain, optimised] =
            voices_->run(std::span<const HostValue>(inputs.begin(), inputs.size()), outputs, frames);
        EXPECT_EQ(plain.error, "");
        EXPECT_EQ(optimised.outputs, plain.outputs)
            << "the optimised program's outputs differ\n" << voices_->dumps();
        EXPECT_EQ(optimised.events, plain.events)
            << "the optimised program's events differ\n" << voices_->dumps();
        if (context != nullptr) *context = std::move(plain.context);
        return plain.outputs;
    }

private:
    std::optional<DifferentialVoices> voices_;
};

HostValue uniform_f32(float value) {
    return HostValue::uniform(ElementVec::from_values<float>({value}));
}
HostValue uniform_i32(std::int32_t value) {
    return HostValue::uniform(ElementVec::from_values<std::int32_t>({value}));
}
ElementVec f32_vec(const std::vector<float>& values) {
    return ElementVec::from_values<float>(std::span<const float>(values));
}
// The texts of vectors of these values, as `Compiled::run` gives them.
std::string f32s_text(const std::vector<float>& values) { return value_text(f32_vec(values)); }
std::string i32s_text(const std::vector<std::int32_t>& values) {
    return support::debug_text(
        ElementVec::from_values<std::int32_t>(std::span<const std::int32_t>(values)));
}

Operator binary(OperatorIndex which, AtomPortType a, AtomPortType b, AtomPortType out) {
    return element_wise_of(which, {a, b}, out);
}
Operator add_f32() {
    return binary(OperatorIndex::Add, uniform_port(F32), uniform_port(F32), uniform_port(F32));
}

TEST(LowerCompileRun, ATwoLaneGainByAMixedStreamConstant) {
    TestFunction t;
    const ValueType pair = stream(atom(F32, 2));
    const ExprId in = t.input(pair);
    const ExprId gains = t.let(pair, t.push(expr::ToStream{t.literal(f32_vec({0.5f, 2.0f}))}));
    const AtomPortType port = stream_port(F32, 2);
    const ExprId out = apply_of(t, binary(OperatorIndex::Mul, port, port, port), {in, gains});
    Compiled c(t.module(main_function, {pair}, {out}));
    ASSERT_TRUE(c.ok());
    // The gains are one interned constant covering a whole block.
    ASSERT_EQ(c.entry().constants.size(), 1u);
    EXPECT_EQ(c.entry().constants[0].frame_count, max_block);
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        std::vector<float> samples, expected;
        for (std::uint64_t f = 0; f < frames; ++f) {
            const float x = static_cast<float>(f + 1);
            samples.insert(samples.end(), {x, -x});
            expected.insert(expected.end(), {x * 0.5f, -x * 2.0f});
        }
        const auto outs =
            c.run({HostValue::stream(f32_vec(samples), 2)}, {{F32, 2, true}}, frames);
        ASSERT_EQ(outs.size(), 1u);
        EXPECT_EQ(outs[0], f32s_text(expected));
    }
}

TEST(LowerCompileRun, AMemoryCountsTheChunks) {
    TestFunction t;
    const MemoryId count = t.builder.new_i32_memory(10, "count");
    const ExprId read = t.let(uniform(I32), t.push(expr::ReadMemory{count}));
    const ExprId next = apply_of(
        t, binary(OperatorIndex::Add, uniform_port(I32), uniform_port(I32), uniform_port(I32)),
        {read, t.i32(1)});
    const ExprId bound = t.let(uniform(I32), next);
    t.push_stmt(stmt::Store{.memory = count, .value = bound});
    Compiled c(t.module(main_function, {uniform(I32)}, {bound}));
    ASSERT_TRUE(c.ok());
    std::int32_t expected = 10;
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        expected += static_cast<std::int32_t>(chunks_of(frames));
        EXPECT_EQ(c.run({}, {{I32}}, frames), std::vector{i32s_text({expected})});
    }
}

TEST(LowerCompileRun, AnIfJoinsItsArms) {
    TestFunction t;
    const ExprId x = t.input(uniform(F32));
    const ExprId small = t.let(
        uniform(Bool),
        apply_of(t,
                 binary(OperatorIndex::LessThan, uniform_port(F32), uniform_port(F32),
                        uniform_port(F32)),
                 {x, t.f32(1.0f)}));
    const ExprId plus = apply_of(t, add_f32(), {x, t.f32(10.0f)});
    const ExprId twice = apply_of(
        t, binary(OperatorIndex::Mul, uniform_port(F32), uniform_port(F32), uniform_port(F32)),
        {x, t.f32(2.0f)});
    const ExprId joined = if_of(t, small, block_of({}, {plus}), block_of({}, {twice}));
    Compiled c(t.module(main_function, {uniform(F32)}, {joined}));
    ASSERT_TRUE(c.ok());
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(c.run({uniform_f32(0.5f)}, {{F32}}, frames), std::vector{f32s_text({10.5f})});
        EXPECT_EQ(c.run({uniform_f32(3.0f)}, {{F32}}, frames), std::vector{f32s_text({6.0f})});
    }
}

TEST(LowerCompileRun, ABindingInABranchEndsWithTheBranch) {
    // x is 1; the then-branch binds x again to 5 and yields it. The else-branch, and what
    // follows the If, see x as it was before.
    TestFunction t;
    const ExprId c = t.input(uniform(Bool));
    const VarId x = named(t, uniform(F32), "x");
    t.push_stmt(let(t.f32(1.0f), {x}));
    const ExprId read = t.var(x);
    const ExprId branch =
        if_of(t, c, block_of({let(t.f32(5.0f), {x})}, {read}), block_of({}, {read}));
    const ExprId result = t.let(uniform(F32), branch);
    Compiled compiled(t.module(main_function, {uniform(F32), uniform(F32)}, {result, read}));
    ASSERT_TRUE(compiled.ok());
    const auto condition = [](bool value) {
        return HostValue::uniform(ElementVec::from_values<bool>({value}));
    };
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(compiled.run({condition(true)}, {{F32}, {F32}}, frames),
                  (std::vector{f32s_text({5.0f}), f32s_text({1.0f})}));
        EXPECT_EQ(compiled.run({condition(false)}, {{F32}, {F32}}, frames),
                  (std::vector{f32s_text({1.0f}), f32s_text({1.0f})}));
    }
}

TEST(LowerCompileRun, ASwitchFallsToItsDefault) {
    TestFunction t;
    const ExprId k = t.input(uniform(I32));
    std::vector<SwitchArm> arms;
    arms.push_back({ScalarValue::of(std::int32_t{0}), block_of({}, {t.i32(100)})});
    arms.push_back({ScalarValue::of(std::int32_t{1}), block_of({}, {t.i32(200)})});
    const ExprId chosen = t.push(expr::Switch{k, std::move(arms), block_of({}, {t.i32(300)})});
    Compiled c(t.module(main_function, {uniform(I32)}, {chosen}));
    ASSERT_TRUE(c.ok());
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        for (const auto& [key, value] : {std::pair{0, 100}, {1, 200}, {2, 300}, {-1, 300}}) {
            EXPECT_EQ(c.run({uniform_i32(key)}, {{I32}}, frames), std::vector{i32s_text({value})});
        }
    }
}

// (a, b) swapped k times through a temporary: the loop's back edge passes (b, a) to the header's
// parameters (a, b), a move cycle.
TEST(LowerCompileRun, AWhileSwappingTwoVariablesBreaksTheMoveCycle) {
    TestFunction t;
    const ExprId k = t.input(uniform(I32));
    const VarId a = named(t, uniform(F32), "a", true);
    const VarId b = named(t, uniform(F32), "b", true);
    const VarId i = named(t, uniform(I32), "i", true);
    t.push_stmt(let(t.f32(1.0f), {a}));
    t.push_stmt(let(t.f32(2.0f), {b}));
    t.push_stmt(let(t.i32(0), {i}));
    const VarId temp = named(t, uniform(F32), "t");
    std::vector<Stmt> body;
    body.push_back(let(t.var(a), {temp}));
    body.push_back(assign(a, t.var(b)));
    body.push_back(assign(b, t.var(temp)));
    body.push_back(assign(
        i, apply_of(t,
                    binary(OperatorIndex::Add, uniform_port(I32), uniform_port(I32),
                           uniform_port(I32)),
                    {t.var(i), t.i32(1)})));
    const ExprId more = apply_of(
        t, binary(OperatorIndex::LessThan, uniform_port(I32), uniform_port(I32), uniform_port(I32)),
        {t.var(i), k});
    t.push_stmt(stmt::While{.condition = more, .body = block_of(std::move(body))});
    Compiled c(t.module(main_function, {uniform(F32), uniform(F32)}, {t.var(a), t.var(b)}));
    ASSERT_TRUE(c.ok());
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        for (std::int32_t times : {0, 1, 2, 3}) {
            const bool swapped = times % 2 == 1;
            EXPECT_EQ(c.run({uniform_i32(times)}, {{F32}, {F32}}, frames),
                      (std::vector{f32s_text({swapped ? 2.0f : 1.0f}),
                                   f32s_text({swapped ? 1.0f : 2.0f})}));
        }
    }
}

// A loop of `inner` passes inside one of `outer` passes, over a stream x:
//   total = 0; j = 0
//   while j < outer { y = total + x; acc = y; i = 0
//                     while i < inner { acc = acc + x; i = i + 1 }
//                     emit 5 (j); total = acc + y; j = j + 1 }
// so that every pass makes new streams, the inner loop carries one made before it, and the outer
// body reads after the inner loop a value it made before it.
HirModule nested_loops() {
    TestFunction t;
    const ExprId outer = t.input(uniform(I32));
    const ExprId inner = t.input(uniform(I32));
    const ExprId x = t.input(stream(F32));
    const AtomPortType f32_stream = stream_port(F32);
    const Operator add_streams = binary(OperatorIndex::Add, f32_stream, f32_stream, f32_stream);
    const Operator add_i32 =
        binary(OperatorIndex::Add, uniform_port(I32), uniform_port(I32), uniform_port(I32));
    const Operator less_i32 =
        binary(OperatorIndex::LessThan, uniform_port(I32), uniform_port(I32), uniform_port(I32));
    const VarId total = named(t, stream(F32), "total", true);
    const VarId j = named(t, uniform(I32), "j", true);
    const VarId y = named(t, stream(F32), "y");
    const VarId acc = named(t, stream(F32), "acc", true);
    const VarId i = named(t, uniform(I32), "i", true);
    t.push_stmt(let(t.push(expr::ToStream{t.f32(0.0f)}), {total}));
    t.push_stmt(let(t.i32(0), {j}));
    std::vector<Stmt> inner_body;
    inner_body.push_back(assign(acc, apply_of(t, add_streams, {t.var(acc), x})));
    inner_body.push_back(assign(i, apply_of(t, add_i32, {t.var(i), t.i32(1)})));
    std::vector<Stmt> outer_body;
    outer_body.push_back(let(apply_of(t, add_streams, {t.var(total), x}), {y}));
    outer_body.push_back(let(t.var(y), {acc}));
    outer_body.push_back(let(t.i32(0), {i}));
    outer_body.push_back(stmt::While{.condition = apply_of(t, less_i32, {t.var(i), inner}),
                                     .body = block_of(std::move(inner_body))});
    outer_body.push_back(stmt::EmitEvent{.code = t.i32(5), .payload = t.var(j), .labels = {}});
    outer_body.push_back(assign(total, apply_of(t, add_streams, {t.var(acc), t.var(y)})));
    outer_body.push_back(assign(j, apply_of(t, add_i32, {t.var(j), t.i32(1)})));
    t.push_stmt(stmt::While{.condition = apply_of(t, less_i32, {t.var(j), outer}),
                            .body = block_of(std::move(outer_body))});
    return t.module(main_function, {stream(F32)}, {t.var(total)});
}

// Each pass of a loop gives back what the passes before it took, keeping what it carries: the
// values come out as without, the events of every pass are kept, and beyond what a block holds
// without any pass (its records and lists) the arena holds one pass of each loop with its carried
// values (twice while they move), however many passes run. The bound below is three times the
// figure of one pass of each loop, the 4 bytes each event's payload keeps and 64 bytes of the
// padding that aligns the carried copies; taking every pass's memory, 200 passes would need many
// times that.
TEST(LowerCompileRun, LoopPassesGiveTheirMemoryBackButWhatTheyCarry) {
    struct Case {
        std::int32_t outer;
        std::int32_t inner;
    };
    const auto high_water_of = [](const Case& c) {
        Compiled compiled(nested_loops());
        EXPECT_TRUE(compiled.ok());
        for (std::uint64_t frames : block_sizes) {
            SCOPED_TRACE(fmt::format("{} × {} passes, {} frames", c.outer, c.inner, frames));
            std::vector<float> samples, expected;
            for (std::uint64_t f = 0; f < frames; ++f) {
                const float v = static_cast<float>(f % 3) + 0.5f;
                float total = 0.0f;
                for (std::int32_t k = 0; k < c.outer; ++k) {
                    const float y = total + v;
                    float acc = y;
                    for (std::int32_t n = 0; n < c.inner; ++n) acc = acc + v;
                    total = acc + y;
                }
                samples.push_back(v);
                expected.push_back(total);
            }
            std::optional<RunContext> context;
            EXPECT_EQ(compiled.run({uniform_i32(c.outer), uniform_i32(c.inner),
                                    HostValue::stream(f32_vec(samples), 1)},
                                   {{F32, 1, true}}, frames, &context),
                      std::vector{f32s_text(expected)});
            if (!context) continue;
            std::vector<std::string> payloads;
            for (const EmittedEvent& event : context->emitted_events.items())
                payloads.push_back(support::debug_text(event.payload->scalar()));
            std::vector<std::string> expected_payloads;
            for (std::uint64_t chunk = 0; chunk < chunks_of(frames); ++chunk) {
                for (std::int32_t k = 0; k < c.outer; ++k)
                    expected_payloads.push_back(support::debug_text(ScalarValue::of(k)));
            }
            EXPECT_EQ(payloads, expected_payloads);
        }
        return compiled.arena_high_water();
    };
    const std::uint64_t base = high_water_of({0, 0});
    const std::uint64_t once = high_water_of({1, 1}) - base;
    for (const Case& c : {Case{3, 1}, Case{1, 200}, Case{3, 200}, Case{200, 3}}) {
        const std::uint64_t payloads = 4 * 2 * static_cast<std::uint64_t>(c.outer);  // 2 chunks
        EXPECT_LE(high_water_of(c) - base, 3 * once + payloads + 64)
            << c.outer << " × " << c.inner;
    }
}

// The callee adds 1 to every frame of its segment (frames 1 and 2 of each chunk); elsewhere the
// caller's output keeps the init, −5.
TEST(LowerCompileRun, ASegmentedCallWithAnInit) {
    TestFunction callee;
    const ExprId p = callee.input(stream(F32));
    const ExprId one = callee.let(stream(F32), callee.push(expr::ToStream{callee.f32(1.0f)}));
    const ExprId sum = apply_of(callee,
                                binary(OperatorIndex::Add, stream_port(F32), stream_port(F32),
                                       stream_port(F32)),
                                {p, one});
    TestFunction t;
    t.callee(callee_function, {stream(F32)}, {stream(F32)});
    const ExprId in = t.input(stream(F32));
    const ExprId init = t.let(stream(F32), t.push(expr::ToStream{t.f32(-5.0f)}));
    const ExprId out =
        call_of(t, callee_function, {in},
                CallSegment{.offset = t.i32(1), .length = t.i32(2), .output_inits = {init}});
    HirModule module = t.module(main_function, {stream(F32)}, {out});
    module.define_function(callee_function, callee.finish({stream(F32)}, {sum}));
    Compiled c(std::move(module));
    ASSERT_TRUE(c.ok());
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        std::vector<float> samples, expected;
        for (std::uint64_t f = 0; f < frames; ++f) {
            const float x = static_cast<float>(f) * 10.0f;
            samples.push_back(x);
            const std::uint64_t within = f % max_block;
            expected.push_back(within == 1 || within == 2 ? x + 1.0f : -5.0f);
        }
        EXPECT_EQ(c.run({HostValue::stream(f32_vec(samples), 1)}, {{F32, 1, true}}, frames),
                  std::vector{f32s_text(expected)});
    }
}

// The callee counts its runs in a memory. Two calls keyed 7 share one state, a call keyed 0 has
// its own, and a reset of key 7 after them starts the shared count again in every chunk.
TEST(LowerCompileRun, SharedKeyedCallsAndAReset) {
    TestFunction callee;
    const MemoryId count = callee.builder.new_i32_memory(0, "count");
    const ExprId next = apply_of(
        callee,
        binary(OperatorIndex::Add, uniform_port(I32), uniform_port(I32), uniform_port(I32)),
        {callee.let(uniform(I32), callee.push(expr::ReadMemory{count})), callee.i32(1)});
    const ExprId bound = callee.let(uniform(I32), next);
    callee.push_stmt(stmt::Store{.memory = count, .value = bound});

    TestFunction t;
    t.callee(callee_function, {}, {uniform(I32)});
    const auto keyed = [&](std::uint64_t key) {
        return t.push(expr::Call{.callee = callee_function,
                                 .args = {},
                                 .segment = std::nullopt,
                                 .site = {},
                                 .state_key = key});
    };
    const ExprId first = t.let(uniform(I32), keyed(7));
    const ExprId second = t.let(uniform(I32), keyed(7));
    const ExprId alone = t.let(uniform(I32), keyed(0));
    t.push_stmt(stmt::Reset{7});
    HirModule module =
        t.module(main_function, {uniform(I32), uniform(I32), uniform(I32)}, {first, second, alone});
    module.define_function(callee_function, callee.finish({uniform(I32)}, {bound}));
    Compiled c(std::move(module));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.entry().call_state_slots, (std::vector<std::uint64_t>{7, 0}));
    std::int32_t runs = 0;
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        runs += static_cast<std::int32_t>(chunks_of(frames));
        EXPECT_EQ(c.run({}, {{I32}, {I32}, {I32}}, frames),
                  (std::vector{i32s_text({1}), i32s_text({2}), i32s_text({runs})}));
    }
}

// A reset whose only call sits in an arm that a literal condition cuts off: the optimised build
// drops the reset with the call (the compiler refuses a reset of a key no call holds), and both
// builds run alike.
TEST(LowerCompileRun, AResetWhoseOnlyCallIsInAnArmCutOff) {
    TestFunction callee;
    TestFunction t;
    t.callee(callee_function, {}, {uniform(I32)});
    std::vector<Stmt> then_stmts;
    const ExprId called = t.builder.bind_variable_in(then_stmts, uniform(I32), "called",
                                                     t.push(expr::Call{.callee = callee_function,
                                                                       .args = {},
                                                                       .segment = std::nullopt,
                                                                       .site = {},
                                                                       .state_key = 7}));
    const ExprId chosen = t.let(uniform(I32), if_of(t, t.boolean(false),
                                                     block_of(std::move(then_stmts), {called}),
                                                     block_of({}, {t.i32(5)})));
    t.push_stmt(stmt::Reset{7});
    HirModule module = t.module(main_function, {uniform(I32)}, {chosen});
    module.define_function(callee_function, callee.finish({uniform(I32)}, {callee.i32(3)}));
    Compiled c(std::move(module));
    ASSERT_TRUE(c.ok());
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(c.run({}, {{I32}}, frames), std::vector{i32s_text({5})});
    }
}

HirModule latch_module(PrimitiveType element) {
    TestFunction t;
    const ExprId x = t.input(uniform(element));
    const ExprId held = apply_of(t, op::Latch{{std::nullopt, false, element}}, {x}, 5);
    return t.module(main_function, {uniform(element)}, {held});
}

TEST(LowerCompileRun, ALatchHoldsAcrossBlocks) {
    Compiled c(latch_module(F32));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.entry().processor_state_slots, std::vector<std::uint64_t>{5});
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(c.run({uniform_f32(static_cast<float>(frames))}, {{F32}}, frames),
                  std::vector{f32s_text({3.0f})});
    }
}

// A voice survives a recompile only when the layouts of its pipelines are equal.
TEST(LowerCompileRun, RecompilesKeepTheLayoutAndAnotherLatchTypeChangesIt) {
    Compiled first(latch_module(F32));
    Compiled again(latch_module(F32));
    Compiled wider(latch_module(F64));
    ASSERT_TRUE(first.ok() && again.ok() && wider.ok());
    EXPECT_EQ(pipeline_state_layout(first.entry()), pipeline_state_layout(again.entry()));
    EXPECT_NE(pipeline_state_layout(first.entry()), pipeline_state_layout(wider.entry()));
}

TEST(LowerCompileRun, AnEventWithPayloadAndLabels) {
    TestFunction t;
    const ExprId x = t.input(uniform(F32));
    const LabelList labels{Label{3, support::Uuid{}, 9}, Label{4, support::Uuid{}, 1}};
    t.push_stmt(stmt::EmitEvent{.code = t.i32(7), .payload = x, .labels = labels});
    Compiled c(t.module(main_function, {uniform(Unit)}, {}));
    ASSERT_TRUE(c.ok());
    const auto* emit = c.entry().stages[0].get_if<stage::EmitEvent>();
    ASSERT_NE(emit, nullptr);
    EXPECT_EQ(emit->labels, labels);
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        std::optional<RunContext> context;
        c.run({uniform_f32(2.5f)}, {}, frames, &context);
        ASSERT_TRUE(context.has_value());
        ASSERT_EQ(context->emitted_events.size(), chunks_of(frames));
        for (const EmittedEvent& event : context->emitted_events.items()) {
            EXPECT_EQ(event.code, 7u);
            ASSERT_TRUE(event.payload.has_value());
            const ElementSlice* payload = event.payload->uniform();
            ASSERT_NE(payload, nullptr);
            const std::span<const float> values = payload->typed<float>();
            EXPECT_EQ(std::vector<float>(values.begin(), values.end()), std::vector<float>{2.5f});
        }
    }
}

TEST(LowerCompileRun, AParameterAsAStream) {
    TestFunction t;
    t.param(4, ScalarValue::of(0.25f));
    const ExprId p = t.push(expr::ToStream{t.push(expr::Param{4})});
    Compiled c(t.module(main_function, {stream(F32)}, {p}));
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(c.entry().constants.empty());
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(c.run({}, {{F32, 1, true}}, frames),
                  std::vector{f32s_text(std::vector<float>(frames, 0.25f))});
    }
}

TEST(LowerCompileRun, AUnitInputBetweenRealInputsTakesNoPort) {
    TestFunction t;
    const ExprId x = t.input(uniform(F32));
    t.input(uniform(Unit));
    const ExprId y = t.input(uniform(F32));
    const ExprId sum = apply_of(t, add_f32(), {x, y});
    Compiled c(t.module(main_function, {uniform(F32)}, {sum}));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.entry().inputs.size(), 2u);
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(c.run({uniform_f32(1.5f), uniform_f32(4.0f)}, {{F32}}, frames),
                  std::vector{f32s_text({5.5f})});
    }
}

TEST(LowerCompileRun, TheSampleRateAsAValueAndAsAStream) {
    TestFunction t;
    const ExprId uniform_rate = t.let(uniform(F32), t.push(expr::SampleRate{}));
    const ExprId stream_rate = t.let(stream(F32), t.push(expr::SampleRate{}));
    Compiled c(t.module(main_function, {uniform(F32), stream(F32)}, {uniform_rate, stream_rate}),
               44100.0f);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.program().sample_rate, 44100.0f);
    for (std::uint64_t frames : block_sizes) {
        SCOPED_TRACE(frames);
        EXPECT_EQ(
            c.run({}, {{F32}, {F32, 1, true}}, frames),
            (std::vector{f32s_text({44100.0f}), f32s_text(std::vector<float>(frames, 44100.0f))}));
    }
}

// Identity and absorbing literals over the inputs where they are not sound without the
// permissions: x·1 + 0 and x·0 must keep −0.0, NaN and the infinities exactly as the kernels give
// them, so the optimised build (which runs beside every block) may rewrite neither.
// x·1 + 0 (identity literals) or x·0 (an absorbing literal) over an F32 input.
HirModule literal_algebra_module(bool absorbing) {
    TestFunction t;
    const ExprId x = t.input(uniform(F32));
    const AtomPortType port = uniform_port(F32);
    const Operator mul = binary(OperatorIndex::Mul, port, port, port);
    const Operator add = binary(OperatorIndex::Add, port, port, port);
    if (absorbing) {
        return t.module(main_function, {uniform(F32)}, {apply_of(t, mul, {x, t.f32(0.0f)})});
    }
    const ExprId scaled = t.let(uniform(F32), apply_of(t, mul, {x, t.f32(1.0f)}));
    const ExprId out = apply_of(t, add, {scaled, t.f32(0.0f)});
    return t.module(main_function, {uniform(F32)}, {out});
}

TEST(LowerCompileRun, IdentityAndAbsorbingLiteralsKeepNaNSignedZeroAndInfinities) {
    const float inputs[] = {std::numeric_limits<float>::quiet_NaN(),
                            -0.0f,
                            0.0f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::denorm_min()};
    for (const bool absorbing : {false, true}) {
        Compiled c(literal_algebra_module(absorbing));
        ASSERT_TRUE(c.ok());
        for (const float input : inputs) {
            for (std::uint64_t frames : block_sizes) {
                SCOPED_TRACE(fmt::format("{} {} over {} frames", absorbing ? "x·0" : "x·1 + 0",
                                         input, frames));
                volatile float one = 1.0f, zero = 0.0f;
                const float expected = absorbing ? input * zero : input * one + zero;
                EXPECT_EQ(c.run({uniform_f32(input)}, {{F32}}, frames),
                          std::vector{f32s_text({expected})});
            }
        }
    }
}

}  // namespace
}  // namespace tindra
