// The media layer over FFmpeg. Only this file sees FFmpeg's types.
//
// FFmpeg reads nothing but the byte stream it is given. The container is known from its first
// bytes (container_sniff.hpp) and its demuxer is named outright, so no other demuxer ever sees
// the file; the format context has a format whitelist of that one demuxer, a codec whitelist of
// the decoders the reader accepts, an empty protocol whitelist and an `io_open` callback that
// refuses every further input a demuxer would open. Which codecs each container may carry is
// one table (`accepted_formats`); anything else is refused at open as unsupported.
//
// The container reads its file stream through a custom I/O context with a 64 KiB buffer.
// Timestamps are in each stream's time base and counted from its start time; the adapter turns
// them into frames at the track's sample rate, and seeks by them only where they name frames
// exactly. FFmpeg's log goes to the library's logging facade, never to standard error.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <fmt/format.h>

#include "dravel/io/format/container_sniff.hpp"
#include "dravel/io/format/media.hpp"
#include "dravel/io/format/ogg_layout.hpp"
#include "support/log.hpp"

namespace dravel {
namespace {

constexpr std::string_view log_target = "dravel::io::format::ffmpeg";
constexpr int io_buffer_bytes = 64 * 1024;
// How many packets opening reads at most to find the first decoded frame, and a seek to find
// the first frame after it.
constexpr std::size_t calibration_packets = 64;
constexpr std::size_t seek_packets = 256;
// The longest ID3v2 tag that is read through on a stream that cannot seek.
constexpr std::uint64_t max_unseekable_tag = 16 * 1024 * 1024;

// Owners of FFmpeg's objects.
struct CloseFormat {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct FreeIo {
    void operator()(AVIOContext* io) const {
        // FFmpeg may have replaced the buffer; free the one the context holds now.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FreePacket {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FreeFrame {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct FreeCodec {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, CloseFormat>;
using IoPtr = std::unique_ptr<AVIOContext, FreeIo>;
using PacketPtr = std::unique_ptr<AVPacket, FreePacket>;
using FramePtr = std::unique_ptr<AVFrame, FreeFrame>;
using CodecPtr = std::unique_ptr<AVCodecContext, FreeCodec>;

// ---- FFmpeg's log

// While a container opens on this thread, the first error FFmpeg logs is kept here, as FFmpeg
// wrote it: it names the cause that FFmpeg's error code alone does not ("Invalid sample rate:
// 0").
thread_local std::string* logged_error = nullptr;

class LoggedErrorCapture {
public:
    LoggedErrorCapture() : previous_(logged_error) { logged_error = &text_; }
    ~LoggedErrorCapture() { logged_error = previous_; }
    LoggedErrorCapture(const LoggedErrorCapture&) = delete;
    LoggedErrorCapture& operator=(const LoggedErrorCapture&) = delete;
    const std::string& text() const { return text_; }

private:
    std::string* previous_;
    std::string text_;
};

std::string_view ffmpeg_level_name(int level) {
    if (level <= AV_LOG_PANIC) return "panic";
    if (level <= AV_LOG_FATAL) return "fatal";
    if (level <= AV_LOG_ERROR) return "error";
    if (level <= AV_LOG_WARNING) return "warning";
    if (level <= AV_LOG_INFO) return "info";
    if (level <= AV_LOG_VERBOSE) return "verbose";
    if (level <= AV_LOG_DEBUG) return "debug";
    return "trace";
}

// FFmpeg's log callback: every line becomes a debug event of the facade (FFmpeg's verbose,
// debug and trace lines trace events), with FFmpeg's level and the component that logged it.
void log_line(void* context, int level, const char* format, va_list args) {
    if (level < 0) return;
    const int severity = level & 0xFF;
    const support::LogLevel ours =
        severity <= AV_LOG_INFO ? support::LogLevel::Debug : support::LogLevel::Trace;
    const bool keep = logged_error != nullptr && logged_error->empty() && severity <= AV_LOG_ERROR;
    if (!keep && !support::log_enabled(ours, log_target)) return;
    char line[1024];
    const std::string_view text = support::format_c_log_line(line, format, args);
    if (text.empty()) return;
    // Kept as FFmpeg wrote it: its first letter may begin an acronym ("CRC mismatch!").
    if (keep) *logged_error = text;
    const AVClass* av_class =
        context != nullptr ? *static_cast<const AVClass* const*>(context) : nullptr;
    const char* component =
        av_class != nullptr && av_class->item_name != nullptr ? av_class->item_name(context) : "";
    support::log_event(ours, log_target,
                       {{"message", text},
                        {"ffmpeg_level", ffmpeg_level_name(severity)},
                        {"component", component != nullptr ? component : ""}});
}

void install_log_callback() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&log_line); });
}

// ---- What the reader accepts

constexpr AVCodecID wav_codecs[] = {
    AV_CODEC_ID_PCM_U8,        AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S32LE,
    AV_CODEC_ID_PCM_F32LE,     AV_CODEC_ID_PCM_F64LE, AV_CODEC_ID_PCM_ALAW,  AV_CODEC_ID_PCM_MULAW,
    AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_ADPCM_MS,
};
constexpr AVCodecID aiff_codecs[] = {
    AV_CODEC_ID_PCM_S8,    AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_S16BE,    AV_CODEC_ID_PCM_S16LE,
    AV_CODEC_ID_PCM_S24BE, AV_CODEC_ID_PCM_S32BE, AV_CODEC_ID_PCM_F32BE,    AV_CODEC_ID_PCM_F64BE,
    AV_CODEC_ID_PCM_ALAW,  AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_ADPCM_IMA_QT,
};
constexpr AVCodecID flac_codecs[] = {AV_CODEC_ID_FLAC};
constexpr AVCodecID ogg_codecs[] = {AV_CODEC_ID_VORBIS};
constexpr AVCodecID matroska_codecs[] = {
    AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S32LE,
    AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_VORBIS,    AV_CODEC_ID_FLAC,
};

// One accepted container: FFmpeg's demuxer for it and the codecs it may carry. Every pair here
// is decoded, counted and sought exactly (real_files_test.cpp tries each of them).
struct AcceptedFormat {
    Container container;
    const char* demuxer;
    std::span<const AVCodecID> codecs;
};

constexpr AcceptedFormat accepted_formats[] = {
    {Container::Wav, "wav", wav_codecs},
    {Container::Aiff, "aiff", aiff_codecs},
    {Container::Flac, "flac", flac_codecs},
    {Container::Ogg, "ogg", ogg_codecs},
    {Container::Matroska, "matroska", matroska_codecs},
};

const AcceptedFormat& accepted_format(Container container) {
    for (const AcceptedFormat& format : accepted_formats)
        if (format.container == container) return format;
    return accepted_formats[0];
}

bool accepts(const AcceptedFormat& format, AVCodecID codec) {
    return std::find(format.codecs.begin(), format.codecs.end(), codec) != format.codecs.end();
}

// The decoders of a container's codecs, as FFmpeg's codec whitelist lists them.
std::string decoder_names(const AcceptedFormat& format) {
    std::string names;
    for (const AVCodecID codec : format.codecs) {
        const AVCodec* decoder = avcodec_find_decoder(codec);
        if (decoder == nullptr) continue;
        if (!names.empty()) names += ',';
        names += decoder->name;
    }
    return names;
}

// Codecs whose frames are a fixed number of bytes for each channel: plain PCM and G.711.
bool fixed_frame_codec(AVCodecID codec) {
    return codec >= AV_CODEC_ID_PCM_S16LE && codec < AV_CODEC_ID_ADPCM_IMA_QT;
}

// ---- Errors

std::string av_error_text(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return buffer;
}

// A decoder's or demuxer's error code as a media error: malformed data is `Decode`.
MediaError media_error_of(int code) {
    if (code == AVERROR_INVALIDDATA) return MediaError::decode(av_error_text(code));
    if (code == AVERROR_EOF) return MediaError::unexpected_eof();
    if (code == AVERROR_PATCHWELCOME || code == AVERROR_DECODER_NOT_FOUND)
        return MediaError::unsupported(av_error_text(code));
    return MediaError::other(av_error_text(code));
}

std::string channels_text(int channels) {
    if (channels == 1) return "mono";
    if (channels == 2) return "stereo";
    return fmt::format("{} channels", channels);
}

// ---- Samples and parameters

std::optional<SampleFormat> sample_format_of(int format, bool& planar) {
    planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(format)) != 0;
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {
        case AV_SAMPLE_FMT_U8: return SampleFormat::U8;
        case AV_SAMPLE_FMT_S16: return SampleFormat::S16;
        case AV_SAMPLE_FMT_S32: return SampleFormat::S32;
        case AV_SAMPLE_FMT_S64: return SampleFormat::S64;
        case AV_SAMPLE_FMT_FLT: return SampleFormat::F32;
        case AV_SAMPLE_FMT_DBL: return SampleFormat::F64;
        default: return std::nullopt;
    }
}

