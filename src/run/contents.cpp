/*
 * Loads the audio contents that a compiled module requests into a cache and binds each request to
 * its buffer. load_contents gathers the unbound requests from every function of the module. It
 * clears the cache when the engine rate or file system changed, builds or reuses a rate conversion
 * for each source rate, and drops entries whose asset changed or that are no longer requested.
 * Each uncached request becomes a job in one shared LoadJobs, run on the calling thread and on up
 * to load_threads - 1 spawned threads. Outcomes become cache entries or sorted failures, and every
 * request gets a bound entry together with stream sources describing each registered asset.
 */
#include "src/run/contents.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "src/document/asset_scans.hpp"
#include "src/document/clip/core/build_helpers.hpp"
#include "src/ops/host.hpp"
#include "src/run/contents_worker.hpp"
#include "support/fatal.hpp"
#include "support/log.hpp"
#include "tindra/compile/module_compiler.hpp"

namespace kalvo::run {
namespace {

// Load threads decode through FFmpeg, so they get the stack a thread gets by default.
constexpr std::size_t load_thread_stack_bytes = std::size_t{8} << 20;

// A request must name a registered asset; any other asset is a fatal error.
const document::AssetEntry& registered_entry(const document::AssetRegistry& registry,
                                             const support::Uuid& asset) {
    const auto found = registry.entries.find(document::AssetId{asset});
    if (found == registry.entries.end())
        support::fatal_message("the build omits a clip whose asset isn't in the registry");
    return found->second;
}

// The entry must hold audio metadata; std::get throws std::bad_variant_access for any other kind.
std::uint32_t registered_rate(const document::AssetEntry& entry) {
    return std::get<document::AudioAssetMeta>(entry.kind).sample_rate;
}

// The conversions of every rate the requests name, reusing those of `previous` when it converts
// to the same engine rate.
std::shared_ptr<const ConversionTable> make_conversion_table(
    const std::set<tindra::ContentsRequest>& requests, const document::AssetRegistry& registry,
    const ConversionTable* previous, std::uint32_t engine_rate) {
    // Requests at 44100, 44100 and 48000 yield at most two conversions, because each distinct
    // nonzero rate is handled once.
    auto table = std::make_shared<ConversionTable>();
    support::HashSet<std::uint32_t> seen;
    for (const tindra::ContentsRequest& request : requests) {
        const std::uint32_t rate = registered_rate(registered_entry(registry, request.asset));
        // A rate of 0 gets no conversion, and a rate already seen is skipped.
        if (rate == 0 || !seen.insert(rate).second) continue;
        std::shared_ptr<const dravel::RateConversion> conversion;
        if (previous != nullptr) {
            // Reusing the previous table's shared conversion avoids designing the same resampler
            // again.
            if (const auto kept = previous->find(rate); kept != previous->end()) conversion = kept->second;
        }
        if (!conversion) conversion = make_asset_conversion(rate, engine_rate);
        // When no conversion can be built, the rate stays absent from the table.
        if (conversion) table->emplace(rate, std::move(conversion));
    }
    return table;
}

// Whether the cached `entry` of `request` still serves: its asset is registered with the same
// content hash, and it is a whole asset or still requested.
bool keeps_entry(const tindra::ContentsRequest& request, const CachedContents& entry,
                 const std::set<tindra::ContentsRequest>& requests,
                 const document::AssetRegistry& registry) {
    // A changed content hash means the asset was replaced, so the cached buffer is stale.
    const auto found = registry.entries.find(document::AssetId{request.asset});
    if (found == registry.entries.end() || found->second.content_hash != entry.content_hash)
        return false;
    // Whole-asset entries survive even when the module no longer asks for them; other parts
    // survive only while still requested.
    return std::holds_alternative<tindra::contents_part::Whole>(request.part) ||
           requests.contains(request);
}

void log_failed_start(const support::IoError& error) {
    // Returns before formatting when warnings are off for the contents target.
    if (!support::log_enabled(support::LogLevel::Warn, contents_log_target)) return;
    const std::string message =
        fmt::format("Failed to start an audio load thread: {}", document::io_error_text(error));
    support::log_event(support::LogLevel::Warn, contents_log_target, {{"message", message}});
}

// The outcomes of every job: the caller's own, then each started thread's in start order.
std::vector<LoadOutcome> run_jobs(LoadJobs& jobs, std::uint64_t threads, LoadThreadStart start) {
    std::vector<LoadThread> started;
    // With fewer than 2 threads, only the caller runs jobs.
    if (threads >= 2) {
        // The caller counts as worker 0, so spawned threads are numbered from 1.
        // spawn_audio_load_thread advances `next` itself, past any numbers that failed to start.
        std::uint64_t next = 1;
        while (next < threads) {
            std::optional<LoadThread> thread = spawn_audio_load_thread(next, threads, jobs, start);
            // An empty result means no remaining number could be started, so no more threads are
            // tried.
            if (!thread) break;
            started.push_back(std::move(*thread));
        }
    }
    // The caller works through the shared jobs alongside the started threads before joining them.
    std::vector<LoadOutcome> outcomes = convert_assets_worker(jobs);
    for (LoadThread& thread : started) {
        thread.thread.join();
        // Each thread's outcomes live behind a unique_ptr, so the address its body wrote to
        // remains valid after the LoadThread was moved.
        for (LoadOutcome& outcome : *thread.outcomes) outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace

std::set<tindra::ContentsRequest> module_contents_requests(const tindra::MirModule& module) {
    std::set<tindra::ContentsRequest> requests;
    const tindra::ContentsResources none;
    // Empty resources leave every request unbound, and the set removes duplicates and orders the
    // requests.
    for (const auto& entry : module.functions) tindra::collect_unbound(entry.second, none, requests);
    return requests;
}

std::shared_ptr<const dravel::RateConversion> make_asset_conversion(std::uint32_t from_rate,
                                                                    std::uint32_t engine_rate) {
    // A zero rate on either side yields no conversion.
    if (from_rate == 0 || engine_rate == 0) return nullptr;
    const auto kernel =
        dravel::design_rational_resampler(from_rate, engine_rate, dravel::asset_resampler_params,
                                          dravel::asset_table_element_bytes);
    if (!kernel) {
        // Only the size can fail with the asset parameters: a ratio of rates so large that the
        // table's byte size overflows, which no table could hold anyway.
        if (kernel.error() != dravel::ResamplerDesignError::TooLarge)
            support::fatal_message("the conversion's parameters are valid");
        return nullptr;
    }
    auto conversion = dravel::build_rate_conversion(*kernel, from_rate, engine_rate);
    // A failed build also yields no conversion, and make_conversion_table then leaves the rate
    // out.
    if (!conversion) return nullptr;
    return std::make_shared<const dravel::RateConversion>(std::move(*conversion));
}

std::optional<tindra::ContentsRequest> next_uncached_request(
    std::set<tindra::ContentsRequest>::const_iterator& at,
    std::set<tindra::ContentsRequest>::const_iterator end,
    const std::map<tindra::ContentsRequest, CachedContents>& entries) {
    // `at` is left past the returned request, so the next call resumes after it. When nothing is
    // uncached, `at` ends equal to `end`.
    for (; at != end; ++at) {
        if (!entries.contains(*at)) return *at++;
    }
    return std::nullopt;
}

std::optional<LoadThread> spawn_audio_load_thread(std::uint64_t& next, std::uint64_t end,
                                                  LoadJobs& jobs, LoadThreadStart start) {
    while (next < end) {
        // A failed start consumes its number, logs a warning, and the loop tries the next number.
        const std::uint64_t number = next++;
        auto outcomes = std::make_unique<std::vector<LoadOutcome>>();
        // The body writes through raw pointers into the outcome vector and the shared jobs.
        // run_jobs joins every thread before either is destroyed.
        std::move_only_function<void()> body = [into = outcomes.get(), shared = &jobs] {
            *into = run_load_thread(*shared);
        };
        // A supplied start hook replaces the default named-thread spawn.
        auto thread = start != nullptr
                          ? start(std::move(body))
                          : support::spawn_named_thread(fmt::format("kalvo-load-{}", number),
                                                        load_thread_stack_bytes, std::move(body));
        if (thread) return LoadThread{std::move(outcomes), std::move(*thread)};
        log_failed_start(thread.error());
    }
    return std::nullopt;
}

std::vector<LoadOutcome> run_load_thread(LoadJobs& jobs) { return convert_assets_worker(jobs); }

dravel::StreamSources build_stream_sources(std::shared_ptr<support::DocumentFileSystem> file_system,
                                           const document::AssetRegistry& registry,
                                           const ConversionTable& conversions,
                                           std::uint32_t engine_rate) {
    dravel::StreamSources sources;
    sources.file_system = std::move(file_system);
    // Every registered asset gets an entry, whether or not the module requests it.
    for (const auto& [id, entry] : registry.entries) {
        const auto& meta = std::get<document::AudioAssetMeta>(entry.kind);
        // Paths are stored relative to the document's file system under "assets/", and a stereo
        // layout sets the last field.
        sources.resolver.emplace(
            id.uuid, dravel::StreamEntry{"assets/" + entry.path.text,
                                         document::asset_path_extension(registry, id),
                                         meta.duration_frames, meta.sample_rate,
                                         meta.channel_layout == dravel::ChannelCount::Stereo});
    }
    sources.conversions = conversions;
    sources.rate = engine_rate;
    return sources;
}

LoadedContents load_contents(ContentsCache& cache, const tindra::MirModule& module,
                             std::shared_ptr<support::DocumentFileSystem> file_system,
                             const document::AssetRegistry& registry, std::uint32_t engine_rate) {
    const std::set<tindra::ContentsRequest> requests = module_contents_requests(module);

    // The cached conversions count as the same only when some exist and were built for this engine
    // rate.
    const bool same_rate = cache.conversions && cache.conversions_rate == engine_rate;
    // Cached buffers were converted for the old rate or read from the old file system, so a change
    // of either empties the cache.
    if (!same_rate || cache.file_system != file_system) cache.entries.clear();
    cache.file_system = file_system;

    // Earlier conversions are offered for reuse only when the rate is unchanged.
    std::shared_ptr<const ConversionTable> conversions = make_conversion_table(
        requests, registry, same_rate ? cache.conversions.get() : nullptr, engine_rate);
    cache.conversions = conversions;
    cache.conversions_rate = engine_rate;

    // Removes entries whose asset changed, or partial entries no longer requested, so they get
    // loaded again.
    std::erase_if(cache.entries, [&](const auto& entry) {
        return !keeps_entry(entry.first, entry.second, requests, registry);
    });

    LoadJobs jobs;
    // Only requests with no surviving cache entry become jobs.
    for (auto at = requests.begin();;) {
        std::optional<tindra::ContentsRequest> request =
            next_uncached_request(at, requests.end(), cache.entries);
        if (!request) break;
        jobs.jobs.push_back(std::move(*request));
    }
    jobs.file_system = file_system;
    jobs.registry = &registry;
    jobs.conversions = conversions;
    jobs.engine_rate = engine_rate;
    jobs.max_held_bytes = cache.max_held_bytes;
    jobs.media = cache.media;

    LoadedContents loaded;
    // Without a file system every job fails with NoFileSystem, and no stream sources are built.
    if (!file_system) {
        for (const tindra::ContentsRequest& request : jobs.jobs)
            loaded.failures.push_back({request, ContentsFailure{ContentsFailure::NoFileSystem{}}});
    } else {
        // Never more threads than jobs: 4 load threads and 2 jobs give 2, and no jobs give 0, in
        // which case only the caller runs.
        const std::uint64_t threads =
            std::min<std::uint64_t>(cache.load_threads, jobs.jobs.size());
        for (LoadOutcome& outcome : run_jobs(jobs, threads, cache.start_thread)) {
            const document::AssetEntry& entry = registered_entry(registry, outcome.request.asset);
            if (!outcome.result) {
                loaded.failures.push_back({outcome.request, std::move(outcome.result.error())});
                continue;
            }
            // The entry records the asset's current content hash, which keeps_entry checks on
            // later loads.
            cache.entries.insert_or_assign(
                outcome.request,
                CachedContents{std::make_shared<const dravel::AudioBuffer>(std::move(*outcome.result)),
                               entry.content_hash});
        }
    }
    // Sorting by request makes the failure order independent of which thread finished first.
    std::sort(loaded.failures.begin(), loaded.failures.end(),
              [](const RequestFailure& a, const RequestFailure& b) { return a.request < b.request; });

    if (!cache.conversions) support::fatal_message("loading sets the conversions");
    for (const tindra::ContentsRequest& request : requests) {
        const auto cached = cache.entries.find(request);
        tindra::BoundContents bound;
        // A request without a cached buffer is bound to a default BoundContents.
        if (cached != cache.entries.end())
            bound = std::make_shared<const tindra::ContentsEntry>(tindra::ContentsEntry{cached->second.contents});
        loaded.contents.emplace(request, std::move(bound));
    }
    if (file_system)
        loaded.stream_sources = build_stream_sources(file_system, registry, *cache.conversions, engine_rate);
    return loaded;
}

}  // namespace kalvo::run
