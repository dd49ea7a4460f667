// The standard kernels through `operator_process`, each against a plain C++ loop over the same
// arrays, measured alternately in the same run. The `IoView` is built outside the timed loop, so
// a kernel's figure holds the dispatch, the port checks and the loop; `x_baseline` is kernel time
// over plain-loop time. The goal is at most 1.3 at 256 frames and at most 2 at 64.
//
// Cases: Add and Mul over stereo F32 Streams (two Streams; a Stream and a one-lane Uniform),
// LessThan and Sub over two stereo F32 Streams, Clamp of a stereo F32 Stream between two
// one-lane Uniforms, and Sqrt and Sin of one stereo F32 Stream (against loops calling the same
// library functions), at 64, 256 and 1,024 frames. Later families add theirs.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.hpp"
#include "support/bump_arena.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/math/libm.hpp"
#include "tindra/std/math/turns.hpp"

namespace {

using namespace tindra;

constexpr std::uint16_t channels = 2;

enum class Shape { TwoStreams, StreamAndScalar, StreamBetweenScalars, OneStream };

// The ports of one case over `frames` frames, and the processor that runs it.
struct Case {
    Case(const Operator& op, Shape shape, std::uint64_t frames, bool bool_output)
        : frames(frames),
          a(bench::lcg_signal(frames * channels, 1)),
          b(bench::lcg_signal(frames * channels, 2)),
          out(frames * channels),
          flags(frames * channels),
          processor(operator_into_processor(op, ProcessorBuildContext{4096, 48000.0f})),
          arena(1 << 12) {
        const StreamShape stereo = StreamShape::interleaved(channels, frames);
        inputs.push_back(StreamRef{ElementSlice::of(std::span<const float>(a)), stereo});
        if (shape == Shape::TwoStreams) {
            inputs.push_back(StreamRef{ElementSlice::of(std::span<const float>(b)), stereo});
        } else if (shape != Shape::OneStream) {
            inputs.push_back(ElementSlice::of(std::span<const float>(&scalar, 1)));
        }
        if (shape == Shape::StreamBetweenScalars) {
            inputs.push_back(ElementSlice::of(std::span<const float>(&upper, 1)));
        }
        if (bool_output) {
            outputs.push_back(StreamMut{
                ElementSliceMut{PrimitiveType::Bool, flags.data(), flags.size()}, stereo});
        } else {
            outputs.push_back(StreamMut{ElementSliceMut::of(std::span<float>(out)), stereo});
        }
        io = new_io_view(inputs, outputs, frames);
        context.arena = &arena;
    }

