// Building generated projects of 100, 1,000 and 10,000 clips, each generated once per size into
// memory before its benchmarks' timed loops, against a baseline in the same run (reading the
// project's bytes). Timed: open, build and compile together, and each phase alone: opening, the
// clip compile (the build up to its module, lowering left out), lowering, optimisation, the
// timing pass and the compile of the lowered module; the timing pass also reports its heap calls
// per clip. Every fit should show linear growth; items are clips, so the reports give the time
// per clip.
//
// The clips mix every kind that plays: audio clips through a filter and a delay with an LFO on
// the cutoff and a decimal input on the delay's mix, notes clips through a synthesiser, and
// stacks, sequences, choices and counted loops over the clips just before them, in runs of 40 so
// that no instance chain reaches the 256 levels a build takes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dravel/core/audio/audio_buffer.hpp"
#include "generated_project.hpp"
#include "src/build/driver.hpp"
#include "src/document/clip/core/audio_core.hpp"
#include "src/document/storage/assemble.hpp"
#include "src/document/storage/stored_document.hpp"
#include "src/ops/host.hpp"
#include "support/fatal.hpp"
#include "support/io/memory_file_system.hpp"
#include "support/testing/allocation_counter.hpp"
#include "tindra/compile/module_compiler.hpp"
#include "tindra/mir/opt/optimize.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "tindra/program/pipeline_index_table.hpp"

