// The audio file reader: the frames of a file's default audio track as planar f32, through the
// media layer.
//
// Positions count frames at the file's own rate, and the position is always the number of
// frames handed out (or skipped by a seek) since frame 0. A declared total frame count is a hard
// end: frames that the decoder gives beyond it are never returned; a total that the data turns
// out not to reach is dropped, from then on no total is declared. An error met after some
// frames were copied is kept and returned by the next call, so no good frame is lost to it.
// Malformed packets are skipped, but only so many in a row. A reader whose rewind failed answers
// every later read and seek with "stream unusable after failed rewind".
//
// Seeks go by the container's timestamps while they name the frames that a read from frame 0
// gives. A lost packet (skipped as malformed, or refused by the decoder) or a decoded chunk whose
// timestamp does not follow on from the frames before it shows that they no longer do: from
// then on every seek decodes forward from a position counted from frame 0. A reader knows only
// of the damage it has decoded.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dravel/core/audio/audio_slice.hpp"
#include "dravel/io/format/media.hpp"
#include "support/display.hpp"
#include "support/io/byte_source.hpp"

namespace support {
class DebugFormatter;
}

namespace dravel {

struct PastEnd {
    std::uint64_t end;  // the stream ended at this frame, before the requested target
    bool operator==(const PastEnd&) const = default;
};

class FormatReadError {
public:
    // An error of the media layer or of the source, or a text error of a caller.
    FormatReadError(MediaError source) : value_(std::move(source)) {}
    FormatReadError(PastEnd past_end) : value_(past_end) {}
    static FormatReadError text(std::string message) {
        return FormatReadError(MediaError::other(std::move(message)));
    }

    bool is_past_end() const { return std::holds_alternative<PastEnd>(value_); }
    // Requires is_past_end().
    std::uint64_t past_end() const { return std::get<PastEnd>(value_).end; }
    // Requires !is_past_end().
    const MediaError& source() const { return std::get<MediaError>(value_); }

    bool operator==(const FormatReadError&) const = default;

private:
    std::variant<MediaError, PastEnd> value_;
};

// The inner error's text, or "stream ends at frame {}, before the seek target".
std::string display_text(const FormatReadError& error);
// Source(…) with the inner error's debug form, or PastEnd { end: … }.
void debug_fmt(support::DebugFormatter& f, const FormatReadError& error);

// What probing yields: the container, its default audio track and a decoder for it.
struct ProbedSource {
    std::unique_ptr<MediaContainer> container;
    std::uint32_t track_id = 0;
    AudioTrackParams params;
    std::unique_ptr<MediaDecoder> decoder;
};

// Probes `source` with `hint` and takes the default audio track: none gives "stream contains
// no audio tracks", one without audio parameters "track has no audio codec parameters" (both
// `Unsupported`); a codec the layer cannot decode gives the layer's own error.
std::expected<ProbedSource, MediaError> probe_source(const MediaLayer& media,
                                                     std::unique_ptr<support::FileStream> source,
                                                     std::optional<std::string_view> hint);

class FormatReader {
public:
    FormatReader(FormatReader&&) noexcept = default;
    FormatReader& operator=(FormatReader&&) noexcept = default;

    const AudioTrackParams& params() const { return params_; }
    // The declared channel count; 0 when none is declared.
    std::uint64_t declared_channel_count() const { return params_.declared_channel_count(); }
    std::optional<std::uint32_t> sample_rate() const { return params_.sample_rate; }
    std::optional<std::uint64_t> total_frames() const { return params_.total_frames; }
    // The frame that the next read returns.
    std::uint64_t position() const { return position_; }
    // Whether seeks still go by the container's timestamps (see above).
    bool seeks_by_timestamps() const { return !timestamps_broken_; }
    std::uint32_t track_id() const { return track_id_; }
    bool seekable() const { return seekable_; }

private:
    FormatReader() = default;

    friend std::expected<FormatReader, MediaError> open_decoded_source(
        std::unique_ptr<support::FileStream>, std::optional<std::string_view>, const MediaLayer&);
    friend std::expected<bool, MediaError> decode_next_packet(FormatReader&);
    friend std::expected<std::uint64_t, MediaError> read_stream_frames(FormatReader&,
                                                                       const AudioSlice&);
    friend std::expected<void, FormatReadError> seek_frame(FormatReader&, std::uint64_t);
    friend std::expected<void, MediaError> rewind_reader(FormatReader&);

