// The audio output layer: what the device loop asks of the system's audio output, and nothing
// more. A host names the default output device (and, for a given id, the list of devices); a
// device tells its default output configuration and the ranges it supports, and builds an output
// stream of interleaved 32-bit floats with a data callback and an error callback; a stream plays,
// tells its frames per callback and, when destroyed, stops, joins its thread and destroys both
// callbacks before the destructor returns.
//
// Both callbacks run on the layer's stream thread, which is raised to real-time priority
// (audio_loop/backend/realtime.hpp); they must not allocate, free, lock or wait. Errors carry a
// kind in the numbering of `run::StreamErrorKind` and a message held inline, so that the stream
// thread can make one without allocating.
//
// Backends: ALSA (audio_loop/backend/alsa/) for real use, a scripted fake in the test builds
// (audio_loop/backend/testing/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/run/loop_records.hpp"

namespace kalvo::audio_loop {

// An error of the layer: its kind and message, as the stream's error callback receives them.
using AudioError = run::LoopStreamError;

// An error of `kind` with `message` (cut to the inline capacity).
AudioError audio_error(run::StreamErrorKind kind, std::string_view message);

// The message of an error, or its kind's description when it has none.
std::string_view audio_error_text(const AudioError& error);

// "device busy", "device not available", … : what each kind means.
std::string_view stream_error_kind_text(run::StreamErrorKind kind);

// Frames per callback a device accepts, both ends included.
struct BufferSizeRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    bool contains(std::uint32_t frames) const { return min <= frames && frames <= max; }
    bool operator==(const BufferSizeRange&) const = default;
};

// A device's default output configuration.
struct DefaultOutputConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::optional<BufferSizeRange> buffer_size;  // none when the device does not say
    bool operator==(const DefaultOutputConfig&) const = default;
};

// One range of output configurations a device supports.
struct SupportedOutputRange {
    std::uint16_t channels = 0;
    std::uint32_t min_sample_rate = 0;
    std::uint32_t max_sample_rate = 0;
    std::optional<BufferSizeRange> buffer_size;  // none when the device does not say
    bool operator==(const SupportedOutputRange&) const = default;
};

// The configuration of an output stream; samples are 32-bit floats, interleaved.
struct StreamConfig {
    std::optional<std::uint32_t> buffer_frames;  // none: the device's default buffer size
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    bool operator==(const StreamConfig&) const = default;
};

// An instant of the stream's clock (CLOCK_MONOTONIC).
struct AudioInstant {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  // below 10^9
    bool operator==(const AudioInstant&) const = default;
};

// When a data callback runs, and when the first frame it writes will be heard.
struct CallbackInstants {
    AudioInstant callback;
    AudioInstant playback;
    bool operator==(const CallbackInstants&) const = default;
};

// The sample formats a period's buffer can be in. This layer builds 32-bit float streams only;
// the format travels with each buffer so that the data callback can refuse any other.
enum class SampleFormat : std::uint8_t { F32, I16 };

// One period's buffer: `len` samples of `format`, interleaved (frames × channels).
struct OutputBuffer {
    void* data = nullptr;
    std::size_t len = 0;
    SampleFormat format = SampleFormat::F32;

    // A buffer of 32-bit floats over `samples`.
    static OutputBuffer of(std::span<float> samples) {
        return {samples.data(), samples.size(), SampleFormat::F32};
    }
    // The samples as floats; none when the buffer holds another format.
    std::optional<std::span<float>> as_f32() const {
        if (format != SampleFormat::F32) return std::nullopt;
        return std::span<float>(static_cast<float*>(data), len);
    }
};

// Fills `buffer` for one period.
using DataCallback = std::move_only_function<void(OutputBuffer buffer, const CallbackInstants&)>;
using ErrorCallback = std::move_only_function<void(const AudioError&)>;

class OutputStream {
public:
    // Stops the stream, joins its thread and destroys both callbacks before it returns.
    virtual ~OutputStream() = default;

    // Starts the stream thread; the data callback runs once per period from then on.
    virtual std::expected<void, AudioError> play() = 0;

    // The frames each data callback fills, none when the stream does not report it.
    virtual std::expected<std::optional<std::uint32_t>, AudioError> frames_per_callback() const = 0;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;

    // The id the device is found by in the host's device list.
    virtual std::string id() const = 0;
    virtual bool is_output_endpoint() const = 0;
    virtual std::expected<DefaultOutputConfig, AudioError> default_output_config() const = 0;
    // The supported ranges, in an order that stays the same from call to call.
    virtual std::expected<std::vector<SupportedOutputRange>, AudioError> supported_output_ranges()
        const = 0;
    // A stream that does not play yet.
    virtual std::expected<std::unique_ptr<OutputStream>, AudioError> build_output_stream(
        const StreamConfig& config, DataCallback data, ErrorCallback error) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;

    // The system's default output device; none when there is none.
    virtual std::unique_ptr<AudioDevice> default_output_device() = 0;
    // Every output device, each with its id.
    virtual std::expected<std::vector<std::unique_ptr<AudioDevice>>, AudioError>
    output_devices() = 0;
};

// The current CLOCK_MONOTONIC instant; no allocation, no lock.
AudioInstant monotonic_now();

// `instant` plus `nanoseconds`, normalised.
AudioInstant instant_after(AudioInstant instant, std::uint64_t nanoseconds);

}  // namespace kalvo::audio_loop
