// Making a bump arena, and a processor through the C interface (whose default arena is 20 MiB),
// against a baseline in the same run: a mapping of the same size whose pages are faulted in one
// by one by touching each, as the arena once did. Sizes in MiB; `x_baseline` below 1 is faster.
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "against_baseline.hpp"
#include "ffi/api.hpp"
#include "ffi/processor.hpp"
#include "support/bump_arena.hpp"
#include "support/fatal.hpp"

namespace {

// A private anonymous mapping of `bytes` with every page touched, then unmapped.
void touched_mapping(std::uint64_t bytes) {
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    void* base =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    for (std::uint64_t offset = 0; offset < bytes; offset += page)
        *(static_cast<volatile std::byte*>(base) + offset) = std::byte{0};
    ::munmap(base, bytes);
}

void BM_MakeArena(benchmark::State& state) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(state.range(0)) << 20;
    bench::time_against_baseline(
        state, 1.0, "arena", [&] { touched_mapping(bytes); },
        [&] {
            support::BumpArena arena(bytes);
            benchmark::DoNotOptimize(arena.capacity());
        });
}

void BM_CreateProcessor(benchmark::State& state) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(state.range(0)) << 20;
    kalvo_api api;
    kalvo_processor_config config{};
    config.size = sizeof config;
    config.arena_bytes = bytes;
    bench::time_against_baseline(
        state, 1.0, "processor", [&] { touched_mapping(bytes); },
        [&] {
            kalvo_processor* processor = nullptr;
            kalvo_controller* controller = nullptr;
            if (kalvo::ffi::create_processor(&api, 48000, &config, &processor, &controller) !=
                KALVO_OK)
                support::fatal_message("the processor is not made");
            kalvo::ffi::destroy_processor(processor);
            kalvo::ffi::destroy_controller(controller);
        });
}

BENCHMARK(BM_MakeArena)->Arg(1)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateProcessor)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