    std::expected<bool, MediaError> fill_planes(std::span<const DecodedChunk> chunks);
    std::expected<bool, MediaError> take_decoded(DecodeResult decoded);
    // Counts a malformed packet that is skipped and writes its line; the error itself once too
    // many were skipped in a row.
    std::optional<MediaError> skip_malformed(const MediaError& error);
    // Ends a run of skipped packets, with one line for those whose lines were held back.
    void end_malformed_run();
    // decode_next_packet, skipping packets that fail to decode as well.
    std::expected<bool, MediaError> decode_skipping_malformed();
    std::expected<void, FormatReadError> decode_forward(std::uint64_t target);
    // Forgets the decoded frames and any kept error, as after a seek.
    void drop_decoded();
    // At the end of the stream: a declared total beyond the position is not reached.
    void note_end();

    AudioTrackParams params_;
    std::vector<std::vector<float>> planes_;  // the frames of the last decoded packet
    std::uint64_t plane_frames_ = 0;
    std::optional<std::string> hint_;
    std::unique_ptr<MediaDecoder> decoder_;
    std::unique_ptr<MediaContainer> container_;  // absent after a failed rewind
    std::uint64_t consumed_ = 0;
    std::uint64_t position_ = 0;
    std::uint32_t track_id_ = 0;
    bool seekable_ = false;
    bool finished_ = false;  // the decoder has given what it held back at the container's end
    // An error met after the planes were filled or frames copied; returned once they are spent.
    std::optional<MediaError> pending_error_;
    std::uint64_t malformed_run_ = 0;  // malformed packets skipped since frames last decoded
    // Where the next decoded chunk starts by the timestamps, while they name the frames.
    std::optional<std::int64_t> next_start_ = 0;
    // The timestamps stopped naming the frames a read from frame 0 gives; the file's, so kept
    // across rewinds.
    bool timestamps_broken_ = false;
    // The position counts the frames decoded from frame 0, with no container seek since.
    bool counted_from_start_ = true;
    // The data ended before the declared total; the file's, so kept across rewinds.
    bool total_unreached_ = false;
    const MediaLayer* media_ = nullptr;
};

// Opens `source` (a file stream that says whether it can seek) through `media`.
std::expected<FormatReader, MediaError> open_decoded_source(
    std::unique_ptr<support::FileStream> source, std::optional<std::string_view> hint,
    const MediaLayer& media = ffmpeg_media_layer());

// How many malformed packets in a row are skipped before reading fails with the last one's
// error, and how many of them get a line of their own on standard error.
inline constexpr std::uint64_t max_malformed_run = 1000;
inline constexpr std::uint64_t malformed_lines_per_run = 8;

// True when frames are buffered, false at the end of the stream. A malformed packet of the
// container is skipped with the line "decode error: {}" on standard error; after
// `malformed_lines_per_run` such lines a run of them is summed up in one line when it ends, and
// the `max_malformed_run`-th in a row is returned as the error. Frames that the decoder gives
// before it fails on a packet are buffered and the failure is returned once they are read.
std::expected<bool, MediaError> decode_next_packet(FormatReader& reader);

// Fills `target` from its first frame; fewer frames only at the end, or when an error stopped
// the read after some frames (the error then comes back from the next call). The target must
// have the declared channel count. Decoded channels beyond it are dropped; missing ones read 0.
std::expected<std::uint64_t, MediaError> read_stream_frames(FormatReader& reader,
                                                            const AudioSlice& target);

// Reads and discards every frame from the position to the end and returns their count.
std::expected<std::uint64_t, MediaError> count_remaining_frames(FormatReader& reader);

// After success the next read returns frame `target`; a stream that ends before it gives
// `PastEnd` with its end: the number of frames a read from frame 0 delivers. Decoding forward to
// the target skips packets that fail to decode, as reads that go on after an error do.
std::expected<void, FormatReadError> seek_frame(FormatReader& reader, std::uint64_t target);

// Back to the state just after opening, at frame 0.
std::expected<void, MediaError> rewind_reader(FormatReader& reader);

}  // namespace dravel

SUPPORT_FORMAT_AS_DISPLAY(dravel::FormatReadError);
