// Opening generated projects, each against a baseline in the same run; each project is
// generated once per size (and format), before its benchmark's timed loop, and every fit should
// show linear growth:
//  - 100, 1,000 and 10,000 clip files stored at format 14 and at formats 13 and 9 (which the
//    upgrade chain brings to 14), from a folder and from memory, against opening the files of
//    the format-14 project and only reading their bytes;
//  - one stack clip of 1,000, 10,000 and 100,000 layers, each layer with its "enabled:" value
//    and a modulation of it, from memory, against reading the files' bytes;
//  - 1,000, 10,000 and 100,000 listed clips whose files are missing, from a folder that holds
//    as many other files beside them (each miss takes the letter-case fallback), against the
//    same listing with no other files;
//  - a "document.json" of about 20 MB, nearly all of it an unknown member holding a long array,
//    against reading its bytes;
//  - one clip of 10,000 and 100,000 gain steps in one channel, each with a modulation of its
//    gain, from memory, against reading the files' bytes; the same document's issue collection
//    and the build's binding checks of the clip, against a walk over its modulations; and the
//    issue collection of the same clip with each modulation's source a different missing input.
// The other projects are stored at format 14. Items are clips, layers, listed clips or steps
// (bytes for the large document), so the reports give the time per item.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/build/mod.hpp"
#include "src/document/issues/collect.hpp"
#include "src/document/storage/assemble.hpp"
#include "src/document/storage/stored_document.hpp"
#include "support/fatal.hpp"
#include "support/io/folder_file_system.hpp"
#include "support/io/memory_file_system.hpp"
#include "support/testing/temp_folder.hpp"

namespace {

std::string clip_id(std::int64_t n) { return fmt::format("c1000000-0000-4000-8000-{:012x}", n); }

// A stack of two instances of the previous clip, with a mixer channel and one modulation, in
// the clip record of the format (14, 13 or 9).
std::string clip_file(std::int64_t n, std::uint32_t format) {
    const std::string played = clip_id(n == 0 ? 0 : n - 1);
    const bool v14 = format >= 14;
    const bool v13 = format >= 13;
    const std::string_view description = v14 ? R"("description": "generated",)" : "";
    const std::string_view input_description = v14 ? R"("description": "",)" : "";
    const std::string_view no_context = format >= 11 ? R"(, "context_values": {})" : "";
    const std::string_view slow_context =
        format >= 11 ? R"(, "context_values": {"tempo": {"decimal": 90}})" : "";
    const std::string_view param =
        R"({"device_param": {"channel": "ca000000-0000-4000-8000-000000000001",
                             "step": "5e000000-0000-4000-8000-000000000001", "param": "gain"}})";
    const std::string_view base = R"({"input": "1a000000-0000-4000-8000-000000000001"})";
    const std::string_view sources =
        R"([{"source": {"modulator": "0d000000-0000-4000-8000-000000000001"},
             "mapping": {"type": "number", "depth": 6}}])";
    const std::string modulations =
        v13 ? fmt::format(R"("modulations": [[{}, {{"base": {}, "sources": {}}}]])", param, base,
                          sources)
            : fmt::format(R"("inputs": [[{0}, {2}]], "bases": [[{0}, {1}]])", param, base, sources);
    return fmt::format(
        R"({{
  "name": "Clip {0}",
  {3}
  "color": {1},
  "public": true,
  "core": {{"stack": {{"layers": ["b1000000-0000-4000-8000-000000000001",
                                 "b1000000-0000-4000-8000-000000000002"]}}}},
  "core_input_values": {{"enabled:b1000000-0000-4000-8000-000000000001": {{"bool": true}}}},
  "instances": {{
    "b1000000-0000-4000-8000-000000000001": {{"clip": "{2}", "input_values": {{}}{5}}},
    "b1000000-0000-4000-8000-000000000002": {{"clip": "{2}", "input_values": {{}}{6}}}
  }},
  "inputs": [{{"id": "1a000000-0000-4000-8000-000000000001", "name": "Level", {4}
              "kind": {{"decimal": {{"bipolar": false, "default_value": 0.5, "min": 0,
                                     "max": 1}}}}}}],
  "modulators": [{{"id": "0d000000-0000-4000-8000-000000000001", "name": null,
                  "content": {{"lfo": {{"frequency": 2, "bipolar": true}}}}}}],
  "mixer": {{"channels": [{{"id": "ca000000-0000-4000-8000-000000000001", "name": "Main",
                           "input_type": {{"audio": "stereo"}},
                           "steps": [{{"id": "5e000000-0000-4000-8000-000000000001",
                                      "name": null, "kind": {{"device": {{"gain": {{"db": -3}}}}}},
                                      "bypassed": false, "label": null}}]}}],
            "outputs": ["ca000000-0000-4000-8000-000000000001"]}},
  "connections": {{
    {7},
    "outputs": [["ca000000-0000-4000-8000-000000000001",
                 {{"instance_output": {{"instance": "b1000000-0000-4000-8000-000000000001",
                                        "output": "ca000000-0000-4000-8000-000000000001"}}}}]]
  }}
}}
)",
        n, n % 16, played, description, input_description, no_context, slow_context, modulations);
}

