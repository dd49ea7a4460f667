// The media layer: the small interface through which the format reader uses a decoding and
// demuxing facility.
//
// A `MediaLayer` probes a file stream into a `MediaContainer`, which lists the tracks, names the
// default audio track, hands out packets, seeks accurately and makes a `MediaDecoder` for a
// track; the decoder turns packets into views of decoded samples in the facility's own sample
// format, which our own code converts to f32 (sample_format.hpp). `ffmpeg_media_layer()` is the
// facility over FFmpeg; tests script their own (testing/scripted_media.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/display.hpp"
#include "support/io/byte_source.hpp"
#include "support/io/io_error.hpp"

namespace support {
class DebugFormatter;
}

namespace dravel {

// An error of the facility or of the byte stream under it.
struct MediaError {
    enum class Kind : std::uint8_t {
        Decode,       // malformed data
        Io,           // the byte stream failed; `io_kind` says how
        Unseekable,   // a seek on a stream that cannot seek
        OutOfRange,   // a seek target the facility cannot reach
        Unsupported,  // a format, codec or feature the facility does not handle; `message` says
        Other,        // any other failure, described by `message`
    };
    Kind kind = Kind::Other;
    support::IoErrorKind io_kind = support::IoErrorKind::Other;
    std::string message;

    static MediaError decode(std::string message) { return {Kind::Decode, {}, std::move(message)}; }
    static MediaError io(support::IoError error) {
        return {Kind::Io, error.kind, std::move(error.message)};
    }
    static MediaError unexpected_eof() {
        return {Kind::Io, support::IoErrorKind::UnexpectedEof, "end of stream"};
    }
    static MediaError unseekable() { return {Kind::Unseekable, {}, {}}; }
    static MediaError out_of_range() { return {Kind::OutOfRange, {}, {}}; }
    static MediaError unsupported(std::string message) {
        return {Kind::Unsupported, {}, std::move(message)};
    }
    static MediaError other(std::string message) { return {Kind::Other, {}, std::move(message)}; }

    bool is_unexpected_eof() const {
        return kind == Kind::Io && io_kind == support::IoErrorKind::UnexpectedEof;
    }
    bool operator==(const MediaError&) const = default;
};

// Decode: "malformed data: {}"; Io: the message (or the kind's name when it has none);
// Unseekable: "the stream is not seekable"; OutOfRange: "the seek target is out of range";
// Unsupported and Other: the message.
std::string display_text(const MediaError& error);
// Decode("…"), Io(IoError { kind: …, message: "…" }), Unseekable, OutOfRange,
// Unsupported("…"), Other("…").
void debug_fmt(support::DebugFormatter& f, const MediaError& error);

// How a track declares its channels.
struct DeclaredChannels {
    enum class Form : std::uint8_t {
        Positions,  // a set of speaker positions, as a bit mask
        Count,      // a plain count
        Ambisonic,  // an ambisonic order o: (o + 1)² channels
        Labels,     // a list of channel labels
    };
    Form form = Form::Count;
    std::uint64_t positions = 0;
    std::uint16_t count = 0;
    std::uint32_t order = 0;
    std::vector<std::uint32_t> labels;

    static DeclaredChannels of_count(std::uint16_t count) { return {Form::Count, 0, count, 0, {}}; }
    // The number of channels (saturating at the u64 maximum).
    std::uint64_t channel_count() const;
    bool operator==(const DeclaredChannels&) const = default;
};

// The codec parameters of an audio track, as far as the reader uses them.
struct AudioTrackParams {
    std::optional<DeclaredChannels> channels;
    std::optional<std::uint32_t> sample_rate;
    std::optional<std::uint64_t> total_frames;  // only where the stream states it exactly
    std::optional<std::uint32_t> encoder_delay;
    std::optional<std::uint32_t> encoder_padding;

    // The declared channel count; 0 when none is declared.
    std::uint64_t declared_channel_count() const {
        return channels ? channels->channel_count() : 0;
    }
    bool operator==(const AudioTrackParams&) const = default;
};

struct MediaTrack {
    std::uint32_t id = 0;
    std::optional<AudioTrackParams> audio;  // absent unless the codec parameters are audio ones
};

enum class SampleFormat : std::uint8_t { U8, S16, S32, S64, F32, F64 };

// A view of decoded samples, valid until the decoder's next call. Planar chunks have one plane
// per channel; packed ones a single plane of interleaved frames. Samples are in native byte
// order.
struct DecodedChunk {
    SampleFormat format = SampleFormat::F32;
    bool planar = true;
    std::uint64_t channels = 0;
    std::uint64_t frames = 0;
    std::span<const std::uint8_t* const> planes;
    // Where the container's timestamps name frames exactly (where it seeks by them): the frame
    // at which the chunk starts by its timestamp, counted from the track's frame 0.
    std::optional<std::int64_t> start;
};

// A packet of one track; `native` is the facility's own packet, valid until the container's
// next call, and only the decoders of the same container understand it.
struct MediaPacket {
    std::uint32_t track = 0;
    const void* native = nullptr;
};

// What the decoder gives for one packet, or at the container's end: the chunks it decoded, and
// the error that stopped it after them, if any. The chunks before an error are good frames.
struct DecodeResult {
    std::span<const DecodedChunk> chunks;
    std::optional<MediaError> error;

    static DecodeResult failed(MediaError error) { return {{}, std::move(error)}; }
};

class MediaDecoder {
public:
    virtual ~MediaDecoder() = default;
    // Decodes one packet into zero or more chunks.
    virtual DecodeResult decode(const MediaPacket& packet) = 0;
    // At the container's end: the frames the decoder still holds back.
    virtual DecodeResult finish() = 0;
    // Forgets everything decoded so far, as after a seek.
    virtual void reset() = 0;
};

class MediaContainer {
public:
    virtual ~MediaContainer() = default;
    virtual std::span<const MediaTrack> tracks() const = 0;
    // The track that plays by default among the audio tracks, if there is any audio track.
    virtual std::optional<std::uint32_t> default_audio_track() const = 0;
    // The next packet of any track; the end of the stream is an I/O error of kind
    // `UnexpectedEof`, a malformed packet a `Decode` error after which reading can go on.
    virtual std::expected<MediaPacket, MediaError> next_packet() = 0;
    // Seeks `track` to frame `frame` or before it, and returns the frame at which the first
    // frames decoded after a decoder reset start (negative when the stream says so).
    virtual std::expected<std::int64_t, MediaError> seek(std::uint32_t track,
                                                         std::uint64_t frame) = 0;
    // A decoder for `track`, with default options; an unknown codec is `Unsupported`.
    virtual std::expected<std::unique_ptr<MediaDecoder>, MediaError> make_decoder(
        std::uint32_t track) = 0;
    // Ends the container and hands back the byte stream it read from.
    virtual std::unique_ptr<support::FileStream> take_source() = 0;
};

class MediaLayer {
public:
    virtual ~MediaLayer() = default;
    // Probes `source` for a container format, with an optional file-extension hint ("flac")
    // that a layer may use to tell formats apart (FFmpeg's needs none: it goes by the bytes).
    virtual std::expected<std::unique_ptr<MediaContainer>, MediaError> probe(
        std::unique_ptr<support::FileStream> source,
        std::optional<std::string_view> hint) const = 0;
};

// The media layer over FFmpeg's demuxers and decoders.
const MediaLayer& ffmpeg_media_layer();

}  // namespace dravel

SUPPORT_FORMAT_AS_DISPLAY(dravel::MediaError);
