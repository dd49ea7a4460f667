// The machine's own cost per block: a hand-built pipeline run block by block through
// `run_block`, against the same arithmetic written as plain loops over preallocated buffers.
//
// The pipeline, over an interleaved F32 stream of 1 or 2 channels:
//   root    Gain    input 0 × the parameter gain (an operator stage of this file)
//           Call    the callee over the whole segment
//           Cast    F32 → I32
//           ReduceLast
//           Return  the stream and the last values into the host's outputs
//   callee  Offset  its input + a StreamConstant (an operator stage of this file)
//           Return  into the buffer the Call prepared
// Two baselines: the staged one runs one loop per stage (gain, offset, the callee's copy into the
// call's buffer, the cast, the reduction and the two copies of the root's Return), calling the
// same inner loops as the machine's kernels, so the ratio to it isolates what the machine adds
// (dispatch, operand reads, frames and call, the arena's allocations and zero-fills, register
// writes); the fused one is the single loop one would write by hand for the same result, the
// floor of what any interpreter of stages could reach.
//
// The machine and both baselines are timed interleaved in one benchmark, each running the same
// number of blocks an iteration (the machine's includes the arena reset). The counters give the
// time per block of each (`ns_per_block`, `staged_ns_per_block`, `fused_ns_per_block`), frames
// per second of the machine (`fps`) and the two ratios (`x_staged`, `x_fused`).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.hpp"
#include "support/fatal.hpp"
#include "tindra/data_type/element_cast.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/operator/processor.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/program/testing/test_program.hpp"

namespace {

using namespace tindra;
using testing::HostValue;
using testing::operands;
using testing::reg;

constexpr float gain = 0.75f;
constexpr float offset = 0.25f;

// The inner loops, shared by the kernels and the baseline.
void scale(const float* __restrict in, float* __restrict out, std::uint64_t n, float by) {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = in[i] * by;
}

void shift(const float* __restrict in, float* __restrict out, std::uint64_t n, float by) {
    for (std::uint64_t i = 0; i < n; ++i) out[i] = in[i] + by;
}

// The elements of a dense port: a stream's backing or the uniform values.
std::span<const float> dense(const DataRef& value) {
    if (const StreamRef* stream = value.stream()) return stream->backing.typed<float>();
    return value.uniform()->typed<float>();
}

using Loop = void (*)(const float*, float*, std::uint64_t, float);

// Output 0 = `loop`(input 0, input 1's one stored element): the gain by a parameter (a uniform
// scalar) or the offset by a stream constant (one element for every frame and channel), over
// interleaved streams of one shape.
template <Loop loop>
class ScalarKernel final : public ProcessorKernel {
public:
    // Run as an external kernel, in the place of an engine processor.
    ProcessorIndex index() const override { return ProcessorIndex::Filter; }

    std::expected<void, RunError> process(const IoView& io, OperatorState*,
                                          RunContext&) const override {
        const std::span<const float> in = dense(io.inputs.ports[0]);
        const float by = dense(io.inputs.ports[1])[0];
        const std::span<float> out = io.outputs.ports[0].flat_slice<float>();
        loop(in.data(), out.data(), out.size(), by);
        return {};
    }
};

template <Loop loop>
Processor processor() {
    return Processor(std::make_unique<ScalarKernel<loop>>());
}

// Input samples of one block.
ElementVec samples(std::uint64_t count) {
    std::vector<float> values(count);
    for (std::uint64_t i = 0; i < count; ++i) values[i] = static_cast<float>(i % 97) * 3.5f - 150;
    return ElementVec::from_values<float>(values);
}

struct MachineSetup {
    std::uint16_t channels;
    std::uint64_t frames;
    testing::TestVoice voice;
    HostValue in;
    HostValue out;
    HostValue last;

    MachineSetup(std::uint16_t channels_, std::uint64_t frames_)
        : channels(channels_),
          frames(frames_),
          voice(build(channels_), PipelineIndex{1}),
          in(HostValue::stream(samples(frames_ * channels_), channels_)),
          out(HostValue::zero_stream(PrimitiveType::I32, channels_, frames_)),
          last(HostValue::uniform(
              element_vec_zeroed(AtomType::primitive(PrimitiveType::I32), channels_))) {}

    static Program build(std::uint16_t channels) {
        const PortType f32_stream = testing::stream(PrimitiveType::F32, channels);
        testing::TestProgram builder;
        builder.max_block_size(4096).param(ScalarValue::of(gain));
        const PipelineIndex callee =
            builder.add(testing::TestPipeline()
                            .input(f32_stream)
                            .output(f32_stream)
                            .registers(1)
                            .stage(testing::process(
                                processor<shift>(),
                                operands(testing::input(0), testing::stream_constant(
                                                                ScalarValue::of(offset), channels)),
                                {0}, {f32_stream}))
                            .stage(testing::ret(operands(reg(0))))
                            .build());
        const PipelineIndex root = builder.add(
            testing::TestPipeline()
                .input(f32_stream)
                .output(testing::stream(PrimitiveType::I32, channels))
                .output(testing::uniform(PrimitiveType::I32, channels))
                .registers(4)
                .call_slot(callee)
                .stage(testing::process(processor<scale>(),
                                        operands(testing::input(0), testing::parameter(0)), {0},
                                        {f32_stream}))
                .stage(testing::call(callee, 0, operands(reg(0)), {1}, {f32_stream}))
                .stage(testing::cast(reg(1), 2, AtomType::primitive(PrimitiveType::I32)))
                .stage(testing::reduce_last(reg(2), reg(2), 3))
                .stage(testing::ret(operands(reg(2), reg(3))))
                .build());
        if (root != PipelineIndex{1}) support::fatal("the bench's root is pipeline 1");
        return builder.build();
    }