std::string document_file(std::uint32_t format) {
    if (format >= 13) {
        return fmt::format(R"({{"version": {}, "document": {{
            "id": "d0000000-0000-4000-8000-000000000001", "name": "Generated",
            "authors": ["Bench"], "description": "", "sample_rate": 48000,
            "context_values": {{"tempo": {{"decimal": 120}}}}}}}})",
                           format);
    }
    return fmt::format(R"({{"version": {}, "document": {{"name": "Generated",
        "authors": ["Bench"], "sample_rate": 48000}}}})",
                       format);
}

// One generated project, on disk and in memory.
struct Project {
    support::testing::TempFolder folder;
    std::vector<std::string> names;  // of the files the project reads
    std::unique_ptr<support::MemoryFileSystem> memory;
    std::int64_t bytes = 0;
};

// Adds files to a project, on disk and in memory; the memory file system is made at the end.
class ProjectMaker {
public:
    explicit ProjectMaker(Project& project) : project_(project) {}
    ~ProjectMaker() {
        project_.memory = std::make_unique<support::MemoryFileSystem>(std::move(files_));
    }
    ProjectMaker(const ProjectMaker&) = delete;
    ProjectMaker& operator=(const ProjectMaker&) = delete;

    void add(std::string name, std::string text) {
        project_.folder.write(name, text);
        project_.bytes += static_cast<std::int64_t>(text.size());
        project_.names.push_back(name);
        files_.push_back({std::move(name), std::vector<std::uint8_t>(text.begin(), text.end())});
    }

private:
    Project& project_;
    std::vector<support::MemoryFile> files_;
};

// The projects of one kind, each made on first use of its size.
using MakeProject = void (*)(ProjectMaker& maker, std::int64_t size);
const Project& made_project(MakeProject make, std::int64_t size) {
    static std::map<std::pair<MakeProject, std::int64_t>, std::unique_ptr<Project>> made;
    auto& slot = made[{make, size}];
    if (!slot) {
        slot = std::make_unique<Project>();
        ProjectMaker maker(*slot);
        make(maker, size);
    }
    return *slot;
}

std::string file_of_clip(std::int64_t n) {
    return kalvo::document::clip_file_name(kalvo::document::ClipId::from_u64s(
        0xc100000000004000, 0x8000000000000000 | static_cast<std::uint64_t>(n)));
}

// "document.json", "assets.json", and "clips.json" and "clip_tree.json" with `clips` clips, in
// the files of the format.
void add_index_files(ProjectMaker& maker, std::int64_t clips, std::uint32_t format = 14) {
    maker.add("document.json", document_file(format));
    std::string listed = "[";
    std::string tree = "{\"entries\": [";
    for (std::int64_t n = 0; n < clips; ++n) {
        listed += fmt::format("{}\"{}\"", n == 0 ? "" : ", ", clip_id(n));
        tree += fmt::format("{}{{\"clip\": \"{}\"}}", n == 0 ? "" : ", ", clip_id(n));
    }
    maker.add("clips.json", listed + "]");
    maker.add("assets.json", "{}");
    maker.add("clip_tree.json", tree + "]}");
}

// `clips` clips, each a stack of two instances of the one before, stored at the format.
template <std::uint32_t Format>
void make_chain(ProjectMaker& maker, std::int64_t clips) {
    add_index_files(maker, clips, Format);
    for (std::int64_t n = 0; n < clips; ++n) maker.add(file_of_clip(n), clip_file(n, Format));
}

std::string instance_id(std::int64_t n) {
    return fmt::format("b1000000-0000-4000-8000-{:012x}", n);
}

