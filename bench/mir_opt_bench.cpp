// Compile time of generated modules of N clip-shaped functions (100, 1,000 and 10,000): lowering,
// optimisation and the module compile, each phase alone and the three together. The baseline, in
// the same run, is generating the high-level module every phase starts from.
//
// Each benchmark runs its phase once untimed before it measures (allocator and caches warm), and
// builds its input and destroys what the phase made outside the timed region, so the figure is
// the phase alone. `per_function` is the time per function at each size; growth should be
// linear, the figure at 10,000 functions within about twice that at 100. The complexity fit over
// N is reported beside.
#include <cstdint>
#include <optional>
#include <utility>

#include <benchmark/benchmark.h>

#include "tindra/compile/module_compiler.hpp"
#include "tindra/lower/lower.hpp"
#include "tindra/lower/testing/clip_modules.hpp"
#include "tindra/mir/opt/optimize.hpp"

namespace {

using namespace tindra;

constexpr std::uint64_t seed = 7;
const BuildOptions options{true, false, false};
const CompileOptions compile_options{256, 48000.0f};

MirModule lowered(std::uint64_t functions) {
    return *lower_module(testing::clip_module(functions, seed));
}

void finish(benchmark::State& state) {
    const auto n = static_cast<double>(state.range(0));
    state.SetComplexityN(state.range(0));
    state.counters["per_function"] = benchmark::Counter(
        n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Runs `phase(input)` once untimed, then once an iteration with `make()` building its input
// and the destruction of both outside the timed region.
template <typename Make, typename Phase>
void measure(benchmark::State& state, Make make, Phase phase) {
    {
        auto input = make();
        benchmark::DoNotOptimize(phase(input));
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::optional input{make()};
        state.ResumeTiming();
        std::optional result{phase(*input)};
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        result.reset();
        input.reset();
        state.ResumeTiming();
    }
    finish(state);
}

// What a phase that starts from nothing is given.
struct Nothing {};

void BM_Baseline_Generate(benchmark::State& state) {
    measure(
        state, [] { return Nothing{}; },
        [&](Nothing) { return testing::clip_module(state.range(0), seed); });
}

void BM_Lower(benchmark::State& state) {
    measure(
        state, [&] { return testing::clip_module(state.range(0), seed); },
        [](HirModule& module) { return lower_module(std::move(module)); });
}

void BM_Optimize(benchmark::State& state) {
    measure(
        state, [&] { return lowered(state.range(0)); },
        [](MirModule& module) { return optimize_module(module, options); });
}

// The optimised module and the table the compile fills.
struct CompileInput {
    MirModule module;
    PipelineIndexTable table;
};

void BM_Compile(benchmark::State& state) {
    measure(
        state,
        [&] {
            CompileInput input{lowered(state.range(0)), {}};
            optimize_module(input.module, options);
            return input;
        },
        [](CompileInput& input) {
            return compile_module(input.table, input.module, compile_options, {});
        });
}

// The three phases; what lowering and optimisation made is destroyed with the result.
struct Compiled {
    MirModule module;
    std::expected<CompiledModule, CompileError> compiled;
};

// The generated module and the table the compile fills.
struct SourceInput {
    HirModule module;
    PipelineIndexTable table;
};

void BM_LowerOptimizeCompile(benchmark::State& state) {
    measure(
        state, [&] { return SourceInput{testing::clip_module(state.range(0), seed), {}}; },
        [](SourceInput& input) {
            MirModule module = *lower_module(std::move(input.module));
            optimize_module(module, options);
            auto compiled = compile_module(input.table, module, compile_options, {});
            return Compiled{std::move(module), std::move(compiled)};
        });
}

#define PHASE(name)                                                                             \
    BENCHMARK(name)->Arg(100)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(          \
        benchmark::kMillisecond)

PHASE(BM_Baseline_Generate);
PHASE(BM_Lower);
PHASE(BM_Optimize);
PHASE(BM_Compile);
PHASE(BM_LowerOptimizeCompile);

}  // namespace

BENCHMARK_MAIN();
