// Asset contents: what the audio clips of a built module play, loaded on the control side
// before the module is compiled, and the cache that keeps them from one program to the next.
//
// `load_contents` collects the contents requests of the module's audio clip operators, keeps
// what the owner's `ContentsCache` still holds, loads the rest (`convert_assets_worker`,
// src/run/contents_worker.hpp: the whole asset for a clip held in memory, the start of it for a
// streamed one, both at the engine rate), and returns one entry per request with the failures
// and the sources the stream worker reads. It never fails as a whole: every problem of one
// request is one failure, and that request's entry holds no audio.
//
// The cache stays valid while it has conversions for the same engine rate and the very same
// file-system object (both absent counts as the same); otherwise its entries go. Conversions are
// made only for the rates of the assets the request set names, reused across calls of one engine
// rate whatever the file system; a rate whose table cannot be made (0 Hz, or too large) gets
// none, and every request of an asset at that rate fails before its file is opened. A `Whole`
// entry stays while its registry entry keeps its content hash; a `Prime` entry goes as soon as
// no request names it.
//
// Loading runs on the calling thread and, when the cache allows more than one thread and there
// are jobs for them, on load threads that take jobs from one shared counter. Outcomes merge in a
// fixed order: the caller's own, then each thread's in start order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "dravel/core/audio/audio_buffer.hpp"
#include "dravel/core/resample/rational.hpp"
#include "dravel/io/format/media.hpp"
#include "dravel/io/stream/pool/worker.hpp"
#include "src/document/asset.hpp"
#include "src/ops/host.hpp"  // the contents entry the compile binds
#include "src/run/contents_failure.hpp"
#include "support/hash.hpp"
#include "support/io/document_file_system.hpp"
#include "support/io/io_error.hpp"
#include "support/thread.hpp"
#include "tindra/mir/function.hpp"
#include "tindra/std/contents_request.hpp"

namespace kalvo::run {

// The log target of asset loading.
inline constexpr std::string_view contents_log_target = "kalvo::run::contents";

// The bound on the samples one request may hold: 4 GiB.
inline constexpr std::uint64_t default_max_held_bytes = std::uint64_t{4} << 30;

// The conversion of every source rate that loading uses to the engine rate.
using ConversionTable =
    support::HashMap<std::uint32_t, std::shared_ptr<const dravel::RateConversion>>;

using ContentHash = std::array<std::uint8_t, 32>;

// One cached request: its contents at the engine rate and the registry's content hash of the
// asset when it was loaded.
struct CachedContents {
    std::shared_ptr<const dravel::AudioBuffer> contents;
    ContentHash content_hash{};
};

// Starts one load thread running `body`: `support::spawn_named_thread` unless a test puts
// another start in its place.
using LoadThreadStart = std::expected<support::NamedThread, support::IoError> (*)(
    std::move_only_function<void()> body);

struct ContentsCache {
    std::map<tindra::ContentsRequest, CachedContents> entries;
    // The most threads (the caller counted) that may load at once.
    std::uint64_t load_threads = 1;
    // The file system the entries were loaded through.
    std::shared_ptr<support::DocumentFileSystem> file_system;
    // The conversions of the last call, to `conversions_rate`.
    std::shared_ptr<const ConversionTable> conversions;
    std::uint32_t conversions_rate = 0;

    // The bound on the bytes of samples one request may hold.
    std::uint64_t max_held_bytes = default_max_held_bytes;
    // The decoding layer; null for FFmpeg. Tests script it.
    const dravel::MediaLayer* media = nullptr;
    // How load threads start; null for `support::spawn_named_thread`. Tests make starts fail.
    LoadThreadStart start_thread = nullptr;
};

// One loaded request, or why it failed.
struct LoadOutcome {
    tindra::ContentsRequest request;
    std::expected<dravel::AudioBuffer, ContentsFailure> result;
};

// What every loading thread of one call shares; only `next_job` changes while they run.
struct LoadJobs {
    std::vector<tindra::ContentsRequest> jobs;
    std::atomic<std::uint64_t> next_job{0};
    std::shared_ptr<support::DocumentFileSystem> file_system;  // present while workers run
    const document::AssetRegistry* registry = nullptr;
    std::shared_ptr<const ConversionTable> conversions;
    std::uint32_t engine_rate = 0;
    std::uint64_t max_held_bytes = default_max_held_bytes;
    const dravel::MediaLayer* media = nullptr;  // null for FFmpeg
};

// A request that failed to load.
struct RequestFailure {
    tindra::ContentsRequest request;
    ContentsFailure failure;
    bool operator==(const RequestFailure&) const = default;
};

struct LoadedContents {
    std::vector<RequestFailure> failures;  // sorted by request, each request once
    // One entry per request of the module, for the compile; a null entry where it failed.
    tindra::ContentsResources contents;
    // What the stream worker reads; none without a file system.
    std::optional<dravel::StreamSources> stream_sources;
};

// The contents requests of every audio clip operator of `module` (removed blocks skipped), in
// request order, each once.
std::set<tindra::ContentsRequest> module_contents_requests(const tindra::MirModule& module);

// Loads what `module` requests at `engine_rate` through `file_system` (none: every request fails
// with `NoFileSystem`), keeping and updating `cache`. Every requested asset must be in
// `registry` ("the build omits a clip whose asset isn't in the registry").
LoadedContents load_contents(ContentsCache& cache, const tindra::MirModule& module,
                             std::shared_ptr<support::DocumentFileSystem> file_system,
                             const document::AssetRegistry& registry, std::uint32_t engine_rate);

// The conversion from `from_rate` to `engine_rate` with the asset parameters, tabulated; none
// for 0 Hz and for a table that is too large or cannot be allocated.
std::shared_ptr<const dravel::RateConversion> make_asset_conversion(std::uint32_t from_rate,
                                                                    std::uint32_t engine_rate);

// The next request from `at` on (in set order) that `entries` do not hold; `at` moves past it.
// None at the end.
std::optional<tindra::ContentsRequest> next_uncached_request(
    std::set<tindra::ContentsRequest>::const_iterator& at,
    std::set<tindra::ContentsRequest>::const_iterator end,
    const std::map<tindra::ContentsRequest, CachedContents>& entries);

// A started load thread. The outcomes are written by the thread and read after it is joined;
// they are declared first so that a thread dropped unjoined is joined before they go.
struct LoadThread {
    std::unique_ptr<std::vector<LoadOutcome>> outcomes;
    support::NamedThread thread;
};

// Starts the next load thread of numbers `next` to `end` (exclusive) over `jobs`: a start that
// fails is logged (WARN, "Failed to start an audio load thread: {}") and the next number tried.
// `next` moves past the numbers tried; none when every remaining start failed.
std::optional<LoadThread> spawn_audio_load_thread(std::uint64_t& next, std::uint64_t end,
                                                  LoadJobs& jobs, LoadThreadStart start);

// The body of a load thread: the worker over `jobs`.
std::vector<LoadOutcome> run_load_thread(LoadJobs& jobs);

// The stream worker's sources: every registry asset under its id ("assets/" and its path, its
// lower-case extension, its frames, rate and layout), the conversions and the engine rate.
dravel::StreamSources build_stream_sources(std::shared_ptr<support::DocumentFileSystem> file_system,
                                           const document::AssetRegistry& registry,
                                           const ConversionTable& conversions,
                                           std::uint32_t engine_rate);

}  // namespace kalvo::run