// Clip 0 is an empty sequence; clip 1 a stack of `layers` instances of it, each layer with an
// "enabled:" value and a modulation of that input by the clip's one modulator.
void make_layers(ProjectMaker& maker, std::int64_t layers) {
    add_index_files(maker, 2);
    maker.add(file_of_clip(0),
              R"({"name": "Played", "description": "", "color": 0, "public": false,
                  "core": {"sequence": {"stages": []}}, "core_input_values": {}, "instances": {},
                  "inputs": [], "modulators": [], "mixer": [[], []], "connections": [[], []]})");
    std::string order;
    std::string values;
    std::string instances;
    std::string modulations;
    for (std::int64_t n = 0; n < layers; ++n) {
        const std::string id = instance_id(n);
        const std::string_view comma = n == 0 ? "" : ",\n";
        order += fmt::format("{}\"{}\"", comma, id);
        values += fmt::format("{}\"enabled:{}\": {{\"bool\": {}}}", comma, id, n % 2 == 0);
        instances += fmt::format(
            "{}\"{}\": {{\"clip\": \"{}\", \"input_values\": {{}}, \"context_values\": {{}}}}",
            comma, id, clip_id(0));
        modulations += fmt::format(
            R"({}[{{"core_input": "enabled:{}"}}, {{"base": null, "sources": [{{"source":
               {{"modulator": "0d000000-0000-4000-8000-000000000001"}},
               "mapping": {{"type": "bool"}}}}]}}])",
            comma, id);
    }
    maker.add(file_of_clip(1), fmt::format(R"({{"name": "Layers", "description": "", "color": 1,
  "public": true, "core": {{"stack": {{"layers": [{}]}}}},
  "core_input_values": {{{}}},
  "instances": {{{}}},
  "inputs": [],
  "modulators": [{{"id": "0d000000-0000-4000-8000-000000000001", "name": null,
                  "content": {{"lfo": {{"frequency": 2, "bipolar": true}}}}}}],
  "mixer": [[], []],
  "connections": {{"modulations": [{}], "outputs": []}}}})",
                                           order, values, instances, modulations));
}

std::string step_id(std::int64_t n) { return fmt::format("5e000000-0000-4000-8000-{:012x}", n); }

std::string missing_input_id(std::int64_t n) {
    return fmt::format("1a000000-0000-4000-8000-{:012x}", n);
}

// One clip whose mixer channel holds `steps` gain steps, each with a modulation of its gain by
// the clip's one modulator, or, `dangling`, by an input of its own that the clip lacks.
template <bool dangling = false>
void make_gain_steps(ProjectMaker& maker, std::int64_t steps) {
    add_index_files(maker, 1);
    constexpr std::string_view channel = "ca000000-0000-4000-8000-000000000001";
    std::string devices;
    std::string modulations;
    for (std::int64_t n = 0; n < steps; ++n) {
        const std::string_view comma = n == 0 ? "" : ",\n";
        devices += fmt::format(
            R"({}{{"id": "{}", "name": null, "kind": {{"device": {{"gain": {{"db": -3}}}}}},
               "bypassed": false, "label": null}})",
            comma, step_id(n));
        const std::string source =
            dangling ? fmt::format(R"({{"input": "{}"}})", missing_input_id(n))
                     : R"({"modulator": "0d000000-0000-4000-8000-000000000001"})";
        modulations += fmt::format(
            R"({}[{{"device_param": {{"channel": "{}", "step": "{}", "param": "gain"}}}},
               {{"base": null, "sources": [{{"source": {},
               "mapping": {{"type": "number", "depth": 6}}}}]}}])",
            comma, channel, step_id(n), source);
    }
    maker.add(file_of_clip(0), fmt::format(R"({{"name": "Steps", "description": "", "color": 1,
  "public": true, "core": {{"sequence": {{"stages": []}}}},
  "core_input_values": {{}}, "instances": {{}}, "inputs": [],
  "modulators": [{{"id": "0d000000-0000-4000-8000-000000000001", "name": null,
                  "content": {{"lfo": {{"frequency": 2, "bipolar": true}}}}}}],
  "mixer": {{"channels": [{{"id": "{0}", "name": "Main", "input_type": {{"audio": "stereo"}},
                           "steps": [{1}]}}],
            "outputs": ["{0}"]}},
  "connections": {{"modulations": [{2}], "outputs": []}}}})",
                                           channel, devices, modulations));
}

// `clips` listed clips of which no file exists, and as many other files in "clips/".
void make_missing_clips(ProjectMaker& maker, std::int64_t clips) {
    add_index_files(maker, clips);
    for (std::int64_t n = 0; n < clips; ++n) maker.add(fmt::format("clips/other-{}.json", n), "{}");
}

// The same listing with no other file: each miss is found at once.
void make_missing_clips_alone(ProjectMaker& maker, std::int64_t clips) {
    add_index_files(maker, clips);
    maker.add("clips/other.json", "{}");
}

