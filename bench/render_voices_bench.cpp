// Rendering device blocks with many voices: a runner of 512 slots renders stereo blocks of 256
// frames with 1, 64 and 512 voices of one clip, each playing a shared mono buffer from its own
// position through a kernel behind the processor seam (with the clip's built-in ports). One
// iteration is one `render_device_block`; the baseline is a plain loop doing the same copies, the
// mix into both channels and the interleave. Reported: the time per voice of both, their ratio,
// the fit over the voice count (linear is the goal: the time per voice at 512 about that at 64),
// the heap and lock calls per block (the goal is none) and the arena's high water.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.hpp"
#include "dravel/core/audio/audio_buffer.hpp"
#include "src/ops/host.hpp"
#include "src/run/commands.hpp"
#include "src/run/render.hpp"
#include "support/testing/allocation_counter.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/operator/processor.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/processor.hpp"

namespace {

namespace run = kalvo::run;
using tindra::PrimitiveType;

constexpr std::uint64_t block_frames = 256;
constexpr std::uint64_t channels = 2;
constexpr std::uint64_t source_frames = 1 << 16;
constexpr std::uint64_t voice_spacing = 997;  // frames between two slots' starting points

struct PlayPosition final : tindra::OperatorStateOf<PlayPosition> {
    std::uint64_t frame = 0;
    void reset() override { frame = 0; }
};

// Copies the shared buffer into its mono output from the voice's position (its slot's starting
// point, then on), wrapping at the end.
class BufferPlayer final : public tindra::ProcessorKernel {
public:
    explicit BufferPlayer(std::shared_ptr<const dravel::AudioBuffer> source)
        : source_(std::move(source)) {}

    tindra::ProcessorIndex index() const override { return tindra::ProcessorIndex::Filter; }
    std::unique_ptr<tindra::OperatorState> new_state() const override {
        return std::make_unique<PlayPosition>();
    }

    std::expected<void, tindra::RunError> process(const tindra::IoView& io,
                                                  tindra::OperatorState* state,
                                                  tindra::RunContext& context) const override {
        auto* position = tindra::state_as<PlayPosition>(state);
        const tindra::StreamMut* out = io.outputs.ports[0].stream();
        auto* samples = static_cast<float*>(out->backing.data);
        const std::span<const float> from = source_->channel(0);
        const std::uint64_t frames = io.frame_count();
        std::uint64_t at =
            (position->frame + context.voice_values->slot * voice_spacing) % from.size();
        for (std::uint64_t f = 0; f < frames;) {
            const std::uint64_t piece = std::min(frames - f, from.size() - at);
            std::copy_n(from.data() + at, piece, samples + f);
            f += piece;
            at = (at + piece) % from.size();
        }
        position->frame += frames;
        return {};
    }

private:
    std::shared_ptr<const dravel::AudioBuffer> source_;
};

std::shared_ptr<const dravel::AudioBuffer> shared_source() {
    auto buffer = std::make_shared<dravel::AudioBuffer>(1, source_frames);
    const std::vector<float> signal = bench::lcg_signal(source_frames, 7);
    std::copy(signal.begin(), signal.end(), buffer->channel(0).begin());
    return buffer;
}

// The clip: the four built-in inputs, the tail and stage outputs and one mono output, which the
// player writes.
std::shared_ptr<const tindra::Program> player_program(
    std::shared_ptr<const dravel::AudioBuffer> source) {
    namespace t = tindra::testing;
    tindra::testing::TestProgram builder;
    builder.add(
        t::TestPipeline()
            .input(t::stream(PrimitiveType::F32))
            .input(t::stream(PrimitiveType::I64))
            .input(t::stream(PrimitiveType::I64))
            .input(t::stream(PrimitiveType::F32))
            .output(t::stream(PrimitiveType::F32))
            .output(t::uniform(PrimitiveType::I32))
            .output(t::stream(PrimitiveType::F32))
            .registers(1)
            .processor_slots(1)
            .stage(t::process(tindra::Processor(std::make_unique<BufferPlayer>(std::move(source))),
                              {}, {0}, {t::stream(PrimitiveType::F32)}, 0))
            .stage(
                t::ret(t::operands(t::literal(t::f32s({0})), t::literal(t::i32s({1})), t::reg(0))))
            .build());
    return std::make_shared<const tindra::Program>(builder.build());
}

class NoWaker final : public run::BlockWaker {
public:
    void wake() override {}
};

// A device loop's render state with `voices` voices of the player, and the rings' other ends.
struct Device {
    explicit Device(std::uint64_t voices, std::shared_ptr<const dravel::AudioBuffer> source)
        : Device(voices, std::move(source), support::make_spsc_ring<run::LoopCommand>(8),
                 support::make_spsc_ring<run::LoopReport>(4096),
                 support::make_spsc_ring<run::RetiredValue>(1024)) {}

