// What the benchmarks that compare a kernel with plain loops share: a deterministic signal, and
// timing the kernel and its baselines interleaved in the same run.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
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

namespace detail {

// Calls the `which`-th of `runs`.
template <typename... Runs>
void call_nth(std::size_t which, Runs&... runs) {
    std::size_t k = 0;
    ((k++ == which ? (runs(), 0) : 0), ...);
}

}  // namespace detail

// Times every one of `runs` once an iteration, the first of them (the kernel) giving the
// iteration's time (for `UseManualTime`); the result is the seconds each took over the whole run.
// Each run is called once untimed first, and the order rotates from one iteration to the next, so
// that none always runs first (on cold caches and branch predictors) or after the same neighbour.
// `between` is an untimed step (a restart, a poll), called before the untimed round and before
// every iteration, outside every run's time; `time_interleaved` has none.
template <typename Between, typename... Runs>
std::array<double, sizeof...(Runs)> time_interleaved_with(benchmark::State& state,
                                                          Between&& between, Runs&... runs) {
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t count = sizeof...(Runs);
    std::array<double, count> seconds{};
    between();
    (runs(), ...);
    benchmark::ClobberMemory();
    std::size_t first = 0;
    for (auto _ : state) {
        between();
        for (std::size_t step = 0; step < count; ++step) {
            const std::size_t which = (first + step) % count;
            const auto t0 = Clock::now();
            detail::call_nth(which, runs...);
            benchmark::ClobberMemory();
            const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
            seconds[which] += elapsed;
            if (which == 0) state.SetIterationTime(elapsed);
        }
        first = (first + 1) % count;
    }
    return seconds;
}

template <typename... Runs>
std::array<double, sizeof...(Runs)> time_interleaved(benchmark::State& state, Runs&... runs) {
    return time_interleaved_with(
        state, [] {}, runs...);
}

// The kernel against one baseline, interleaved (`time_interleaved`). At the end the counters give
// both times per `unit` ("ns_per_sample", "baseline_ns_per_sample"), over `units_per_iteration`
// units of work an iteration, and `x_baseline`, the kernel's time over the baseline's. Each of the
// two should take some microseconds an iteration, so that reading the clock costs nothing in
// the figures.
template <typename Baseline, typename Kernel>
void time_against_baseline(benchmark::State& state, double units_per_iteration,
                           const std::string& unit, Baseline&& baseline, Kernel&& kernel) {
    const std::array<double, 2> seconds = time_interleaved(state, kernel, baseline);
    const double units = double(state.iterations()) * units_per_iteration;
    state.SetItemsProcessed(std::int64_t(units));
    state.counters["ns_per_" + unit] = seconds[0] * 1e9 / units;
    state.counters["baseline_ns_per_" + unit] = seconds[1] * 1e9 / units;
    state.counters["x_baseline"] = seconds[0] / seconds[1];
}

}  // namespace bench
