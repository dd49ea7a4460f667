// The device path on the ALSA backend, as a host meets it: an open that fails prints nothing on
// standard error; on a sound server, a device opened with every default queues a few periods of
// about 10 ms, and a voice started right after the open is heard within a bound that no buffer of
// seconds could meet.
//
// The sound-server tests need a server (scripts/sound-server start; .ci/run starts one and
// exports its XDG_RUNTIME_DIR). Without one they skip and say why; on CI (CI=true) they fail.
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "audio_loop/backend/alsa/alsa_host.hpp"
#include "audio_loop/backend/alsa/testing/tone_capture.hpp"
#include "ffi/api.hpp"
#include "ffi/audio_device.hpp"
#include "ffi/document.hpp"
#include "ffi/testing/demo_clips.hpp"

namespace {

namespace audio_loop = kalvo::audio_loop;
namespace capture = kalvo::audio_loop::testing;
namespace ffi = kalvo::ffi;

using kalvo::ffi::testing::demo_clip;

// ALSA's parsed configuration stays for the life of the process; release it before the leak
// check at exit.
class ReleaseAlsaConfiguration : public ::testing::Environment {
public:
    void TearDown() override { audio_loop::free_alsa_configuration_cache(); }
};
[[maybe_unused]] const ::testing::Environment* const release_alsa_configuration =
    ::testing::AddGlobalTestEnvironment(new ReleaseAlsaConfiguration);

std::unique_ptr<audio_loop::AudioHost> alsa_default() {
    return std::make_unique<audio_loop::AlsaAudioHost>("default");
}
std::unique_ptr<audio_loop::AudioHost> alsa_missing() {
    return std::make_unique<audio_loop::AlsaAudioHost>("kalvo_no_such_pcm");
}

// Devices open on `factory` (an ALSA host) rather than the scripted host while this lives.
class AlsaDevices {
public:
    explicit AlsaDevices(ffi::DeviceHostFactory factory)
        : previous_(std::exchange(ffi::device_host_factory, factory)) {}
    ~AlsaDevices() { ffi::device_host_factory = previous_; }
    AlsaDevices(const AlsaDevices&) = delete;
    AlsaDevices& operator=(const AlsaDevices&) = delete;

private:
    ffi::DeviceHostFactory previous_;
};

// The period and buffer ALSA gave the device's running stream.
std::optional<audio_loop::AlsaBufferShape> stream_shape(kalvo_audio_device& device) {
    audio_loop::LoopShared& shared = device.runtime.device_loop->shared();
    const std::lock_guard lock(shared.state_mutex);
    if (!shared.state) return std::nullopt;
    return audio_loop::alsa_buffer_shape(*shared.state->stream);
}

TEST(AlsaDevice, AnOpenThatFailsPrintsNothingOnStandardError) {
    const AlsaDevices devices(alsa_missing);
    kalvo_api api;
    kalvo_audio_device* device = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ffi::open_audio_device(&api, nullptr, &device), KALVO_ERROR_NO_AUDIO_DEVICE);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(device, nullptr);
}

TEST(AlsaDevice, WithEveryDefaultAFewPeriodsOfAboutTenMillisecondsAreQueued) {
    KALVO_REQUIRE_SOUND_SERVER();
    const capture::SoundServerLock lock;
    const AlsaDevices devices(alsa_default);
    kalvo_api api;
    kalvo_audio_device* device = nullptr;
    ASSERT_EQ(ffi::open_audio_device(&api, nullptr, &device), KALVO_OK);
    std::uint32_t rate = 0;
    std::uint32_t frames = 0;
    EXPECT_EQ(ffi::get_device_sample_rate(device, &rate), KALVO_OK);
    EXPECT_EQ(ffi::get_device_buffer_size(device, &frames), KALVO_OK);
    const std::optional<audio_loop::AlsaBufferShape> shape = stream_shape(*device);
    ffi::close_audio_device(device);
    ASSERT_TRUE(shape.has_value());
    // The reported buffer size is the period in use: 5 to 20 ms, two to four of them queued.
    EXPECT_EQ(frames, shape->period_frames);
    EXPECT_GE(shape->period_frames, rate / 200);
    EXPECT_LE(shape->period_frames, rate / 50);
    EXPECT_GE(shape->buffer_frames, 2 * shape->period_frames);
    EXPECT_LE(shape->buffer_frames, 4 * shape->period_frames);
}