    std::uint64_t frames;
    std::vector<float> a;
    std::vector<float> b;
    float scalar = 0.75f;
    float upper = -0.25f;  // Clamp's second bound, below the first
    std::vector<float> out;
    std::vector<std::uint8_t> flags;
    std::vector<DataRef> inputs;
    std::vector<DataMut> outputs;
    Processor processor;
    support::BumpArena arena;
    RunContext context;
    IoView io{};
};

Operator stereo_op(OperatorIndex which, Shape shape) {
    const AtomPortType stereo{AtomType::vector(PrimitiveType::F32, channels), Timing::Stream};
    const AtomPortType one{AtomType::primitive(PrimitiveType::F32), Timing::Uniform};
    const AtomPortType second = shape == Shape::TwoStreams ? stereo : one;
    ElementWiseSignature signature{{stereo, second}, stereo};
    if (shape == Shape::StreamBetweenScalars) signature.inputs.push_back(one);
    switch (which) {
        case OperatorIndex::Sqrt: return op::Sqrt{{stereo}};
        case OperatorIndex::Sin: return op::Sin{{stereo}};
        case OperatorIndex::Add: return op::Add{std::move(signature)};
        case OperatorIndex::Mul: return op::Mul{std::move(signature)};
        case OperatorIndex::Sub: return op::Sub{std::move(signature)};
        case OperatorIndex::Clamp: return op::Clamp{std::move(signature)};
        default: return op::LessThan{std::move(signature)};
    }
}

// Times `repeats` baseline calls and `repeats` kernel calls alternately per iteration.
template <typename Baseline>
void run(benchmark::State& state, OperatorIndex which, Shape shape, Baseline baseline) {
    const std::uint64_t frames = static_cast<std::uint64_t>(state.range(0));
    const bool bool_output = which == OperatorIndex::LessThan;
    Case c(stereo_op(which, shape), shape, frames, bool_output);
    const std::uint64_t repeats = 65536 / frames;
    bench::time_against_baseline(
        state, double(repeats * frames * channels), "element",
        [&] {
            for (std::uint64_t r = 0; r < repeats; ++r) {
                baseline(c);
                benchmark::DoNotOptimize(c.out.data());
                benchmark::DoNotOptimize(c.flags.data());
                benchmark::ClobberMemory();
            }
        },
        [&] {
            for (std::uint64_t r = 0; r < repeats; ++r) {
                const auto result = operator_process(c.processor, c.io, nullptr, c.context);
                benchmark::DoNotOptimize(result);
                benchmark::ClobberMemory();
            }
        });
}

// The plain loops: what one would write by hand over the same arrays.
void add_streams(Case& c) {
    const float* a = c.a.data();
    const float* b = c.b.data();
    float* out = c.out.data();
    for (std::uint64_t i = 0, n = c.a.size(); i < n; ++i) out[i] = a[i] + b[i];
}
void add_scalar(Case& c) {
    const float* a = c.a.data();
    const float s = c.scalar;
    float* out = c.out.data();
    for (std::uint64_t i = 0, n = c.a.size(); i < n; ++i) out[i] = a[i] + s;
}
void mul_streams(Case& c) {
    const float* a = c.a.data();
    const float* b = c.b.data();
    float* out = c.out.data();
    for (std::uint64_t i = 0, n = c.a.size(); i < n; ++i) out[i] = a[i] * b[i];
}
void mul_scalar(Case& c) {
    const float* a = c.a.data();
    const float s = c.scalar;
    float* out = c.out.data();
    for (std::uint64_t i = 0, n = c.a.size(); i < n; ++i) out[i] = a[i] * s;
}
void less_than_streams(Case& c) {
    const float* a = c.a.data();
    const float* b = c.b.data();
    std::uint8_t* out = c.flags.data();
    for (std::uint64_t i = 0, n = c.a.size(); i < n; ++i) out[i] = a[i] < b[i] ? 1 : 0;
}
void sqrt_stream(Case& c) {
    const float* a = c.a.data();
    float* out = c.out.data();
    for (std::uint64_t i = 0, n = c.a.size(); i < n; ++i) out[i] = math_sqrt(a[i]);
}
void sin_stream(Case& c) {
    const float* a = c.a.data();
    float* out = c.out.data();
    for (std::uint64_t i = 0, n = c.a.size(); i < n; ++i) out[i] = math_sin(a[i] * two_pi<float>);
}

void sub_streams(Case& c) {
    const float* a = c.a.data();
    const float* b = c.b.data();
    float* out = c.out.data();
    for (std::uint64_t i = 0, n = c.a.size(); i < n; ++i) out[i] = a[i] - b[i];
}
void clamp_between_scalars(Case& c) {
    const float* a = c.a.data();
    const float lo = c.upper;
    const float hi = c.scalar;
    float* out = c.out.data();
    for (std::uint64_t i = 0, n = c.a.size(); i < n; ++i) {
        const float v = a[i] > lo ? a[i] : lo;
        out[i] = v < hi ? v : hi;
    }
}

void BM_AddTwoStreams(benchmark::State& s) {
    run(s, OperatorIndex::Add, Shape::TwoStreams, add_streams);
}
void BM_AddStreamAndScalar(benchmark::State& s) {
    run(s, OperatorIndex::Add, Shape::StreamAndScalar, add_scalar);
}
void BM_MulTwoStreams(benchmark::State& s) {
    run(s, OperatorIndex::Mul, Shape::TwoStreams, mul_streams);
}
void BM_MulStreamAndScalar(benchmark::State& s) {
    run(s, OperatorIndex::Mul, Shape::StreamAndScalar, mul_scalar);
}
void BM_LessThanTwoStreams(benchmark::State& s) {
    run(s, OperatorIndex::LessThan, Shape::TwoStreams, less_than_streams);
}
void BM_SqrtStream(benchmark::State& s) {
    run(s, OperatorIndex::Sqrt, Shape::OneStream, sqrt_stream);
}
void BM_SinStream(benchmark::State& s) { run(s, OperatorIndex::Sin, Shape::OneStream, sin_stream); }

void BM_SubTwoStreams(benchmark::State& s) {
    run(s, OperatorIndex::Sub, Shape::TwoStreams, sub_streams);
}
void BM_ClampStreamBetweenScalars(benchmark::State& s) {
    run(s, OperatorIndex::Clamp, Shape::StreamBetweenScalars, clamp_between_scalars);
}

BENCHMARK(BM_AddTwoStreams)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();
BENCHMARK(BM_AddStreamAndScalar)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();
BENCHMARK(BM_MulTwoStreams)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();
BENCHMARK(BM_MulStreamAndScalar)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();
BENCHMARK(BM_LessThanTwoStreams)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();
BENCHMARK(BM_SubTwoStreams)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();
BENCHMARK(BM_ClampStreamBetweenScalars)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();
BENCHMARK(BM_SqrtStream)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();
BENCHMARK(BM_SinStream)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
