/*
 * Turns contents requests into audio buffers at the engine rate, one job at a time, for workers
 * that share a `LoadJobs`. convert_assets_worker claims job indices from the shared atomic counter
 * and passes each request to load_request. load_request finds the registry entry and the rate
 * conversion, opens and (for whole requests) hashes the file, opens the decoder and checks its
 * format, then hands off to load_whole or load_prime. load_whole decodes every frame into a
 * growing buffer and resamples it with convert_channel, while load_prime seeks a resampling stream
 * and reads only the prefetch window. Every buffer goes through held_buffer, so no allocation
 * exceeds `max_held_bytes`, and any size that overflows 64 bits becomes TooLong.
 */
#include "src/run/contents_worker.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "dravel/io/format/reader.hpp"
#include "dravel/io/stream/resample_stream.hpp"
#include "src/document/clip/core/build_helpers.hpp"
#include "src/ops/clip/audio/engine_range.hpp"
#include "support/fatal.hpp"
#include "support/sha256.hpp"

namespace kalvo::run {
namespace {

using u128 = unsigned __int128;
using Failure = ContentsFailure;
using Buffer = dravel::AudioBuffer;

// Used to detect ⌈N·E/A⌉ results past 64 bits and to saturate a reported length.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
// check_content hashes the file in chunks of this many bytes, using a chunk array held on the
// stack.
constexpr std::size_t digest_chunk_bytes = 8192;
// A whole asset's buffer starts this long (or at its declared length when shorter) and doubles
// as frames arrive, so that a declared length alone never allocates much.
constexpr std::uint64_t first_whole_frames = 65'536;

// Wraps any failure alternative into the error side of the worker's results.
std::unexpected<Failure> failed(auto variant) { return std::unexpected(Failure{std::move(variant)}); }
std::unexpected<Failure> too_long() { return failed(Failure::TooLong{}); }

// A zeroed planar buffer of `channels` × `frames` within the byte bound; a larger target or a
// failed allocation is TooLong.
std::expected<Buffer, Failure> held_buffer(std::uint64_t channels, std::uint64_t frames,
                                           std::uint64_t max_bytes) {
    // Samples are 4-byte floats, and the product is taken in 128 bits so that channels × frames
    // cannot wrap. For example, 1 channel × 10 frames is 40 bytes, which is over a bound of 39.
    if (u128{channels} * frames * 4 > max_bytes) return too_long();
    auto buffer = Buffer::create(channels, frames);
    // A failed creation is reported as TooLong rather than as a separate allocation failure.
    if (!buffer) return too_long();
    return std::move(*buffer);
}

// ⌈frames × to / from⌉, exact; none beyond 64 bits. `from` is not 0.
std::optional<std::uint64_t> frames_at_rate(std::uint64_t frames, std::uint32_t from,
                                            std::uint32_t to) {
    // This is a ceiling division in 128 bits. For example, 1000 frames from 44100 to 48000 Hz
    // gives (48,000,000 + 44,099) / 44,100 = 1089.
    const u128 out = (u128{frames} * to + from - 1) / from;
    // Callers turn nullopt into TooLong.
    if (out > u64_max) return std::nullopt;
    return static_cast<std::uint64_t>(out);
}

// Whether the file's bytes have the SHA-256 of `expected`; rewinds the stream after.
std::expected<void, Failure> check_content(support::FileStream& stream,
                                           const std::array<std::uint8_t, 32>& expected) {
    support::Sha256 digest;
    std::array<std::uint8_t, digest_chunk_bytes> chunk;
    for (;;) {
        const auto read = stream.read(chunk);
        if (!read) {
            // An interrupted read is simply retried; it adds nothing to the digest.
            if (read.error().kind == support::IoErrorKind::Interrupted) continue;
            return failed(Failure::Read{read.error()});
        }
        // A read of zero bytes marks the end of the file.
        if (*read == 0) break;
        digest.update(std::span<const std::uint8_t>(chunk.data(), *read));
    }
    // The digest is compared before the rewind, so a changed file fails without the stream being
    // reset.
    if (digest.finish() != expected) return failed(Failure::ContentChanged{});
    // The hash read consumed the stream, so the decoder needs it back at byte 0.
    if (const auto rewound = stream.seek(support::SeekFrom::Start, 0); !rewound)
        return failed(Failure::Read{rewound.error()});
    return {};
}

// The source's rate, channel count and declared length against the registry's.
std::expected<std::uint64_t, Failure> check_format(const dravel::FormatReader& reader,
                                                   const document::AudioAssetMeta& meta) {
    std::optional<std::uint32_t> rate = reader.sample_rate();
    // Treating 0 as absent lets "no rate" and "rate 0" give the same failure. A registry rate of 0
    // never equals the optional, whether that is nullopt or non-zero, so such an asset always
    // fails here.
    if (rate == 0u) rate.reset();  // a rate of 0 is no rate
    if (rate != meta.sample_rate) return failed(Failure::RateMismatch{meta.sample_rate, rate});
    const std::uint64_t channels = reader.declared_channel_count();
    // Any layout other than Mono expects two channels.
    const std::uint64_t wanted = meta.channel_layout == dravel::ChannelCount::Mono ? 1 : 2;
    if (channels != wanted) return failed(Failure::ChannelMismatch{meta.channel_layout, channels});
    // The length is checked only when the reader declares a total. Otherwise load_whole finds the
    // length by counting frames.
    if (const auto total = reader.total_frames(); total && *total != meta.duration_frames)
        return failed(Failure::LengthMismatch{*total, meta.duration_frames});
    // The channel count is returned so that the callers can shape their buffers.
    return channels;
}

// Output frame k of one channel of `in` (N frames) through the table of `c`.
void convert_channel(std::span<const float> in, std::span<float> out,
                     const dravel::RateConversion& c) {
    // This is a polyphase filter. `p` picks the table row (phase) and `q` is the integer source
    // position. Each output reads `taps` inputs starting at q + 1 − half, then advances by
    // step_int source frames plus step_frac / phases, with a carry whenever the phase wraps.
    const std::int64_t frames = static_cast<std::int64_t>(in.size());
    const std::int64_t taps = static_cast<std::int64_t>(c.taps);
    const std::int64_t reach = 1 - static_cast<std::int64_t>(c.half);
    std::uint64_t p = 0;
    std::int64_t q = 0;
    for (float& sample : out) {
        const float* row = c.table.data() + p * c.taps;
        const std::int64_t first = q + reach;
        float sum = 0.0f;
        // This path is taken when the whole window lies inside the input, so no index is tested.
        if (first >= 0 && first + taps <= frames) {
            const float* x = in.data() + first;
            for (std::int64_t j = 0; j < taps; ++j) sum += row[j] * x[j];
        } else {
            // This path handles windows at either end. Inputs outside [0, N) count as zero, which
            // is what lets an impulse reproduce the table row.
            for (std::int64_t j = 0; j < taps; ++j) {
                const std::int64_t i = first + j;
                if (i >= 0 && i < frames) sum += row[j] * in[static_cast<std::size_t>(i)];
            }
        }
        sample = sum;
        p += c.step_frac;
        // The fractional phase has wrapped, so one extra source frame is carried into q.
        if (p >= c.phases) {
            p -= c.phases;
            q += c.step_int + 1;
        } else {
            q += c.step_int;
        }
    }
}

// Every frame of the source, checked against its declared length N, at the engine rate.
std::expected<Buffer, Failure> load_whole(dravel::FormatReader& reader, std::uint64_t channels,
                                          const document::AudioAssetMeta& meta,
                                          const dravel::RateConversion& conversion,
                                          const LoadJobs& jobs) {
    const std::uint64_t n = meta.duration_frames;
    // This checks the declared N up front. Without it, the first held_buffer call would only see
    // the 65,536-frame capacity, and a huge N would be found only after reading.
    if (u128{channels} * n * 4 > jobs.max_held_bytes) return too_long();
    // For example, N = 100,000 starts at 65,536 frames, then grows to exactly 100,000 because
    // 65,536 > 50,000.
    std::uint64_t capacity = std::min(n, first_whole_frames);
    auto buffer = held_buffer(channels, capacity, jobs.max_held_bytes);
    if (!buffer) return std::unexpected(std::move(buffer.error()));
    std::uint64_t held = 0;
    while (held < n) {
        if (held == capacity) {
            // Capacity doubles until doubling would pass N, then jumps to N. For N = 200,000 it
            // goes 65,536 → 131,072 → 200,000, so capacity never exceeds N.
            const std::uint64_t grown = capacity > n / 2 ? n : capacity * 2;
            auto bigger = held_buffer(channels, grown, jobs.max_held_bytes);
            if (!bigger) return std::unexpected(std::move(bigger.error()));
            // Only the `held` frames already decoded are copied into the larger buffer.
            for (std::uint64_t c = 0; c < channels; ++c) {
                const std::span<const float> from = std::as_const(*buffer).channel(c);
                std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(held),
                          bigger->channel(c).begin());
            }
            buffer = std::move(bigger);
            capacity = grown;
        }
        // A read fills part or all of [held, capacity); short reads just loop again.
        const auto read = dravel::read_stream_frames(reader, buffer->slice(held, capacity));
        if (!read) return failed(Failure::Decode{display_text(read.error())});
        // An end before N frames means the file is shorter, reported as {held, N}; for example, 9
        // frames against 10 gives "it is 9 frames long, not 10".
        if (*read == 0) return failed(Failure::LengthMismatch{held, n});
        held += *read;
    }
    // After N frames, whatever still decodes makes the file longer. The reported actual length
    // saturates at the 64-bit maximum instead of wrapping.
    const auto left = dravel::count_remaining_frames(reader);
    if (!left) return failed(Failure::Decode{display_text(left.error())});
    if (*left > 0) {
        const std::uint64_t actual = *left > u64_max - n ? u64_max : n + *left;
        return failed(Failure::LengthMismatch{actual, n});
    }
    // The identity conversion returns the decoded samples unchanged, bit for bit.
    if (conversion.is_identity()) return std::move(*buffer);