DeclaredChannels declared_channels_of(const AVChannelLayout& layout) {
    DeclaredChannels channels;
    const int count = std::max(layout.nb_channels, 0);
    switch (layout.order) {
        case AV_CHANNEL_ORDER_NATIVE:
            channels.form = DeclaredChannels::Form::Positions;
            channels.positions = layout.u.mask;
            return channels;
        case AV_CHANNEL_ORDER_CUSTOM:
            channels.form = DeclaredChannels::Form::Labels;
            for (int i = 0; i < count; ++i)
                channels.labels.push_back(static_cast<std::uint32_t>(layout.u.map[i].id));
            return channels;
        case AV_CHANNEL_ORDER_AMBISONIC: {
            std::uint32_t order = 0;
            while ((order + 2) * (order + 2) <= static_cast<std::uint32_t>(count)) ++order;
            if ((order + 1) * (order + 1) == static_cast<std::uint32_t>(count)) {
                channels.form = DeclaredChannels::Form::Ambisonic;
                channels.order = order;
                return channels;
            }
            break;
        }
        default: break;
    }
    return DeclaredChannels::of_count(static_cast<std::uint16_t>(std::min(count, 65535)));
}

// The stream's total frame count where the container states it exactly: not from a bit-rate
// estimate, and not from Matroska's duration in milliseconds.
// `skipped` is the time from the stream's start to its first decoded frame, which the decoder
// never outputs (the first Vorbis packet's, for one).
std::optional<std::uint64_t> exact_total_frames(const AVFormatContext* format,
                                                const AVStream* stream, int sample_rate,
                                                std::int64_t skipped) {
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 || sample_rate <= 0)
        return std::nullopt;
    if (format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
    if (std::strstr(format->iformat->name, "matroska") != nullptr) return std::nullopt;
    if (skipped < 0 || skipped >= stream->duration) return std::nullopt;
    const std::int64_t frames =
        av_rescale_q(stream->duration - skipped, stream->time_base, AVRational{1, sample_rate});
    if (frames <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(frames);
}

// A decoding context for a stream's codec with default options and one thread. An `untrimmed`
// one leaves the frames that the demuxer asks to cut from a packet's end in place.
std::expected<CodecPtr, MediaError> open_codec(const AVStream* stream, bool untrimmed) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
        return std::unexpected(MediaError::unsupported(
            fmt::format("unsupported codec: {}", avcodec_get_name(stream->codecpar->codec_id))));
    }
    CodecPtr context(avcodec_alloc_context3(codec));
    if (!context) return std::unexpected(MediaError::other("out of memory"));
    int result = avcodec_parameters_to_context(context.get(), stream->codecpar);
    context->thread_count = 1;
    context->pkt_timebase = stream->time_base;
    if (untrimmed) context->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (result >= 0) result = avcodec_open2(context.get(), codec, nullptr);
    if (result < 0) return std::unexpected(media_error_of(result));
    return context;
}

// ---- Decoding

