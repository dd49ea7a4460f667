// Choosing the stream configuration of an open: from the device's default output configuration,
// the ranges it supports (in the layer's order) and the rate and buffer size the host asked for.
// The channel count is always the default configuration's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio_loop/backend/audio_host.hpp"

namespace kalvo::audio_loop {

// How the sample rate is chosen.
enum class RateChoiceKind : std::uint8_t {
    DeviceDefault,  // the default configuration's rate
    Preferred,      // `rate` if the device supports it, else the default rate
    Exact,          // `rate` or failure
};

struct RateChoice {
    RateChoiceKind kind = RateChoiceKind::DeviceDefault;
    std::uint32_t rate = 0;  // Preferred and Exact
};

enum class OpenErrorKind : std::uint8_t {
    AlreadyRunning,         // a stream was found running when the new one was to be recorded
    StreamRefused,          // the layer refused to build the stream (`layer`)
    PlayFailed,             // the layer built the stream but could not start it (`layer`)
    NoDefaultDevice,        // the system has no default output device
    DeviceNotFound,         // no output device has the requested id
    UnsupportedSampleRate,  // `value` is the requested rate
    UnsupportedBufferSize,  // `value` is the requested size
    EnumerationFailed,      // listing the output devices failed (`layer`)
    NoOutputConfig,         // not an output endpoint, or its default configuration unreadable
    RateOutOfRange,         // the chosen rate (`value`) is outside the engine's range
};

struct OpenError {
    OpenErrorKind kind = OpenErrorKind::StreamRefused;
    std::uint32_t value = 0;
    std::optional<AudioError> layer;
};

// What an open error says, for logs and messages.
std::string display_text(const OpenError& error);

// The first supported range, in the layer's order, with `channels` channels whose rates hold
// `rate` and, when `buffer_frames` is given, that has no buffer-size range or one holding it: a
// configuration of that rate and channel count, with the fixed buffer size when one is given.
// None without such a range, for a device that is not an output endpoint, or when the ranges
// cannot be read.
std::optional<StreamConfig> select_output_config(const AudioDevice& device,
                                                 std::uint16_t channels, std::uint32_t rate,
                                                 std::optional<std::uint32_t> buffer_frames);

// The configuration an open uses, given the device's default configuration; `requested_frames`
// 0 asks for the device's default buffer size.
std::expected<StreamConfig, OpenError> choose_stream_config(const AudioDevice& device,
                                                            const DefaultOutputConfig& defaults,
                                                            RateChoice choice,
                                                            std::uint32_t requested_frames);

}  // namespace kalvo::audio_loop