    Device(
        std::uint64_t voices, std::shared_ptr<const dravel::AudioBuffer> source,
        std::pair<support::SpscProducer<run::LoopCommand>, support::SpscConsumer<run::LoopCommand>>
            c,
        std::pair<support::SpscProducer<run::LoopReport>, support::SpscConsumer<run::LoopReport>> r,
        std::pair<support::SpscProducer<run::RetiredValue>,
                  support::SpscConsumer<run::RetiredValue>>
            v)
        : state{.loop = run::new_runner_audio_loop(48000, config(), 512),
                .commands = std::move(c.second),
                .reports = std::move(r.first),
                .retire = std::move(v.first),
                .channels = channels,
                .frames_rendered = 0,
                .last_playback_nanos = 0,
                .waker = &waker},
          commands(std::move(c.first)),
          reports(std::move(r.second)),
          retired(std::move(v.second)) {
        const auto program = player_program(std::move(source));
        run::Runner& runner = state.loop.runner;
        run::LoopReportWriter writer(state.loop, state.reports);
        run::RetireSink retire(state.retire);
        run::install_program(runner, run::new_runner_program(program), {}, {}, writer, retire);
        for (std::uint64_t i = 0; i < voices; ++i) {
            const tindra::PipelineIndex pipeline{0};
            (void)run::occupy_voice_slot(runner, pipeline,
                                         tindra::new_voice_state(*program, pipeline),
                                         run::TriggerKey(i), {}, false, retire);
        }
        retired.drain([](run::RetiredValue) {});
    }

    static run::RunnerConfig config() {
        run::RunnerConfig rc;
        rc.voice_slots = 512;
        rc.random_seed = std::array<std::uint8_t, 32>{};
        return rc;
    }

    NoWaker waker;
    run::DeviceRenderState state;
    support::SpscProducer<run::LoopCommand> commands;
    support::SpscConsumer<run::LoopReport> reports;
    support::SpscConsumer<run::RetiredValue> retired;
};

// The same work as plain loops: each voice's copy from its position, added into both planes,
// then the planes interleaved.
struct PlainVoices {
    PlainVoices(std::uint64_t voices, std::shared_ptr<const dravel::AudioBuffer> source)
        : source(std::move(source)),
          positions(voices, 0),
          copy(block_frames),
          planar(block_frames * channels) {}

    void render(std::span<float> out) {
        const std::span<const float> from = source->channel(0);
        std::fill(planar.begin(), planar.end(), 0.0f);
        for (std::uint64_t v = 0; v < positions.size(); ++v) {
            std::uint64_t at = (positions[v] + v * voice_spacing) % from.size();
            for (std::uint64_t f = 0; f < block_frames;) {
                const std::uint64_t piece = std::min(block_frames - f, from.size() - at);
                std::copy_n(from.data() + at, piece, copy.data() + f);
                f += piece;
                at = (at + piece) % from.size();
            }
            positions[v] += block_frames;
            for (std::uint64_t c = 0; c < channels; ++c) {
                float* plane = planar.data() + c * block_frames;
                for (std::uint64_t f = 0; f < block_frames; ++f) plane[f] += copy[f];
            }
        }
        for (std::uint64_t c = 0; c < channels; ++c)
            for (std::uint64_t f = 0; f < block_frames; ++f)
                out[f * channels + c] = planar[c * block_frames + f];
    }

    std::shared_ptr<const dravel::AudioBuffer> source;
    std::vector<std::uint64_t> positions;
    std::vector<float> copy;
    std::vector<float> planar;
};

void BM_RenderVoices(benchmark::State& state) {
    const auto voices = static_cast<std::uint64_t>(state.range(0));
    const auto source = shared_source();
    Device device(voices, source);
    PlainVoices plain(voices, source);
    std::vector<float> buffer(block_frames * channels);
    std::vector<float> baseline_buffer(block_frames * channels);
    std::uint64_t blocks = 0;
    std::uint64_t heap_calls = 0;
    std::uint64_t lock_calls = 0;
    auto kernel = [&] {
        const support::testing::LockScope locks;
        const support::testing::AllocationScope heap;
        run::render_device_block(device.state, buffer, {});
        const support::testing::AllocationCounts counts = heap.counts();
        const support::testing::LockCounts locked = locks.counts();
        heap_calls += counts.allocations + counts.frees;
        lock_calls += locked.mutex_locks + locked.rwlock_reads + locked.rwlock_writes +
                      locked.rwlock_try_writes + locked.condition_waits + locked.condition_signals;
        ++blocks;
        benchmark::DoNotOptimize(buffer.data());
    };
    auto baseline = [&] {
        plain.render(baseline_buffer);
        benchmark::DoNotOptimize(baseline_buffer.data());
    };
    bench::time_against_baseline(state, static_cast<double>(voices), "voice", baseline, kernel);
    state.counters["heap_calls_per_block"] = static_cast<double>(heap_calls) / double(blocks);
    state.counters["lock_calls_per_block"] = static_cast<double>(lock_calls) / double(blocks);
    // The most a block took from the arena: the block's records and one voice's buffers, which
    // every voice of the block takes again.
    state.counters["arena_high_water_bytes"] =
        static_cast<double>(device.state.loop.runner.arena.high_water());
    state.SetComplexityN(state.range(0));
    if (buffer != baseline_buffer)
        state.SkipWithError("the runner's block differs from the plain loop's");
}

BENCHMARK(BM_RenderVoices)->Arg(1)->Arg(64)->Arg(512)->UseManualTime()->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
