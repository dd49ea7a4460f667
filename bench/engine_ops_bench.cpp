// The engine's `Pan` and `TimelineClock` per block against the same arithmetic written as plain
// loops over preallocated buffers: a stereo block panned by a constant (its gains once) and by a
// stream (its gains per frame), and a playing timeline clock with four instance outputs (its
// beats once per frame into the arena's scratch, then every output from them).
//
// Each benchmark reports the time per frame and `x_baseline`, the operator's time over the
// baseline's.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.hpp"
#include "src/ops/clip/timeline.hpp"
#include "src/ops/pan.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/math/libm.hpp"

namespace {

using namespace tindra;

// Each timed call covers the same 65,536 frames whatever the block size: 64-frame blocks run 1,024
// repeats and 512-frame blocks 128, so the reported time per frame compares across arguments.
constexpr std::uint64_t repeats_frames = 65536;

// The reference views `values` without owning it, so the vector must hold channels × frames
// elements and outlive every IoView built from it.
StreamRef stream_of(const std::vector<float>& values, std::uint16_t channels,
                    std::uint64_t frames) {
    return StreamRef{ElementSlice::of(std::span<const float>(values)),
                     StreamShape::interleaved(channels, frames)};
}

void BM_PanStereo(benchmark::State& state) {
    const std::uint64_t frames = static_cast<std::uint64_t>(state.range(0));
    const bool per_frame = state.range(1) != 0;
    // The audio is interleaved stereo, two elements per frame, and the pans one element per frame;
    // the different seeds keep the two signals apart.
    const std::vector<float> audio = bench::lcg_signal(frames * 2, 1);
    const std::vector<float> pans = bench::lcg_signal(frames, 2);
    const float constant = 0.25f;
    std::vector<float> out(frames * 2);
    std::vector<DataRef> inputs{stream_of(audio, 2, frames)};
    // The second input is either a pan stream or a one-element slice over `constant`, so
    // `constant` must stay alive as long as `io` does.
    if (per_frame) {
        inputs.push_back(stream_of(pans, 1, frames));
    } else {
        inputs.push_back(ElementSlice::of(std::span<const float>(&constant, 1)));
    }
    const std::vector<DataMut> outputs{
        StreamMut{ElementSliceMut::of(std::span<float>(out)), StreamShape::interleaved(2, frames)}};
    // The IoView and processor are built once, outside the timed region, so only processing is
    // measured.
    const IoView io = new_io_view(inputs, outputs, frames);
    const Processor processor =
        operator_into_processor(kalvo::ops::pan_operator(true), {4096, 48000.0f});
    support::BumpArena arena(1 << 12);
    RunContext context;
    context.arena = &arena;
    const std::uint64_t repeats = repeats_frames / frames;
    bench::time_against_baseline(
        state, double(repeats * frames), "frame",
        [&] {
            for (std::uint64_t r = 0; r < repeats; ++r) {
                float left = 0;
                float right = 0;
                if (!per_frame) {
                    // The angle maps a pan in [-1, 1] onto [0, π/2]; for the constant 0.25 it is
                    // 1.25 × π/4 ≈ 0.982, giving a left gain of about 0.556 and a right gain of
                    // about 0.831.
                    const float angle = (constant + 1.0f) * 0.7853982f;
                    left = math_cos(angle);
                    right = math_sin(angle);
                }
                // In the per-frame case the gains are recomputed for every frame, two trig calls
                // per frame; in the constant case they are computed once per block.
                for (std::uint64_t i = 0; i < frames; ++i) {
                    if (per_frame) {
                        const float angle = (pans[i] + 1.0f) * 0.7853982f;
                        left = math_cos(angle);
                        right = math_sin(angle);
                    }
                    out[2 * i] = left * audio[2 * i];
                    out[2 * i + 1] = right * audio[2 * i + 1];
                }
                // These calls run after every repeat so the compiler can neither drop the writes
                // nor merge repeated blocks into one.
                benchmark::DoNotOptimize(out.data());
                benchmark::ClobberMemory();
            }
        },
        [&] {
            for (std::uint64_t r = 0; r < repeats; ++r) {
                // The pan operator is processed with no state object; the context only supplies
                // the arena.
                const auto result = operator_process(processor, io, nullptr, context);
                benchmark::DoNotOptimize(result);
                benchmark::ClobberMemory();
            }
        });
}

void BM_TimelineClockPlaying(benchmark::State& state) {
    const std::uint64_t frames = static_cast<std::uint64_t>(state.range(0));
    constexpr std::uint64_t instances = 4;
    // Distance and head are zero and the tempo holds at 120 throughout, so the clock advances by a
    // fixed amount every frame.
    const std::vector<float> distance(frames, 0.0f);
    const std::vector<float> head(frames, 0.0f);
    const std::vector<float> tempo(frames, 120.0f);
    // outs[0] backs the first stream output and outs[1] to outs[4] the per-instance outputs, which
    // are appended after the Bool and playhead outputs.
    std::vector<std::vector<float>> outs(instances + 1, std::vector<float>(frames));
    std::uint8_t before = 0;
    float playhead[2] = {0, 0};
    const std::vector<DataRef> inputs{stream_of(distance, 1, frames), stream_of(head, 1, frames),
                                      stream_of(tempo, 1, frames)};
    std::vector<DataMut> outputs{StreamMut{ElementSliceMut::of(std::span<float>(outs[0])),
                                           StreamShape::interleaved(1, frames)},
                                 ElementSliceMut{PrimitiveType::Bool, &before, 1},
                                 ElementSliceMut::of(std::span<float>(playhead, 2))};
    for (std::uint64_t k = 1; k <= instances; ++k) {
        outputs.push_back(StreamMut{ElementSliceMut::of(std::span<float>(outs[k])),
                                    StreamShape::interleaved(1, frames)});
    }
    const IoView io = new_io_view(inputs, outputs, frames);
    const Processor processor = operator_into_processor(
        kalvo::ops::timeline_clock_operator(std::make_shared<const kalvo::ops::TimelineStarts>(
                                                kalvo::ops::TimelineStarts{1.0, 2.0, 3.0, 4.0}),
                                            instances, 8.0),
        {4096, 48000.0f});
    // The state is created once, so the operator's clock keeps advancing across repeats, as
    // baseline_beat does for the plain loop.
    const std::unique_ptr<OperatorState> clock_state = operator_new_state(processor);
    support::BumpArena arena(1 << 16);
    RunContext context;
    context.arena = &arena;
    std::vector<double> beats(frames);
    double baseline_beat = 0;
    const std::uint64_t repeats = repeats_frames / frames;
    bench::time_against_baseline(
        state, double(repeats * frames), "frame",
        [&] {
            for (std::uint64_t r = 0; r < repeats; ++r) {
                // At 120 beats per minute and 48 kHz this is 2 / 48,000 ≈ 4.17e-5 beats per frame.
                const double b = 120.0 / 60.0 / 48000.0;
                for (std::uint64_t i = 0; i < frames; ++i) {
                    beats[i] = baseline_beat;
                    baseline_beat += b;
                }
                for (std::uint64_t i = 0; i < frames; ++i) {
                    // Frames left until beat 8: at beat 0 that is 8 / b = 192,000 frames.
                    outs[0][i] = static_cast<float>((8.0 - beats[i]) / b);
                }
                for (std::uint64_t k = 1; k <= instances; ++k) {
                    for (std::uint64_t i = 0; i < frames; ++i) {
                        const double rr = (static_cast<double>(k) - beats[i]) / b;
                        // Frames left until beat k, forced to zero once fewer than half a frame
                        // remain; for k = 1 at beat 0 that is 24,000.
                        outs[k][i] = rr >= 0.5 ? static_cast<float>(rr) : 0.0f;
                    }
                }
                benchmark::DoNotOptimize(outs.data());
                benchmark::ClobberMemory();
            }
        },
        [&] {
            for (std::uint64_t r = 0; r < repeats; ++r) {
                // The arena goes back to empty before each call, so the scratch taken for the
                // beats does not pile up across repeats.
                arena.reset();
                const auto result = operator_process(processor, io, clock_state.get(), context);
                benchmark::DoNotOptimize(result);
                benchmark::ClobberMemory();
            }
        });
}

}  // namespace

// The two arguments are the frames per block and whether the pan comes as a per-frame stream (1)
// or a constant (0).
BENCHMARK(BM_PanStereo)
    ->Args({64, 0})
    ->Args({512, 0})
    ->Args({64, 1})
    ->Args({512, 1})
    ->UseManualTime();
BENCHMARK(BM_TimelineClockPlaying)->Arg(64)->Arg(512)->UseManualTime();

BENCHMARK_MAIN();
