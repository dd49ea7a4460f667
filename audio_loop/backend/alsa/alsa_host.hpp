// The ALSA backend of the audio output layer.
//
// The default device is one PCM by name ("default" unless a test names another, such as "pulse"
// or "null"), probed without blocking; a PCM that cannot be opened because it does not exist
// (-ENOENT, -ENODEV) means there is no default device. The configuration and the supported ranges
// come from the PCM's hardware parameters: its default configuration is the channel count nearest
// 2 and the rate nearest 48,000 that it accepts, with its range of period sizes as the
// buffer-size range; a range is listed for each channel count it accepts, in rising order.
//
// A stream is FLOAT_LE interleaved; a requested buffer size becomes the nearest period size the
// PCM accepts, and without one the period is the nearest to 10 ms at the stream's rate (480
// frames at 48 kHz). The period obtained is the frames per callback, and the PCM's buffer holds
// the nearest to four of them that it accepts: what plays is queued at most that far ahead (40 ms
// by default). One stream thread, raised to real-time priority, calls the data callback once per
// period and writes what it filled; playback starts with the first period written. The callback
// instant comes from CLOCK_MONOTONIC; the playback instant adds what is still queued
// (snd_pcm_delay) at the stream's rate. Errors of a running stream go to the error callback with
// the kinds of `alsa_error_kind`: an underrun is reported and the stream goes on, a lost device
// ends the rendering.
//
// libasound's own error lines go to the logging facade (debug events under
// "kalvo::audio_loop::alsa"), never to standard error: the first host made installs its error
// handler for the process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio_loop/backend/audio_host.hpp"

namespace kalvo::audio_loop {

class AlsaAudioHost final : public AudioHost {
public:
    explicit AlsaAudioHost(std::string default_pcm = "default");

    std::unique_ptr<AudioDevice> default_output_device() override;
    // Every PCM that ALSA's name hints list for output, by name.
    std::expected<std::vector<std::unique_ptr<AudioDevice>>, AudioError> output_devices() override;

private:
    std::string default_pcm_;
};

// The kind of an ALSA error code (a negative errno) met while opening or running a stream:
// -EPIPE buffer underrun (11); -ESTRPIPE, -ENODEV, -EBADFD, -EIO the device is gone (2); -EBUSY
// busy (0); -EACCES, -EPERM permission denied (5); anything else unclassified (12).
run::StreamErrorKind alsa_error_kind(int code);

// The period and the whole buffer, in frames, that ALSA gave a stream of this backend.
struct AlsaBufferShape {
    std::uint32_t period_frames = 0;
    std::uint32_t buffer_frames = 0;
};

// The shape of `stream` when it is a stream of this backend; none otherwise.
std::optional<AlsaBufferShape> alsa_buffer_shape(const OutputStream& stream);

// ALSA keeps the configuration it parsed for the life of the process; this releases it, so that
// a leak check at exit does not report it.
void free_alsa_configuration_cache();

}  // namespace kalvo::audio_loop
