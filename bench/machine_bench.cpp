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
// The baseline runs one loop per stage: gain, offset, the callee's copy into the call's buffer,
// the cast, the reduction and the two copies of the root's Return. Both call the same inner loops,
// so the ratio isolates what the machine adds: dispatch, operand reads, frames and call, the
// arena's allocations and zero-fills, sealing and register writes.
//
// One iteration is one block (the machine's includes the arena reset). Each benchmark reports
// the time per block and frames per second (`fps`); at the end the machine/baseline ratio of each
// shape is printed.
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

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

template <typename Setup>
void run_blocks(benchmark::State& state) {
    Setup setup(static_cast<std::uint16_t>(state.range(0)),
                static_cast<std::uint64_t>(state.range(1)));
    for (auto _ : state) setup.run_block();
    state.counters["fps"] = benchmark::Counter(
        static_cast<double>(state.iterations() * setup.frames), benchmark::Counter::kIsRate);
}

void BM_Baseline(benchmark::State& state) { run_blocks<BaselineSetup>(state); }
void BM_Machine(benchmark::State& state) { run_blocks<MachineSetup>(state); }

// Channels, then frames per block.
void shapes(benchmark::internal::Benchmark* b) {
    for (const std::int64_t frames : {256, 1024}) {
        for (const std::int64_t channels : {1, 2}) b->Args({channels, frames});
    }
}
BENCHMARK(BM_Baseline)->Apply(shapes);
BENCHMARK(BM_Machine)->Apply(shapes);

// The console report, then the machine/baseline ratio of each shape: of the medians when the run
// has repetitions, else of the single runs.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) {
                Times& times = times_[run.run_name.args];
                (run.run_name.function_name == "BM_Machine" ? times.machine : times.baseline)
                    .push_back({median, run.GetAdjustedRealTime()});
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [shape, times] : times_) {
            if (times.machine.empty() || times.baseline.empty()) continue;
            fmt::print("machine/baseline {} (channels/frames): {:.2f}\n", shape,
                       pick(times.machine) / pick(times.baseline));
        }
    }

private:
    struct Time {
        bool median;
        double value;
    };
    struct Times {
        std::vector<Time> machine;
        std::vector<Time> baseline;
    };

    // The median when there is one, else the last run.
    static double pick(const std::vector<Time>& times) {
        for (const Time& time : times) {
            if (time.median) return time.value;
        }
        return times.back().value;
    }

    std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Colours only on a terminal, as the library's own console reporter does by default.
    RatioReporter reporter(isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_ColorTabular
                                                      : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
