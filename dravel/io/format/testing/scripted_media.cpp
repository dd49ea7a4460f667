/*
 * Plays a MediaScript through the media interfaces. probe counts calls, records hints and returns
 * a ScriptedContainer, which hands out the script's packets in order and makes ScriptedDecoders.
 * Both hold a reference to the ScriptedMedia and bump its mutable counters, so it must outlive
 * them. A packet's native pointer leads back to its ScriptedPacket. A decoded chunk points into
 * the script's vectors and the decoder's own members, so it stays valid only until the next decode
 * or finish.
 */
#include "dravel/io/format/testing/scripted_media.hpp"

#include <algorithm>
#include <cmath>

namespace dravel::testing {

class ScriptedDecoder final : public MediaDecoder {
public:
    explicit ScriptedDecoder(const ScriptedMedia& media) : media_(media) {}

    DecodeResult decode(const MediaPacket& packet) override {
        // native points at a ScriptedPacket because next_packet sets it that way.
        const auto& scripted = *static_cast<const ScriptedPacket*>(packet.native);
        // Without frames_before_error the decoder fails at once. With it, the frames come back
        // together with the error.
        if (scripted.decode_error && !scripted.frames_before_error)
            return DecodeResult::failed(*scripted.decode_error);
        // After a reset under silent_after_reset, the first packet decoded yields no chunk and its
        // frames are lost.
        if (silent_next_) {
            silent_next_ = false;
            return {};
        }
        return {view(scripted.planes, scripted.pts), scripted.decode_error};
    }

    DecodeResult finish() override {
        return {view(media_.script_.delayed, std::nullopt), std::nullopt};
    }

    void reset() override {
        ++media_.resets_;
        silent_next_ = media_.script_.silent_after_reset;
    }

private:
    std::span<const DecodedChunk> view(const std::vector<std::vector<float>>& planes,
                                       std::optional<std::int64_t> start) {
        // No planes yields no chunk at all rather than a chunk of zero channels.
        if (planes.empty()) return {};
        pointers_.clear();
        for (const auto& plane : planes)
            pointers_.push_back(reinterpret_cast<const std::uint8_t*>(plane.data()));
        chunk_ = DecodedChunk{SampleFormat::F32, true,      planes.size(),
                              planes[0].size(),  pointers_, start};
        return std::span<const DecodedChunk>(&chunk_, 1);
    }

    const ScriptedMedia& media_;
    bool silent_next_ = false;
    std::vector<const std::uint8_t*> pointers_;
    DecodedChunk chunk_;
};

class ScriptedContainer final : public MediaContainer {
public:
    ScriptedContainer(const ScriptedMedia& media, std::unique_ptr<support::FileStream> source)
        : media_(media), source_(std::move(source)) {}

    std::span<const MediaTrack> tracks() const override { return media_.script_.tracks; }
    std::optional<std::uint32_t> default_audio_track() const override {
        return media_.script_.default_track;
    }

    std::expected<MediaPacket, MediaError> next_packet() override {
        const auto& packets = media_.script_.packets;
        if (next_ >= packets.size()) {
            // endless_error wins over end_error and repeats on every call past the last packet.
            if (media_.script_.endless_error) return std::unexpected(*media_.script_.endless_error);
            return std::unexpected(media_.script_.end_error.value_or(MediaError::unexpected_eof()));
        }
        const ScriptedPacket& packet = packets[next_++];
        // The failing packet is still consumed, so the next call moves on to the following one.
        if (packet.read_error) return std::unexpected(*packet.read_error);
        return MediaPacket{packet.track, &packet};
    }

