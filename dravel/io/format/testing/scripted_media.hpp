// A media layer for tests that plays a script: its tracks, its packets with their decoded
// frames, scripted errors of the container and the decoder, and scripted seek results.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dravel/io/format/media.hpp"

namespace dravel::testing {

struct ScriptedPacket {
    std::uint32_t track = 0;
    std::int64_t pts = 0;  // the frame its decoded frames start at, and their timestamp
    // The decoded frames, one plane per channel (all planes equally long).
    std::vector<std::vector<float>> planes;
    // The container reports this error in place of the packet.
    std::optional<MediaError> read_error;
    // The decoder fails on the packet with this error: at once, or after decoding its frames
    // when `frames_before_error` is set.
    std::optional<MediaError> decode_error;
    bool frames_before_error = false;
};

struct MediaScript {
    std::vector<MediaTrack> tracks;
    std::optional<std::uint32_t> default_track;
    std::vector<ScriptedPacket> packets;
    // What the decoder still gives when finished at the end of the container.
    std::vector<std::vector<float>> delayed;
    // The container's end: an I/O error of kind `UnexpectedEof` unless another is given.
    std::optional<MediaError> end_error;
    // After its packets the container reports this error without end, and never its end.
    std::optional<MediaError> endless_error;
    // Probes with these numbers (0 the first) fail with `probe_error`.
    std::vector<std::size_t> failing_probes;
    MediaError probe_error = MediaError::unsupported("no container format recognised");
    // Making a decoder fails with this error.
    std::optional<MediaError> decoder_error;
    // Like Vorbis, the first packet decoded after a reset gives no frames.
    bool silent_after_reset = false;
    // Results of the seeks in call order; past the list, a seek goes to the last packet of
    // the track whose pts is at most the target and reports where its decoded frames start.
    std::vector<std::expected<std::int64_t, MediaError>> seek_results;
};

// One track of `channels` planes at `rate` with the packet frames of `signal`, `frames_per_packet`
// each, and optionally a declared total.
MediaScript signal_script(const std::vector<std::vector<float>>& signal, std::uint32_t rate,
                          std::uint64_t frames_per_packet, bool declare_total);

// `count` frames of a deterministic signal, different in each channel.
std::vector<std::vector<float>> test_signal(std::uint64_t channels, std::uint64_t count);

class ScriptedMedia final : public MediaLayer {
public:
    explicit ScriptedMedia(MediaScript script) : script_(std::move(script)) {}

    std::expected<std::unique_ptr<MediaContainer>, MediaError> probe(
        std::unique_ptr<support::FileStream> source,
        std::optional<std::string_view> hint) const override;

    // What has happened so far, across every container made.
    std::size_t probes() const { return probes_; }
    std::size_t seeks() const { return seeks_; }
    std::size_t resets() const { return resets_; }
    const std::vector<std::optional<std::string>>& hints() const { return hints_; }

private:
    friend class ScriptedContainer;
    friend class ScriptedDecoder;

    MediaScript script_;
    mutable std::size_t probes_ = 0;
    mutable std::size_t seeks_ = 0;
    mutable std::size_t resets_ = 0;
    mutable std::vector<std::optional<std::string>> hints_;
};

}  // namespace dravel::testing
