// The media layer over FFmpeg. Only this file sees FFmpeg's types.
//
// The container reads its file stream through a custom I/O context with a 64 KiB buffer, which
// is ours to free. Timestamps are in each stream's time base and counted from its start time;
// the adapter turns them into frames at the track's sample rate. FFmpeg's process-wide settings
// (its log level in particular) are left as the host may have set them.
#include <climits>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <fmt/format.h>

#include "dravel/io/format/media.hpp"
#include "support/fatal.hpp"

namespace dravel {
namespace {

constexpr int io_buffer_bytes = 64 * 1024;
// How many packets opening reads at most to find the first decoded frame.
constexpr std::size_t calibration_packets = 64;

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

AudioTrackParams audio_params_of(const AVFormatContext* format, const AVStream* stream,
                                 std::int64_t skipped) {
    const AVCodecParameters* p = stream->codecpar;
    AudioTrackParams params;
    if (p->ch_layout.nb_channels > 0) params.channels = declared_channels_of(p->ch_layout);
    if (p->sample_rate > 0) params.sample_rate = static_cast<std::uint32_t>(p->sample_rate);
    params.total_frames = exact_total_frames(format, stream, p->sample_rate, skipped);
    if (p->initial_padding > 0)
        params.encoder_delay = static_cast<std::uint32_t>(p->initial_padding);
    if (p->trailing_padding > 0)
        params.encoder_padding = static_cast<std::uint32_t>(p->trailing_padding);
    return params;
}

// A decoding context for a stream's codec with default options and one thread.
std::expected<AVCodecContext*, MediaError> open_codec(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
        return std::unexpected(MediaError::unsupported(
            fmt::format("unsupported codec: {}", avcodec_get_name(stream->codecpar->codec_id))));
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (context == nullptr) return std::unexpected(MediaError::other("out of memory"));
    int result = avcodec_parameters_to_context(context, stream->codecpar);
    context->thread_count = 1;
    context->pkt_timebase = stream->time_base;
    if (result >= 0) result = avcodec_open2(context, codec, nullptr);
    if (result < 0) {
        avcodec_free_context(&context);
        return std::unexpected(media_error_of(result));
    }
    return context;
}

// Gathers every frame that one send gives into chunks.
class FrameGatherer {
public:
    ~FrameGatherer() {
        for (AVFrame*& frame : frames_) av_frame_free(&frame);
    }

    // Receives frames until the decoder wants more input or has ended.
    std::expected<std::span<const DecodedChunk>, MediaError> receive(AVCodecContext* context) {
        used_ = 0;
        chunks_.clear();
        for (;;) {
            if (used_ == frames_.size()) {
                AVFrame* frame = av_frame_alloc();
                if (frame == nullptr) return std::unexpected(MediaError::other("out of memory"));
                frames_.push_back(frame);
            }
            AVFrame* frame = frames_[used_];
            av_frame_unref(frame);
            const int result = avcodec_receive_frame(context, frame);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
            if (result < 0) return std::unexpected(media_error_of(result));
            ++used_;
        }
        planes_.resize(used_);
        for (std::size_t i = 0; i < used_; ++i) {
            const AVFrame* frame = frames_[i];
            bool planar = false;
            const auto format = sample_format_of(frame->format, planar);
            if (!format) {
                return std::unexpected(MediaError::unsupported(fmt::format(
                    "unsupported sample format: {}",
                    av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format)))));
            }
            const auto channels =
                static_cast<std::uint64_t>(std::max(frame->ch_layout.nb_channels, 0));
            std::vector<const std::uint8_t*>& planes = planes_[i];
            planes.assign(frame->extended_data, frame->extended_data + (planar ? channels : 1));
            chunks_.push_back(
                DecodedChunk{*format, planar, channels,
                             static_cast<std::uint64_t>(std::max(frame->nb_samples, 0)), planes});
        }
        return std::span<const DecodedChunk>(chunks_);
    }

private:
    std::vector<AVFrame*> frames_;
    std::size_t used_ = 0;
    std::vector<std::vector<const std::uint8_t*>> planes_;
    std::vector<DecodedChunk> chunks_;
};

