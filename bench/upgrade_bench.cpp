// The upgrade steps whose work grows with a clip's mixer and modulations: a clip of n device
// steps and n device-parameter modulations through the steps 4 to 5, 5 to 6 and 8 to 9 (each
// input built untimed). The baseline moves the same document and releases it, the part of each
// step that is not its own work; each step should grow linearly.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "src/document/storage/upgrade_steps.hpp"

namespace kalvo::document {
namespace {

// The clip, channel and modulator ids are constants, so every built document puts all n steps on
// one channel of the same clip, and every modulation reads the same lfo.
constexpr ClipId clip_id = ClipId::from_u64s(0xc1, 1);
constexpr ChannelId channel_id = ChannelId::from_u64s(0xd1, 1);
constexpr ModulatorId lfo = ModulatorId::from_u64s(0xe1, 1);

// Only the second half varies, so ids for i from 0 to n-1 are distinct, and a step and the input
// path naming it share step_id(i).
StepId step_id(std::uint64_t n) { return StepId::from_u64s(0x5e, n); }

// Builds a v4 document whose single channel alternates a filter (even i) and a compressor (odd i),
// and adds one lfo modulation per step on parameter index i % 2; for example, n = 3 gives
// filter/0, compressor/1, filter/0.
StoredDocumentV4 document_v4(std::uint64_t n) {
    StoredDocumentV4 document;
    ClipV4& clip = document.clips[clip_id];
    ChannelV2& channel = clip.mixer.channels.emplace_back();
    channel.id = channel_id;
    for (std::uint64_t i = 0; i < n; ++i) {
        const DeviceV1 device = i % 2 ? DeviceV1{DeviceV1::Compressor{0, 2, 1, 1, 0, 0}}
                                      : DeviceV1{DeviceV1::Filter{1000, 1}};
        channel.steps.push_back(StepV2{.id = step_id(i),
                                       .name = {},
                                       .kind = {StepKindV1::Device{device}},
                                       .bypassed = false,
                                       .label = {}});
        // Inputs are appended, so a document of n steps carries exactly n input entries.
        clip.connections.inputs.emplace_back(
            InputPathV2{InputPathV2::DeviceParam{DeviceParamPathV2{channel_id, step_id(i), i % 2}}},
            std::vector<ModulationSourceV1>{{lfo, {ModulationMappingV1::Number{1200}}}});
    }
    return document;
}

// The same shape in v8 form: a delay on even i and a chorus on odd i, with parameters named by
// literal ids instead of indices.
StoredDocumentV8 document_v8(std::uint64_t n) {
    StoredDocumentV8 document;
    ClipV8& clip = document.clips[clip_id];
    ChannelV8& channel = clip.mixer.channels.emplace_back();
    channel.id = channel_id;
    for (std::uint64_t i = 0; i < n; ++i) {
        const DeviceV8 device = i % 2 ? DeviceV8{DeviceV8::Chorus{20, 50, 1, 50, 10}}
                                      : DeviceV8{DeviceV8::Delay{350, 20}};
        channel.steps.push_back(StepV8{.id = step_id(i),
                                       .name = {},
                                       .kind = {StepKindV8::Device{device}},
                                       .bypassed = false,
                                       .label = {}});
        const DeviceParamId param =
            i % 2 ? DeviceParamId::literal("depth") : DeviceParamId::literal("delay");
        // Inputs are placed under their path as a key; each path names a different step, so no two
        // entries share a key.
        clip.connections.inputs.emplace(
            InputPathV5{InputPathV5::DeviceParam{DeviceParamPathV5{channel_id, step_id(i), param}}},
            std::vector<ModulationSourceV8>{
                {{SourceKindV8::Modulator{lfo}}, {ModulationMappingV1::Number{100}}}});
    }
    return document;
}

// Returns the same uuid bytes on every draw and never returns an error, so v8 to v9 runs see the
// same ids on every iteration.
class FixedIds final : public support::UuidSource {
public:
    std::expected<std::array<std::uint8_t, 16>, std::string> draw() override {
        return support::Uuid::from_u64s(0x1234'5678'9abc'4defu, 0x8123'4567'89ab'cdefu).bytes;
    }
};

// Each document is built with timing paused, so the timed part is only the call to `run`,
// including the release of whatever `run` keeps.
template <typename Make, typename Run>
void run_step(benchmark::State& state, Make make, Run run) {
    const auto n = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto document = make(n);
        state.ResumeTiming();
        // The document is passed by value and dies inside `run`, so its release is timed; the
        // baseline measures just that move and release.
        run(std::move(document));
    }
    state.SetComplexityN(state.range(0));
}

void BM_BaselineMoveAndRelease(benchmark::State& state) {
    run_step(state, document_v4, [](StoredDocumentV4 document) {
        StoredDocumentV4 moved = std::move(document);
        benchmark::DoNotOptimize(moved.clips.size());
    });
}

void BM_UpgradeV4ToV5(benchmark::State& state) {
    run_step(state, document_v4, [](StoredDocumentV4 document) {
        benchmark::DoNotOptimize(upgrade_v4_to_v5(std::move(document)).clips.size());
    });
}

// The v5 input comes from upgrading a v4 document in the untimed builder, so only the step from v5
// to v6 is timed.
void BM_UpgradeV5ToV6(benchmark::State& state) {
    run_step(
        state, [](std::uint64_t n) { return upgrade_v4_to_v5(document_v4(n)); },
        [](StoredDocumentV5 document) {
            benchmark::DoNotOptimize(upgrade_v5_to_v6(std::move(document)).clips.size());
        });
}

void BM_UpgradeV8ToV9(benchmark::State& state) {
    // A single id source lives outside the loop and is shared by reference across all iterations.
    FixedIds ids;
    run_step(state, document_v8, [&](StoredDocumentV8 document) {
        auto upgraded = upgrade_v8_to_v9(std::move(document), ids);
        benchmark::DoNotOptimize(upgraded.has_value());
    });
}

// Each benchmark runs at n = 100, 1,000 and 10,000 and fits a linear model to the times reported
// through SetComplexityN.
#define KALVO_UPGRADE_BENCH(name) \
    BENCHMARK(name)->Arg(100)->Arg(1'000)->Arg(10'000)->Complexity(benchmark::oN)

KALVO_UPGRADE_BENCH(BM_BaselineMoveAndRelease);
KALVO_UPGRADE_BENCH(BM_UpgradeV4ToV5);
KALVO_UPGRADE_BENCH(BM_UpgradeV5ToV6);
KALVO_UPGRADE_BENCH(BM_UpgradeV8ToV9);

}  // namespace
}  // namespace kalvo::document

BENCHMARK_MAIN();