    const auto frames = frames_at_rate(n, meta.sample_rate, jobs.engine_rate);
    if (!frames) return too_long();
    auto out = held_buffer(channels, *frames, jobs.max_held_bytes);
    if (!out) return std::unexpected(std::move(out.error()));
    // Each channel is resampled on its own, from its full decoded span.
    for (std::uint64_t c = 0; c < channels; ++c)
        convert_channel(std::as_const(*buffer).channel(c), out->channel(c), conversion);
    return std::move(*out);
}

// How many source frames a stream found before the end, after a seek past it.
std::uint64_t source_frames_found(const dravel::ResampleStream& stream,
                                  const dravel::FormatReadError& error) {
    // The found length comes from the declared total when the reader has one. Failing that, it
    // comes from the past-end position in the error for the identity conversion, and from the end
    // of the stream's window otherwise.
    if (const auto total = stream.reader().total_frames()) return *total;
    if (stream.conversion().is_identity()) return error.past_end();
    return stream.window().end;
}

// The held start of a streamed asset: from the engine frame where its head begins, at most the
// prefetch and never past the asset's end.
std::expected<Buffer, Failure> load_prime(dravel::FormatReader reader, std::uint64_t channels,
                                          const document::AudioAssetMeta& meta,
                                          const tindra::contents_part::Prime& prime,
                                          std::shared_ptr<const dravel::RateConversion> conversion,
                                          const LoadJobs& jobs) {
    const std::uint64_t n = meta.duration_frames;
    const std::uint32_t a = meta.sample_rate;
    const std::uint32_t e = jobs.engine_rate;
    // S > B is reported as LengthMismatch {N, S}; for example, prime(5, 4) on a 10-frame asset
    // gives "it is 10 frames long, not 5".
    if (prime.start_frame > prime.body_frame)
        return failed(Failure::LengthMismatch{n, prime.start_frame});
    // For example, S = 300, B = 700, A = 44100 and E = 48000 give h = 435 and b = 762, so the head
    // starts at engine frame 327.
    const auto head = ops::exact_engine_head(prime.start_frame, prime.body_frame, a, e);
    const auto length = frames_at_rate(n, a, e);
    if (!head || !length) return too_long();
    const std::uint64_t start = head->start;
    // M ms at the engine rate, rounded down: 48000 · 20 / 1000 = 960 frames.
    const std::uint64_t prefetch = u128{e} * prime.prefetch_ms / 1000;
    // A start at or past the converted length holds 0 frames. For example, a length of 2177 with a
    // start of 2068 holds 109 frames rather than 960.
    const std::uint64_t frames = start >= *length ? 0 : std::min(prefetch, *length - start);
    // The byte bound is checked before the stream is made, so an oversized request fails without
    // any decode work.
    if (u128{channels} * frames * 4 > jobs.max_held_bytes) return too_long();

    auto stream = dravel::new_resample_stream(std::move(reader), std::move(conversion));
    if (!stream) {
        // An error carrying a window is reported as TooLong instead of Decode.
        if (stream.error().window) return too_long();
        return failed(Failure::Decode{display_text(stream.error())});
    }
    if (start > 0) {
        if (const auto sought = dravel::rational_resampler_seek(*stream, start); !sought) {
            // A seek past the end means the file may be shorter than N. A shorter file becomes
            // LengthMismatch; a matching length falls through to Decode.
            if (sought.error().is_past_end()) {
                const std::uint64_t found = source_frames_found(*stream, sought.error());
                if (found != n) return failed(Failure::LengthMismatch{found, n});
            }
            return failed(Failure::Decode{display_text(sought.error())});
        }
    }
    auto buffer = held_buffer(channels, frames, jobs.max_held_bytes);
    if (!buffer) return std::unexpected(std::move(buffer.error()));
    std::uint64_t held = 0;
    while (held < frames) {
        // Reads go at most one stream block at a time.
        const std::uint64_t want = std::min(stream->block(), frames - held);
        const auto read = dravel::resample_stream_read(*stream, *buffer, held, want);
        if (!read) return failed(Failure::Decode{display_text(read.error())});
        // Running dry before `frames` means a short file, and the reader's position is given as
        // its actual length.
        if (*read == 0) return failed(Failure::LengthMismatch{stream->reader().position(), n});
        held += *read;
    }
    return std::move(*buffer);
}

std::expected<Buffer, Failure> load_request(const tindra::ContentsRequest& request,
                                            const LoadJobs& jobs) {
    const auto found = jobs.registry->entries.find(document::AssetId{request.asset});
    // A request for an asset missing from the registry ends the program instead of yielding a
    // failure.
    if (found == jobs.registry->entries.end())
        support::fatal_message("the build omits a clip whose asset isn't in the registry");
    const document::AssetEntry& entry = found->second;
    const auto& meta = std::get<document::AudioAssetMeta>(entry.kind);

    // An asset at 0 Hz has no conversion and fails the rate check below; any other rate
    // without one had a table too large to make.
    std::shared_ptr<const dravel::RateConversion> conversion;
    // check_format rejects a 0 Hz registry rate, which is the only case that leaves `conversion`
    // null. The dereference in the Whole branch below therefore always has a table.
    if (meta.sample_rate != 0) {
        const auto converts = jobs.conversions->find(meta.sample_rate);
        // A missing or null table is TooLong. This is decided before the file is opened, so no
        // file is touched and nothing large is allocated.
        if (converts == jobs.conversions->end() || !converts->second) return too_long();
        conversion = converts->second;
    }

    if (!jobs.file_system) return failed(Failure::NoFileSystem{});
    // Every asset path is resolved under "assets/". The file system itself may refuse a path, and
    // that refusal comes back as Open.
    auto opened = jobs.file_system->open_file("assets/" + entry.path.text);
    if (!opened) return failed(Failure::Open{std::move(opened.error())});
    std::unique_ptr<support::FileStream> stream = std::move(*opened);

    // A Prime part selects the streamed path; any other part is loaded whole.
    const auto* prime = std::get_if<tindra::contents_part::Prime>(&request.part);
    if (prime == nullptr) {
        if (auto checked = check_content(*stream, entry.content_hash); !checked)
            return std::unexpected(std::move(checked.error()));
    }

    const std::optional<std::string> hint =
        document::asset_path_extension(*jobs.registry, document::AssetId{request.asset});
    // With no media layer in the jobs, the default ffmpeg layer is used; the tests inject scripted
    // media here.
    const dravel::MediaLayer& media =
        jobs.media != nullptr ? *jobs.media : dravel::ffmpeg_media_layer();
    auto reader = dravel::open_decoded_source(
        std::move(stream), hint ? std::optional<std::string_view>(*hint) : std::nullopt, media);
    if (!reader) return failed(Failure::Decode{display_text(reader.error())});

    const auto channels = check_format(*reader, meta);
    if (!channels) return std::unexpected(std::move(channels.error()));
    if (prime == nullptr) return load_whole(*reader, *channels, meta, *conversion, jobs);
    return load_prime(std::move(*reader), *channels, meta, *prime, std::move(conversion), jobs);
}

}  // namespace

std::vector<LoadOutcome> convert_assets_worker(LoadJobs& jobs) {
    std::vector<LoadOutcome> outcomes;
    for (;;) {
        // Each fetch_add returns a distinct index, so each job is taken by exactly one worker.
        // Relaxed order suffices because workers only read the job list and publish nothing
        // through the counter.
        const std::uint64_t k = jobs.next_job.fetch_add(1, std::memory_order_relaxed);
        // Late calls keep receiving indices past the end, so the counter may end above the job
        // count.
        if (k >= jobs.jobs.size()) return outcomes;
        const tindra::ContentsRequest& request = jobs.jobs[k];
        outcomes.push_back(LoadOutcome{request, load_request(request, jobs)});
    }
}

}  // namespace kalvo::run