// A "document.json" of about `megabytes` MB, nearly all of it an unknown member holding an
// array of small numbers.
void make_large_document(ProjectMaker& maker, std::int64_t megabytes) {
    add_index_files(maker, 0);
    std::string document = document_file(14);
    document.pop_back();  // the closing brace
    document += ", \"unknown\": [0";
    const std::size_t size = static_cast<std::size_t>(megabytes) * 1'000'000;
    document.reserve(size + 8);
    while (document.size() < size) document += ",1";
    document += "]}";
    maker.add("document.json", std::move(document));
}

void open_document(benchmark::State& state, support::DocumentFileSystem& files) {
    for (auto _ : state) {
        auto stored = kalvo::document::read_stored_document(files);
        if (!stored) support::fatal("the generated project does not read");
        auto document = kalvo::document::assemble_read_document(std::move(*stored));
        if (!document) support::fatal("the generated project does not assemble");
        benchmark::DoNotOptimize(document->clips.size());
    }
}

// Baseline: opens every file of the project and reads its bytes.
void read_bytes(benchmark::State& state, const Project& made, support::DocumentFileSystem& files) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (auto _ : state) {
        std::uint64_t total = 0;
        for (const std::string& name : made.names) {
            auto stream = files.open_file(name);
            if (!stream) support::fatal("cannot open {}", name);
            while (true) {
                auto count = (*stream)->read(buffer);
                if (!count || *count == 0) break;
                total += *count;
            }
        }
        benchmark::DoNotOptimize(total);
    }
}

// Items are the benchmark's size (clips, layers, listed clips).
void finish(benchmark::State& state, const Project& made) {
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * made.bytes);
}

void BM_ReadBytesFromFolder(benchmark::State& state) {
    const Project& made = made_project(&make_chain<14>, state.range(0));
    support::FolderFileSystem files(made.folder.path().string());
    read_bytes(state, made, files);
    finish(state, made);
}

void BM_ReadBytesFromMemory(benchmark::State& state) {
    const Project& made = made_project(&make_chain<14>, state.range(0));
    read_bytes(state, made, *made.memory);
    finish(state, made);
}

template <std::uint32_t Format>
void BM_OpenFromFolder(benchmark::State& state) {
    const Project& made = made_project(&make_chain<Format>, state.range(0));
    support::FolderFileSystem files(made.folder.path().string());
    open_document(state, files);
    finish(state, made);
}

template <std::uint32_t Format>
void BM_OpenFromMemory(benchmark::State& state) {
    const Project& made = made_project(&make_chain<Format>, state.range(0));
    open_document(state, *made.memory);
    finish(state, made);
}

void BM_ReadLayerBytes(benchmark::State& state) {
    const Project& made = made_project(&make_layers, state.range(0));
    read_bytes(state, made, *made.memory);
    finish(state, made);
}

void BM_OpenLayers(benchmark::State& state) {
    const Project& made = made_project(&make_layers, state.range(0));
    open_document(state, *made.memory);
    finish(state, made);
}

void BM_ReadStepBytes(benchmark::State& state) {
    const Project& made = made_project(&make_gain_steps, state.range(0));
    read_bytes(state, made, *made.memory);
    finish(state, made);
}

void BM_OpenSteps(benchmark::State& state) {
    const Project& made = made_project(&make_gain_steps, state.range(0));
    open_document(state, *made.memory);
    finish(state, made);
}

// The opened document of the gain-step project, with its one clip.
template <bool dangling = false>
const kalvo::document::Document& opened_steps(std::int64_t steps) {
    static std::map<std::int64_t, kalvo::document::Document> opened;
    const auto found = opened.find(steps);
    if (found != opened.end()) return found->second;
    auto stored = kalvo::document::read_stored_document(
        *made_project(&make_gain_steps<dangling>, steps).memory);
    if (!stored) support::fatal("the generated project does not read");
    auto document = kalvo::document::assemble_read_document(std::move(*stored));
    if (!document || document->clips.size() != 1 ||
        document->clips.begin()->second.connections.modulations.size() !=
            static_cast<std::size_t>(steps))
        support::fatal("the generated project does not assemble with every modulation");
    return opened.emplace(steps, std::move(*document)).first->second;
}

