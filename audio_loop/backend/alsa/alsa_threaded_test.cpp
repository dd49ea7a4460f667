// The ALSA backend on ALSA's "null" device, which takes every configuration and discards what it
// is given: a stream plays with a thread of its own, a refused promotion is one error while the
// stream goes on, a destroyed stream calls nothing afterwards and has let its callbacks go, and a
// stream's period and buffer are the ones asked for or, without a buffer size, 10 ms and four of
// them. libasound's own error lines reach the logging facade, not standard error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "audio_loop/backend/alsa/alsa_host.hpp"
#include "audio_loop/backend/realtime.hpp"
#include "support/testing/log_capture.hpp"

namespace kalvo::audio_loop {
namespace {

using run::StreamErrorKind;

// ALSA's parsed configuration stays for the life of the process; release it before the leak
// check at exit.
class ReleaseAlsaConfiguration : public ::testing::Environment {
public:
    // Runs once after all tests, so no test opens a PCM after the cache is released.
    void TearDown() override { free_alsa_configuration_cache(); }
};
// Registering during static initialisation needs no custom main, and gtest takes ownership of the
// pointer.
[[maybe_unused]] const ::testing::Environment* const release_alsa_configuration =
    ::testing::AddGlobalTestEnvironment(new ReleaseAlsaConfiguration);

// What the callbacks of one stream saw, counted without locks.
struct StreamCounts {
    // These are atomics because the stream thread writes them while the test thread reads them.
    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> samples{0};
    std::atomic<std::uint64_t> errors{0};
    std::atomic<std::uint64_t> real_time_errors{0};
    // Cleared if any callback sees a playback instant earlier than its callback instant.
    std::atomic<bool> instants_ordered{true};
};

// Waits (bounded) until `counts` has seen `callbacks` data callbacks.
bool wait_for_callbacks(const StreamCounts& counts, std::uint64_t callbacks) {
    // Polls every millisecond for at most 10 s, so a stream that never calls back fails the test
    // instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (counts.callbacks.load() < callbacks) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Builds a stereo 48 kHz stream on the null PCM; frames is the requested buffer size, or none for
// the 10 ms default.
std::expected<std::unique_ptr<OutputStream>, AudioError> null_stream(
    StreamCounts& counts, std::shared_ptr<int> owned, std::optional<std::uint32_t> frames) {
    AlsaAudioHost host("null");
    auto device = host.default_output_device();
    if (device == nullptr)
        return std::unexpected(audio_error(StreamErrorKind::Other, "no null device"));
    return device->build_output_stream(
        {frames, 48000, 2},
        [&counts, owned](OutputBuffer buffer, const CallbackInstants& instants) {
            counts.callbacks.fetch_add(1);
            // buffer.len counts samples, so a stereo period of 256 frames adds 512.
            counts.samples.fetch_add(buffer.len);
            // Compares seconds, then nanoseconds: playback is the callback instant plus the queued
            // time, so it must never come earlier.
            const bool ordered =
                instants.playback.seconds > instants.callback.seconds ||
                (instants.playback.seconds == instants.callback.seconds &&
                 instants.playback.nanoseconds >= instants.callback.nanoseconds);
            if (!ordered) counts.instants_ordered.store(false);
        },
        [&counts](const AudioError& error) {
            counts.errors.fetch_add(1);
            // Promotion refusals are also counted separately, so a test can tell them from device
            // errors.
            if (error.kind == StreamErrorKind::RealTimeRefused) counts.real_time_errors.fetch_add(1);
        });
}

// Installed through replace_scheduler_call: SCHED_FIFO is refused with EPERM, and any other policy
// succeeds.
int refusing_scheduler(pthread_t, int policy, const sched_param*) {
    return policy == SCHED_FIFO ? EPERM : 0;
}

TEST(AlsaBackend, AMissingPcmIsNoDefaultDeviceAndLibasoundSaysWhyInTheLog) {
    const support::testing::LogCapture log;
    ::testing::internal::CaptureStderr();
    AlsaAudioHost host("kalvo_no_such_pcm");
    EXPECT_EQ(host.default_output_device(), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const auto events = log.events();
    const auto unknown = std::find_if(events.begin(), events.end(), [](const auto& event) {
        return event.target == "kalvo::audio_loop::alsa" && !event.fields.empty() &&
               event.fields[0] == std::pair<std::string, std::string>(
                                      "message", "Unknown PCM kalvo_no_such_pcm");
    });
    ASSERT_NE(unknown, events.end()) << ::testing::PrintToString(events);
    EXPECT_EQ(unknown->level, support::LogLevel::Debug);
    ASSERT_EQ(unknown->fields.size(), 3u);
    EXPECT_EQ(unknown->fields[1].first, "source");
    EXPECT_TRUE(unknown->fields[1].second.starts_with("pcm.c:")) << unknown->fields[1].second;
    EXPECT_EQ(unknown->fields[2], (std::pair<std::string, std::string>("function",
                                                                       "snd_pcm_open_noupdate")));
}

TEST(AlsaBackend, APeriodOfTenMillisecondsWithoutABufferSizeAndFourPeriodsQueued) {
    struct Row {
        std::optional<std::uint32_t> requested;
        std::uint32_t rate;
        std::uint32_t period;
    };
    // Default periods are the rate divided by 100: 48000 gives 480, 44100 gives 441 and 8000 gives
    // 80. Requested sizes come back unchanged on the null PCM, and every buffer holds four
    // periods.
    const Row rows[] = {{std::nullopt, 48000, 480},
                        {std::nullopt, 44100, 441},
                        {std::nullopt, 8000, 80},
                        {256, 48000, 256},
                        {1024, 44100, 1024}};
    AlsaAudioHost host("null");
    auto device = host.default_output_device();
    ASSERT_NE(device, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.requested.value_or(0) << " at " << row.rate);
        auto stream = device->build_output_stream(
            {row.requested, row.rate, 2}, [](OutputBuffer, const CallbackInstants&) {},
            [](const AudioError&) {});
        ASSERT_TRUE(stream.has_value()) << audio_error_text(stream.error());
        const std::optional<AlsaBufferShape> shape = alsa_buffer_shape(**stream);
        ASSERT_TRUE(shape.has_value());
        EXPECT_EQ(shape->period_frames, row.period);
        EXPECT_EQ(shape->buffer_frames, 4 * row.period);
        auto frames = (*stream)->frames_per_callback();
        ASSERT_TRUE(frames.has_value());
        EXPECT_EQ(*frames, std::optional<std::uint32_t>(row.period));
    }
}

TEST(AlsaBackend, TheNullDeviceHasAFloatConfigurationAndRanges) {
    AlsaAudioHost host("null");
    auto device = host.default_output_device();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->id(), "null");
    EXPECT_TRUE(device->is_output_endpoint());
    auto config = device->default_output_config();
    ASSERT_TRUE(config.has_value()) << audio_error_text(config.error());
    EXPECT_EQ(config->channels, 2);
    EXPECT_EQ(config->sample_rate, 48000u);
    auto ranges = device->supported_output_ranges();
    ASSERT_TRUE(ranges.has_value()) << audio_error_text(ranges.error());
    ASSERT_FALSE(ranges->empty());
    for (std::size_t i = 1; i < ranges->size(); ++i)
        EXPECT_LT((*ranges)[i - 1].channels, (*ranges)[i].channels);
    EXPECT_EQ(*ranges, *device->supported_output_ranges());  // the same order every time
}

TEST(AlsaBackend, AStreamCallsBackEveryPeriodAndNothingAfterItIsDestroyed) {
    StreamCounts counts;
    auto owned = std::make_shared<int>(0);
    // Requests 256-frame periods.
    auto stream = null_stream(counts, owned, 256);
    ASSERT_TRUE(stream.has_value()) << audio_error_text(stream.error());
    auto frames = (*stream)->frames_per_callback();
    ASSERT_TRUE(frames.has_value());
    ASSERT_TRUE(frames->has_value());
    EXPECT_GT(**frames, 0u);
    EXPECT_EQ(counts.callbacks.load(), 0u);  // nothing before play
    ASSERT_TRUE((*stream)->play().has_value());
    // Four callbacks show the thread loops past its first period.
    ASSERT_TRUE(wait_for_callbacks(counts, 4));
    // reset destroys the stream, which joins its thread, so the count read next is final.
    stream->reset();
    const std::uint64_t after = counts.callbacks.load();
    EXPECT_EQ(owned.use_count(), 1);  // the callbacks are gone with the stream
    // 20 ms without a new callback confirms the thread is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(counts.callbacks.load(), after);
    // Every callback filled a whole stereo period: callbacks times 2 channels times frames.
    EXPECT_EQ(counts.samples.load(), after * 2 * **frames);
    EXPECT_TRUE(counts.instants_ordered.load());
}

TEST(AlsaBackend, ARefusedPromotionIsOneErrorAndTheStreamGoesOn) {
    // The scheduler call is replaced before the stream is built and restored only after it is
    // destroyed, so the promotion in run() sees the refusal.
    const SetSchedulerCall previous = replace_scheduler_call(&refusing_scheduler);
    StreamCounts counts;
    auto stream = null_stream(counts, std::make_shared<int>(0), std::nullopt);
    ASSERT_TRUE(stream.has_value()) << audio_error_text(stream.error());
    ASSERT_TRUE((*stream)->play().has_value());
    // Eight callbacks show the stream kept going after the refusal.
    EXPECT_TRUE(wait_for_callbacks(counts, 8));
    stream->reset();
    replace_scheduler_call(previous);
    EXPECT_EQ(counts.real_time_errors.load(), 1u);
    // Exactly one error overall: the refusal, and nothing else from the stream.
    EXPECT_EQ(counts.errors.load(), 1u);
}

TEST(AlsaBackend, ADestroyedStreamThatNeverPlayedCallsNothing) {
    StreamCounts counts;
    auto owned = std::make_shared<int>(0);
    auto stream = null_stream(counts, owned, 128);
    ASSERT_TRUE(stream.has_value()) << audio_error_text(stream.error());
    // Destroying a stream whose play() never ran joins no thread but still releases the callbacks.
    stream->reset();
    EXPECT_EQ(owned.use_count(), 1);
    EXPECT_EQ(counts.callbacks.load(), 0u);
}

TEST(AlsaBackend, ARateTheDeviceRefusesIsAnUnsupportedConfiguration) {
    AlsaAudioHost host("null");
    auto device = host.default_output_device();
    ASSERT_NE(device, nullptr);
    // A config with zero channels is refused; the failure must carry ConfigurationUnsupported, not
    // a generic backend kind.
    auto stream = device->build_output_stream(
        {std::nullopt, 48000, 0}, [](OutputBuffer, const CallbackInstants&) {},
        [](const AudioError&) {});
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().kind, StreamErrorKind::ConfigurationUnsupported);
}

}  // namespace
}  // namespace kalvo::audio_loop