// How a stream's timestamps name frames: the timestamp of frame 0 in the stream's time base.
struct FrameClock {
    std::int64_t origin = 0;
    AVRational time_base{1, 1};
    int rate = 1;

    // The frame that a timestamp names; none without one, or beyond what a frame count holds.
    std::optional<std::int64_t> frame_of(std::int64_t timestamp) const {
        std::int64_t since = 0;
        if (timestamp == AV_NOPTS_VALUE || __builtin_sub_overflow(timestamp, origin, &since))
            return std::nullopt;
        const std::int64_t frame = av_rescale_q(since, time_base, AVRational{1, rate});
        if (frame == INT64_MIN || frame == INT64_MAX) return std::nullopt;
        return frame;
    }
};

// Gathers every frame that one send gives into chunks. A failure after some frames keeps them:
// they come back with the error. With a clock each chunk carries the frame at which its
// timestamp places it.
class FrameGatherer {
public:
    FrameGatherer(int channels, int sample_rate, std::optional<FrameClock> clock)
        : channels_(channels), sample_rate_(sample_rate), clock_(clock) {}

    // Receives frames until the decoder wants more input, has ended or fails.
    DecodeResult receive(AVCodecContext* context) {
        std::size_t used = 0;
        std::optional<MediaError> error;
        for (;;) {
            if (used == frames_.size()) {
                FramePtr frame(av_frame_alloc());
                if (!frame) {
                    error = MediaError::other("out of memory");
                    break;
                }
                frames_.push_back(std::move(frame));
            }
            AVFrame* frame = frames_[used].get();
            av_frame_unref(frame);
            const int result = avcodec_receive_frame(context, frame);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
            if (result < 0) {
                error = media_error_of(result);
                break;
            }
            if (frame->ch_layout.nb_channels != channels_ || frame->sample_rate != sample_rate_) {
                // A stream whose format changes part way would play at the wrong rate or lose
                // channels; it ends here.
                error = MediaError::unsupported(
                    fmt::format("the audio changes from {} Hz {} to {} Hz {} part way through",
                                sample_rate_, channels_text(channels_), frame->sample_rate,
                                channels_text(frame->ch_layout.nb_channels)));
                break;
            }
            ++used;
        }
        chunks_.clear();
        planes_.resize(used);
        for (std::size_t i = 0; i < used; ++i) {
            const AVFrame* frame = frames_[i].get();
            bool planar = false;
            const auto format = sample_format_of(frame->format, planar);
            if (!format) {
                error = MediaError::unsupported(fmt::format(
                    "unsupported sample format: {}",
                    av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format))));
                break;
            }
            const auto channels =
                static_cast<std::uint64_t>(std::max(frame->ch_layout.nb_channels, 0));
            std::vector<const std::uint8_t*>& planes = planes_[i];
            planes.assign(frame->extended_data, frame->extended_data + (planar ? channels : 1));
            std::optional<std::int64_t> start;
            if (clock_) {
                start = clock_->frame_of(frame->best_effort_timestamp != AV_NOPTS_VALUE
                                             ? frame->best_effort_timestamp
                                             : frame->pts);
            }
            chunks_.push_back(DecodedChunk{
                *format, planar, channels,
                static_cast<std::uint64_t>(std::max(frame->nb_samples, 0)), planes, start});
        }
        return {std::span<const DecodedChunk>(chunks_), std::move(error)};
    }

private:
    int channels_;
    int sample_rate_;
    std::optional<FrameClock> clock_;
    std::vector<FramePtr> frames_;
    std::vector<std::vector<const std::uint8_t*>> planes_;
    std::vector<DecodedChunk> chunks_;
};

class FfmpegDecoder final : public MediaDecoder {
public:
    FfmpegDecoder(CodecPtr context, const AVCodecParameters& params,
                  std::optional<FrameClock> clock)
        : context_(std::move(context)),
          gatherer_(params.ch_layout.nb_channels, params.sample_rate, clock) {}

    DecodeResult decode(const MediaPacket& packet) override {
        return send(static_cast<const AVPacket*>(packet.native));
    }

    DecodeResult finish() override { return send(nullptr); }

    void reset() override {
        avcodec_flush_buffers(context_.get());
        failure_.reset();
    }

private:
    DecodeResult send(const AVPacket* packet) {
        // A decoder that gave frames of another format stays failed until it is reset.
        if (failure_) return DecodeResult::failed(*failure_);
        const int result = avcodec_send_packet(context_.get(), packet);
        if (result < 0 && result != AVERROR_EOF)
            return DecodeResult::failed(media_error_of(result));
        DecodeResult decoded = gatherer_.receive(context_.get());
        if (decoded.error && decoded.error->kind == MediaError::Kind::Unsupported)
            failure_ = decoded.error;
        return decoded;
    }

    CodecPtr context_;
    FrameGatherer gatherer_;
    std::optional<MediaError> failure_;
};

// ---- The container

// FFmpeg opens no further input on its own: playlists, concatenation scripts, image sequences
// and references to other files stay closed.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char* url, int, AVDictionary**) {
    if (support::log_enabled(support::LogLevel::Debug, log_target)) {
        support::log_event(
            support::LogLevel::Debug, log_target,
            {{"message", "refused to open a further input"}, {"url", url != nullptr ? url : ""}});
    }
    return AVERROR(EPERM);
}

// What the file's bytes say before FFmpeg reads them.
struct Sniffed {
    Container container;
    // For Ogg on a seekable stream: the page layout, when the pages are one clean run.
    std::optional<OggLayout> ogg;
};

class FfmpegContainer final : public MediaContainer {
public:
    static std::expected<std::unique_ptr<MediaContainer>, MediaError> open(
        std::unique_ptr<support::FileStream> source) {
        auto container = std::unique_ptr<FfmpegContainer>(new FfmpegContainer(std::move(source)));
        if (auto opened = container->open_input(); !opened) return std::unexpected(opened.error());
        return container;
    }

    ~FfmpegContainer() override { close(); }

    std::span<const MediaTrack> tracks() const override { return tracks_; }