class FfmpegDecoder final : public MediaDecoder {
public:
    explicit FfmpegDecoder(AVCodecContext* context) : context_(context) {}
    ~FfmpegDecoder() override { avcodec_free_context(&context_); }

    std::expected<std::span<const DecodedChunk>, MediaError> decode(
        const MediaPacket& packet) override {
        const int result =
            avcodec_send_packet(context_, static_cast<const AVPacket*>(packet.native));
        if (result < 0 && result != AVERROR_EOF) return std::unexpected(media_error_of(result));
        return gatherer_.receive(context_);
    }

    std::expected<std::span<const DecodedChunk>, MediaError> finish() override {
        const int result = avcodec_send_packet(context_, nullptr);
        if (result < 0 && result != AVERROR_EOF) return std::unexpected(media_error_of(result));
        return gatherer_.receive(context_);
    }

    void reset() override { avcodec_flush_buffers(context_); }

private:
    AVCodecContext* context_;
    FrameGatherer gatherer_;
};

class FfmpegContainer final : public MediaContainer {
public:
    static std::expected<std::unique_ptr<MediaContainer>, MediaError> open(
        std::unique_ptr<support::FileStream> source, std::optional<std::string_view> hint) {
        auto container = std::unique_ptr<FfmpegContainer>(new FfmpegContainer(std::move(source)));
        if (auto opened = container->open_input(hint); !opened)
            return std::unexpected(opened.error());
        return container;
    }

    ~FfmpegContainer() override { close(); }

    std::span<const MediaTrack> tracks() const override { return tracks_; }

