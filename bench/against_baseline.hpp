// What the benchmarks that compare a kernel with a plain loop share: a deterministic signal, and
// timing the two alternately in the same run.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

// `count` samples in [-1, 1) from a linear congruential generator started at `seed`.
inline std::vector<float> lcg_signal(std::uint64_t count, std::uint32_t seed) {
    std::vector<float> samples(count);
    std::uint32_t state = seed;
    for (float& s : samples) {
        state = state * 1664525u + 1013904223u;
        s = float(state >> 8) * 0x1p-23f - 1.0f;
    }
    return samples;
}

// Each iteration runs `baseline()` and then `kernel()`, and the kernel's time is the iteration's
// (for `UseManualTime`). At the end the counters give both times per `unit` ("ns_per_sample",
// "baseline_ns_per_sample"), over `units_per_iteration` units of work an iteration, and
// `x_baseline`, the kernel's time over the baseline's.
template <typename Baseline, typename Kernel>
void time_against_baseline(benchmark::State& state, double units_per_iteration,
                           const std::string& unit, Baseline&& baseline, Kernel&& kernel) {
    using Clock = std::chrono::steady_clock;
    double kernel_seconds = 0.0;
    double baseline_seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        baseline();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        kernel();
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double seconds = std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(seconds);
        kernel_seconds += seconds;
        baseline_seconds += std::chrono::duration<double>(t1 - t0).count();
    }
    const double units = double(state.iterations()) * units_per_iteration;
    state.SetItemsProcessed(std::int64_t(units));
    state.counters["ns_per_" + unit] = kernel_seconds * 1e9 / units;
    state.counters["baseline_ns_per_" + unit] = baseline_seconds * 1e9 / units;
    state.counters["x_baseline"] = kernel_seconds / baseline_seconds;
}

}  // namespace bench
