// Per-sample cost of the DSP blocks on the render thread's hot paths, each against a plain
// multiply-add loop over the same buffer measured in the same run.
//
// Every benchmark times its kernel and the baseline alternately, block by block, and reports
// `ns_per_sample` for both and `x_baseline`, the ratio of the two. With cached coefficients the
// state-variable filter costs a handful of multiply-adds and a three-field compare per sample;
// a cutoff that changes every sample adds a tangent and two divisions, which is the figure the
// cache saves.
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.hpp"
#include "dravel/core/delay.hpp"
#include "dravel/core/filter/second_order/state_variable.hpp"

namespace {

constexpr std::size_t block_frames = 4096;

// The physical limit: one multiply-add per sample.
void baseline(const std::vector<float>& in, std::vector<float>& out) {
    for (std::size_t i = 0; i < block_frames; ++i) out[i] = in[i] * 0.5f + 0.25f;
}

// Runs `kernel` over blocks of block_frames samples, timing it and the baseline alternately.
template <typename Kernel>
void run(benchmark::State& state, Kernel kernel) {
    const std::vector<float> in = bench::lcg_signal(block_frames, 0x12345678);
    std::vector<float> out(block_frames);
    bench::time_against_baseline(
        state, double(block_frames), "sample",
        [&] {
            baseline(in, out);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            kernel(in, out);
            benchmark::DoNotOptimize(out.data());
        });
}

void BM_Baseline(benchmark::State& state) { run(state, baseline); }

// The callers' pattern: update (a cache hit) and step for every sample.
void BM_SvfCachedCoefficients(benchmark::State& state) {
    dravel::SvfCoefficients c;
    dravel::SvfCache cache;
    dravel::SvfState s;
    run(state, [&](const std::vector<float>& in, std::vector<float>& out) {
        for (std::size_t i = 0; i < block_frames; ++i) {
            dravel::svf_update_coefficients(c, cache, dravel::StateVariableFilter::low_pass, 0.05f,
                                            0.7071f);
            out[i] = dravel::svf_step(c, s, in[i]);
        }
    });
}

// The step alone, coefficients computed once.
void BM_SvfStepOnly(benchmark::State& state) {
    dravel::SvfCoefficients c;
    dravel::SvfCache cache;
    dravel::svf_update_coefficients(c, cache, dravel::StateVariableFilter::low_pass, 0.05f,
                                    0.7071f);
    dravel::SvfState s;
    run(state, [&](const std::vector<float>& in, std::vector<float>& out) {
        for (std::size_t i = 0; i < block_frames; ++i) out[i] = dravel::svf_step(c, s, in[i]);
    });
}

// A cutoff that changes every sample: every update recomputes.
void BM_SvfCutoffChangingEverySample(benchmark::State& state) {
    std::vector<float> cutoffs(block_frames);
    for (std::size_t i = 0; i < block_frames; ++i)
        cutoffs[i] = 0.01f + 0.4f * float(i) / block_frames;
    dravel::SvfCoefficients c;
    dravel::SvfCache cache;
    dravel::SvfState s;
    run(state, [&](const std::vector<float>& in, std::vector<float>& out) {
        for (std::size_t i = 0; i < block_frames; ++i) {
            dravel::svf_update_coefficients(c, cache, dravel::StateVariableFilter::low_pass,
                                            cutoffs[i], 0.7071f);
            out[i] = dravel::svf_step(c, s, in[i]);
        }
    });
}

// A modulated delay: one read at a moving fractional position, then one write, per sample.
void BM_DelayWriteAndCubicRead(benchmark::State& state) {
    std::vector<float> delays(block_frames);
    for (std::size_t i = 0; i < block_frames; ++i)
        delays[i] = 400.0f + 300.0f * std::sin(float(i) * 0.0015f);
    dravel::DelayLine line(1024 + 2);
    run(state, [&](const std::vector<float>& in, std::vector<float>& out) {
        for (std::size_t i = 0; i < block_frames; ++i) {
            out[i] = line.read_cubic(delays[i]);
            line.write(in[i]);
        }
    });
}

BENCHMARK(BM_Baseline)->UseManualTime();
BENCHMARK(BM_SvfStepOnly)->UseManualTime();
BENCHMARK(BM_SvfCachedCoefficients)->UseManualTime();
BENCHMARK(BM_SvfCutoffChangingEverySample)->UseManualTime();
BENCHMARK(BM_DelayWriteAndCubicRead)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
