/*
 * Chooses the stream configuration for an open by matching the device's supported output ranges
 * against the default channel count, a sample rate and an optional fixed buffer size, and turns
 * open errors into text. choose_stream_config maps a zero frame request to no request and tries
 * select_output_config with the rate the choice names. On a miss it either falls back to the
 * default rate (DeviceDefault, Preferred) or works out whether the rate or the size failed
 * (Exact). select_output_config walks the ranges in the layer's order and returns the first match,
 * so that order decides between overlapping ranges.
 */
#include "audio_loop/output_config.hpp"

#include <fmt/format.h>

namespace kalvo::audio_loop {
namespace {

// Zero is the caller's way of asking for the device's own buffer size; as none it fixes no size,
// and no buffer-size range is checked.
std::optional<std::uint32_t> as_request(std::uint32_t frames) {
    if (frames == 0) return std::nullopt;
    return frames;
}

// The default rate, with the requested size unless it lies outside the default configuration's
// known buffer-size range.
std::expected<StreamConfig, OpenError> default_rate_fallback(
    const DefaultOutputConfig& defaults, std::optional<std::uint32_t> frames) {
    // Only the default configuration's buffer-size range is checked here, not the device's ranges.
    // When that range is unknown, any size passes: 2048 frames with no default range gives {2048,
    // 48000, 2}, even though every supported range stops at 1024.
    if (frames && defaults.buffer_size && !defaults.buffer_size->contains(*frames))
        return std::unexpected(OpenError{OpenErrorKind::UnsupportedBufferSize, *frames, {}});
    return StreamConfig{frames, defaults.sample_rate, defaults.channels};
}

}  // namespace

std::string display_text(const OpenError& error) {
    // With no layer error the text is empty, so the messages that quote the layer end after the
    // colon.
    const std::string_view layer = error.layer ? audio_error_text(*error.layer) : "";
    switch (error.kind) {
        case OpenErrorKind::AlreadyRunning: return "An audio stream is already running";
        case OpenErrorKind::StreamRefused:
            return fmt::format("The audio device refused the stream: {}", layer);
        case OpenErrorKind::PlayFailed:
            return fmt::format("The audio stream could not start: {}", layer);
        case OpenErrorKind::NoDefaultDevice: return "There is no default audio output device";
        case OpenErrorKind::DeviceNotFound: return "No audio output device has that id";
        case OpenErrorKind::UnsupportedSampleRate:
            return fmt::format("The audio device does not support a sample rate of {}",
                               error.value);
        case OpenErrorKind::UnsupportedBufferSize:
            return fmt::format("The audio device does not support a buffer size of {}",
                               error.value);
        case OpenErrorKind::EnumerationFailed:
            return fmt::format("The audio output devices could not be listed: {}", layer);
        case OpenErrorKind::NoOutputConfig:
            return "The audio device has no output configuration";
        case OpenErrorKind::RateOutOfRange:
            return fmt::format("The engine does not run at a sample rate of {}", error.value);
    }
    // Every enumerator returns above, so only a kind value outside the enumeration reaches this
    // line.
    return "The audio device could not be opened";
}

std::optional<StreamConfig> select_output_config(const AudioDevice& device,
                                                 std::uint16_t channels, std::uint32_t rate,
                                                 std::optional<std::uint32_t> buffer_frames) {
    if (!device.is_output_endpoint()) return std::nullopt;
    auto ranges = device.supported_output_ranges();
    if (!ranges) return std::nullopt;
    // The first range that passes every test wins, so earlier ranges take priority.
    for (const SupportedOutputRange& range : *ranges) {
        if (range.channels != channels) continue;
        // Both rate bounds are inclusive: a range of 8000 to 96000 holds 96000 but not 96001.
        if (rate < range.min_sample_rate || rate > range.max_sample_rate) continue;
        // A range without a buffer-size range accepts any size, and with no size requested the
        // size is not checked at all.
        if (buffer_frames && range.buffer_size && !range.buffer_size->contains(*buffer_frames))
            continue;
        // The requested size is carried as is; none leaves the buffer size to the device.
        return StreamConfig{buffer_frames, rate, channels};
    }
    return std::nullopt;
}

std::expected<StreamConfig, OpenError> choose_stream_config(const AudioDevice& device,
                                                            const DefaultOutputConfig& defaults,
                                                            RateChoice choice,
                                                            std::uint32_t requested_frames) {
    const std::optional<std::uint32_t> frames = as_request(requested_frames);
    switch (choice.kind) {
        case RateChoiceKind::DeviceDefault:
            if (auto config =
                    select_output_config(device, defaults.channels, defaults.sample_rate, frames))
                return *config;
            // The search used the default rate itself, so a miss here can only be recovered by the
            // fallback, which checks the size against the default range alone.
            return default_rate_fallback(defaults, frames);
        case RateChoiceKind::Preferred:
            if (auto config = select_output_config(device, defaults.channels, choice.rate, frames))
                return *config;
            // With ranges of 48000 to 96000, preferring 44100 with 128 frames misses and falls
            // back to {128, 48000, 2}.
            return default_rate_fallback(defaults, frames);
        case RateChoiceKind::Exact:
            if (auto config = select_output_config(device, defaults.channels, choice.rate, frames))
                return *config;
            // With no size requested, only the rate or channel count could have failed, so the
            // rate is reported.
            if (!frames)
                return std::unexpected(
                    OpenError{OpenErrorKind::UnsupportedSampleRate, choice.rate, {}});
            // Retrying without the size tells the two causes apart. For exact 48000 with 2048
            // frames against sizes 64 to 1024, the first search fails and this one matches, so the
            // size 2048 is reported.
            if (select_output_config(device, defaults.channels, choice.rate, std::nullopt))
                return std::unexpected(
                    OpenError{OpenErrorKind::UnsupportedBufferSize, *frames, {}});
            // The rate fails even without a size, so the rate is reported even when a size was
            // also given.
            return std::unexpected(
                OpenError{OpenErrorKind::UnsupportedSampleRate, choice.rate, {}});
    }
    // Only a choice kind outside the enumeration reaches this line.
    return std::unexpected(OpenError{OpenErrorKind::NoOutputConfig, 0, {}});
}

}  // namespace kalvo::audio_loop