    std::expected<std::int64_t, MediaError> seek(std::uint32_t track,
                                                 std::uint64_t frame) override {
        // The counter grows on every call, so seek_results match seeks by call order.
        const std::size_t call = media_.seeks_++;
        if (call < media_.script_.seek_results.size()) return media_.script_.seek_results[call];
        const auto& packets = media_.script_.packets;
        // The last packet of the track at or before the target whose decoded frames, after a
        // reset, start at or before the target too.
        std::optional<std::int64_t> first_frame;
        // A later qualifying packet overwrites an earlier one. Under silent_after_reset, frames
        // come from the next packet of the same track. For example, with packets at 0, 1000 and
        // 2000 and a target of 1500, i = 0 is kept (1000 ≤ 1500) and i = 1 is skipped (2000 >
        // 1500), so the seek returns 1000.
        for (std::size_t i = 0; i < packets.size(); ++i) {
            if (packets[i].track != track || packets[i].read_error ||
                packets[i].pts > static_cast<std::int64_t>(frame))
                continue;
            std::size_t first = i;
            if (media_.script_.silent_after_reset) {
                ++first;
                while (first < packets.size() && packets[first].track != track) ++first;
                if (first >= packets.size()) continue;
            }
            if (packets[first].pts > static_cast<std::int64_t>(frame)) continue;
            // Reading restarts at packet i itself, so a silent packet is read and decoded again.
            next_ = i;
            first_frame = packets[first].pts;
        }
        if (!first_frame) return std::unexpected(MediaError::out_of_range());
        return *first_frame;
    }

    std::expected<std::unique_ptr<MediaDecoder>, MediaError> make_decoder(std::uint32_t) override {
        if (media_.script_.decoder_error) return std::unexpected(*media_.script_.decoder_error);
        return std::make_unique<ScriptedDecoder>(media_);
    }

    std::unique_ptr<support::FileStream> take_source() override { return std::move(source_); }

private:
    const ScriptedMedia& media_;
    std::unique_ptr<support::FileStream> source_;
    std::size_t next_ = 0;
};

std::expected<std::unique_ptr<MediaContainer>, MediaError> ScriptedMedia::probe(
    std::unique_ptr<support::FileStream> source, std::optional<std::string_view> hint) const {
    // Numbers start at 0 and count failed probes too, matching failing_probes.
    const std::size_t number = probes_++;
    hints_.push_back(hint ? std::optional<std::string>(std::string(*hint)) : std::nullopt);
    const auto& failing = script_.failing_probes;
    if (std::find(failing.begin(), failing.end(), number) != failing.end())
        return std::unexpected(script_.probe_error);
    return std::make_unique<ScriptedContainer>(*this, std::move(source));
}

MediaScript signal_script(const std::vector<std::vector<float>>& signal, std::uint32_t rate,
                          std::uint64_t frames_per_packet, bool declare_total) {
    MediaScript script;
    AudioTrackParams params;
    params.channels = DeclaredChannels::of_count(static_cast<std::uint16_t>(signal.size()));
    params.sample_rate = rate;
    const std::uint64_t frames = signal.empty() ? 0 : signal[0].size();
    if (declare_total) params.total_frames = frames;
    script.tracks.push_back(MediaTrack{0, params});
    script.default_track = 0;
    // The last packet holds the remainder. For example, 10,000 frames at 4,096 per packet give
    // packets at 0, 4096 and 8192, holding 4096, 4096 and 1808 frames.
    for (std::uint64_t start = 0; start < frames; start += frames_per_packet) {
        const std::uint64_t end = std::min(frames, start + frames_per_packet);
        ScriptedPacket packet;
        packet.pts = static_cast<std::int64_t>(start);
        for (const auto& channel : signal)
            packet.planes.emplace_back(channel.begin() + static_cast<std::ptrdiff_t>(start),
                                       channel.begin() + static_cast<std::ptrdiff_t>(end));
        script.packets.push_back(std::move(packet));
    }
    return script;
}

std::vector<std::vector<float>> test_signal(std::uint64_t channels, std::uint64_t count) {
    std::vector<std::vector<float>> signal(channels, std::vector<float>(count));
    for (std::uint64_t c = 0; c < channels; ++c)
        for (std::uint64_t i = 0; i < count; ++i)
            signal[c][i] = static_cast<float>((i * 7 + c * 13) % 101) / 128.0f - 0.375f;
    return signal;
}

}  // namespace dravel::testing