    std::optional<std::uint32_t> default_audio_track() const override { return default_track_; }

    std::expected<MediaPacket, MediaError> next_packet() override {
        av_packet_unref(packet_.get());
        if (!replay_.empty()) {
            av_packet_move_ref(packet_.get(), replay_.front().get());
            replay_.pop_front();
            return MediaPacket{static_cast<std::uint32_t>(packet_->stream_index), packet_.get()};
        }
        const int result = read_packet(packet_.get());
        if (result < 0) return std::unexpected(read_error(result));
        return MediaPacket{static_cast<std::uint32_t>(packet_->stream_index), packet_.get()};
    }

    std::expected<std::int64_t, MediaError> seek(std::uint32_t track,
                                                 std::uint64_t frame) override {
        if (!source_->seekable()) return std::unexpected(MediaError::unseekable());
        if (track >= format_->nb_streams) return std::unexpected(MediaError::out_of_range());
        const AVStream* stream = format_->streams[track];
        const int rate = stream->codecpar->sample_rate;
        if (rate <= 0 || frame > static_cast<std::uint64_t>(INT64_MAX) ||
            stream->time_base.num <= 0 || stream->time_base.den <= 0)
            return std::unexpected(MediaError::out_of_range());
        // Where timestamps cannot place the first decoded frame exactly, the reader decodes
        // forward instead.
        if (!exact_seeks_ || track != default_track_ || coarse_timestamps(stream))
            return std::unexpected(MediaError::out_of_range());
        const std::int64_t wanted = static_cast<std::int64_t>(frame);
        std::int64_t aim = wanted;
        // After a seek FFmpeg cannot place the packets of an Ogg stream's final page: land
        // before it and decode forward.
        if (seek_limit_) {
            if (*seek_limit_ <= 0) return std::unexpected(MediaError::out_of_range());
            aim = std::min(aim, *seek_limit_ - 1);
        }
        // Seek backwards to at or before the target. When the first decoded frame still
        // starts after it (a packet that decodes to nothing after a reset moves it on), aim
        // that much earlier and try again.
        for (int attempt = 0; attempt < 8; ++attempt) {
            auto actual = seek_once(track, aim);
            if (!actual) return actual;
            if (*actual <= wanted) return actual;
            if (aim == 0) break;
            const std::int64_t overshoot = *actual - wanted;
            aim = overshoot >= aim / 2 ? 0 : aim - 2 * overshoot;
        }
        // A seek that lands after its target would lose frames; let the reader decode forward.
        return std::unexpected(MediaError::out_of_range());
    }

    std::expected<std::unique_ptr<MediaDecoder>, MediaError> make_decoder(
        std::uint32_t track) override {
        if (track >= format_->nb_streams)
            return std::unexpected(MediaError::unsupported("no such track"));
        auto context = open_codec(format_->streams[track], untrimmed(track));
        if (!context) return std::unexpected(context.error());
        // Packets of the other streams are never decoded; let the demuxer skip them.
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (i != track) format_->streams[i]->discard = AVDISCARD_ALL;
        // Where seeks go by the timestamps, decoded frames carry theirs, so that the reader sees
        // when they stop naming the frames a read from frame 0 gives.
        const AVStream* stream = format_->streams[track];
        std::optional<FrameClock> clock;
        if (exact_seeks_ && track == default_track_ && stream->codecpar->sample_rate > 0 &&
            stream->time_base.num > 0 && stream->time_base.den > 0 && !coarse_timestamps(stream))
            clock = FrameClock{origins_[track], stream->time_base, stream->codecpar->sample_rate};
        return std::make_unique<FfmpegDecoder>(std::move(*context), *stream->codecpar, clock);
    }

    std::unique_ptr<support::FileStream> take_source() override {
        close();
        return std::move(source_);
    }

private:
    explicit FfmpegContainer(std::unique_ptr<support::FileStream> source)
        : source_(std::move(source)) {}

    bool untrimmed(std::uint32_t track) const {
        return vorbis_on_one_page_ && track == default_track_;
    }

    // Timestamps coarser than a frame (Matroska's milliseconds) cannot name one.
    static bool coarse_timestamps(const AVStream* stream) {
        return static_cast<std::int64_t>(stream->time_base.num) * stream->codecpar->sample_rate >
               stream->time_base.den;
    }

    // Reads `count` bytes from byte `from` on, or as many as the stream has there. A stream
    // that cannot seek is read from its start, and keeps the bytes to serve to FFmpeg first.
    std::expected<std::vector<std::uint8_t>, MediaError> read_head(std::uint64_t from,
                                                                   std::size_t count) {
        const bool seekable = source_->seekable();
        std::vector<std::uint8_t> bytes;
        if (seekable) {
            auto sought = source_->seek(support::SeekFrom::Start, static_cast<std::int64_t>(from));
            if (!sought) return std::unexpected(MediaError::io(sought.error()));
        }
        std::vector<std::uint8_t>& into = seekable ? bytes : prefix_;
        const std::uint64_t end = seekable ? count : from + count;
        while (into.size() < end) {
            std::uint8_t buffer[4096];
            const std::size_t want = std::min<std::uint64_t>(sizeof buffer, end - into.size());
            const auto read = source_->read(std::span<std::uint8_t>(buffer, want));
            if (!read) {
                if (read.error().kind == support::IoErrorKind::Interrupted) continue;
                return std::unexpected(MediaError::io(read.error()));
            }
            if (*read == 0) break;
            into.insert(into.end(), buffer, buffer + *read);
        }
        if (seekable) return bytes;
        if (prefix_.size() <= from) return bytes;
        const auto start = prefix_.begin() + static_cast<std::ptrdiff_t>(from);
        return std::vector<std::uint8_t>(
            start, start + static_cast<std::ptrdiff_t>(
                               std::min<std::uint64_t>(count, prefix_.size() - from)));
    }

