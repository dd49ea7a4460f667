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
//
// Beside them, one wide clip of 10,000 and 100,000 items, against reading its project's bytes: a
// stack of that many layers and a random choice of that many options, each an instance of one
// notes clip whose output feeds the wide clip's channel, timed through the timing pass, the
// choice also through the clip compile; a clip of that many channels, each a mixer output,
// compiled with its meters; and a clip of that many decimal inputs, timed. Their items are
// layers, options, channels or inputs. (A stack's compile is left out: each layer yields an
// entry for every placed clip's output, which grows with the square of its layers.)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dravel/core/audio/audio_buffer.hpp"
#include "generated_project.hpp"
#include "src/build/driver.hpp"
#include "src/build/mod.hpp"
#include "src/build/timing.hpp"
#include "src/document/clip/core/audio_core.hpp"
#include "src/document/dependency.hpp"
#include "src/document/storage/assemble.hpp"
#include "src/document/storage/stored_document.hpp"
#include "src/ops/host.hpp"
#include "support/fatal.hpp"
#include "support/io/memory_file_system.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/uuid_parse.hpp"
#include "tindra/compile/module_compiler.hpp"
#include "tindra/mir/opt/optimize.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "tindra/program/pipeline_index_table.hpp"

namespace {

using bench::generated::channel;
using bench::generated::clip_file;
using bench::generated::clip_id;
using bench::generated::instance_id;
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

// Baseline: every file of `project` read byte by byte, once an iteration.
void read_every_byte(benchmark::State& state, const Project& project) {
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

// Baseline: every file of the project read byte by byte.
void BM_ReadBytes(benchmark::State& state) { read_every_byte(state, made_project(state.range(0))); }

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
        benchmark::DoNotOptimize(
            kalvo::build::run_timing_pass(document, output.exclusions, 120.0f));
        counts = heap.counts();
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kalvo::build::run_timing_pass(document, output.exclusions, 120.0f));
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

// ---- One wide clip ----

enum class Wide { Layers, Options, Channels, Inputs };

std::string wide_channel_id(std::int64_t n) {
    return fmt::format("ca000000-0000-4000-8000-{:012x}", n + 0x100);
}

std::string wide_input_id(std::int64_t n) {
    return fmt::format("1a000000-0000-4000-8000-{:012x}", n + 0x100);
}

// Clip 1 is the notes clip of the project above; clip 0 holds `items` layers, options or
// channels.
std::string wide_clip_file(Wide wide, std::int64_t items) {
    std::string listed;
    std::string values;
    std::string instances;
    std::string feeds;
    std::string channels;
    std::string outputs;
    std::string inputs;
    for (std::int64_t n = 0; n < items; ++n) {
        const std::string_view comma = n == 0 ? "" : ",\n";
        if (wide == Wide::Inputs) {
            inputs += fmt::format(
                R"({}{{"id": "{}", "name": null, "description": "",
                   "kind": {{"decimal": {{"bipolar": false, "default_value": {}, "min": 0,
                   "max": 100000}}}}}})",
                comma, wide_input_id(n), n);
            continue;
        }
        if (wide == Wide::Channels) {
            channels += fmt::format(
                R"({}{{"id": "{}", "name": null, "input_type": {{"audio": "mono"}}, "steps": []}})",
                comma, wide_channel_id(n));
            outputs += fmt::format(R"({}"{}")", comma, wide_channel_id(n));
            continue;
        }
        const std::string id = instance_id(n);
        listed += fmt::format(R"({}"{}")", comma, id);
        values += wide == Wide::Layers
                      ? fmt::format(R"({}"enabled:{}": {{"bool": true}})", comma, id)
                      : fmt::format(R"({}"weight:{}": {{"decimal": 2}})", comma, id);
        instances +=
            fmt::format(R"({}"{}": {{"clip": "{}", "input_values": {{}}, "context_values": {{}}}})",
                        comma, id, clip_id(1));
        feeds +=
            fmt::format(R"({}["{}", {{"instance_output": {{"instance": "{}", "output": "{}"}}}}])",
                        comma, channel, id, channel);
    }
    std::string core = R"({"sequence": {"stages": []}})";
    if (wide == Wide::Layers) core = fmt::format(R"({{"stack": {{"layers": [{}]}}}})", listed);
    if (wide == Wide::Options)
        core = fmt::format(
            R"({{"choice": {{"options": [{}], "mode": {{"random": {{"seed": 7}}}}}}}})", listed);
    if (wide != Wide::Channels) {
        channels = fmt::format(
            R"({{"id": "{}", "name": "Main", "input_type": {{"audio": "mono"}}, "steps": []}})",
            channel);
        outputs = fmt::format(R"("{}")", channel);
    }
    return fmt::format(
        R"({{"name": "Wide", "description": "", "color": 0, "public": true, "core": {},
  "core_input_values": {{{}}}, "instances": {{{}}}, "inputs": [{}], "modulators": [],
  "mixer": {{"channels": [{}], "outputs": [{}]}},
  "connections": {{"modulations": [], "outputs": [{}]}}}})",
        core, values, instances, inputs, channels, outputs, feeds);
}