namespace {

using kalvo::build::BuildOptions;
using kalvo::build::BuildOutput;
using kalvo::build::BuildState;

struct Project {
    std::unique_ptr<support::MemoryFileSystem> files;
    std::vector<std::string> names;
};

const Project& made_project(std::int64_t clips) {
    static std::map<std::int64_t, std::unique_ptr<Project>> made;
    auto& slot = made[clips];
    if (slot) return *slot;
    slot = std::make_unique<Project>();
    std::vector<support::MemoryFile> files = bench::generated::project_files(clips);
    for (const support::MemoryFile& file : files) slot->names.push_back(file.name);
    slot->files = std::make_unique<support::MemoryFileSystem>(std::move(files));
    return *slot;
}

kalvo::document::Document open(const Project& project) {
    auto stored = kalvo::document::read_stored_document(*project.files);
    if (!stored) support::fatal("the generated project does not read");
    auto document = kalvo::document::assemble_read_document(std::move(*stored));
    if (!document) support::fatal("the generated project does not assemble");
    return std::move(*document);
}

BuildOutput build(const kalvo::document::Document& document) {
    BuildState state;
    state.options = BuildOptions::processor();
    auto built = kalvo::build::build_program(state, document);
    if (!built) support::fatal("the generated project does not lower");
    if (!built->exclusions.empty()) support::fatal("the generated project leaves clips out");
    return std::move(*built);
}

// The contents of the one asset every audio clip plays.
tindra::ContentsResources contents(const kalvo::document::Document& document) {
    tindra::ContentsResources resources;
    for (const auto& [id, clip] : document.clips) {
        const auto* audio = std::get_if<kalvo::document::AudioCore>(&clip.core.value);
        if (audio == nullptr) continue;
        auto buffer = std::make_shared<dravel::AudioBuffer>(1, 4801);
        resources.insert_or_assign(
            kalvo::document::audio_core_contents_request(*audio),
            std::make_shared<const tindra::ContentsEntry>(tindra::ContentsEntry{
                std::shared_ptr<const dravel::AudioBuffer>(std::move(buffer))}));
    }
    return resources;
}

void compile(const tindra::MirModule& module, const tindra::ContentsResources& resources) {
    tindra::PipelineIndexTable table;
    auto compiled = tindra::compile_module(table, module, {512, 48000.0f}, resources);
    if (!compiled) support::fatal("the generated project does not compile");
    benchmark::DoNotOptimize(compiled->program);
}

tindra::LowerResult<tindra::MirModule> skip_lowering(tindra::HirModule) {
    return std::unexpected(tindra::LowerError{tindra::TypecheckError{}});
}

void finish(benchmark::State& state) {
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Baseline: every file of the project read byte by byte.
void BM_ReadBytes(benchmark::State& state) {
    const Project& project = made_project(state.range(0));
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (auto _ : state) {
        std::uint64_t total = 0;
        for (const std::string& name : project.names) {
            auto stream = project.files->open_file(name);
            if (!stream) support::fatal("cannot open {}", name);
            while (true) {
                auto count = (*stream)->read(buffer);
                if (!count || *count == 0) break;
                total += *count;
            }
        }
        benchmark::DoNotOptimize(total);
    }
    finish(state);
}

void BM_OpenBuildCompile(benchmark::State& state) {
    const Project& project = made_project(state.range(0));
    for (auto _ : state) {
        const kalvo::document::Document document = open(project);
        const BuildOutput output = build(document);
        compile(output.mir_module, contents(document));
    }
    finish(state);
}

void BM_Open(benchmark::State& state) {
    const Project& project = made_project(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(open(project).clips.size());
    finish(state);
}

void BM_ClipCompile(benchmark::State& state) {
    const kalvo::document::Document document = open(made_project(state.range(0)));
    for (auto _ : state) {
        BuildState build_state;
        build_state.options = BuildOptions::processor();
        benchmark::DoNotOptimize(kalvo::build::build_program(build_state, document, skip_lowering));
    }
    finish(state);
}

void BM_Lowering(benchmark::State& state) {
    const BuildOutput output = build(open(made_project(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        tindra::HirModule module = kalvo::build::clone_hir_module(output.hir_module);
        state.ResumeTiming();
        benchmark::DoNotOptimize(tindra::lower_module(std::move(module)));
    }
    finish(state);
}

void BM_Optimisation(benchmark::State& state) {
    const BuildOutput output = build(open(made_project(state.range(0))));
    auto lowered = tindra::lower_module(kalvo::build::clone_hir_module(output.hir_module));
    if (!lowered) support::fatal("the generated project does not lower");
    for (auto _ : state) {
        state.PauseTiming();
        tindra::MirModule module = tindra::clone_module(*lowered);
        state.ResumeTiming();
        benchmark::DoNotOptimize(tindra::optimize_module(module, {}));
    }
    finish(state);
}

// Also counts the heap calls of one pass, untimed, its result's freeing included.
void BM_Timing(benchmark::State& state) {
    const kalvo::document::Document document = open(made_project(state.range(0)));
    const BuildOutput output = build(document);
    support::testing::AllocationCounts counts;
    {
        const support::testing::AllocationScope heap;
        benchmark::DoNotOptimize(kalvo::build::run_timing_pass(document, output.exclusions, 120.0f));
        counts = heap.counts();
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(kalvo::build::run_timing_pass(document, output.exclusions, 120.0f));
    finish(state);
    const auto clips = static_cast<double>(state.range(0));
    state.counters["allocations_per_clip"] = static_cast<double>(counts.allocations) / clips;
    state.counters["frees_per_clip"] = static_cast<double>(counts.frees) / clips;
}


void BM_Compile(benchmark::State& state) {
    const kalvo::document::Document document = open(made_project(state.range(0)));
    const BuildOutput output = build(document);
    const tindra::ContentsResources resources = contents(document);
    for (auto _ : state) compile(output.mir_module, resources);
    finish(state);
}

#define KALVO_SIZES(bm)             \
    BENCHMARK(bm)                   \
        ->Arg(100)                  \
        ->Arg(1'000)                \
        ->Arg(10'000)               \
        ->Complexity(benchmark::oN) \
        ->Unit(benchmark::kMillisecond)

KALVO_SIZES(BM_ReadBytes);
KALVO_SIZES(BM_OpenBuildCompile);
KALVO_SIZES(BM_Open);
KALVO_SIZES(BM_ClipCompile);
KALVO_SIZES(BM_Lowering);
KALVO_SIZES(BM_Optimisation);
KALVO_SIZES(BM_Timing);
KALVO_SIZES(BM_Compile);

}  // namespace

BENCHMARK_MAIN();