    std::optional<std::uint32_t> default_audio_track() const override {
        const int index = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0) return std::nullopt;
        return static_cast<std::uint32_t>(index);
    }

    std::expected<MediaPacket, MediaError> next_packet() override {
        av_packet_unref(packet_);
        if (!replay_.empty()) {
            av_packet_move_ref(packet_, replay_.front());
            av_packet_free(&replay_.front());
            replay_.pop_front();
            return MediaPacket{static_cast<std::uint32_t>(packet_->stream_index), packet_};
        }
        const int result = read_packet(packet_);
        if (result < 0) return std::unexpected(read_error(result));
        return MediaPacket{static_cast<std::uint32_t>(packet_->stream_index), packet_};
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
        // Seek backwards to at or before the target. When the first decoded frame still
        // starts after it (a packet that decodes to nothing after a reset moves it on), aim
        // that much earlier and try again.
        // Where timestamps cannot place the first decoded frame exactly, the reader decodes
        // forward instead.
        if (!exact_timestamps(stream)) return std::unexpected(MediaError::out_of_range());
        const std::int64_t wanted = static_cast<std::int64_t>(frame);
        std::int64_t aim = wanted;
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

    // Whether the stream's timestamps name frames exactly: not when they are coarser than a
    // frame (Matroska's milliseconds), nor for compressed audio in WAV and AIFF, whose
    // timestamps the demuxer estimates from byte offsets and the bit rate.
    bool exact_timestamps(const AVStream* stream) const {
        const AVCodecParameters* p = stream->codecpar;
        if (static_cast<std::int64_t>(stream->time_base.num) * p->sample_rate >
            stream->time_base.den)
            return false;
        const bool pcm =
            p->codec_id >= AV_CODEC_ID_PCM_S16LE && p->codec_id < AV_CODEC_ID_ADPCM_IMA_QT;
        const std::string_view name = format_->iformat->name;
        const bool byte_timed = name == "wav" || name == "w64" || name == "aiff";
        return pcm || !byte_timed;
    }

    std::expected<std::int64_t, MediaError> seek_once(std::uint32_t track, std::int64_t frame) {
        const AVStream* stream = format_->streams[track];
        const int rate = stream->codecpar->sample_rate;
        const std::int64_t origin = origins_[track];
        const std::int64_t target = av_rescale_q(frame, AVRational{1, rate}, stream->time_base);
        std::int64_t timestamp = 0;
        if (__builtin_add_overflow(target, origin, &timestamp))
            return std::unexpected(MediaError::out_of_range());

        clear_replay();
        io_error_.reset();
        if (av_seek_frame(format_, static_cast<int>(track), timestamp, AVSEEK_FLAG_BACKWARD) < 0) {
            if (io_error_) return std::unexpected(MediaError::io(*io_error_));
            return std::unexpected(MediaError::out_of_range());
        }
        auto first = first_output_timestamp(track, std::numeric_limits<std::size_t>::max());
        if (!first) return std::unexpected(first.error());
        if (!*first) return std::unexpected(MediaError::unexpected_eof());
        return av_rescale_q(**first - origin, stream->time_base, AVRational{1, rate});
    }

    // Reads packets, keeping them for the next reads, until a freshly reset decoder gives the
    // track's first frame, and returns that frame's timestamp: none at the end of the stream or
    // after `most` packets, or when the frame has none.
    std::expected<std::optional<std::int64_t>, MediaError> first_output_timestamp(
        std::uint32_t track, std::size_t most) {
        auto probe = probe_decoder(track);
        if (!probe) return std::unexpected(probe.error());
        AVCodecContext* decoder = *probe;
        avcodec_flush_buffers(decoder);
        AVFrame* frame_out = av_frame_alloc();
        if (frame_out == nullptr) return std::unexpected(MediaError::other("out of memory"));
        std::optional<std::int64_t> first_pts;
        bool found = false;
        bool ended = false;
        for (std::size_t packets = 0; !found && !ended && packets < most; ++packets) {
            AVPacket* packet = av_packet_alloc();
            if (packet == nullptr) break;
            const int result = read_packet(packet);
            if (result == AVERROR_INVALIDDATA) {
                av_packet_free(&packet);
                continue;
            }
            if (result < 0) {
                av_packet_free(&packet);
                ended = true;
                if (avcodec_send_packet(decoder, nullptr) < 0) break;
            } else {
                replay_.push_back(packet);
                if (packet->stream_index != static_cast<int>(track)) continue;
                if (avcodec_send_packet(decoder, packet) < 0) continue;
            }
            while (!found && avcodec_receive_frame(decoder, frame_out) >= 0) {
                if (frame_out->nb_samples > 0) {
                    found = true;
                    const std::int64_t pts = frame_out->best_effort_timestamp != AV_NOPTS_VALUE
                                                 ? frame_out->best_effort_timestamp
                                                 : frame_out->pts;
                    if (pts != AV_NOPTS_VALUE) first_pts = pts;
                }
                av_frame_unref(frame_out);
            }
        }
        av_frame_free(&frame_out);
        if (found && !first_pts) return std::unexpected(MediaError::out_of_range());
        return first_pts;
    }

    std::expected<std::unique_ptr<MediaDecoder>, MediaError> make_decoder(
        std::uint32_t track) override {
        if (track >= format_->nb_streams)
            return std::unexpected(MediaError::unsupported("no such track"));
        auto context = open_codec(format_->streams[track]);
        if (!context) return std::unexpected(context.error());
        // Packets of the other streams are never decoded; let the demuxer skip them.
        for (unsigned i = 0; i < format_->nb_streams; ++i)
            if (i != track) format_->streams[i]->discard = AVDISCARD_ALL;
        return std::make_unique<FfmpegDecoder>(*context);
    }

    std::unique_ptr<support::FileStream> take_source() override {
        close();
        return std::move(source_);
    }

private:
    explicit FfmpegContainer(std::unique_ptr<support::FileStream> source)
        : source_(std::move(source)) {}

    std::expected<void, MediaError> open_input(std::optional<std::string_view> hint) {
        packet_ = av_packet_alloc();
        auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_bytes));
        if (packet_ == nullptr || buffer == nullptr) {
            av_free(buffer);
            return std::unexpected(MediaError::other("out of memory"));
        }
        io_ = avio_alloc_context(buffer, io_buffer_bytes, 0, this, &read_callback, nullptr,
                                 &seek_callback);
        if (io_ == nullptr) {
            av_free(buffer);
            return std::unexpected(MediaError::other("out of memory"));
        }
        io_->seekable = source_->seekable() ? AVIO_SEEKABLE_NORMAL : 0;
        format_ = avformat_alloc_context();
        if (format_ == nullptr) return std::unexpected(MediaError::other("out of memory"));
        format_->pb = io_;
        format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The hint reaches the probe as a file name, whose extension it weighs.
        const std::string name = hint ? fmt::format("x.{}", *hint) : std::string();
        int result = avformat_open_input(&format_, name.c_str(), nullptr, nullptr);
        if (result < 0) {
            // FFmpeg frees the format context on failure; the I/O context stays ours.
            format_ = nullptr;
            if (io_error_) return std::unexpected(MediaError::io(*io_error_));
            if (result == AVERROR_INVALIDDATA)
                return std::unexpected(MediaError::unsupported("no container format recognised"));
            return std::unexpected(media_error_of(result));
        }
        result = avformat_find_stream_info(format_, nullptr);
        if (result < 0) {
            if (io_error_) return std::unexpected(MediaError::io(*io_error_));
            return std::unexpected(media_error_of(result));
        }
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const std::int64_t start = format_->streams[i]->start_time;
            origins_.push_back(start == AV_NOPTS_VALUE ? 0 : start);
        }
        // Frame 0 of the default audio track is its first decoded frame, whose timestamp can
        // lie past the stream's start (a Vorbis decoder outputs nothing for the first packet).
        // The packets read to find it are kept for the first reads.
        if (const auto track = default_audio_track()) {
            if (avcodec_find_decoder(format_->streams[*track]->codecpar->codec_id) != nullptr) {
                const auto first = first_output_timestamp(*track, calibration_packets);
                if (first && *first) origins_[*track] = **first;
            }
        }
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVStream* stream = format_->streams[i];
            MediaTrack track{i, std::nullopt};
            const std::int64_t start =
                stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                track.audio = audio_params_of(format_, stream, origins_[i] - start);
            tracks_.push_back(std::move(track));
        }
        return {};
    }

    // A failed read of the byte stream stays the container's I/O error (FFmpeg keeps failing
    // from its buffer without asking again) until a seek.
    int read_packet(AVPacket* packet) { return av_read_frame(format_, packet); }

    MediaError read_error(int result) {
        if (io_error_) return MediaError::io(*io_error_);
        return media_error_of(result);
    }

    std::expected<AVCodecContext*, MediaError> probe_decoder(std::uint32_t track) {
        if (seek_decoder_ != nullptr && seek_decoder_track_ == track) return seek_decoder_;
        avcodec_free_context(&seek_decoder_);
        auto context = open_codec(format_->streams[track]);
        if (!context) return std::unexpected(context.error());
        seek_decoder_ = *context;
        seek_decoder_track_ = track;
        return seek_decoder_;
    }

    void clear_replay() {
        for (AVPacket*& packet : replay_) av_packet_free(&packet);
        replay_.clear();
    }

    void close() {
        clear_replay();
        avcodec_free_context(&seek_decoder_);
        av_packet_free(&packet_);
        if (format_ != nullptr) avformat_close_input(&format_);
        if (io_ != nullptr) {
            // FFmpeg may have replaced the buffer; free the one the context holds now.
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    static int read_callback(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<FfmpegContainer*>(opaque);
        for (;;) {
            const auto read = self->source_->read(
                std::span<std::uint8_t>(buffer, static_cast<std::size_t>(std::max(size, 0))));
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
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<MediaTrack> tracks_;
    std::deque<AVPacket*> replay_;
    AVCodecContext* seek_decoder_ = nullptr;
    std::uint32_t seek_decoder_track_ = 0;
    std::optional<support::IoError> io_error_;
    std::vector<std::int64_t> origins_;  // per stream: the timestamp of frame 0
};

class FfmpegMediaLayer final : public MediaLayer {
public:
    std::expected<std::unique_ptr<MediaContainer>, MediaError> probe(
        std::unique_ptr<support::FileStream> source,
        std::optional<std::string_view> hint) const override {
        return FfmpegContainer::open(std::move(source), hint);
    }
};

}  // namespace

const MediaLayer& ffmpeg_media_layer() {
    static const FfmpegMediaLayer layer;
    return layer;
}

}  // namespace dravel
