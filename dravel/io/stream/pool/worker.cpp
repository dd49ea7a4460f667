/*
 * Runs the worker side of the stream lanes. Each pass drains a lane's command ring down to its
 * newest request and weighs it against the lane's stop word by sequence number. The outcome is to
 * open the asset, go idle or leave the lane as it is; then the sample ring is filled a pass at a
 * time. Opening resolves the asset under the sources' read lock, checks the decoded file against
 * its declared rate, channels and length, wraps it in a resample stream and seeks. Each outcome is
 * published through the status words, and failures also through the error.
 */
#include "dravel/io/stream/pool/worker.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "dravel/io/format/reader.hpp"
#include "support/fatal.hpp"

namespace dravel {
namespace {

// The lane goes idle holding nothing: its pass buffer goes with its source (a take-up makes one
// for the source it opens), so what a lane streamed is freed once it ends or stops.
void close_source(LaneWorker& lane) {
    lane.stream.reset();
    lane.channels = 0;
    lane.frames_per_pass = 0;
    lane.block = AudioBuffer();
}

// Publishes the acknowledgement: written_before first, then the ack.
void acknowledge(LaneWorker& lane, std::uint64_t ack) {
    lane.status->written_before.store(lane.written, std::memory_order_release);
    lane.status->ack.store(ack, std::memory_order_release);
}

std::expected<void, LaneError> open_request(LaneWorker& lane, SharedStreamSources& shared,
                                            const LaneRequest& request) {
    StreamEntry entry;
    std::shared_ptr<const RateConversion> conversion;
    std::shared_ptr<support::DocumentFileSystem> file_system;
    {
        // Only the lookups run under the read lock; the copies taken here let the file open and
        // decoding happen after it is released.
        std::shared_lock lock(shared.lock);
        const StreamSources& sources = shared.sources;
        if (!sources.file_system)
            return std::unexpected(
                LaneError{std::string("no file system configured for streaming")});
        const auto found = sources.resolver.find(request.asset);
        if (found == sources.resolver.end())
            return std::unexpected(LaneError{std::string("streamed asset not found in resolver")});
        const auto converts = sources.conversions.find(found->second.sample_rate);
        if (converts == sources.conversions.end() || !converts->second)
            return std::unexpected(LaneError{
                std::string("no conversion to the engine rate for the streamed asset's rate")});
        entry = found->second;
        conversion = converts->second;
        file_system = sources.file_system;
    }

    auto file = file_system->open_file(entry.path);
    if (!file) return std::unexpected(LaneError{file.error()});
    auto reader = open_decoded_source(std::move(*file), entry.hint);
    if (!reader) return std::unexpected(LaneError{reader.error()});

    if (reader->sample_rate() != entry.sample_rate)
        return std::unexpected(LaneError{AssetFormatMismatch{
            AssetFormatMismatch::SampleRate{entry.sample_rate, reader->sample_rate()}}});
    const std::uint64_t declared = reader->declared_channel_count();
    // A stereo entry needs two declared channels and a mono entry needs one.
    if (declared != (entry.stereo ? 2u : 1u))
        return std::unexpected(LaneError{AssetFormatMismatch{AssetFormatMismatch::Channels{
            entry.stereo ? ChannelCount::Stereo : ChannelCount::Mono, declared}}});
    // The length is checked only when the reader declares a total.
    if (const auto total = reader->total_frames(); total && *total != entry.frames)
        return std::unexpected(
            LaneError{AssetFormatMismatch{AssetFormatMismatch::Length{entry.frames, *total}}});

    auto stream = new_resample_stream(std::move(*reader), std::move(conversion));
    if (!stream) return std::unexpected(LaneError{stream.error()});

    const std::uint64_t channels = stream->channels();
    if (channels == 0)
        return std::unexpected(LaneError{std::string("source reports zero channels")});
    // The ack word keeps the channel count in 8 bits (ack_channels masks with 0xFF), so 256 or
    // more could not be reported.
    if (channels >= 256)
        return std::unexpected(
            LaneError{fmt::format("source reports too many channels ({})", channels)});
    if (channels > lane.ring_capacity)
        return std::unexpected(
            LaneError{fmt::format("source has too many channels ({}) for the ring", channels)});

    if (request.start_frame > 0) {
        if (auto sought = rational_resampler_seek(*stream, request.start_frame); !sought)
            return std::unexpected(LaneError{sought.error()});
    }

    // With 4096 pass frames and a 24576-sample ring, a stereo source passes 4096 frames (8192
    // samples); ring_capacity / channels binds only above six channels.
    const std::uint64_t frames_per_pass =
        std::max<std::uint64_t>(1, std::min(lane.pass_frames, lane.ring_capacity / channels));
    auto block = AudioBuffer::create(channels, frames_per_pass);
    if (!block) return std::unexpected(LaneError{display_text(block.error())});
    // Lane fields change only after every fallible step, so a failure leaves the lane as
    // close_source left it.
    lane.frames_per_pass = frames_per_pass;
    lane.block = std::move(*block);
    lane.stream = std::move(*stream);
    lane.channels = channels;
    return {};
}

void take_up(LaneWorker& lane, SharedStreamSources& sources, const LaneRequest& request) {
    close_source(lane);
    // last_seq moves before opening, so a failed request still counts as taken up and is not
    // retried.
    lane.last_seq = request.seq;
    lane.status->set_error(std::nullopt);
    if (auto opened = open_request(lane, sources, request); !opened) {
        close_source(lane);
        lane.status->set_error(std::move(opened.error()));
        acknowledge(lane, static_cast<std::uint64_t>(request.seq) | ack_failed);
        return;
    }
    // Channels sit in bits 32 to 39 above the seq: seq 7 of a stereo source acknowledges as
    // 0x200000007.
    acknowledge(lane, static_cast<std::uint64_t>(request.seq) | lane.channels << 32);
}

void fill(LaneWorker& lane) {
    while (lane.stream) {
        const std::uint64_t channels = lane.channels;
        // Without room for a whole pass the lane waits; a later pass retries once the render side
        // has consumed samples.
        if (lane.samples.free_space() < channels * lane.frames_per_pass) return;
        support::check_eq(lane.stream->channels(), channels,
                          "a streaming lane keeps its source's channel count");
        const std::uint64_t base = static_cast<std::uint64_t>(lane.last_seq) | channels << 32;
        auto read = resample_stream_read(*lane.stream, lane.block, 0, lane.frames_per_pass);
        if (!read) {
            lane.status->set_error(LaneError{read.error()});
            lane.status->ack.store(base | ack_failed, std::memory_order_release);
            close_source(lane);
            return;
        }
        // A read of zero frames means the source is exhausted, so the lane reports ended and goes
        // idle.
        if (*read == 0) {
            lane.status->ack.store(base | ack_ended, std::memory_order_release);
            close_source(lane);
            return;
        }
        write_lane_frames(lane, lane.block, *read, channels);
        // written counts samples, frames times channels.
        lane.written += *read * channels;
    }
}

}  // namespace

void write_lane_frames(LaneWorker& lane, const AudioBuffer& block, std::uint64_t frames,
                       std::uint64_t channels) {
    const std::uint64_t count = frames * channels;
    if (lane.samples.free_space() < count) support::fatal("free space was checked before reading");
    // The run may wrap past the ring's end and so comes in two pieces; f and c carry over from the
    // first piece into the second.
    const auto pieces = lane.samples.write_pieces(count);
    std::uint64_t f = 0;
    std::uint64_t c = 0;
    // Position f × channels + c of the run takes frame f of channel c.
    for (const std::span<float> piece : {pieces.first, pieces.second}) {
        for (float& slot : piece) {
            slot = block.channel(c)[f];
            if (++c == channels) {
                c = 0;
                ++f;
            }
        }
    }
    // Committing after the whole run keeps the consumer from seeing a partly written run.
    lane.samples.commit(count);
}

void stream_worker_pass(std::span<LaneWorker> lanes, SharedStreamSources& sources) {
    for (LaneWorker& lane : lanes) {
        std::optional<LaneRequest> request;
        while (const auto popped = lane.commands.pop()) request = *popped;
        const bool request_counts = request && seq_newer(lane.last_seq, request->seq);

        const std::uint64_t stop = lane.status->stop.load(std::memory_order_acquire);
        const std::uint32_t stop_seq = static_cast<std::uint32_t>(stop);
        // A stop counts only if the word changed since the last pass, carries the stop flag and
        // has a seq newer than last_seq.
        const bool stop_counts =
            stop != lane.last_stop && seq_newer(lane.last_seq, stop_seq) && (stop & stop_flag) != 0;
        // Recorded in every case, so the same word is never weighed twice.
        lane.last_stop = stop;

        // A stop newer than the request wins: request 5 with stop 6 goes idle, while request 6
        // with stop 5, or both at 6, takes up the request.
        if (request_counts && !(stop_counts && seq_newer(request->seq, stop_seq))) {
            take_up(lane, sources, *request);
        } else if (stop_counts) {
            close_source(lane);
            lane.last_seq = stop_seq;
            // A stop acknowledges with its seq alone, without channels or flags.
            acknowledge(lane, stop_seq);
        }
        // Filling runs on every pass, whether or not anything new was taken up.
        fill(lane);
    }
}

void run_stream_worker_task(std::vector<LaneWorker> lanes,
                            std::shared_ptr<SharedStreamSources> sources,
                            std::shared_ptr<WorkerSignal> signal, std::chrono::nanoseconds park) {
    // The acquire load pairs with the destructor's release store of the flag.
    while (!signal->stop.load(std::memory_order_acquire)) {
        stream_worker_pass(lanes, *sources);
        signal->parker.park_for(park);
    }
}

}  // namespace dravel