const Project& wide_project(Wide wide, std::int64_t items) {
    static std::map<std::pair<Wide, std::int64_t>, std::unique_ptr<Project>> made;
    auto& slot = made[{wide, items}];
    if (slot) return *slot;
    slot = std::make_unique<Project>();
    std::vector<support::MemoryFile> files;
    const auto add = [&](std::string name, const std::string& text) {
        slot->names.push_back(name);
        files.push_back({std::move(name), std::vector<std::uint8_t>(text.begin(), text.end())});
    };
    add("document.json", R"({"version": 14, "document": {
        "id": "d0000000-0000-4000-8000-000000000001", "name": "Wide", "authors": ["Bench"],
        "description": "", "sample_rate": 48000, "context_values": {"tempo": {"decimal": 120}}}})");
    add("assets.json", "{}");
    add("clips.json", fmt::format(R"(["{}", "{}"])", clip_id(0), clip_id(1)));
    add("clip_tree.json", fmt::format(R"({{"entries": [{{"clip": "{}"}}]}})", clip_id(0)));
    add(fmt::format("clips/{}.json", clip_id(0)), wide_clip_file(wide, items));
    add(fmt::format("clips/{}.json", clip_id(1)), clip_file(1));
    slot->files = std::make_unique<support::MemoryFileSystem>(std::move(files));
    return *slot;
}

// The opened wide project, checked to build with every item.
const kalvo::document::Document& wide_document(Wide wide, std::int64_t items) {
    static std::map<std::pair<Wide, std::int64_t>, kalvo::document::Document> opened;
    const auto found = opened.find({wide, items});
    if (found != opened.end()) return found->second;
    kalvo::document::Document document = open(wide_project(wide, items));
    const kalvo::document::Clip& clip =
        document.clips.at(kalvo::document::ClipId{*support::parse_uuid(clip_id(0))});
    const std::size_t held = wide == Wide::Channels ? clip.mixer.outputs.size()
                             : wide == Wide::Inputs ? clip.input_order.size()
                                                    : clip.connections.outputs.size();
    if (held != static_cast<std::size_t>(items))
        support::fatal("the wide project does not open with every item");
    const kalvo::build::ExclusionAnalysis analysis = kalvo::build::analyse_exclusions(
        document, kalvo::document::build_dependency_graph(document));
    if (!analysis.exclusions.empty()) support::fatal("the wide project leaves clips out");
    return opened.emplace(std::pair{wide, items}, std::move(document)).first->second;
}

// Baseline: every file of the wide project read byte by byte.
template <Wide wide>
void BM_WideReadBytes(benchmark::State& state) {
    read_every_byte(state, wide_project(wide, state.range(0)));
}

template <Wide wide>
void BM_WideTiming(benchmark::State& state) {
    const kalvo::document::Document& document = wide_document(wide, state.range(0));
    const kalvo::build::Exclusions none;
    for (auto _ : state)
        benchmark::DoNotOptimize(kalvo::build::run_timing_pass(document, none, 120.0f));
    finish(state);
}

// The build up to its module, meters collected.
template <Wide wide>
void BM_WideClipCompile(benchmark::State& state) {
    const kalvo::document::Document& document = wide_document(wide, state.range(0));
    for (auto _ : state) {
        BuildState build_state;
        build_state.options = BuildOptions::processor();
        build_state.options.collect_probes = 1;
        auto built = kalvo::build::build_program(build_state, document, skip_lowering);
        if (built) support::fatal("the lowering was to be left out");
        benchmark::DoNotOptimize(built);
    }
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

#define KALVO_WIDE_SIZES(bm)        \
    BENCHMARK(bm)                   \
        ->Arg(10'000)               \
        ->Arg(100'000)              \
        ->Complexity(benchmark::oN) \
        ->Unit(benchmark::kMillisecond)

KALVO_WIDE_SIZES(BM_WideReadBytes<Wide::Layers>);
KALVO_WIDE_SIZES(BM_WideTiming<Wide::Layers>);
KALVO_WIDE_SIZES(BM_WideReadBytes<Wide::Options>);
KALVO_WIDE_SIZES(BM_WideTiming<Wide::Options>);
KALVO_WIDE_SIZES(BM_WideClipCompile<Wide::Options>);
KALVO_WIDE_SIZES(BM_WideReadBytes<Wide::Channels>);
KALVO_WIDE_SIZES(BM_WideClipCompile<Wide::Channels>);
KALVO_WIDE_SIZES(BM_WideReadBytes<Wide::Inputs>);
KALVO_WIDE_SIZES(BM_WideTiming<Wide::Inputs>);

}  // namespace

BENCHMARK_MAIN();
