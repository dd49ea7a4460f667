// The JSON reading layer against a baseline that only moves the same bytes through the same
// 64 KiB buffer, timed interleaved in the same run: building the value tree, reading records
// from the stream and from a tree, and skipping.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "bench/against_baseline.hpp"
#include "support/io/buffered_reader.hpp"
#include "support/json/record.hpp"
#include "support/json/value.hpp"

namespace json = support::json;

namespace {

struct Note {
    support::Uuid id;
    std::string name;
    std::int64_t start = 0;
    float pitch = 0;
    std::vector<std::uint32_t> tags;
};

struct NoteFields : json::Record<NoteFields, Note> {
    static constexpr std::string_view name = "Note";
    static constexpr auto fields = std::tuple{
        json::required<json::Id>("id", &Note::id),
        json::required<json::Text>("name", &Note::name),
        json::required<json::I64>("start", &Note::start),
        json::required<json::F32>("pitch", &Note::pitch),
        json::required<json::List<json::U32>>("tags", &Note::tags),
    };
};

const std::string& document() {
    static const std::string text = [] {
        std::string t = "[";
        for (int i = 0; i < 40'000; ++i) {
            if (i != 0) t += ",\n";
            t += fmt::format(
                R"({{"id": "00112233-4455-6677-8899-{:012x}", "name": "note \u00e9 {}", )"
                R"("start": {}, "pitch": {}.25, "unknown": {{"a": [1, 2, 3]}}, "tags": [1, 22, 333]}})",
                i, i, i * 1'241'856'000ll, 60 + i % 12);
        }
        t += "]";
        return t;
    }();
    return text;
}

// glibc maps every allocation past its threshold afresh (128 KiB at first, raised as mapped
// blocks are freed), so the growing vectors of records would take a page fault for every 4 KiB
// they grow by, and how many would depend on which benchmark ran before: run alone, reading
// records from the stream took as long faulting pages in as reading. The thresholds are held
// above the largest vector, so that every benchmark grows its results in a warm heap whatever
// ran before it. The value tree maps its large blocks itself and still pays for their pages.
[[maybe_unused]] const bool heap_held = [] {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    return true;
}();

support::MemorySource source_of(const std::string& text) {
    return support::MemorySource(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Baseline: every byte through the buffer, counting quotes.
void buffer_baseline() {
    auto source = source_of(document());
    support::BufferedReader input(source);
    std::size_t quotes = 0;
    while (input.ensure()) {
        for (const std::uint8_t* p = input.data(); p != input.data_end(); ++p) quotes += *p == '"';
        input.consume_to(input.data_end());
    }
    benchmark::DoNotOptimize(quotes);
}

// Times `kernel` against the baseline, interleaved in the same run: bytes per second from the
// kernel's time, and both times per byte with their ratio.
template <typename Kernel>
void against_baseline(benchmark::State& state, Kernel&& kernel) {
    const double bytes = double(document().size());
    bench::time_against_baseline(state, bytes, "byte", buffer_baseline,
                                 std::forward<Kernel>(kernel));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(document().size()));
}

void BM_ParseTree(benchmark::State& state) {
    against_baseline(state, [] {
        auto source = source_of(document());
        auto tree = json::parse_json(source);
        benchmark::DoNotOptimize(tree);
    });
}

void BM_StreamRecords(benchmark::State& state) {
    against_baseline(state, [] {
        auto source = source_of(document());
        support::BufferedReader input(source);
        json::JsonReader reader(input);
        auto notes = json::List<NoteFields>::read(json::StreamInput(reader));
        benchmark::DoNotOptimize(notes);
    });
}

void BM_TreeRecords(benchmark::State& state) {
    auto source = source_of(document());
    const auto tree = json::parse_json(source);
    against_baseline(state, [&] {
        auto notes = json::List<NoteFields>::read(json::TreeInput(*tree));
        benchmark::DoNotOptimize(notes);
    });
}

void BM_Skip(benchmark::State& state) {
    against_baseline(state, [] {
        auto source = source_of(document());
        support::BufferedReader input(source);
        json::JsonReader reader(input);
        auto skipped = reader.skip_value();
        benchmark::DoNotOptimize(skipped);
    });
}

BENCHMARK(BM_ParseTree)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamRecords)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeRecords)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Skip)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