    // Tells the container from the file's first bytes (after an ID3v2 tag, which FFmpeg skips
    // on its own), and for Ogg reads the page layout. The stream is back at byte 0 after.
    std::expected<Sniffed, MediaError> sniff() {
        auto head = read_head(0, sniff_bytes);
        if (!head) return std::unexpected(head.error());
        const std::uint64_t tag = id3v2_tag_length(*head);
        if (tag > 0) {
            if (!source_->seekable() && tag > max_unseekable_tag)
                return std::unexpected(MediaError::unsupported(
                    "the ID3v2 tag before the audio is too long to read through on a stream "
                    "that cannot seek"));
            head = read_head(tag, sniff_bytes);
            if (!head) return std::unexpected(head.error());
        }
        const SniffedContainer sniffed = sniff_container(*head);
        if (!sniffed.container) {
            if (sniffed.refused.empty())
                return std::unexpected(MediaError::unsupported("no container format recognised"));
            return std::unexpected(
                MediaError::unsupported(fmt::format("unsupported container: {}", sniffed.refused)));
        }
        Sniffed result{*sniffed.container, std::nullopt};
        if (source_->seekable()) {
            if (result.container == Container::Ogg) {
                auto layout = read_ogg_layout(*source_);
                if (!layout) return std::unexpected(MediaError::io(layout.error()));
                result.ogg = std::move(*layout);
            }
            if (auto sought = source_->seek(support::SeekFrom::Start, 0); !sought)
                return std::unexpected(MediaError::io(sought.error()));
        }
        return result;
    }

    // Why opening failed: the byte stream's error, or FFmpeg's code with the cause it logged.
    MediaError open_failure(int result, const LoggedErrorCapture& capture) const {
        if (io_error_) return MediaError::io(*io_error_);
        if (capture.text().empty()) return media_error_of(result);
        if (result == AVERROR_INVALIDDATA) return MediaError::decode(capture.text());
        return MediaError::other(capture.text());
    }

