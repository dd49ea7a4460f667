// The clip dependency graph over generated documents of 1,000 to 100,000 clips in three shapes
// (a chain, a fan-in, a ring): building the graph, finding its cycles and the compile order,
// each against a baseline that walks the same clips' instances, with the growth fitted to N.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <utility>

#include "bench/against_baseline.hpp"
#include "src/document/dependency.hpp"
#include "src/document/walks.hpp"

namespace {

using kalvo::document::ClipId;
using kalvo::document::Document;

enum class Shape {
    Chain,  // clip k holds clip k − 1
    FanIn,  // clip 0 holds every other clip
    Ring,   // clip k holds clip k + 1, the last holds the first: one cycle of every clip
};

ClipId clip(std::uint64_t n) { return ClipId::from_u64s(0x42, n); }

// Made once per shape and size, outside every timed loop.
const Document& document_of(Shape shape, std::uint64_t count) {
    static std::map<std::pair<Shape, std::uint64_t>, Document> made;
    auto [at, fresh] = made.try_emplace({shape, count});
    if (!fresh) return at->second;
    Document& document = at->second;
    document.clips.reserve(count);
    std::uint64_t instance = 0;
    const auto hold = [&](std::uint64_t holder, std::uint64_t held) {
        document.clips[clip(holder)]
            .instances[kalvo::document::InstanceId::from_u64s(7, instance++)] =
            kalvo::document::Instance{clip(held), {}, {}};
    };
    for (std::uint64_t k = 0; k < count; ++k) {
        document.clips[clip(k)];
        switch (shape) {
            case Shape::Chain:
                if (k > 0) hold(k, k - 1);
                break;
            case Shape::FanIn:
                if (k > 0) hold(0, k);
                break;
            case Shape::Ring: hold(k, (k + 1) % count); break;
        }
    }
    return document;
}

// The baseline: every clip's list of played clips, as building the graph reads it.
void walk_references(const Document& document) {
    kalvo::document::ClipReferencesWalk walk(document);
    std::size_t played = 0;
    while (auto references = kalvo::document::next_clip_references(walk))
        played += references->second.size();
    benchmark::DoNotOptimize(played);
}

template <Shape S>
void BM_BuildGraph(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    const Document& document = document_of(S, count);
    bench::time_against_baseline(
        state, double(count), "clip", [&] { walk_references(document); },
        [&] {
            auto graph = kalvo::document::build_dependency_graph(document);
            benchmark::DoNotOptimize(graph);
        });
    state.SetComplexityN(state.range(0));
}

template <Shape S>
void BM_Cycles(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    const Document& document = document_of(S, count);
    const auto graph = kalvo::document::build_dependency_graph(document);
    bench::time_against_baseline(
        state, double(count), "clip", [&] { walk_references(document); },
        [&] {
            auto cycles = kalvo::document::dependency_cycles(graph);
            benchmark::DoNotOptimize(cycles);
        });
    state.SetComplexityN(state.range(0));
}

template <Shape S>
void BM_CompileOrder(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    const Document& document = document_of(S, count);
    const auto graph = kalvo::document::build_dependency_graph(document);
    const auto excluded = kalvo::document::cycle_members(graph);
    bench::time_against_baseline(
        state, double(count), "clip", [&] { walk_references(document); },
        [&] {
            auto order = kalvo::document::compile_order(graph, excluded);
            benchmark::DoNotOptimize(order);
        });
    state.SetComplexityN(state.range(0));
}

#define GRAPH_BENCHMARK(name, shape)    \
    BENCHMARK_TEMPLATE(name, shape)     \
        ->RangeMultiplier(10)           \
        ->Range(1'000, 100'000)         \
        ->UseManualTime()               \
        ->Unit(benchmark::kMillisecond) \
        ->Complexity(benchmark::oN)

GRAPH_BENCHMARK(BM_BuildGraph, Shape::Chain);
GRAPH_BENCHMARK(BM_BuildGraph, Shape::FanIn);
GRAPH_BENCHMARK(BM_BuildGraph, Shape::Ring);
GRAPH_BENCHMARK(BM_Cycles, Shape::Chain);
GRAPH_BENCHMARK(BM_Cycles, Shape::FanIn);
GRAPH_BENCHMARK(BM_Cycles, Shape::Ring);
GRAPH_BENCHMARK(BM_CompileOrder, Shape::Chain);
GRAPH_BENCHMARK(BM_CompileOrder, Shape::FanIn);
GRAPH_BENCHMARK(BM_CompileOrder, Shape::Ring);

}  // namespace

BENCHMARK_MAIN();
