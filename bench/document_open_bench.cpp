// Opening generated projects of 100, 1,000 and 10,000 clip files, stored at format 14 and at
// formats 13 and 9 (which the upgrade chain brings to 14), from a folder and from memory,
// against a baseline that opens the same files of the format-14 project and only reads their
// bytes. Each project is generated once per size and format, before its benchmark's timed loop;
// the fit should show linear growth for every format.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    std::vector<std::string> names;
    std::unique_ptr<support::MemoryFileSystem> memory;
    std::int64_t bytes = 0;
};

const Project& project(std::int64_t clips, std::uint32_t format = 14) {
    static std::map<std::pair<std::int64_t, std::uint32_t>, std::unique_ptr<Project>> made;
    auto& slot = made[{clips, format}];
    if (slot) return *slot;
    slot = std::make_unique<Project>();
    std::vector<support::MemoryFile> files;
    const auto add = [&](std::string name, std::string text) {
        slot->folder.write(name, text);
        slot->bytes += static_cast<std::int64_t>(text.size());
        slot->names.push_back(name);
        files.push_back({std::move(name), std::vector<std::uint8_t>(text.begin(), text.end())});
    };
    add("document.json", document_file(format));
    std::string listed = "[";
    std::string tree = "{\"entries\": [";
    for (std::int64_t n = 0; n < clips; ++n) {
        listed += fmt::format("{}\"{}\"", n == 0 ? "" : ", ", clip_id(n));
        tree += fmt::format("{}{{\"clip\": \"{}\"}}", n == 0 ? "" : ", ", clip_id(n));
    }
    add("clips.json", listed + "]");
    add("assets.json", "{}");
    add("clip_tree.json", tree + "]}");
    for (std::int64_t n = 0; n < clips; ++n)
        add(kalvo::document::clip_file_name(kalvo::document::ClipId::from_u64s(
                0xc100000000004000, 0x8000000000000000 | static_cast<std::uint64_t>(n))),
            clip_file(n, format));
    slot->memory = std::make_unique<support::MemoryFileSystem>(std::move(files));
    return *slot;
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

void finish(benchmark::State& state, const Project& made) {
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * made.bytes);
}

void BM_ReadBytesFromFolder(benchmark::State& state) {
    const Project& made = project(state.range(0));
    support::FolderFileSystem files(made.folder.path().string());
    read_bytes(state, made, files);
    finish(state, made);
}

void BM_ReadBytesFromMemory(benchmark::State& state) {
    const Project& made = project(state.range(0));
    read_bytes(state, made, *made.memory);
    finish(state, made);
}

template <std::uint32_t Format>
void BM_OpenFromFolder(benchmark::State& state) {
    const Project& made = project(state.range(0), Format);
    support::FolderFileSystem files(made.folder.path().string());
    open_document(state, files);
    finish(state, made);
}

template <std::uint32_t Format>
void BM_OpenFromMemory(benchmark::State& state) {
    const Project& made = project(state.range(0), Format);
    open_document(state, *made.memory);
    finish(state, made);
}

#define KALVO_SIZES(registration)   \
    registration->Arg(100)          \
        ->Arg(1'000)                \
        ->Arg(10'000)               \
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

}  // namespace

BENCHMARK_MAIN();
