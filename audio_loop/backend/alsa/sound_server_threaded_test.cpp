// A tone played through the ALSA backend into a running sound server arrives on its null sink's
// monitor: on ALSA's "pulse" device, and on "default", which ALSA routes to a running server.
//
// Needs a server (scripts/sound-server start; .ci/run starts one and exports its
// XDG_RUNTIME_DIR). Without one the tests skip and say why; on CI (CI=true) they fail instead.
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "audio_loop/backend/alsa/alsa_host.hpp"
#include "audio_loop/backend/alsa/testing/tone_capture.hpp"

namespace kalvo::audio_loop {
namespace {

using testing::sound_server_rate;

constexpr double tone_hz = 440.0;
constexpr std::uint64_t silence_frames = sound_server_rate / 4;  // before the tone
constexpr std::uint64_t tone_frames = sound_server_rate * 6 / 10;
constexpr std::uint64_t total_frames = silence_frames + tone_frames + sound_server_rate / 4;

// A quarter second of silence, then 0.6 s of 440 Hz at half scale in every channel, then silence.
struct ToneSource {
    std::uint16_t channels = 2;
    std::uint64_t frame = 0;
    std::atomic<std::uint64_t> frames_written{0};

    void fill(std::span<float> buffer) {
        const std::size_t frames = buffer.size() / channels;
        for (std::size_t i = 0; i < frames; ++i, ++frame) {
            float value = 0.0f;
            if (frame >= silence_frames && frame < silence_frames + tone_frames) {
                const double t = static_cast<double>(frame - silence_frames) / sound_server_rate;
                value = static_cast<float>(0.5 * std::sin(2.0 * M_PI * tone_hz * t));
            }
            for (std::uint16_t c = 0; c < channels; ++c) buffer[i * channels + c] = value;
        }
        frames_written.store(frame, std::memory_order_release);
    }
};

class SoundServerTone : public ::testing::TestWithParam<const char*> {};

TEST_P(SoundServerTone, ArrivesOnTheMonitor) {
    KALVO_REQUIRE_SOUND_SERVER();
    const testing::SoundServerLock lock;
    testing::MonitorRecorder recorder;
    // The recording runs before anything plays, so that it holds silence ahead of the tone.
    ASSERT_EQ(recorder.wait_until_recording(), "");

    AlsaAudioHost host(GetParam());
    auto device = host.default_output_device();
    ASSERT_NE(device, nullptr) << "no device " << GetParam();
    auto config = device->default_output_config();
    ASSERT_TRUE(config.has_value()) << audio_error_text(config.error());
    ToneSource source;
    source.channels = config->channels;
    std::atomic<std::uint64_t> errors{0};
    auto stream = device->build_output_stream(
        {std::optional<std::uint32_t>(480), sound_server_rate, config->channels},
        [&source](OutputBuffer buffer, const CallbackInstants&) {
            source.fill(*buffer.as_f32());
        },
        [&errors](const AudioError& error) {
            // Underruns and a refused promotion leave the tone whole enough to be found.
            if (error.kind != run::StreamErrorKind::BufferXrun &&
                error.kind != run::StreamErrorKind::RealTimeRefused)
                errors.fetch_add(1);
        });
    ASSERT_TRUE(stream.has_value()) << audio_error_text(stream.error());
    ASSERT_TRUE((*stream)->play().has_value());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (source.frames_written.load(std::memory_order_acquire) < total_frames &&
           std::chrono::steady_clock::now() < deadline)
        recorder.read_for(10);
    EXPECT_GE(source.frames_written.load(), total_frames) << "the stream stalled";
    // What the server still holds reaches the monitor before the stream goes.
    recorder.read_for(300);
    stream->reset();
    const std::vector<float> recording = recorder.stop();
    EXPECT_EQ(errors.load(), 0u);
    const testing::ToneSearch search =
        testing::find_tone(recording, tone_hz, static_cast<double>(sound_server_rate));
    EXPECT_TRUE(search.found) << search.detail;
}

INSTANTIATE_TEST_SUITE_P(Devices, SoundServerTone, ::testing::Values("pulse", "default"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
}  // namespace kalvo::audio_loop