// Baseline: a walk over the clip's modulations, touching each target's step id.
void BM_WalkStepModulations(benchmark::State& state) {
    const kalvo::document::Clip& clip = opened_steps(state.range(0)).clips.begin()->second;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const auto& [target, modulation] : clip.connections.modulations) {
            const auto& param = std::get<kalvo::document::InputPath::DeviceParam>(target.value);
            sum += param.path.step.uuid.bytes[15] + modulation.sources.size();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_CollectStepIssues(benchmark::State& state) {
    const kalvo::document::Document& document = opened_steps(state.range(0));
    for (auto _ : state) {
        const auto issues = kalvo::document::collect_document_issues(document, nullptr);
        benchmark::DoNotOptimize(issues.size());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Every modulation's source is a missing input: one issue each.
void BM_CollectDanglingSourceIssues(benchmark::State& state) {
    const kalvo::document::Document& document = opened_steps<true>(state.range(0));
    for (auto _ : state) {
        const auto issues = kalvo::document::collect_document_issues(document, nullptr);
        if (issues.size() < static_cast<std::size_t>(state.range(0)))
            support::fatal("each dangling source is an issue");
        benchmark::DoNotOptimize(issues.size());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_StepBindingFaults(benchmark::State& state) {
    const kalvo::document::Document& document = opened_steps(state.range(0));
    for (auto _ : state) {
        const auto faults =
            kalvo::build::clip_binding_faults(document.clips.begin()->second, document);
        benchmark::DoNotOptimize(faults.size());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenMissingClipsAlone(benchmark::State& state) {
    const Project& made = made_project(&make_missing_clips_alone, state.range(0));
    support::FolderFileSystem files(made.folder.path().string());
    open_document(state, files);
    finish(state, made);
}

void BM_OpenMissingClipsBesideOthers(benchmark::State& state) {
    const Project& made = made_project(&make_missing_clips, state.range(0));
    support::FolderFileSystem files(made.folder.path().string());
    open_document(state, files);
    finish(state, made);
}

void BM_ReadLargeDocumentBytes(benchmark::State& state) {
    const Project& made = made_project(&make_large_document, state.range(0));
    read_bytes(state, made, *made.memory);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * made.bytes);
}

void BM_OpenLargeDocument(benchmark::State& state) {
    const Project& made = made_project(&make_large_document, state.range(0));
    open_document(state, *made.memory);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * made.bytes);
}

#define KALVO_SIZES(registration)   \
    registration->Arg(100)          \
        ->Arg(1'000)                \
        ->Arg(10'000)               \
        ->Complexity(benchmark::oN) \
        ->Unit(benchmark::kMillisecond)

#define KALVO_STEP_SIZES(bm)        \
    BENCHMARK(bm)                   \
        ->Arg(10'000)               \
        ->Arg(100'000)              \
        ->Complexity(benchmark::oN) \
        ->Unit(benchmark::kMillisecond)

#define KALVO_LARGE_SIZES(bm)       \
    BENCHMARK(bm)                   \
        ->Arg(1'000)                \
        ->Arg(10'000)               \
        ->Arg(100'000)              \
        ->Complexity(benchmark::oN) \
        ->Unit(benchmark::kMillisecond)

KALVO_SIZES(BENCHMARK(BM_ReadBytesFromFolder));
KALVO_SIZES(BENCHMARK(BM_ReadBytesFromMemory));
KALVO_SIZES(BENCHMARK_TEMPLATE(BM_OpenFromFolder, 14));
KALVO_SIZES(BENCHMARK_TEMPLATE(BM_OpenFromMemory, 14));
KALVO_SIZES(BENCHMARK_TEMPLATE(BM_OpenFromFolder, 13));
KALVO_SIZES(BENCHMARK_TEMPLATE(BM_OpenFromMemory, 13));
KALVO_SIZES(BENCHMARK_TEMPLATE(BM_OpenFromFolder, 9));
KALVO_SIZES(BENCHMARK_TEMPLATE(BM_OpenFromMemory, 9));
KALVO_LARGE_SIZES(BM_ReadLayerBytes);
KALVO_LARGE_SIZES(BM_OpenLayers);
KALVO_STEP_SIZES(BM_ReadStepBytes);
KALVO_STEP_SIZES(BM_OpenSteps);
KALVO_STEP_SIZES(BM_WalkStepModulations);
KALVO_STEP_SIZES(BM_CollectStepIssues);
KALVO_STEP_SIZES(BM_CollectDanglingSourceIssues);
KALVO_STEP_SIZES(BM_StepBindingFaults);
KALVO_LARGE_SIZES(BM_OpenMissingClipsAlone);
KALVO_LARGE_SIZES(BM_OpenMissingClipsBesideOthers);
BENCHMARK(BM_ReadLargeDocumentBytes)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLargeDocument)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
