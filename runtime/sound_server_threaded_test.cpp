// A note of the stand-in instrument played through the device loop of an audio runtime, on the
// ALSA backend's "default" PCM, arrives on a sound server's null-sink monitor: the runner renders
// it on the stream thread, the data callback hands it to ALSA, which routes it to the server.
//
// Needs a server (scripts/sound-server start; .ci/run starts one and exports its
// XDG_RUNTIME_DIR). Without one the test skips and says why; on CI (CI=true) it fails instead.
#include <atomic>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio_loop/backend/alsa/alsa_host.hpp"
#include "audio_loop/backend/alsa/testing/tone_capture.hpp"
#include "runtime/audio_runtime.hpp"

namespace kalvo::runtime {
namespace {

namespace capture = audio_loop::testing;

// ALSA's parsed configuration stays for the life of the process; release it before the leak
// check at exit.
class ReleaseAlsaConfiguration : public ::testing::Environment {
public:
    void TearDown() override { audio_loop::free_alsa_configuration_cache(); }
};
[[maybe_unused]] const ::testing::Environment* const release_alsa_configuration =
    ::testing::AddGlobalTestEnvironment(new ReleaseAlsaConfiguration);

TEST(SoundServerNote, AStandInNoteThroughTheDeviceLoopArrivesOnTheMonitor) {
    KALVO_REQUIRE_SOUND_SERVER();
    const capture::SoundServerLock lock;
    capture::MonitorRecorder recorder;
    // The recording runs before anything plays, so that it holds silence ahead of the note.
    ASSERT_EQ(recorder.wait_until_recording(), "");

    auto made = spawn_loop_housekeeping(std::make_unique<audio_loop::AlsaAudioHost>("default"));
    ASSERT_TRUE(made.has_value()) << fmt::format("{}", made.error());
    AudioRuntime& runtime = *made;
    std::atomic<std::uint64_t> stopped{0};
    audio_loop::register_stream_error_handler(
        *runtime.device_loop, [&stopped](const audio_loop::StreamErrorBatch& batch) {
            if (batch.stopped) stopped.fetch_add(1);
        });
    run::RunnerConfig config;
    config.voice_slots = 4;
    config.stream_lanes = 1;
    const auto opened = open_output_stream(
        runtime, std::nullopt,
        audio_loop::RateChoice{audio_loop::RateChoiceKind::Exact, capture::sound_server_rate}, 480,
        config);
    ASSERT_TRUE(opened.has_value()) << audio_loop::display_text(opened.error());

    recorder.read_for(250);  // silence from the stream first
    ASSERT_EQ(audio_loop::send_loop_command(
                  *runtime.device_loop,
                  run::RunnerCommand(run::runner_command::StandInNoteOn{
                      run::StandInNoteId(1), 69.0f, 1.0f})),
              audio_loop::SendOutcome::Sent);
    recorder.read_for(600);
    ASSERT_EQ(audio_loop::send_loop_command(
                  *runtime.device_loop,
                  run::RunnerCommand(run::runner_command::StandInNoteOff{run::StandInNoteId(1)})),
              audio_loop::SendOutcome::Sent);
    // What the server still holds reaches the monitor before the stream goes.
    recorder.read_for(400);
    EXPECT_TRUE(audio_loop::loop_is_running(*runtime.device_loop));
    close_running_loop(runtime);
    const std::vector<float> recording = recorder.stop();
    EXPECT_EQ(stopped.load(), 0u);
    // The stand-in instrument plays a triangle at a quarter of full scale, whose fundamental has
    // an amplitude near 0.2 before the server's mixing: ask for a tenth of that power.
    const capture::ToneSearch search = capture::find_tone(
        recording, 440.0, static_cast<double>(capture::sound_server_rate), 0.001);
    EXPECT_TRUE(search.found) << search.detail;
}

}  // namespace
}  // namespace kalvo::runtime