    [[gnu::noinline]] void run_block() {
        const DataRef inputs[] = {in.in()};
        const DataMut outputs[] = {out.out(), last.out()};
        auto run = voice.run(inputs, outputs, frames);
        if (!run) [[unlikely]]
            support::fatal("the bench's block failed");
        benchmark::DoNotOptimize(run->emitted_events_dropped);
    }
};

struct BaselineSetup {
    std::uint16_t channels;
    std::uint64_t frames;
    std::vector<float> in, gained, offset_out, call_buffer;
    std::vector<std::int32_t> cast_out, out, reduced, last;

    BaselineSetup(std::uint16_t channels_, std::uint64_t frames_)
        : channels(channels_), frames(frames_) {
        const std::uint64_t n = frames * channels;
        const ElementVec values = samples(n);
        in.assign(values.values<float>().begin(), values.values<float>().end());
        gained.resize(n);
        offset_out.resize(n);
        call_buffer.resize(n);
        cast_out.resize(n);
        out.resize(n);
        reduced.resize(channels);
        last.resize(channels);
    }

    [[gnu::noinline]] void run_block() {
        const std::uint64_t n = frames * channels;
        scale(in.data(), gained.data(), n, gain);
        shift(gained.data(), offset_out.data(), n, offset);
        std::copy_n(offset_out.data(), n, call_buffer.data());
        cast_elements(call_buffer.data(), cast_out.data(), n);
        for (std::uint16_t c = 0; c < channels; ++c) {
            reduced[c] = cast_out[(frames - 1) * channels + c];
        }
        std::copy_n(cast_out.data(), n, out.data());
        std::copy_n(reduced.data(), channels, last.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(last.data());
        benchmark::ClobberMemory();
    }
};

// The same output as the two baselines in one pass over the block.
struct FusedSetup {
    std::uint16_t channels;
    std::uint64_t frames;
    std::vector<float> in;
    std::vector<std::int32_t> out, last;

    FusedSetup(std::uint16_t channels_, std::uint64_t frames_)
        : channels(channels_), frames(frames_) {
        const ElementVec values = samples(frames * channels);
        in.assign(values.values<float>().begin(), values.values<float>().end());
        out.resize(frames * channels);
        last.resize(channels);
    }

    [[gnu::noinline]] void run_block() {
        const std::uint64_t n = frames * channels;
        const float* __restrict from = in.data();
        std::int32_t* __restrict to = out.data();
        for (std::uint64_t i = 0; i < n; ++i) {
            to[i] = cast_element<std::int32_t>(from[i] * gain + offset);
        }
        std::copy_n(out.data() + (frames - 1) * channels, channels, last.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(last.data());
        benchmark::ClobberMemory();
    }
};

// Channels, then frames per block.
void BM_MachineAgainstBaselines(benchmark::State& state) {
    const auto channels = static_cast<std::uint16_t>(state.range(0));
    const auto frames = static_cast<std::uint64_t>(state.range(1));
    MachineSetup machine(channels, frames);
    BaselineSetup staged(channels, frames);
    FusedSetup fused(channels, frames);
    // Some microseconds of work per timed run, so that reading the clock costs nothing.
    const std::uint64_t blocks = frames >= 8192 ? 1 : 8192 / frames;
    auto machine_blocks = [&] {
        for (std::uint64_t b = 0; b < blocks; ++b) machine.run_block();
    };
    auto staged_blocks = [&] {
        for (std::uint64_t b = 0; b < blocks; ++b) staged.run_block();
    };
    auto fused_blocks = [&] {
        for (std::uint64_t b = 0; b < blocks; ++b) fused.run_block();
    };
    const auto seconds =
        bench::time_interleaved(state, machine_blocks, staged_blocks, fused_blocks);
    const double total_blocks = double(state.iterations()) * double(blocks);
    state.counters["ns_per_block"] = seconds[0] * 1e9 / total_blocks;
    state.counters["staged_ns_per_block"] = seconds[1] * 1e9 / total_blocks;
    state.counters["fused_ns_per_block"] = seconds[2] * 1e9 / total_blocks;
    state.counters["fps"] = total_blocks * double(frames) / seconds[0];
    state.counters["x_staged"] = seconds[0] / seconds[1];
    state.counters["x_fused"] = seconds[0] / seconds[2];
}

void shapes(benchmark::internal::Benchmark* b) {
    for (const std::int64_t frames : {64, 256, 1024}) {
        for (const std::int64_t channels : {1, 2}) b->Args({channels, frames});
    }
}
BENCHMARK(BM_MachineAgainstBaselines)->Apply(shapes)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
