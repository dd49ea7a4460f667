// Opening and preparing the generated projects of 100, 1,000 and 10,000 clips through the C
// interface (`prepare_program` at 48 kHz, 256-frame blocks), against a baseline in the same run:
// opening the same project alone. Beside the times, the heap the prepared program holds and the
// most the heap held above its start while `prepare_program` ran, both per clip, and the peak
// over the program's bytes. The heap is what operator new hands out (counted in usable bytes by
// this program's own operator new and delete), which is where every table of a program lives.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "against_baseline.hpp"
#include "ffi/api.hpp"
#include "ffi/document.hpp"
#include "ffi/processor.hpp"
#include "generated_project.hpp"
#include "support/fatal.hpp"

namespace {

// Bytes currently handed out by this program's operator new, counted as `malloc_usable_size` of
// each block, so slack the allocator adds beyond the request is included.
std::atomic<std::int64_t> g_live{0};
// Highest value `g_live` has reached since it was last stored into. `open_prepare` resets it to
// the live count just before `prepare_program`, so the peak it reads back is relative to that
// start.
std::atomic<std::int64_t> g_peak{0};

// Adds `change` to the live count, then raises the peak to the new total. On failure
// `compare_exchange_weak` reloads `peak`, and the loop ends once the stored peak is at least
// `now`. Example: live 100 and peak 150, then +80 gives now 180 and the peak becomes 180; a later
// -50 leaves it at 180.
void note(std::int64_t change) {
    const std::int64_t now = g_live.fetch_add(change, std::memory_order_relaxed) + change;
    std::int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// Plain `new` passes align 0, which takes the `malloc` branch; only alignments above `max_align_t`
// go to `posix_memalign`. A zero-byte request asks for 1 byte, so every successful call returns a
// distinct pointer. The block is counted by its usable size, which is the same amount `give` later
// subtracts for that pointer.
void* take(std::size_t bytes, std::size_t align) {
    void* p = nullptr;
    if (align <= alignof(std::max_align_t)) {
        p = std::malloc(bytes == 0 ? 1 : bytes);
    } else if (posix_memalign(&p, align, bytes == 0 ? 1 : bytes) != 0) {
        p = nullptr;
    }
    if (p != nullptr) note(static_cast<std::int64_t>(malloc_usable_size(p)));
    return p;
}

// The throwing forms of `new` must raise `bad_alloc` on failure, while the nothrow forms call
// `take` directly and return null.
void* take_or_throw(std::size_t bytes, std::size_t align) {
    void* p = take(bytes, align);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Null is a no-op, as `delete` requires. The usable size is read before `free`, since it cannot be
// read from the pointer afterwards.
void give(void* p) noexcept {
    if (p == nullptr) return;
    note(-static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace

// Every replaceable form is routed through `take` and `give`, so the counts cover each `new` and
// `delete` in the process, including those made inside the library's calls. The size and alignment
// passed to `delete` are ignored, because the amount comes from the pointer.
void* operator new(std::size_t bytes) { return take_or_throw(bytes, 0); }
void* operator new[](std::size_t bytes) { return take_or_throw(bytes, 0); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return take(bytes, 0); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return take(bytes, 0); }
void* operator new(std::size_t bytes, std::align_val_t align) {
    return take_or_throw(bytes, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t bytes, std::align_val_t align) {
    return take_or_throw(bytes, static_cast<std::size_t>(align));
}
void* operator new(std::size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
    return take(bytes, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t bytes, std::align_val_t align, const std::nothrow_t&) noexcept {
    return take(bytes, static_cast<std::size_t>(align));
}
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { give(p); }

namespace {

// Failure to open ends the process rather than returning; the caller owns the document and must
// destroy it.
kalvo_document* open_project(const std::shared_ptr<support::MemoryFileSystem>& files,
                             const kalvo_api& api) {
    kalvo_document* document = nullptr;
    if (kalvo::ffi::open_document(files, nullptr, nullptr, api, &document) != KALVO_OK)
        support::fatal_message("the generated project does not open");
    return document;
}

void BM_OpenPrepare(benchmark::State& state) {
    const std::int64_t clips = state.range(0);
    const auto files =
        std::make_shared<support::MemoryFileSystem>(bench::generated::project_files(clips));
    const kalvo_api api;
    std::int64_t program_bytes = 0;
    std::int64_t peak_bytes = 0;
    const auto open_alone = [&] {
        kalvo::ffi::document_interface.destroy_document(open_project(files, api));
    };
    const auto open_prepare = [&] {
        kalvo_document* document = open_project(files, api);
        // The start is read after the project is open, so only the bytes of `prepare_program` are
        // counted.
        const std::int64_t start = g_live.load();
        g_peak.store(start);
        kalvo_program* program = nullptr;
        if (kalvo::ffi::prepare_program(document, 48000, 256, &program) != KALVO_OK)
            support::fatal_message("the generated project does not prepare");
        // This is the net growth still held once prepare returns, taken before the program is
        // destroyed. Each run overwrites it, so the counters report the last run.
        program_bytes = g_live.load() - start;
        peak_bytes = g_peak.load() - start;
        kalvo::ffi::destroy_program(program);
        kalvo::ffi::document_interface.destroy_document(document);
    };
    const std::array<double, 2> seconds = bench::time_interleaved(state, open_prepare, open_alone);
    const double runs = static_cast<double>(state.iterations());
    // Example: 1,000 clips and 2,000,000 program bytes give 2,000 bytes per clip.
    const double per_clip = 1.0 / static_cast<double>(clips);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * clips);
    state.counters["ms"] = seconds[0] * 1e3 / runs;
    state.counters["baseline_ms"] = seconds[1] * 1e3 / runs;
    state.counters["x_baseline"] = seconds[0] / seconds[1];
    state.counters["program_bytes_per_clip"] = static_cast<double>(program_bytes) * per_clip;
    state.counters["peak_bytes_per_clip"] = static_cast<double>(peak_bytes) * per_clip;
    // Example: a peak of 3,000,000 bytes over 2,000,000 program bytes gives 1.5.
    state.counters["peak_x_program"] =
        static_cast<double>(peak_bytes) / static_cast<double>(program_bytes);
}

BENCHMARK(BM_OpenPrepare)->Arg(100)->Arg(1'000)->UseManualTime()->Unit(benchmark::kMillisecond);
// The 10,000-clip project runs a single iteration, so its times and heap figures come from that
// one run.
BENCHMARK(BM_OpenPrepare)
    ->Arg(10'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
