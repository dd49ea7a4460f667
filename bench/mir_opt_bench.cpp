// Compile time of generated modules of N clip-shaped functions: lowering, optimisation and the
// module compile, each phase alone and the three together, per function and with a complexity
// fit over N. The baseline, in the same run, is generating the high-level module every phase
// starts from. Growth should be linear: the time per function at 1,000 functions within about
// twice that at 100.
#include <cstdint>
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

MirModule lowered(std::uint64_t functions) {
    return *lower_module(testing::clip_module(functions, seed));
}

void finish(benchmark::State& state) {
    const auto n = static_cast<double>(state.range(0));
    state.SetComplexityN(state.range(0));
    state.counters["per_function"] = benchmark::Counter(
        n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Baseline_Generate(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(testing::clip_module(state.range(0), seed));
    }
    finish(state);
}

void BM_Lower(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        HirModule module = testing::clip_module(state.range(0), seed);
        state.ResumeTiming();
        benchmark::DoNotOptimize(lower_module(std::move(module)));
    }
    finish(state);
}

void BM_Optimize(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        MirModule module = lowered(state.range(0));
        state.ResumeTiming();
        benchmark::DoNotOptimize(optimize_module(module, options));
    }
    finish(state);
}

void BM_Compile(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        MirModule module = lowered(state.range(0));
        optimize_module(module, options);
        PipelineIndexTable table;
        state.ResumeTiming();
        benchmark::DoNotOptimize(compile_module(table, module, CompileOptions{256, 48000.0f}, {}));
    }
    finish(state);
}

void BM_LowerOptimizeCompile(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        HirModule source = testing::clip_module(state.range(0), seed);
        PipelineIndexTable table;
        state.ResumeTiming();
        MirModule module = *lower_module(std::move(source));
        optimize_module(module, options);
        benchmark::DoNotOptimize(compile_module(table, module, CompileOptions{256, 48000.0f}, {}));
    }
    finish(state);
}

#define PHASE(name) \
    BENCHMARK(name)->Arg(100)->Arg(1000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond)

PHASE(BM_Baseline_Generate);
PHASE(BM_Lower);
PHASE(BM_Optimize);
PHASE(BM_Compile);
PHASE(BM_LowerOptimizeCompile);

}  // namespace

BENCHMARK_MAIN();