    std::expected<void, MediaError> open_input() {
        auto sniffed = sniff();
        if (!sniffed) return std::unexpected(sniffed.error());
        const AcceptedFormat& accepted = accepted_format(sniffed->container);
        const std::string_view name = container_name(accepted.container);

        packet_.reset(av_packet_alloc());
        auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_bytes));
        if (!packet_ || buffer == nullptr) {
            av_free(buffer);
            return std::unexpected(MediaError::other("out of memory"));
        }
        io_.reset(avio_alloc_context(buffer, io_buffer_bytes, 0, this, &read_callback, nullptr,
                                     &seek_callback));
        if (!io_) {
            av_free(buffer);
            return std::unexpected(MediaError::other("out of memory"));
        }
        io_->seekable = source_->seekable() ? AVIO_SEEKABLE_NORMAL : 0;
        const AVInputFormat* demuxer = av_find_input_format(accepted.demuxer);
        if (demuxer == nullptr)
            return std::unexpected(MediaError::unsupported(
                fmt::format("unsupported container: {} (FFmpeg has no demuxer for it)", name)));
        AVFormatContext* format = avformat_alloc_context();
        if (format == nullptr) return std::unexpected(MediaError::other("out of memory"));
        format->pb = io_.get();
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = &refuse_nested_open;
        format->protocol_whitelist = av_strdup("");
        format->format_whitelist = av_strdup(accepted.demuxer);
        format->codec_whitelist = av_strdup(decoder_names(accepted).c_str());
        if (format->protocol_whitelist == nullptr || format->format_whitelist == nullptr ||
            format->codec_whitelist == nullptr) {
            avformat_free_context(format);
            return std::unexpected(MediaError::other("out of memory"));
        }

        LoggedErrorCapture capture;
        // FFmpeg frees the format context when opening fails.
        int result = avformat_open_input(&format, "", demuxer, nullptr);
        if (result < 0) return std::unexpected(open_failure(result, capture));
        format_.reset(format);
        // The WAV and AIFF demuxers leave the stream at the start of the audio data.
        data_start_ = avio_tell(format_->pb);
        result = avformat_find_stream_info(format_.get(), nullptr);
        if (result < 0) return std::unexpected(open_failure(result, capture));

        const int best = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (best >= 0) default_track_ = static_cast<std::uint32_t>(best);
        if (auto checked = check_audio_track(accepted, *sniffed); !checked) return checked;

        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const std::int64_t start = format_->streams[i]->start_time;
            origins_.push_back(start == AV_NOPTS_VALUE ? 0 : start);
        }
        // Frame 0 of the default audio track is its first decoded frame, whose timestamp can
        // lie past the stream's start (a Vorbis decoder outputs nothing for the first packet).
        // The packets read to find it are kept for the first reads.
        if (default_track_) {
            const auto first = first_output_timestamp(*default_track_, calibration_packets);
            if (first && *first) origins_[*default_track_] = **first;
        }
        if (vorbis_on_one_page_) {
            one_page_frames_ = decoded_frames(*default_track_);
            // A stream that does not decode to its end is read as FFmpeg reads it.
            if (!one_page_frames_) {
                vorbis_on_one_page_ = false;
                seek_decoder_.reset();
            }
        }
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            MediaTrack track{i, std::nullopt};
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                track.audio = audio_params_of(i, *sniffed);
            tracks_.push_back(std::move(track));
        }
        return {};
    }

    // Refuses a default audio track that the reader cannot read exactly: a codec that its
    // container may not carry, a header that contradicts itself, a chained Ogg stream whose
    // links change format. Decides whether seeks may use the container's timestamps.
    std::expected<void, MediaError> check_audio_track(const AcceptedFormat& accepted,
                                                      const Sniffed& sniffed) {
        const std::string_view name = container_name(accepted.container);
        // The track FFmpeg would not choose because its header lacks a rate or channels is
        // still the one to explain.
        std::optional<unsigned> index = default_track_;
        for (unsigned i = 0; !index && i < format_->nb_streams; ++i)
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) index = i;
        if (!index) return {};
        const AVCodecParameters& p = *format_->streams[*index]->codecpar;
        if (!accepts(accepted, p.codec_id)) {
            if (p.codec_id == AV_CODEC_ID_NONE)
                return std::unexpected(MediaError::unsupported(fmt::format(
                    "unsupported codec: unknown (tag {:#x}) in {}", p.codec_tag, name)));
            return std::unexpected(MediaError::unsupported(
                fmt::format("unsupported codec: {} in {}", avcodec_get_name(p.codec_id), name)));
        }
        if (p.sample_rate <= 0)
            return std::unexpected(
                MediaError::decode(fmt::format("invalid sample rate {}", p.sample_rate)));
        if (p.ch_layout.nb_channels <= 0)
            return std::unexpected(MediaError::decode(
                fmt::format("invalid channel count {}", p.ch_layout.nb_channels)));
        if (fixed_frame_codec(p.codec_id) && p.block_align > 0) {
            const int bytes = av_get_bits_per_sample(p.codec_id) / 8 * p.ch_layout.nb_channels;
            if (bytes != p.block_align)
                return std::unexpected(MediaError::decode(fmt::format(
                    "the {} header contradicts itself: {} channels of {}-bit samples take {} "
                    "bytes a frame, not {}",
                    name, p.ch_layout.nb_channels, av_get_bits_per_sample(p.codec_id), bytes,
                    p.block_align)));
            // FFmpeg times the frames of a WAV file and seeks in it by its byte rate: one that
            // is not the rate's frames would read short and land wrong. A byte rate of 0 states
            // nothing; FFmpeg takes the frames' then.
            const std::int64_t frame_rate_bytes =
                static_cast<std::int64_t>(p.sample_rate) * p.block_align;
            if (accepted.container == Container::Wav && p.bit_rate > 0 &&
                p.bit_rate != frame_rate_bytes * 8)
                return std::unexpected(MediaError::decode(fmt::format(
                    "the WAV header contradicts itself: {} frames a second of {} bytes take {} "
                    "bytes a second, not {}",
                    p.sample_rate, p.block_align, frame_rate_bytes, p.bit_rate / 8)));
        }

        switch (accepted.container) {
            case Container::Wav:
            case Container::Aiff:
                // Compressed audio in WAV and AIFF is timed by byte offsets and the bit rate.
                exact_seeks_ = fixed_frame_codec(p.codec_id);
                break;
            case Container::Flac: exact_seeks_ = true; break;
            case Container::Matroska: exact_seeks_ = false; break;
            case Container::Ogg: {
                if (auto checked = check_ogg_links(sniffed); !checked) return checked;
                exact_seeks_ = lone_ogg_stream(sniffed);
                vorbis_on_one_page_ = exact_seeks_ && sniffed.ogg->audio_on_final_page;
                break;
            }
        }
        return {};
    }

    // The length of a Vorbis stream whose audio lies on one page, as Vorbis in Ogg defines it:
    // the final granule position less the stream's start offset. On that page the granule
    // position cuts the end of the last packet's frames, not the start of the first's, so the
    // offset is only what the granule position counts beyond every decoded frame.
    std::optional<std::uint64_t> one_page_total_frames(const OggLayout& ogg) const {
        // Granule positions are signed: one past the i64 maximum names no frame.
        if (!ogg.last_granule || !one_page_frames_ ||
            *ogg.last_granule > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        const std::uint64_t offset =
            *ogg.last_granule > *one_page_frames_ ? *ogg.last_granule - *one_page_frames_ : 0;
        const std::uint64_t frames = *ogg.last_granule - offset;
        if (frames == 0) return std::nullopt;
        return frames;
    }

    // Every frame that an untrimmed decoder gives for `track` from the start of the stream to
    // its end; none when a packet is malformed or fails to decode, or reading fails. Read just
    // after opening, while the packets read so far are all kept: those of `track` read here are
    // kept too, for the first reads (the other streams' are never decoded).
    std::optional<std::uint64_t> decoded_frames(std::uint32_t track) {
        auto probe = probe_decoder(track);
        if (!probe) return std::nullopt;
        AVCodecContext* decoder = *probe;
        avcodec_flush_buffers(decoder);
        FramePtr frame(av_frame_alloc());
        if (!frame) return std::nullopt;
        std::uint64_t frames = 0;
        const auto take = [&](const AVPacket* packet) {
            if (avcodec_send_packet(decoder, packet) < 0) return false;
            for (;;) {
                const int result = avcodec_receive_frame(decoder, frame.get());
                if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
                if (result < 0) return false;
                frames += static_cast<std::uint64_t>(std::max(frame->nb_samples, 0));
                av_frame_unref(frame.get());
            }
        };
        const auto ours = [&](const AVPacket& packet) {
            return packet.stream_index == static_cast<int>(track);
        };
        for (const PacketPtr& packet : replay_)
            if (ours(*packet) && !take(packet.get())) return std::nullopt;
        for (;;) {
            PacketPtr packet(av_packet_alloc());
            if (!packet) return std::nullopt;
            const int result = read_packet(packet.get());
            if (result == AVERROR_EOF) break;
            if (result < 0) return std::nullopt;
            if (!ours(*packet)) continue;
            const AVPacket* read = packet.get();
            replay_.push_back(std::move(packet));
            if (!take(read)) return std::nullopt;
        }
        if (!take(nullptr)) return std::nullopt;
        return frames;
    }

    // Whether the file is one clean run of pages of a single Vorbis stream: the only Ogg layout
    // whose length FFmpeg knows and whose final page the page walk finds.
    static bool lone_ogg_stream(const Sniffed& sniffed) {
        return sniffed.ogg && !sniffed.ogg->chained &&
               std::count_if(sniffed.ogg->links.begin(), sniffed.ogg->links.end(),
                             [](const OggLink& link) { return link.vorbis.has_value(); }) == 1;
    }

    // A chained Ogg stream plays at one rate and channel count, or not at all.
    static std::expected<void, MediaError> check_ogg_links(const Sniffed& sniffed) {
        if (!sniffed.ogg || !sniffed.ogg->chained) return {};
        const std::vector<OggLink>& links = sniffed.ogg->links;
        const auto first = std::find_if(links.begin(), links.end(),
                                        [](const OggLink& link) { return link.vorbis; });
        if (first == links.end()) return {};
        for (const OggLink& link : links) {
            if (link.offset <= first->offset) continue;
            if (!link.vorbis)
                return std::unexpected(
                    MediaError::unsupported("a link of the chained Ogg stream is not Vorbis"));
            if (*link.vorbis != *first->vorbis)
                return std::unexpected(MediaError::unsupported(fmt::format(
                    "the chained Ogg stream changes from {} to {} between its links",
                    vorbis_format_text(*first->vorbis), vorbis_format_text(*link.vorbis))));
        }
        return {};
    }

    AudioTrackParams audio_params_of(unsigned index, const Sniffed& sniffed) {
        const AVStream* stream = format_->streams[index];
        const AVCodecParameters* p = stream->codecpar;
        const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        AudioTrackParams params;
        if (p->ch_layout.nb_channels > 0) params.channels = declared_channels_of(p->ch_layout);
        if (p->sample_rate > 0) params.sample_rate = static_cast<std::uint32_t>(p->sample_rate);
        // FFmpeg takes an Ogg file's length from its last page, which belongs to the last link
        // of a chain, or to whichever of the streams side by side ends last.
        const bool ogg_unknown = sniffed.container == Container::Ogg && !lone_ogg_stream(sniffed);
        if (untrimmed(index))
            params.total_frames = one_page_total_frames(*sniffed.ogg);
        else if (!ogg_unknown)
            params.total_frames =
                exact_total_frames(format_.get(), stream, p->sample_rate, origins_[index] - start);
        if (params.total_frames && !data_holds(sniffed.container, *p, *params.total_frames))
            params.total_frames.reset();
        if (p->initial_padding > 0)
            params.encoder_delay = static_cast<std::uint32_t>(p->initial_padding);
        if (p->trailing_padding > 0)
            params.encoder_padding = static_cast<std::uint32_t>(p->trailing_padding);
        if (index == default_track_ && sniffed.container == Container::Ogg && sniffed.ogg &&
            exact_seeks_) {
            // The frame at which the final page begins: as far before the end as its granule
            // position lies before the last one.
            const OggLayout& ogg = *sniffed.ogg;
            exact_seeks_ = params.total_frames && ogg.last_granule && ogg.before_last_granule &&
                           *ogg.before_last_granule <= *ogg.last_granule &&
                           *ogg.last_granule - *ogg.before_last_granule <= *params.total_frames;
            if (exact_seeks_) {
                seek_limit_ = static_cast<std::int64_t>(
                    *params.total_frames - (*ogg.last_granule - *ogg.before_last_granule));
            }
        }
        return params;
    }

    // Whether the bytes after a WAV or AIFF header can hold `frames` frames. The count that the
    // header states ("fact", "COMM") outlives audio data cut short, which FFmpeg reads to its
    // end. Compressed audio in WAV states a count in a "fact" chunk, or FFmpeg estimates one
    // from the data's size (one that its blocks' headers make too long): neither is checked
    // against the blocks, so it is no exact total. Other containers state their own count.
    bool data_holds(Container container, const AVCodecParameters& p, std::uint64_t frames) {
        if (container != Container::Wav && container != Container::Aiff) return true;
        // AIFF-C's IMA4 packs 64 frames into 34 bytes a channel.
        std::uint64_t frames_per_block = 1;
        if (p.codec_id == AV_CODEC_ID_ADPCM_IMA_QT)
            frames_per_block = 64;
        else if (!fixed_frame_codec(p.codec_id))
            return false;
        const auto length = source_->length();
        if (!length || p.block_align <= 0 || data_start_ < 0 ||
            static_cast<std::uint64_t>(data_start_) > *length)
            return false;
        const std::uint64_t blocks = frames / frames_per_block + (frames % frames_per_block != 0);
        std::uint64_t bytes = 0;
        return !__builtin_mul_overflow(blocks, static_cast<std::uint64_t>(p.block_align), &bytes) &&
               bytes <= *length - static_cast<std::uint64_t>(data_start_);
    }

    std::expected<std::int64_t, MediaError> seek_once(std::uint32_t track, std::int64_t frame) {
        const AVStream* stream = format_->streams[track];
        const int rate = stream->codecpar->sample_rate;
        const std::int64_t origin = origins_[track];
        const std::int64_t target = av_rescale_q(frame, AVRational{1, rate}, stream->time_base);
        std::int64_t timestamp = 0;
        if (__builtin_add_overflow(target, origin, &timestamp))
            return std::unexpected(MediaError::out_of_range());

        replay_.clear();
        io_error_.reset();
        if (av_seek_frame(format_.get(), static_cast<int>(track), timestamp, AVSEEK_FLAG_BACKWARD) <
            0) {
            if (io_error_) return std::unexpected(MediaError::io(*io_error_));
            return std::unexpected(MediaError::out_of_range());
        }
        auto first = first_output_timestamp(track, seek_packets);
        if (!first) return std::unexpected(first.error());
        if (!*first) return std::unexpected(MediaError::unexpected_eof());
        return av_rescale_q(**first - origin, stream->time_base, AVRational{1, rate});
    }

    // Reads packets, keeping them for the next reads, until a freshly reset decoder gives the
    // track's first frame, and returns that frame's timestamp: none at the end of the stream or
    // after `most` packets (malformed ones count), or when the frame has none.
    std::expected<std::optional<std::int64_t>, MediaError> first_output_timestamp(
        std::uint32_t track, std::size_t most) {
        auto probe = probe_decoder(track);
        if (!probe) return std::unexpected(probe.error());
        AVCodecContext* decoder = *probe;
        avcodec_flush_buffers(decoder);
        FramePtr frame(av_frame_alloc());
        if (!frame) return std::unexpected(MediaError::other("out of memory"));
        std::optional<std::int64_t> first_pts;
        bool found = false;
        bool ended = false;
        for (std::size_t packets = 0; !found && !ended && packets < most; ++packets) {
            PacketPtr packet(av_packet_alloc());
            if (!packet) break;
            const int result = read_packet(packet.get());
            if (result == AVERROR_INVALIDDATA) continue;
            if (result < 0) {
                ended = true;
                if (avcodec_send_packet(decoder, nullptr) < 0) break;
            } else {
                const bool ours = packet->stream_index == static_cast<int>(track);
                const AVPacket* sent = packet.get();
                replay_.push_back(std::move(packet));
                if (!ours) continue;
                if (avcodec_send_packet(decoder, sent) < 0) continue;
            }
            while (!found && avcodec_receive_frame(decoder, frame.get()) >= 0) {
                if (frame->nb_samples > 0) {
                    found = true;
                    const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE
                                                 ? frame->best_effort_timestamp
                                                 : frame->pts;
                    if (pts != AV_NOPTS_VALUE) first_pts = pts;
                }
                av_frame_unref(frame.get());
            }
        }
        if (found && !first_pts) return std::unexpected(MediaError::out_of_range());
        return first_pts;
    }

    // A failed read of the byte stream stays the container's I/O error (FFmpeg keeps failing
    // from its buffer without asking again) until a seek.
    int read_packet(AVPacket* packet) { return av_read_frame(format_.get(), packet); }

    MediaError read_error(int result) {
        if (io_error_) return MediaError::io(*io_error_);
        return media_error_of(result);
    }

    std::expected<AVCodecContext*, MediaError> probe_decoder(std::uint32_t track) {
        if (seek_decoder_ && seek_decoder_track_ == track) return seek_decoder_.get();
        seek_decoder_.reset();
        auto context = open_codec(format_->streams[track], untrimmed(track));
        if (!context) return std::unexpected(context.error());
        seek_decoder_ = std::move(*context);
        seek_decoder_track_ = track;
        return seek_decoder_.get();
    }

    // Frees FFmpeg's objects, the format context before the I/O context it reads through.
    void close() {
        replay_.clear();
        seek_decoder_.reset();
        packet_.reset();
        format_.reset();
        io_.reset();
    }

    static int read_callback(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<FfmpegContainer*>(opaque);
        const auto wanted = static_cast<std::size_t>(std::max(size, 0));
        if (self->prefix_served_ < self->prefix_.size()) {
            // The bytes read to tell the container of a stream that cannot seek come first.
            const std::size_t n = std::min(wanted, self->prefix_.size() - self->prefix_served_);
            std::memcpy(buffer, self->prefix_.data() + self->prefix_served_, n);
            self->prefix_served_ += n;
            return static_cast<int>(n);
        }
        for (;;) {
            const auto read = self->source_->read(std::span<std::uint8_t>(buffer, wanted));
            if (read) return *read == 0 ? AVERROR_EOF : static_cast<int>(*read);
            if (read.error().kind == support::IoErrorKind::Interrupted) continue;
            self->io_error_ = read.error();
            return AVERROR(EIO);
        }
    }

    static std::int64_t seek_callback(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<FfmpegContainer*>(opaque);
        if ((whence & AVSEEK_SIZE) != 0) {
            const auto length = self->source_->length();
            if (!length || *length > static_cast<std::uint64_t>(INT64_MAX)) return -1;
            return static_cast<std::int64_t>(*length);
        }
        const int base = whence & ~AVSEEK_FORCE;
        support::SeekFrom from = support::SeekFrom::Start;
        if (base == SEEK_CUR)
            from = support::SeekFrom::Current;
        else if (base == SEEK_END)
            from = support::SeekFrom::End;
        else if (base != SEEK_SET)
            return AVERROR(EINVAL);
        // A refused seek is FFmpeg's to handle (it reports the seek as failed); only failed
        // reads are kept as the stream's I/O error.
        const auto position = self->source_->seek(from, offset);
        if (!position) return AVERROR(EIO);
        return static_cast<std::int64_t>(*position);
    }

    std::unique_ptr<support::FileStream> source_;
    // Of a stream that cannot seek: its first bytes, read before FFmpeg, and how many of them
    // FFmpeg has had.
    std::vector<std::uint8_t> prefix_;
    std::size_t prefix_served_ = 0;
    IoPtr io_;
    FormatPtr format_;
    PacketPtr packet_;
    std::vector<MediaTrack> tracks_;
    std::optional<std::uint32_t> default_track_;
    std::deque<PacketPtr> replay_;
    CodecPtr seek_decoder_;
    std::uint32_t seek_decoder_track_ = 0;
    std::optional<support::IoError> io_error_;
    std::vector<std::int64_t> origins_;  // per stream: the timestamp of frame 0
    // Whether the default audio track's timestamps name frames exactly, and the frame before
    // which a seek must land (Ogg's final page).
    bool exact_seeks_ = false;
    std::optional<std::int64_t> seek_limit_;
    // The default track is a lone Vorbis stream whose audio lies on one page. FFmpeg times its
    // packets as if the first one's frames were output, and so cuts that many frames too many
    // from the end, or none at all: its decoders leave the end uncut, and the declared total,
    // from the granule position, ends it. `one_page_frames_` counts what they give.
    bool vorbis_on_one_page_ = false;
    std::optional<std::uint64_t> one_page_frames_;
    std::int64_t data_start_ = 0;  // the byte at which the audio data begins, after the header
};

class FfmpegMediaLayer final : public MediaLayer {
public:
    FfmpegMediaLayer() { install_log_callback(); }

    // The hint is not needed: the container is known from its bytes.
    std::expected<std::unique_ptr<MediaContainer>, MediaError> probe(
        std::unique_ptr<support::FileStream> source,
        std::optional<std::string_view>) const override {
        return FfmpegContainer::open(std::move(source));
    }
};

}  // namespace

const MediaLayer& ffmpeg_media_layer() {
    static const FfmpegMediaLayer layer;
    return layer;
}

}  // namespace dravel
