// Per-sample cost of the DSP blocks on the render thread's hot paths, each against a plain loop
// of the same arithmetic over the same buffers, measured in the same run.
//
// Every benchmark times its kernel and its baseline interleaved, block by block, and reports
// `ns_per_sample` for both and `x_baseline`, the ratio of the two: what the block's interface
// (its state records, its cache check, its bounds checks) adds to the arithmetic. The first
// benchmark times one plain loop against a second copy of itself, which shows how near 1 the
// timer reads when there is nothing to find.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.hpp"
#include "dravel/analysis/threshold/activity_detector.hpp"
#include "dravel/core/delay.hpp"
#include "dravel/core/filter/first_order/one_pole.hpp"
#include "dravel/core/filter/first_order/one_pole_one_zero.hpp"
#include "dravel/core/filter/second_order/state_variable.hpp"

namespace {

constexpr std::size_t block_frames = 4096;
constexpr float svf_cutoff = 0.05f;
constexpr float svf_q = 0.7071f;

// Runs `kernel` and `baseline` over blocks of block_frames samples, interleaved.
template <typename Baseline, typename Kernel>
void run(benchmark::State& state, Baseline baseline, Kernel kernel) {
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

// The low-pass state-variable filter written out: its coefficients, then its recurrence.
struct PlainSvf {
    float a1, a2, a3;
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;

    explicit PlainSvf(float cutoff) { set(cutoff); }

    void set(float cutoff) {
        const float g = std::tan(3.1415927f * cutoff);
        const float k = 1.0f / svf_q;
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    float step(float x) {
        const float d = x - ic2eq;
        const float band = a1 * ic1eq + a2 * d;
        const float low = ic2eq + a2 * ic1eq + a3 * d;
        ic1eq = 2.0f * band - ic1eq;
        ic2eq = 2.0f * low - ic2eq;
        return low;
    }
};

void plain_svf_block(PlainSvf& f, const std::vector<float>& in, std::vector<float>& out) {
    for (std::size_t i = 0; i < block_frames; ++i) out[i] = f.step(in[i]);
}

// The timer against itself: two copies of one plain loop.
void BM_BaselineAgainstItself(benchmark::State& state) {
    PlainSvf a(svf_cutoff);
    PlainSvf b(svf_cutoff);
    run(
        state, [&](const auto& in, auto& out) { plain_svf_block(a, in, out); },
        [&](const auto& in, auto& out) { plain_svf_block(b, in, out); });
}

// The step alone, coefficients computed once.
void BM_SvfStepOnly(benchmark::State& state) {
    PlainSvf plain(svf_cutoff);
    dravel::SvfCoefficients c;
    dravel::SvfCache cache;
    dravel::svf_update_coefficients(c, cache, dravel::StateVariableFilter::low_pass, svf_cutoff,
                                    svf_q);
    dravel::SvfState s;
    run(
        state, [&](const auto& in, auto& out) { plain_svf_block(plain, in, out); },
        [&](const std::vector<float>& in, std::vector<float>& out) {
            for (std::size_t i = 0; i < block_frames; ++i) out[i] = dravel::svf_step(c, s, in[i]);
        });
}

// The callers' pattern: update (a cache hit) and step for every sample; the plain loop knows
// that the cutoff does not change.
void BM_SvfCachedCoefficients(benchmark::State& state) {
    PlainSvf plain(svf_cutoff);
    dravel::SvfCoefficients c;
    dravel::SvfCache cache;
    dravel::SvfState s;
    run(
        state, [&](const auto& in, auto& out) { plain_svf_block(plain, in, out); },
        [&](const std::vector<float>& in, std::vector<float>& out) {
            for (std::size_t i = 0; i < block_frames; ++i) {
                dravel::svf_update_coefficients(c, cache, dravel::StateVariableFilter::low_pass,
                                                svf_cutoff, svf_q);
                out[i] = dravel::svf_step(c, s, in[i]);
            }
        });
}

// A cutoff that changes every sample: both recompute the coefficients every sample.
void BM_SvfCutoffChangingEverySample(benchmark::State& state) {
    std::vector<float> cutoffs(block_frames);
    for (std::size_t i = 0; i < block_frames; ++i)
        cutoffs[i] = 0.01f + 0.4f * float(i) / block_frames;
    PlainSvf plain(svf_cutoff);
    dravel::SvfCoefficients c;
    dravel::SvfCache cache;
    dravel::SvfState s;
    run(
        state,
        [&](const std::vector<float>& in, std::vector<float>& out) {
            for (std::size_t i = 0; i < block_frames; ++i) {
                plain.set(cutoffs[i]);
                out[i] = plain.step(in[i]);
            }
        },
        [&](const std::vector<float>& in, std::vector<float>& out) {
            for (std::size_t i = 0; i < block_frames; ++i) {
                dravel::svf_update_coefficients(c, cache, dravel::StateVariableFilter::low_pass,
                                                cutoffs[i], svf_q);
                out[i] = dravel::svf_step(c, s, in[i]);
            }
        });
}

// The one-pole smoother.
void BM_OnePole(benchmark::State& state) {
    dravel::OnePole pole = dravel::OnePole::from_settling_time(10.0f, 48000.0f);
    const float b0 = pole.b0;
    const float p = pole.p;
    float y = 0.0f;
    run(
        state,
        [&](const std::vector<float>& in, std::vector<float>& out) {
            for (std::size_t i = 0; i < block_frames; ++i) out[i] = y = b0 * in[i] + p * y;
        },
        [&](const std::vector<float>& in, std::vector<float>& out) {
            for (std::size_t i = 0; i < block_frames; ++i) out[i] = pole.step(in[i]);
        });
}

// The DC blocker, in f64.
void BM_DcBlocker(benchmark::State& state) {
    dravel::OnePoleOneZero blocker = dravel::OnePoleOneZero::dc_blocker(10.0 / 48000.0);
    const double b0 = blocker.b0;
    const double b1 = blocker.b1;
    const double a1 = blocker.a1;
    double x1 = 0.0;
    double y1 = 0.0;
    run(
        state,
        [&](const std::vector<float>& in, std::vector<float>& out) {
            for (std::size_t i = 0; i < block_frames; ++i) {
                const double x = in[i];
                y1 = (b0 * x + b1 * x1) + a1 * y1;
                x1 = x;
                out[i] = float(y1);
            }
        },
        [&](const std::vector<float>& in, std::vector<float>& out) {
            for (std::size_t i = 0; i < block_frames; ++i) out[i] = float(blocker.step(in[i]));
        });
}

// The delay line's arithmetic over a plain array: the ring index, the four taps and the
// Catmull-Rom polynomial, without the line's range checks and saturation.
struct PlainDelay {
    std::vector<float> buffer;
    std::uint64_t write_index = 0;

    explicit PlainDelay(std::uint64_t length) : buffer(length, 0.0f) {}

    float tap(std::int64_t k) const {
        const std::uint64_t n = buffer.size();
        const auto back = static_cast<std::uint64_t>(k);
        return buffer[write_index >= back ? write_index - back : write_index + (n - back)];
    }

    float read_cubic(float delay) const {
        const float whole = std::floor(delay);
        const auto i = static_cast<std::int64_t>(whole);
        const float f = delay - whole;
        const float ym1 = tap(i);
        const float y0 = tap(i + 1);
        const float y1 = tap(i + 2);
        const float y2 = tap(i + 3);
        const float c3 = 1.5f * y0 - 0.5f * ym1 - 1.5f * y1 + 0.5f * y2;
        const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c1 = 0.5f * y1 - 0.5f * ym1;
        const float f2 = f * f;
        return c3 * (f2 * f) + c2 * f2 + c1 * f + y0;
    }

    void write(float x) {
        buffer[write_index] = x;
        write_index += 1;
        if (write_index == buffer.size()) write_index = 0;
    }
};

// A modulated delay: one read at a moving fractional position, then one write, per sample.
void BM_DelayWriteAndCubicRead(benchmark::State& state) {
    std::vector<float> delays(block_frames);
    for (std::size_t i = 0; i < block_frames; ++i)
        delays[i] = 400.0f + 300.0f * std::sin(float(i) * 0.0015f);
    dravel::DelayLine line(1024 + 2);
    PlainDelay plain(1024 + 2);
    run(
        state,
        [&](const std::vector<float>& in, std::vector<float>& out) {
            for (std::size_t i = 0; i < block_frames; ++i) {
                out[i] = plain.read_cubic(delays[i]);
                plain.write(in[i]);
            }
        },
        [&](const std::vector<float>& in, std::vector<float>& out) {
            for (std::size_t i = 0; i < block_frames; ++i) {
                out[i] = line.read_cubic(delays[i]);
                line.write(in[i]);
            }
        });
}

// The activity detector over blocks of 256 frames: the block's RMS, then the hold count.
void BM_ActivityDetector(benchmark::State& state) {
    constexpr std::size_t detector_block = 256;
    dravel::ActivityDetectorChannel detector(-60.0f, 4800);
    const float threshold = detector.threshold();
    std::uint64_t remaining = 4800;
    run(
        state,
        [&](const std::vector<float>& in, std::vector<float>& out) {
            for (std::size_t b = 0; b < block_frames; b += detector_block) {
                float sum = 0.0f;
                for (std::size_t i = b; i < b + detector_block; ++i) sum = sum + in[i] * in[i];
                const float rms = std::sqrt(sum / float(detector_block));
                if (rms < threshold) {
                    remaining = remaining < detector_block ? 0 : remaining - detector_block;
                } else {
                    remaining = 4800;
                }
                out[b] = remaining != 0 ? rms : 0.0f;
            }
        },
        [&](const std::vector<float>& in, std::vector<float>& out) {
            for (std::size_t b = 0; b < block_frames; b += detector_block) {
                const float rms =
                    dravel::block_rms(std::span<const float>(in).subspan(b, detector_block));
                detector.update(rms, detector_block);
                out[b] = detector.is_active() ? detector.level() : 0.0f;
            }
        });
}

BENCHMARK(BM_BaselineAgainstItself)->UseManualTime();
BENCHMARK(BM_SvfStepOnly)->UseManualTime();
BENCHMARK(BM_SvfCachedCoefficients)->UseManualTime();
BENCHMARK(BM_SvfCutoffChangingEverySample)->UseManualTime();
BENCHMARK(BM_OnePole)->UseManualTime();
BENCHMARK(BM_DcBlocker)->UseManualTime();
BENCHMARK(BM_DelayWriteAndCubicRead)->UseManualTime();
BENCHMARK(BM_ActivityDetector)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