// Sizes no memory holds, each field alone, are refused before anything opens: a code, a null
// handle, and nothing made of them left behind (the leak check at exit). A 4 GiB arena can be had
// on a machine of more memory than that and plays.
TEST(AlsaDevice, SizesNoMemoryHoldsAreRefusedAndAFourGibibyteArenaOpens) {
    KALVO_REQUIRE_SOUND_SERVER();
    const capture::SoundServerLock lock;
    const AlsaDevices devices(alsa_default);
    constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        const char* field;
        std::uint64_t value;
        kalvo_result result;
    };
    const Row rows[] = {
        {"arena_bytes", std::uint64_t{1} << 32, KALVO_OK},
        {"arena_bytes", std::uint64_t{1} << 40, KALVO_ERROR_INVALID_ARGUMENT},
        {"arena_bytes", std::uint64_t{1} << 63, KALVO_ERROR_INVALID_ARGUMENT},
        {"arena_bytes", u64_max, KALVO_ERROR_INVALID_ARGUMENT},
        {"voice_slots", std::uint64_t{1} << 31, KALVO_ERROR_INVALID_ARGUMENT},
        {"voice_slots", 0xFFFFFFFFu, KALVO_ERROR_INVALID_ARGUMENT},
        {"inputs_per_voice", std::uint64_t{1} << 32, KALVO_ERROR_INVALID_ARGUMENT},
        {"inputs_per_voice", std::uint64_t{1} << 40, KALVO_ERROR_INVALID_ARGUMENT},
        {"inputs_per_voice", std::uint64_t{1} << 63, KALVO_ERROR_INVALID_ARGUMENT},
        {"inputs_per_voice", u64_max, KALVO_ERROR_INVALID_ARGUMENT},
        {"stream_lanes", std::uint64_t{1} << 32, KALVO_ERROR_INVALID_ARGUMENT},
        {"stream_lanes", std::uint64_t{1} << 40, KALVO_ERROR_INVALID_ARGUMENT},
        {"stream_lanes", std::uint64_t{1} << 63, KALVO_ERROR_INVALID_ARGUMENT},
        {"stream_lanes", u64_max, KALVO_ERROR_INVALID_ARGUMENT},
    };
    kalvo_api api;
    for (const Row& row : rows) {
        kalvo_device_config config{};
        config.size = sizeof config;
        const std::string_view field = row.field;
        if (field == "arena_bytes") config.arena_bytes = row.value;
        if (field == "voice_slots") config.voice_slots = static_cast<std::uint32_t>(row.value);
        if (field == "inputs_per_voice") config.inputs_per_voice = row.value;
        if (field == "stream_lanes") config.stream_lanes = row.value;
        kalvo_audio_device* device = reinterpret_cast<kalvo_audio_device*>(1);
        EXPECT_EQ(ffi::device_interface.open_audio_device(&api, &config, &device), row.result)
            << row.field << " " << row.value;
        EXPECT_EQ(device != nullptr, row.result == KALVO_OK) << row.field << " " << row.value;
        ffi::close_audio_device(device);
    }
}

// A rate no device configuration admits, however the engine's range or the device would refuse it.
TEST(AlsaDevice, ARateTheDeviceDoesNotSupportIsUnsupported) {
    KALVO_REQUIRE_SOUND_SERVER();
    const capture::SoundServerLock lock;
    const AlsaDevices devices(alsa_default);
    kalvo_api api;
    for (const std::uint32_t rate : {1u, 1000000u}) {
        kalvo_device_config config{};
        config.size = sizeof config;
        config.sample_rate = rate;
        kalvo_audio_device* device = reinterpret_cast<kalvo_audio_device*>(1);
        EXPECT_EQ(ffi::device_interface.open_audio_device(&api, &config, &device),
                  KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE)
            << rate;
        EXPECT_EQ(device, nullptr) << rate;
    }
}

// The sound server's null sink is kept awake by the recording before anything opens: a sink
// that idles renders two seconds at a time and takes a new stream's audio only at its next
// wake, which no client can hasten.
TEST(AlsaDevice, AVoiceStartedRightAfterTheOpenIsHeardWithinAFewPeriods) {
    KALVO_REQUIRE_SOUND_SERVER();
    const capture::SoundServerLock lock;
    capture::MonitorRecorder recorder;
    ASSERT_EQ(recorder.wait_until_recording(), "");

    const AlsaDevices devices(alsa_default);
    kalvo_api api;
    kalvo_document* document = nullptr;
    ASSERT_EQ(ffi::document_interface.open_document_from_path(
                  &api, ffi::testing::demo_project, &document),
              KALVO_OK);
    kalvo_audio_device* device = nullptr;
    ASSERT_EQ(ffi::open_audio_device(&api, nullptr, &device), KALVO_OK);
    ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
    recorder.read_for(1);  // the monitor's position now
    const std::size_t started = recorder.samples();
    ASSERT_EQ(ffi::start_device_voice(device, demo_clip(1), 0, nullptr, 0), KALVO_OK);
    recorder.read_for(2500);
    ffi::close_audio_device(device);
    ffi::document_interface.destroy_document(document);
    const std::vector<float> recording = recorder.stop();

    // The pluck (440 Hz, 50 ms) where the monitor was silent before it. A buffer of ten seconds
    // would put it beyond the recording; four periods of 10 ms and the server's own latency
    // put it within some tens of milliseconds.
    const double rate = capture::sound_server_rate;
    const std::optional<std::size_t> onset =
        capture::tone_onset(recording, started, 440.0, rate, 1e-4);
    ASSERT_TRUE(onset.has_value()) << "the voice was not heard within 2.5 s of its start";
    const double heard_after = static_cast<double>(*onset - started) / rate;
    RecordProperty("heard_after_ms", std::to_string(heard_after * 1000.0));
    EXPECT_LT(heard_after, 2.0);
}

}  // namespace
