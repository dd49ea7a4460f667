// The filter device of a mixer step as the two builds run it, block after block at 256 frames,
// mono and stereo, against a plain loop in the same run.
//
// Baked (a processor's build): the parameters are literals, so the conversions fold away and the
// `Filter` gets three one-value inputs. Live (a device's build): each parameter is read from the
// parameter table as a one-value stream, and the build's conversions run as the machine runs
// them: the cutoff from pitch to hertz through `Sub`, `Div`, `Pow` and `Mul`, the resonance
// through `Pow`, each into a block of its own, then the `Filter` with those blocks for cutoff and
// Q and the one-value stream for the mode. The parameters stand still, as they do between two
// changes by the host.
//
// Reported: the time per frame of each form, `x_baseline` (over a plain loop of the filter step
// under fixed coefficients) and, for the live form, `x_baked` (over the baked form, timed in the
// same run).
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.hpp"
#include "src/ops/devices.hpp"
#include "src/ops/host.hpp"
#include "support/bump_arena.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/dispatch.hpp"

namespace {

using namespace tindra;

constexpr float rate = 48000.0f;
constexpr std::uint64_t frames = 256;
constexpr std::uint64_t frames_per_iteration = 65536;

// The stored engine values: a cutoff pitch near 1 kHz, Q 0.7 as its log2, low-pass.
constexpr float cutoff_pitch = 83.2131f;
constexpr float resonance_log2 = -0.514573f;
constexpr float mode = 0.0f;

const AtomPortType stream_port{AtomType::primitive(PrimitiveType::F32), Timing::Stream};

template <typename Member>
Operator binary_op() {
    return Member{ElementWiseSignature{{stream_port, stream_port}, stream_port}};
}

// One value read at every frame, as a parameter read as a stream is.
StreamRef repeated(const float& value) {
    return StreamRef{ElementSlice::of(std::span<const float>(&value, 1)),
                     StreamShape{0, frames, 0, 1}};
}
StreamRef block_of(const std::vector<float>& values, std::uint16_t channels) {
    return StreamRef{ElementSlice::of(std::span<const float>(values)),
                     StreamShape::interleaved(channels, frames)};
}
StreamMut block_mut(std::vector<float>& values, std::uint16_t channels) {
    return StreamMut{ElementSliceMut::of(std::span<float>(values)),
                     StreamShape::interleaved(channels, frames)};
}
ElementSlice scalar(const float& value) {
    return ElementSlice::of(std::span<const float>(&value, 1));
}

// One operator application over the block: its processor, ports and view.
struct Stage {
    Stage(const Operator& op, std::vector<DataRef> in, std::vector<DataMut> out,
          bool with_state = false)
        : processor(operator_into_processor(op, ProcessorBuildContext{frames, rate})),
          state(with_state ? operator_new_state(processor) : nullptr),
          inputs(std::move(in)),
          outputs(std::move(out)),
          io(new_io_view(inputs, outputs, frames)) {}

    Processor processor;
    std::unique_ptr<OperatorState> state;
    std::vector<DataRef> inputs;
    std::vector<DataMut> outputs;
    IoView io;
};

// The device's stages over one audio block, in the order the machine runs them.
struct Chain {
    explicit Chain(std::uint16_t channels, bool live)
        : audio(bench::lcg_signal(frames * channels, 1)),
          out(frames * channels),
          arena(1 << 12) {
        values.sample_period = 1.0f / rate;
        context.sample_rate = rate;
        context.voice_values = &values;
        context.arena = &arena;
        const Operator filter = kalvo::ops::filter_operator(channels == 2);
        if (!live) {
            stages.emplace_back(
                filter,
                std::vector<DataRef>{block_of(audio, channels), scalar(baked_hz), scalar(baked_q),
                                     scalar(mode)},
                std::vector<DataMut>{block_mut(out, channels)}, true);
            return;
        }
        stages.emplace_back(binary_op<op::Sub>(),
                            std::vector<DataRef>{repeated(cutoff_pitch), scalar(a4)},
                            std::vector<DataMut>{block_mut(offset, 1)});
        stages.emplace_back(binary_op<op::Div>(),
                            std::vector<DataRef>{block_of(offset, 1), scalar(twelve)},
                            std::vector<DataMut>{block_mut(octaves, 1)});
        stages.emplace_back(binary_op<op::Pow>(),
                            std::vector<DataRef>{scalar(two), block_of(octaves, 1)},
                            std::vector<DataMut>{block_mut(ratio, 1)});
        stages.emplace_back(binary_op<op::Mul>(),
                            std::vector<DataRef>{scalar(a4_hz), block_of(ratio, 1)},
                            std::vector<DataMut>{block_mut(hz, 1)});
        stages.emplace_back(binary_op<op::Pow>(),
                            std::vector<DataRef>{scalar(two), repeated(resonance_log2)},
                            std::vector<DataMut>{block_mut(q, 1)});
        stages.emplace_back(
            filter,
            std::vector<DataRef>{block_of(audio, channels), block_of(hz, 1), block_of(q, 1),
                                 repeated(mode)},
            std::vector<DataMut>{block_mut(out, channels)}, true);
    }

