/*
 * Reads the default audio track of a probed container packet by packet into per-channel f32 planes
 * and hands those frames out by position. decode_next_packet is the one path from container to
 * planes: it pulls packets, skips malformed ones through skip_malformed, and gives each decode
 * result to take_decoded. take_decoded fills the planes and keeps an error that came after frames
 * in pending_error_ until those frames are spent. read_stream_frames, count_remaining_frames and
 * decode_forward all consume the planes through consumed_ and advance position_. seek_frame either
 * seeks the container by timestamp, or rewinds with rewind_reader (which probes the source again
 * from byte 0), and then decodes forward. A null container_ marks a reader whose rewind failed.
 */
#include "dravel/io/format/reader.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "dravel/core/audio/audio_buffer.hpp"
#include "dravel/io/format/sample_format.hpp"
#include "support/debug.hpp"
#include "support/fatal.hpp"

namespace dravel {
namespace {

// Frames per read in the scratch buffer of count_remaining_frames. It bounds memory, not the
// count, since the loop reads until a read returns 0.
constexpr std::uint64_t count_block_frames = 4096;

// Returned wherever container_ is null, which only a rewind_reader that failed after taking the
// container out leaves behind.
MediaError unusable_after_rewind() {
    return MediaError::io({support::IoErrorKind::Other, "stream unusable after failed rewind"});
}

}  // namespace

std::string display_text(const FormatReadError& error) {
    if (error.is_past_end())
        return fmt::format("stream ends at frame {}, before the seek target", error.past_end());
    return display_text(error.source());
}

void debug_fmt(support::DebugFormatter& f, const FormatReadError& error) {
    if (error.is_past_end()) {
        f.record("PastEnd").field("end", error.past_end()).finish();
        return;
    }
    f.tuple("Source").field(error.source()).finish();
}

std::expected<ProbedSource, MediaError> probe_source(const MediaLayer& media,
                                                     std::unique_ptr<support::FileStream> source,
                                                     std::optional<std::string_view> hint) {
    // The source is moved into the probe; rewind_reader gets it back only through the container's
    // take_source.
    auto container = media.probe(std::move(source), hint);
    if (!container) return std::unexpected(container.error());
    const auto track_id = (*container)->default_audio_track();
    if (!track_id)
        return std::unexpected(MediaError::unsupported("stream contains no audio tracks"));
    // The default track id is looked up among tracks() for its parameters; an id missing from that
    // list is reported as a track with no audio parameters.
    const auto tracks = (*container)->tracks();
    const auto track = std::find_if(tracks.begin(), tracks.end(),
                                    [&](const MediaTrack& t) { return t.id == *track_id; });
    if (track == tracks.end() || !track->audio)
        return std::unexpected(MediaError::unsupported("track has no audio codec parameters"));
    // The decoder is made only once the track is known to carry audio parameters, so a codec error
    // is reported only for an audio track.
    auto decoder = (*container)->make_decoder(*track_id);
    if (!decoder) return std::unexpected(decoder.error());
    ProbedSource probed;
    probed.params = *track->audio;
    probed.track_id = *track_id;
    probed.container = std::move(*container);
    probed.decoder = std::move(*decoder);
    return probed;
}

std::expected<FormatReader, MediaError> open_decoded_source(
    std::unique_ptr<support::FileStream> source, std::optional<std::string_view> hint,
    const MediaLayer& media) {
    FormatReader reader;
    // The hint and the media layer are stored because rewind_reader probes again with both; only
    // the layer's address is kept, so the layer must outlive the reader.
    if (hint) reader.hint_ = std::string(*hint);
    // Asked before the source is moved into the probe.
    reader.seekable_ = source->seekable();
    reader.media_ = &media;
    auto probed = probe_source(media, std::move(source), hint);
    if (!probed) return std::unexpected(probed.error());
    reader.container_ = std::move(probed->container);
    reader.track_id_ = probed->track_id;
    reader.params_ = std::move(probed->params);
    reader.decoder_ = std::move(probed->decoder);
    return reader;
}

// Lays all chunks of one decode result end to end in planes_, one plane per channel of the widest
// chunk. A chunk with fewer channels reads 0 in the rest: a mono chunk of 100 frames then a stereo
// one of 100 give two planes of 200 frames, the second starting with 100 zeros. An empty result
// leaves no planes and plane_frames_ 0, which callers treat as nothing buffered yet.
std::expected<bool, MediaError> FormatReader::fill_planes(std::span<const DecodedChunk> chunks) {
    std::uint64_t channels = 0;
    std::uint64_t frames = 0;
    for (const DecodedChunk& chunk : chunks) {
        channels = std::max(channels, chunk.channels);
        // The total is summed before any allocation, so an overflowing sum fails instead of
        // wrapping to a small size.
        if (__builtin_add_overflow(frames, chunk.frames, &frames))
            return std::unexpected(MediaError::other("a packet decodes to too many frames"));
    }
    try {
        // Resizing keeps each plane's storage when the shape stays.
        planes_.resize(channels);
        for (std::vector<float>& plane : planes_) plane.resize(frames);
    } catch (const std::bad_alloc&) {
        return std::unexpected(MediaError::other("could not allocate the decoded frames"));
    } catch (const std::length_error&) {
        return std::unexpected(MediaError::other("could not allocate the decoded frames"));
    }
    std::uint64_t offset = 0;
    for (const DecodedChunk& chunk : chunks) {
        // A chunk that does not start where the frames before it end by the timestamps: they
        // no longer name the frames that decoding gives.
        if (chunk.start && next_start_ && *chunk.start != *next_start_) timestamps_broken_ = true;
        if (chunk.start) next_start_ = chunk.start;
        // On overflow next_start_ is dropped, so no chunk is compared until one with a start sets
        // it again.
        if (next_start_ && __builtin_add_overflow(*next_start_, chunk.frames, &*next_start_))
            next_start_.reset();
        for (std::uint64_t c = 0; c < channels; ++c) {
            const std::span<float> out(planes_[c].data() + offset, chunk.frames);
            if (c < chunk.channels)
                convert_channel_to_f32(chunk, c, out);
            else
                std::fill(out.begin(), out.end(), 0.0f);
        }
        offset += chunk.frames;
    }
    // consumed_ is reset only here, so new planes are always read from their first frame.
    plane_frames_ = frames;
    consumed_ = 0;
    return true;
}

std::expected<bool, MediaError> FormatReader::take_decoded(DecodeResult decoded) {
    auto filled = fill_planes(decoded.chunks);
    if (!filled) return filled;
    if (decoded.error) {
        // The packet, or what followed the frames decoded from it, is lost.
        timestamps_broken_ = true;
        // The frames before the failure are good: they are read first, the failure after them.
        if (plane_frames_ == 0) return std::unexpected(std::move(*decoded.error));
        pending_error_ = std::move(decoded.error);
    }
    // Only a result that produced frames ends a run of skipped packets; an empty result leaves the
    // run counting.
    if (plane_frames_ > 0) end_malformed_run();
    return true;
}

// Returns nullopt to skip the packet and the error to stop. With the bounds 1000 and 8, packets 1
// to 8 of a run print their own line, 9 to 999 print nothing, and the 1000th prints the line for
// the other 992 and is returned.
std::optional<MediaError> FormatReader::skip_malformed(const MediaError& error) {
    timestamps_broken_ = true;  // the skipped packet's frames are lost
    // A run that reached the bound stays there, failing every packet, until frames decode.
    if (malformed_run_ >= max_malformed_run) return error;
    ++malformed_run_;
    if (malformed_run_ <= malformed_lines_per_run) fmt::print(stderr, "decode error: {}\n", error);
    if (malformed_run_ < max_malformed_run) return std::nullopt;
    fmt::print(stderr, "decode error: {} more malformed packets skipped\n",
               malformed_run_ - malformed_lines_per_run);
    return error;
}

void FormatReader::end_malformed_run() {
    // The summary is printed here only for runs that ended below the bound; skip_malformed already
    // printed it for a run that reached the bound.
    if (malformed_run_ > malformed_lines_per_run && malformed_run_ < max_malformed_run) {
        fmt::print(stderr, "decode error: {} more malformed packets skipped\n",
                   malformed_run_ - malformed_lines_per_run);
    }
    malformed_run_ = 0;
}

void FormatReader::drop_decoded() {
    end_malformed_run();
    // Marking every plane frame consumed spends the planes without freeing their storage, so the
    // next decode_next_packet decodes afresh.
    consumed_ = plane_frames_;
    pending_error_.reset();
}

void FormatReader::note_end() {
    // Called when decoding ends. A declared total the position did not reach (say 1000 declared,
    // 900 read) is dropped; total_unreached_ lets rewind_reader drop it again from the freshly
    // probed parameters.
    if (!params_.total_frames || position_ >= *params_.total_frames) return;
    params_.total_frames.reset();
    total_unreached_ = true;
}

std::expected<bool, MediaError> decode_next_packet(FormatReader& reader) {
    // Buffered frames come before any kept error, so an error that followed frames surfaces only
    // after they are read.
    if (reader.plane_frames_ > 0 && reader.consumed_ < reader.plane_frames_) return true;
    // A kept error is handed out once and cleared, so the call after it decodes the next packet.
    if (reader.pending_error_) {
        MediaError error = std::move(*reader.pending_error_);
        reader.pending_error_.reset();
        return std::unexpected(std::move(error));
    }
    if (!reader.container_) return std::unexpected(unusable_after_rewind());
    for (;;) {
        auto packet = reader.container_->next_packet();
        if (!packet) {
            const MediaError& error = packet.error();
            // Only container errors of kind Decode are skipped here; errors of the decoder reach
            // the caller, and decode_skipping_malformed skips those too.
            if (error.kind == MediaError::Kind::Decode) {
                if (auto stop = reader.skip_malformed(error)) return std::unexpected(*stop);
                continue;
            }
            // Any error other than a malformed packet or end of file is returned with the run
            // count left as it is.
            if (!error.is_unexpected_eof()) return std::unexpected(error);
            reader.end_malformed_run();
            // The container has ended: the decoder may still hold frames back, once.
            if (reader.finished_) return false;
            reader.finished_ = true;
            auto delayed = reader.take_decoded(reader.decoder_->finish());
            if (!delayed) return delayed;
            // The decoder's held-back frames, if any, are the last buffered; none means the end
            // right away.
            return reader.plane_frames_ > 0;
        }
        if (packet->track != reader.track_id_) continue;
        // Can return true with no frames buffered when the packet decoded to nothing; the callers'
        // loops then simply call again.
        return reader.take_decoded(reader.decoder_->decode(*packet));
    }
}

std::expected<bool, MediaError> FormatReader::decode_skipping_malformed() {
    for (;;) {
        auto buffered = decode_next_packet(*this);
        // Frames, the end, or any error that is not a Decode error is returned. A Decode error is
        // passed to skip_malformed, which returns it once the run has reached its bound.
        if (buffered || buffered.error().kind != MediaError::Kind::Decode) return buffered;
        if (auto stop = skip_malformed(buffered.error())) return std::unexpected(*stop);
    }
}

std::expected<std::uint64_t, MediaError> read_stream_frames(FormatReader& reader,
                                                            const AudioSlice& target) {
    const std::uint64_t declared = reader.declared_channel_count();
    if (declared == 0)
        return std::unexpected(
            MediaError::unsupported("cannot read a stream with no declared channels"));
    // Checked after the zero-channel refusal, so a stream with no declared channels gives an
    // error, not a fatal stop, whatever the target's shape.
    if (target.channels() != declared)
        support::fatal("a read into {} channels from a stream that declares {}", target.channels(),
                       declared);
    const std::uint64_t wanted = target.frames();
    // Read once: note_end may drop params_.total_frames, but the loop ends right after it.
    const auto total = reader.params_.total_frames;
    std::uint64_t copied = 0;
    while (copied < wanted) {
        // The total stops the read before any decoding, so an error kept for frames past the total
        // is never returned.
        if (total && reader.position_ >= *total) break;
        auto buffered = decode_next_packet(reader);
        if (!buffered) {
            if (copied == 0) return std::unexpected(buffered.error());
            // The frames copied are handed out now and the error with the next call.
            reader.pending_error_ = std::move(buffered.error());
            break;
        }
        if (!*buffered) {
            reader.note_end();
            break;
        }
        // The smallest of the plane frames left, the room left and the frames left before the
        // total: with 100 frames buffered, 50 of them read, a 1000-frame target and 30 frames to
        // the total, 30 are copied.
        std::uint64_t n = std::min(reader.plane_frames_ - reader.consumed_, wanted - copied);
        if (total) n = std::min(n, *total - reader.position_);
        // planes_ can hold fewer or more channels than declared; extras are left out, missing ones
        // are filled with 0.
        const std::uint64_t decoded = reader.planes_.size();
        for (std::uint64_t c = 0; c < declared; ++c) {
            const std::span<float> out = target.channel(c).subspan(copied, n);
            if (c < decoded) {
                const float* from = reader.planes_[c].data() + reader.consumed_;
                std::copy(from, from + n, out.begin());
            } else {
                std::fill(out.begin(), out.end(), 0.0f);
            }
        }
        reader.position_ += n;
        reader.consumed_ += n;
        copied += n;
    }
    return copied;
}

std::expected<std::uint64_t, MediaError> count_remaining_frames(FormatReader& reader) {
    const std::uint64_t declared = reader.declared_channel_count();
    if (declared == 0)
        return std::unexpected(
            MediaError::unsupported("cannot read a stream with no declared channels"));
    auto scratch = AudioBuffer::create(declared, count_block_frames);
    if (!scratch) return std::unexpected(MediaError::other(display_text(scratch.error())));
    std::uint64_t count = 0;
    for (;;) {
        auto read = read_stream_frames(reader, scratch->all());
        // The count so far is lost on an error, though the frames read before it are spent and the
        // position has moved past them.
        if (!read) return std::unexpected(read.error());
        if (*read == 0) return count;
        count += *read;
    }
}

// Discards frames until the position reaches target or the stream ends. At the end it leaves
// position_ short of target for the caller to report as PastEnd, and note_end drops a total that
// was not reached.
std::expected<void, FormatReadError> FormatReader::decode_forward(std::uint64_t target) {
    while (position_ < target) {
        auto buffered = decode_skipping_malformed();
        if (!buffered) return std::unexpected(FormatReadError(buffered.error()));
        if (!*buffered) {
            note_end();
            break;
        }
        const std::uint64_t skip = std::min(plane_frames_ - consumed_, target - position_);
        position_ += skip;
        consumed_ += skip;
    }
    return {};
}

std::expected<void, FormatReadError> seek_frame(FormatReader& reader, std::uint64_t target) {
    if (!reader.seekable_) return std::unexpected(FormatReadError(MediaError::unseekable()));
    if (reader.declared_channel_count() == 0)
        return std::unexpected(FormatReadError(
            MediaError::unsupported("cannot seek a stream with no declared channels")));
    // The frame to reach: the target, or the declared end before it.
    const auto reachable = [&] {
        // Read at each call, since decoding forward may drop the total between calls.
        const auto total = reader.params_.total_frames;
        return total ? std::min(target, *total) : target;
    };
    // rewind_reader sets the position to 0 and counted_from_start_ to true, so the forward decode
    // counts true frames.
    const auto rewind_then_forward = [&]() -> std::expected<void, FormatReadError> {
        if (auto rewound = rewind_reader(reader); !rewound)
            return std::unexpected(FormatReadError(rewound.error()));
        return reader.decode_forward(reachable());
    };
    // Turns a position short of target into PastEnd: with a declared total of 800 and a target of
    // 900, reachable() is 800, decoding stops there and the seek gives PastEnd 800.
    const auto finish =
        [&](std::expected<void, FormatReadError> reached) -> std::expected<void, FormatReadError> {
        if (!reached) return reached;
        if (reader.position_ < target)
            return std::unexpected(FormatReadError(PastEnd{reader.position_}));
        return {};
    };

    // The container's seek does not know about an encoder delay, and lands by timestamps that
    // may no longer name the frames: decode forward from a position counted from frame 0.
    const bool delayed = reader.params_.encoder_delay.value_or(0) != 0 ||
                         reader.params_.encoder_padding.value_or(0) != 0;
    if (!delayed && !reader.timestamps_broken_) {
        if (!reader.container_) return std::unexpected(FormatReadError(unusable_after_rewind()));
        // Buffered frames and any kept error belong to the old position, so they go before the
        // container moves.
        reader.drop_decoded();
        const std::uint64_t h = reachable();
        // Asking for h − 1 keeps the request on a frame that exists when h is the stream's end,
        // e.g. frame 999 for a target of 1000 in a 1000-frame stream; decoding forward covers the
        // last frame.
        auto actual = reader.container_->seek(reader.track_id_, h ? h - 1 : 0);
        std::expected<void, FormatReadError> reached;
        if (actual) {
            reader.decoder_->reset();
            reader.finished_ = false;
            if (*actual >= 0) {
                // The landing timestamp becomes both the position and the expected start of the
                // next chunk, so fill_planes flags a first packet that does not start there;
                // counted_from_start_ false records that the position now comes from a timestamp.
                reader.position_ = static_cast<std::uint64_t>(*actual);
                reader.next_start_ = *actual;
                reader.counted_from_start_ = false;
                // The first packet is decoded before decode_forward so that a landing with nothing
                // after it is caught; the seek then starts over from frame 0 rather than ending at
                // a timestamp position.
                auto buffered = reader.decode_skipping_malformed();
                if (!buffered) return std::unexpected(FormatReadError(buffered.error()));
                reached = *buffered ? reader.decode_forward(h) : rewind_then_forward();
            } else {
                // A negative timestamp names no frame, so the target is reached from frame 0.
                reached = rewind_then_forward();
            }
        } else if (actual.error().is_unexpected_eof() ||
                   actual.error().kind == MediaError::Kind::OutOfRange) {
            // End of file or out of range from the container seek is not final: the target is
            // reached by decoding from frame 0.
            reached = rewind_then_forward();
        } else {
            (void)rewind_reader(reader);
            return std::unexpected(FormatReadError(actual.error()));
        }
        // Damage met on the way leaves the position where the timestamps put it: start over.
        if (!reached || !reader.timestamps_broken_ || reader.counted_from_start_)
            return finish(std::move(reached));
    }
    // Decodes forward from a position counted from frame 0. It rewinds only when the position came
    // from a timestamp or the target lies behind it: from frame 300 to 700 it decodes on, from 700
    // to 300 it rewinds.
    if (!reader.counted_from_start_ || reachable() < reader.position_)
        return finish(rewind_then_forward());
    // The planes are kept here, since they hold the frames at the current position.
    return finish(reader.decode_forward(reachable()));
}

std::expected<void, MediaError> rewind_reader(FormatReader& reader) {
    if (!reader.container_) return std::unexpected(unusable_after_rewind());
    // The container is taken out first, so on any failure below container_ stays null and every
    // later call reports the failed rewind.
    std::unique_ptr<MediaContainer> container = std::move(reader.container_);
    reader.drop_decoded();
    // The source is taken before the container is destroyed.
    std::unique_ptr<support::FileStream> source = container->take_source();
    container.reset();
    if (auto sought = source->seek(support::SeekFrom::Start, 0); !sought)
        return std::unexpected(MediaError::io(sought.error()));
    auto probed = probe_source(*reader.media_, std::move(source), reader.hint_);
    if (!probed) return std::unexpected(probed.error());
    reader.container_ = std::move(probed->container);
    reader.decoder_ = std::move(probed->decoder);
    reader.params_ = std::move(probed->params);
    reader.track_id_ = probed->track_id;
    // What the reader learnt of the file survives: a total found out of reach stays dropped, and
    // timestamps_broken_ is left as it is.
    if (reader.total_unreached_) reader.params_.total_frames.reset();
    reader.planes_.clear();
    reader.plane_frames_ = 0;
    reader.position_ = 0;
    reader.consumed_ = 0;
    reader.finished_ = false;
    // next_start_ 0 makes fill_planes expect the first chunk at frame 0.
    reader.next_start_ = 0;
    reader.counted_from_start_ = true;
    return {};
}

}  // namespace dravel