    void run() {
        for (Stage& stage : stages) {
            const auto result =
                operator_process(stage.processor, stage.io, stage.state.get(), context);
            benchmark::DoNotOptimize(result);
        }
    }

    static constexpr float a4 = 69.0f;
    static constexpr float twelve = 12.0f;
    static constexpr float two = 2.0f;
    static constexpr float a4_hz = 440.0f;
    // What the conversions give once, as the baked build folds them.
    const float baked_hz = a4_hz * std::pow(two, (cutoff_pitch - a4) / twelve);
    const float baked_q = std::pow(two, resonance_log2);

    std::vector<float> audio;
    std::vector<float> out;
    std::vector<float> offset = std::vector<float>(frames);
    std::vector<float> octaves = std::vector<float>(frames);
    std::vector<float> ratio = std::vector<float>(frames);
    std::vector<float> hz = std::vector<float>(frames);
    std::vector<float> q = std::vector<float>(frames);
    support::BumpArena arena;
    VoiceValues values;
    RunContext context;
    std::vector<Stage> stages;
};

// The filter step under fixed low-pass coefficients, channel by channel.
struct PlainFilter {
    float a1 = 0, a2 = 0, a3 = 0;
    float ic1[2] = {0, 0};
    float ic2[2] = {0, 0};

    PlainFilter(float hertz, float q) {
        const float fc = std::fmin(
            std::fmax(std::fmin(std::fmin(std::fmax(hertz, 20.0f), 20000.0f), 0.49f * rate) / rate,
                      0.00001f),
            0.49f);
        const float g = std::tan(3.1415927f * fc);
        const float k = 1.0f / std::fmin(std::fmax(q, 0.1f), 10.0f);
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    void run(const float* in, float* out, std::uint16_t channels) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            float s1 = ic1[c], s2 = ic2[c];
            for (std::uint64_t i = 0; i < frames; ++i) {
                const float x = in[i * channels + c];
                const float d = x - s2;
                const float band = a1 * s1 + a2 * d;
                const float low = s2 + a2 * s1 + a3 * d;
                s1 = 2.0f * band - s1;
                s2 = 2.0f * low - s2;
                out[i * channels + c] = low;
            }
            ic1[c] = s1, ic2[c] = s2;
        }
    }
};

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    }
    return true;
}

void BM_FilterDevice(benchmark::State& state, bool live) {
    const auto channels = static_cast<std::uint16_t>(state.range(0));
    Chain baked(channels, false);
    Chain device(channels, true);
    PlainFilter plain(baked.baked_hz, baked.baked_q);
    std::vector<float> plain_out(frames * channels);

    // One block of each first: the three must compute the same bits.
    baked.run();
    device.run();
    plain.run(baked.audio.data(), plain_out.data(), channels);
    if (!same_bits(baked.out, device.out) || !same_bits(baked.out, plain_out)) {
        state.SkipWithError("the live form, the baked form and the plain loop differ");
        return;
    }

    const std::uint64_t repeats = frames_per_iteration / frames;
    const auto repeat = [&](auto&& block) {
        return [&, block] {
            for (std::uint64_t r = 0; r < repeats; ++r) {
                block();
                benchmark::ClobberMemory();
            }
        };
    };
    auto plain_run = repeat([&] { plain.run(baked.audio.data(), plain_out.data(), channels); });
    auto baked_run = repeat([&] { baked.run(); });
    auto device_run = repeat([&] { device.run(); });
    const double units = double(repeats * frames);
    if (!live) {
        const auto seconds = bench::time_interleaved(state, baked_run, plain_run);
        const double all = double(state.iterations()) * units;
        state.counters["ns_per_frame"] = seconds[0] * 1e9 / all;
        state.counters["baseline_ns_per_frame"] = seconds[1] * 1e9 / all;
        state.counters["x_baseline"] = seconds[0] / seconds[1];
        return;
    }
    const auto seconds = bench::time_interleaved(state, device_run, baked_run, plain_run);
    const double all = double(state.iterations()) * units;
    state.counters["ns_per_frame"] = seconds[0] * 1e9 / all;
    state.counters["baked_ns_per_frame"] = seconds[1] * 1e9 / all;
    state.counters["baseline_ns_per_frame"] = seconds[2] * 1e9 / all;
    state.counters["x_baked"] = seconds[0] / seconds[1];
    state.counters["x_baseline"] = seconds[0] / seconds[2];
}

BENCHMARK_CAPTURE(BM_FilterDevice, baked, false)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("channels")
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_FilterDevice, live, true)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("channels")
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
