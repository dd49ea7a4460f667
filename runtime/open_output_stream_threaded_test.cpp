// Opening and closing the output stream of an audio runtime on the scripted host. Threaded: every
// open builds a runner, whose stream pool starts its worker thread.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "audio_loop/backend/testing/fake_audio_host.hpp"
#include "runtime/audio_runtime.hpp"
#include "support/testing/log_capture.hpp"

namespace kalvo::runtime {
namespace {

using audio_loop::BufferSizeRange;
using audio_loop::DefaultOutputConfig;
using audio_loop::DeviceLoop;
using audio_loop::OpenErrorKind;
using audio_loop::OpenGeneration;
using audio_loop::RateChoice;
using audio_loop::RateChoiceKind;
using audio_loop::StreamConfig;
using audio_loop::SupportedOutputRange;
using audio_loop::testing::FakeAudioHost;
using audio_loop::testing::FakeDevice;
using run::StreamErrorKind;
using support::LogLevel;

// Every open in these tests uses this runner: a 64 KiB arena, four voice slots and one stream
// lane.
run::RunnerConfig small_runner() {
    run::RunnerConfig config;
    config.arena_bytes = 65536;
    config.voice_slots = 4;
    config.stream_lanes = 1;
    return config;
}

// A runtime over a fake host, with passes run by the test; `host` stays usable.
struct FakeRuntime {
    // Points into the host that `fake_runtime` moved into the runtime, so it is only usable while
    // `runtime` lives.
    FakeAudioHost* host = nullptr;
    AudioRuntime runtime;
};

// Housekeeping defaults to Manual, so a test drives each pass itself with `run_pass`; only the
// racing test asks for a real thread. The raw pointer is taken before the move empties `host`. A
// failure is fatal rather than an assertion because gtest's ASSERT macros only work in functions
// that return void.
FakeRuntime fake_runtime(DeviceLoop::Housekeeping housekeeping = DeviceLoop::Housekeeping::Manual) {
    auto host = std::make_unique<FakeAudioHost>();
    FakeAudioHost* raw = host.get();
    auto runtime = spawn_loop_housekeeping(std::move(host), housekeeping);
    if (!runtime) support::fatal("no runtime: {}", runtime.error());
    return {raw, std::move(*runtime)};
}

// Opens on the default device with the small runner. Frames 0 requests no buffer size: the table
// below expects `StreamConfig{std::nullopt, ...}` for 0 and `StreamConfig{256, ...}` for 256.
std::expected<OpenGeneration, audio_loop::OpenError> open(AudioRuntime& runtime,
                                                          RateChoice choice = {},
                                                          std::uint32_t frames = 0) {
    return open_output_stream(runtime, std::nullopt, choice, frames, small_runner());
}

// Keeps only the captured events aimed at the runtime's `log_target`, in the order they were
// logged. It checks that each one carries exactly one field, named "message", and reduces it to a
// level and text pair the cases can compare directly.
std::vector<std::pair<LogLevel, std::string>> runtime_logs(const support::testing::LogCapture& capture) {
    std::vector<std::pair<LogLevel, std::string>> logs;
    for (const auto& event : capture.events()) {
        if (event.target != log_target) continue;
        EXPECT_EQ(event.fields.size(), 1u);
        EXPECT_EQ(event.fields[0].first, "message");
        logs.emplace_back(event.level, event.fields[0].second);
    }
    return logs;
}

// Reads, under the voice table's lock, the open generation the table names its stream by. The
// result is nullopt while no stream is recorded there.
std::optional<OpenGeneration> loop_generation(AudioRuntime& runtime) {
    std::lock_guard lock(runtime.voice_table->mutex);
    return runtime.voice_table->table.loop_generation;
}

// The result is nullopt until some open has made counters. Counters made by an open that then
// failed keep that open's generation, as the failure rows check.
std::optional<OpenGeneration> counters_generation(AudioRuntime& runtime) {
    std::lock_guard lock(runtime.runner_counters->mutex);
    if (!runtime.runner_counters->counters) return std::nullopt;
    return runtime.runner_counters->counters->generation;
}

// One supported range: 2 channels, 48000 to 96000 Hz, and buffers of 64 to 1024 frames. An exact
// 44100 therefore falls outside it, and so do requests for 32 or 2048 frames.
const std::vector<SupportedOutputRange> ranges_48k = {{2, 48000, 96000, BufferSizeRange{64, 1024}}};

struct OpenCase {
    const char* name;
    FakeDevice device;
    bool no_default_device = false;
    RateChoice choice;
    std::uint32_t frames = 0;
    // Success: the configuration built and the block size; failure: the error.
    std::optional<StreamConfig> config;
    std::uint64_t block_size = 0;
    // This field is read only when `config` is empty.
    OpenErrorKind error = OpenErrorKind::StreamRefused;
    // The rate or frame count the error names; 0 for kinds that carry no number.
    std::uint32_t error_value = 0;
    bool counted = false;  // the open took a generation (it passed the bookkeeping step)
    // The runtime's own log lines, in order; an empty list means the open logged nothing.
    std::vector<std::pair<LogLevel, std::string>> logs;
};

// The device's default configuration is 2 channels at 48000 Hz with `default_range`. `frames` is
// what the stream reports per callback: a number, nothing (an empty optional), or a failed query.
FakeDevice device_with(std::expected<std::optional<std::uint32_t>, audio_loop::AudioError> frames,
                       std::optional<BufferSizeRange> default_range = BufferSizeRange{64, 1024}) {
    FakeDevice device;
    device.default_config = DefaultOutputConfig{2, 48000, default_range};
    device.ranges = ranges_48k;
    device.frames_per_callback = std::move(frames);
    return device;
}

// Every build on this device fails with `kind`. Its 480 reported frames never matter, since no
// stream is ever played.
FakeDevice refusing(StreamErrorKind kind) {
    FakeDevice device = device_with(std::optional<std::uint32_t>(480));
    device.build_error = audio_loop::audio_error(kind, "no such mode");
    return device;
}

// The Info line a successful open logs: the device's callback size, then the block size programs
// compile for.
std::string info(std::string_view frames, std::uint64_t block) {
    return fmt::format("Audio loop runs {} frames per callback; programs compile for {}", frames,
                       block);
}

TEST(OpenOutputStream, ChoosesTheConfigurationAndTheBlockSizeOrFails) {
    const RateChoice device_default{};
    const auto reported = [](std::uint32_t n) { return std::optional<std::uint32_t>(n); };
    FakeDevice not_endpoint = device_with(reported(480));
    not_endpoint.output_endpoint = false;
    FakeDevice unreadable = device_with(reported(480));
    unreadable.default_config = std::unexpected(audio_loop::audio_error(StreamErrorKind::Backend, "?"));
    FakeDevice unplayable = device_with(reported(480));
    unplayable.play_error = audio_loop::audio_error(StreamErrorKind::DeviceBusy, "busy");
    const std::optional<std::uint32_t> none;
    const auto query_failed =
        std::expected<std::optional<std::uint32_t>, audio_loop::AudioError>(
            std::unexpected(audio_loop::audio_error(StreamErrorKind::Backend, "?")));
    // The block size is the larger of the requested and the reported frames. With nothing reported
    // (or a failed query), it is the request if nonzero, else the default range's maximum, else
    // 4096. Examples: 256 requested and 480 reported gives 480; 1024 requested and 480 reported
    // gives 1024; nothing either way with a default range of 64 to 1024 gives 1024. A build
    // refused as ConfigurationUnsupported is blamed on the requested size first, then on an exact
    // rate, else it is a plain StreamRefused. Such refusals, like a busy device or a failed play,
    // come after the bookkeeping step and so take a generation.
    const OpenCase cases[] = {
        {"defaults, 480 reported", device_with(reported(480)), false, device_default, 0,
         StreamConfig{std::nullopt, 48000, 2}, 480, {}, 0, true,
         {{LogLevel::Info, info("480", 480)}}},
        {"none reported, default maximum 1024", device_with(none), false, device_default, 0,
         StreamConfig{std::nullopt, 48000, 2}, 1024, {}, 0, true,
         {{LogLevel::Info, info("0", 1024)}}},
        {"none reported, no default range", device_with(none, std::nullopt), false,
         device_default, 0, StreamConfig{std::nullopt, 48000, 2}, 4096, {}, 0, true,
         {{LogLevel::Info, info("0", 4096)}}},
        {"the query fails", device_with(query_failed), false, device_default, 0,
         StreamConfig{std::nullopt, 48000, 2}, 1024, {}, 0, true,
         {{LogLevel::Warn,
           "The audio stream doesn't report its buffer size: Failed to get the stream's buffer "
           "size"},
          {LogLevel::Info, info("an unreported number of", 1024)}}},
        {"256 requested, 480 reported", device_with(reported(480)), false, device_default, 256,
         StreamConfig{256, 48000, 2}, 480, {}, 0, true, {{LogLevel::Info, info("480", 480)}}},
        {"1024 requested, 480 reported", device_with(reported(480)), false, device_default, 1024,
         StreamConfig{1024, 48000, 2}, 1024, {}, 0, true, {{LogLevel::Info, info("480", 1024)}}},
        {"256 requested, none reported", device_with(none), false, device_default, 256,
         StreamConfig{256, 48000, 2}, 256, {}, 0, true, {{LogLevel::Info, info("0", 256)}}},
        {"exact 44100 excluded", device_with(reported(480)), false,
         RateChoice{RateChoiceKind::Exact, 44100}, 0, std::nullopt, 0,
         OpenErrorKind::UnsupportedSampleRate, 44100, false, {}},
        {"exact 44100 excluded, with a size", device_with(reported(480)), false,
         RateChoice{RateChoiceKind::Exact, 44100}, 256, std::nullopt, 0,
         OpenErrorKind::UnsupportedSampleRate, 44100, false, {}},
        {"exact 48000, unsupported size", device_with(reported(480)), false,
         RateChoice{RateChoiceKind::Exact, 48000}, 2048, std::nullopt, 0,
         OpenErrorKind::UnsupportedBufferSize, 2048, false, {}},
        {"default rate, below the minimum", device_with(reported(480)), false, device_default,
         32, std::nullopt, 0, OpenErrorKind::UnsupportedBufferSize, 32, false, {}},
        {"no default device", device_with(reported(480)), true, device_default, 0,
         std::nullopt, 0, OpenErrorKind::NoDefaultDevice, 0, false, {}},
        {"not an output endpoint", not_endpoint, false, device_default, 0, std::nullopt, 0,
         OpenErrorKind::NoOutputConfig, 0, false, {}},
        {"unreadable default configuration", unreadable, false, device_default, 0,
         std::nullopt, 0, OpenErrorKind::NoOutputConfig, 0, false, {}},
        {"refused as unsupported, with a size", refusing(StreamErrorKind::ConfigurationUnsupported),
         false, device_default, 256, std::nullopt, 0, OpenErrorKind::UnsupportedBufferSize, 256,
         true, {{LogLevel::Warn, "The audio device refused the stream: no such mode"}}},
        {"refused as unsupported, exact", refusing(StreamErrorKind::ConfigurationUnsupported),
         false, RateChoice{RateChoiceKind::Exact, 48000}, 0, std::nullopt, 0,
         OpenErrorKind::UnsupportedSampleRate, 48000, true,
         {{LogLevel::Warn, "The audio device refused the stream: no such mode"}}},
        {"refused as unsupported, default rate and size",
         refusing(StreamErrorKind::ConfigurationUnsupported), false, device_default, 0,
         std::nullopt, 0, OpenErrorKind::StreamRefused, 0, true, {}},
        {"refused as busy", refusing(StreamErrorKind::DeviceBusy), false, device_default, 256,
         std::nullopt, 0, OpenErrorKind::StreamRefused, 0, true, {}},
        {"play fails", unplayable, false, device_default, 0, std::nullopt, 0,
         OpenErrorKind::PlayFailed, 0, true, {}},
    };
    // Each case gets a fresh runtime, so its generation counter and built-stream list start empty.
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuntime fake = fake_runtime();
        // Resetting the host's default device is what makes the open fail with NoDefaultDevice.
        if (c.no_default_device)
            fake.host->default_device.reset();
        else
            fake.host->default_device = c.device;
        support::testing::LogCapture capture;
        auto opened = open(fake.runtime, c.choice, c.frames);
        EXPECT_EQ(runtime_logs(capture), c.logs);
        // Only opens that reached the bookkeeping step advance the counter, whether they then
        // succeed or fail.
        EXPECT_EQ(fake.runtime.next_open_generation, c.counted ? 1u : 0u);
        if (c.config) {
            ASSERT_TRUE(opened.has_value()) << display_text(opened.error());
            EXPECT_EQ(*opened, OpenGeneration(0));
            // `at(0)` is the first stream the host built, and the config it was handed must match
            // the case exactly.
            EXPECT_EQ(fake.host->built().at(0).config, *c.config);
            EXPECT_TRUE(fake.host->built().at(0).played);
            EXPECT_EQ(fake.runtime.block_size, c.block_size);
            EXPECT_EQ(loop_generation(fake.runtime), OpenGeneration(0));
            EXPECT_EQ(counters_generation(fake.runtime), OpenGeneration(0));
            EXPECT_TRUE(audio_loop::loop_is_running(*fake.runtime.device_loop));
            // The loop's rate is the one the configuration chose, here the device default of
            // 48000.
            EXPECT_EQ(audio_loop::loop_sample_rate(*fake.runtime.device_loop), c.config->sample_rate);
        } else {
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error().kind, c.error);
            EXPECT_EQ(opened.error().value, c.error_value);
            EXPECT_EQ(loop_generation(fake.runtime), std::nullopt);
            // Counters were made only if the open got as far as taking a generation; the loop
            // itself is never recorded on failure.
            EXPECT_EQ(counters_generation(fake.runtime),
                      c.counted ? std::optional(OpenGeneration(0)) : std::nullopt);
            // A failed open leaves the block size at the value fixed before any open.
            EXPECT_EQ(fake.runtime.block_size, default_block_size);
            EXPECT_FALSE(audio_loop::loop_is_running(*fake.runtime.device_loop));
            // Any stream a failed open built (after build or play errors) must already be
            // destroyed.
            for (const auto& stream : fake.host->built()) EXPECT_TRUE(stream.destroyed);
        }
    }
}

// The second open takes generation 1 and loop id 1. `live_at_build` being 0 proves the first
// stream was destroyed before the second was built, not after.
TEST(OpenOutputStream, ASecondOpenStopsTheFirstStreamBeforeBuildingItsOwn) {
    FakeRuntime fake = fake_runtime();
    ASSERT_EQ(open(fake.runtime), OpenGeneration(0));
    ASSERT_EQ(open(fake.runtime), OpenGeneration(1));
    const auto built = fake.host->built();
    ASSERT_EQ(built.size(), 2u);
    EXPECT_TRUE(built[0].destroyed);
    EXPECT_EQ(built[1].live_at_build, 0u);
    EXPECT_FALSE(built[1].destroyed);
    std::lock_guard lock(fake.runtime.device_loop->shared().state_mutex);
    EXPECT_EQ(fake.runtime.device_loop->shared().state->loop_id, audio_loop::LoopId(1));
}

// A voice and a program are seeded first, so the test can check that closing clears both, together
// with the stream and the voice table's generation.
TEST(OpenOutputStream, ClosingStopsTheStreamAndForgetsItsVoices) {
    FakeRuntime fake = fake_runtime();
    ASSERT_TRUE(open(fake.runtime).has_value());
    {
        std::lock_guard lock(fake.runtime.voice_table->mutex);
        fake.runtime.voice_table->table.voices.emplace(run::VoiceId(1), document::ClipId{});
    }
    fake.runtime.current_tables = std::make_shared<const run::ProgramTables>();
    close_running_loop(fake.runtime);
    EXPECT_TRUE(fake.host->built()[0].destroyed);
    EXPECT_EQ(fake.runtime.current_tables, nullptr);  // the next stream starts with no program
    auto size = audio_loop::loop_buffer_size(*fake.runtime.device_loop);
    ASSERT_FALSE(size.has_value());
    // Once closed, a query on the loop reports that it is not running rather than returning a
    // stale size.
    EXPECT_EQ(audio_loop::display_text(size.error()), "Audio loop is not running");
    EXPECT_EQ(loop_generation(fake.runtime), std::nullopt);
    std::lock_guard lock(fake.runtime.voice_table->mutex);
    EXPECT_TRUE(fake.runtime.voice_table->table.voices.empty());
}

// The hook records a stream with loop id 9 between the close and the open's running check,
// standing in for another open that got there first.
TEST(OpenOutputStream, AStreamFoundRunningAtTheCheckLeavesTheRuntimeAsItWas) {
    FakeRuntime fake = fake_runtime();
    ASSERT_TRUE(open(fake.runtime).has_value());
    close_running_loop(fake.runtime);
    // Stands for a stream another open recorded meanwhile.
    FakeAudioHost other;
    fake.runtime.before_running_check = [&other](audio_loop::DeviceLoop& loop) {
        auto stream = other.default_output_device()->build_output_stream(
            {std::nullopt, 48000, 2}, [](audio_loop::OutputBuffer, const audio_loop::CallbackInstants&) {},
            [](const audio_loop::AudioError&) {});
        // Only the command end is needed to make a RunningStream; the other end is discarded.
        auto [commands, unused] = support::make_spsc_ring<run::LoopCommand>(512);
        std::lock_guard lock(loop.shared().state_mutex);
        loop.shared().state = audio_loop::RunningStream{std::move(*stream), {std::nullopt, 48000, 2},
                                                        std::move(commands), audio_loop::LoopId(9)};
    };
    auto opened = open(fake.runtime);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, OpenErrorKind::AlreadyRunning);
    // The counter stays at 1, from the first open, so the refused open took no generation. The
    // counters keep that first open's generation 0.
    EXPECT_EQ(fake.runtime.next_open_generation, 1u);
    EXPECT_EQ(loop_generation(fake.runtime), std::nullopt);
    EXPECT_EQ(counters_generation(fake.runtime), OpenGeneration(0));
    EXPECT_EQ(fake.host->built().size(), 1u);  // nothing built
    std::lock_guard lock(fake.runtime.device_loop->shared().state_mutex);
    EXPECT_EQ(fake.runtime.device_loop->shared().state->loop_id, audio_loop::LoopId(9));
    // The foreign stream is left recorded as it was, and `next_loop_id` is still 1: the refused
    // open spent no loop id.
    EXPECT_EQ(fake.runtime.device_loop->shared().next_loop_id, audio_loop::LoopId(1));
}

// Any runner command would do here; these only fill the ring.
run::RunnerCommand gain_command() { return run::RunnerCommand(run::runner_command::SetGain{0.5f}); }

// No pass or tick runs in this test, so nothing drains the ring. Exactly 512 commands fit, and the
// 513th is QueueFull.
TEST(OpenOutputStream, CommandsGoToTheRunningStreamUntilItOrItsCallbackIsGone) {
    FakeRuntime fake = fake_runtime();
    audio_loop::DeviceLoop& loop = *fake.runtime.device_loop;
    EXPECT_EQ(audio_loop::send_loop_command(loop, gain_command()), audio_loop::SendOutcome::Closed);
    ASSERT_TRUE(open(fake.runtime).has_value());
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(audio_loop::send_loop_command(loop, gain_command()), audio_loop::SendOutcome::Sent);
    EXPECT_EQ(audio_loop::send_loop_command(loop, gain_command()),
              audio_loop::SendOutcome::QueueFull);
    // With the callbacks gone, sends report Closed even though the loop still counts as running;
    // sending depends on the callback's end of the ring, not only on the recorded state.
    ASSERT_TRUE(fake.host->drop_callbacks());
    EXPECT_EQ(audio_loop::send_loop_command(loop, gain_command()), audio_loop::SendOutcome::Closed);
    EXPECT_TRUE(audio_loop::loop_is_running(loop));
    close_running_loop(fake.runtime);
    EXPECT_EQ(audio_loop::send_loop_command(loop, gain_command()), audio_loop::SendOutcome::Closed);
}

// 480 frames on 2 channels fill 960 samples, all zero because no program is installed. A device
// loss is then handed to the error handler once, with `stopped` set. The following pass finds
// nothing left and removes every report, error and retire consumer.
TEST(OpenOutputStream, AnUnpluggedDeviceStopsTheLoopAndItsRingsAreDrainedAway) {
    FakeRuntime fake = fake_runtime();
    audio_loop::DeviceLoop& loop = *fake.runtime.device_loop;
    std::vector<bool> stopped;
    audio_loop::register_stream_error_handler(
        loop, [&stopped](const audio_loop::StreamErrorBatch& batch) { stopped.push_back(batch.stopped); });
    ASSERT_TRUE(open(fake.runtime).has_value());
    ASSERT_TRUE(fake.host->tick(480));
    EXPECT_EQ(fake.host->last_buffer(), std::vector<float>(960, 0.0f));
    ASSERT_TRUE(fake.host->inject_error(StreamErrorKind::DeviceNotAvailable, "unplugged"));
    EXPECT_TRUE(loop.run_pass());
    EXPECT_EQ(stopped, (std::vector<bool>{true}));
    EXPECT_FALSE(audio_loop::loop_is_running(loop));
    EXPECT_FALSE(loop.run_pass());
    EXPECT_TRUE(loop.shared().report_consumers.empty());
    EXPECT_TRUE(loop.shared().error_consumers.empty());
    EXPECT_TRUE(loop.shared().retire_consumers.empty());
    EXPECT_EQ(stopped.size(), 1u);
}

// Two opens run so that the events must carry generation 1. 64 xruns plus the loss make 65 errors;
// one is dropped and counted in a warning. The loss still stops the loop, and each voice in the
// table ends for the sinks before the stop event. The table is left with no generation and no
// voices.
TEST(OpenOutputStream, ADeviceLostBehindAFullErrorRingStillEndsEveryVoiceForTheSinks) {
    FakeRuntime fake = fake_runtime();
    std::vector<std::string> events;
    register_event_sink(*fake.runtime.event_sinks,
                        [&events](OpenGeneration generation, std::span<const RuntimeEvent> batch) {
                            for (const RuntimeEvent& event : batch) {
                                if (const auto* ended = event.get_if<runtime_event::VoiceEnded>())
                                    events.push_back(fmt::format("g{} ended v{}", generation,
                                                                 ended->voice));
                                else if (const auto* stop = event.get_if<runtime_event::DeviceStopped>())
                                    events.push_back(fmt::format(
                                        "g{} stopped: {}", generation, audio_loop::display_text(stop->reason)));
                            }
                        });
    ASSERT_TRUE(open(fake.runtime).has_value());
    ASSERT_EQ(open(fake.runtime), OpenGeneration(1));
    {
        std::lock_guard lock(fake.runtime.voice_table->mutex);
        fake.runtime.voice_table->table.voices = {{run::VoiceId(1), document::ClipId{}},
                                                  {run::VoiceId(2), document::ClipId{}}};
    }
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(fake.host->inject_error(StreamErrorKind::BufferXrun, "late"));
    ASSERT_TRUE(fake.host->inject_error(StreamErrorKind::DeviceNotAvailable, "unplugged"));
    support::testing::LogCapture capture;
    EXPECT_TRUE(fake.runtime.device_loop->run_pass());
    EXPECT_FALSE(audio_loop::loop_is_running(*fake.runtime.device_loop));
    EXPECT_EQ(events, (std::vector<std::string>{
                          "g1 ended v1", "g1 ended v2",
                          "g1 stopped: The audio output device is no longer available"}));
    const auto logs = runtime_logs(capture);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front(), std::pair(LogLevel::Warn, std::string("audio stream errors dropped: 1")));
    EXPECT_EQ(logs.back(),
              std::pair(LogLevel::Warn,
                        std::string("audio loop stopped: The audio output device is no longer available")));
    std::lock_guard lock(fake.runtime.voice_table->mutex);
    EXPECT_FALSE(fake.runtime.voice_table->table.loop_generation.has_value());
    EXPECT_TRUE(fake.runtime.voice_table->table.voices.empty());
}

// Twenty rounds on a real housekeeping thread. A second thread ticks and unplugs while this one
// drops the runtime's device loop. Every other round the teardown waits 200 µs, so the loss lands
// before or during it on different rounds. Either way the stream must end up destroyed.
TEST(OpenOutputStream, TeardownRacingADeviceLossEndsCleanly) {
    for (int round = 0; round < 20; ++round) {
        FakeRuntime fake = fake_runtime(DeviceLoop::Housekeeping::Thread);
        ASSERT_TRUE(open(fake.runtime).has_value());
        std::thread unplug([host = fake.host] {
            host->tick(64);
            host->inject_error(StreamErrorKind::DeviceNotAvailable, "unplugged");
        });
        if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        fake.runtime.device_loop.reset();  // the teardown
        unplug.join();
        EXPECT_TRUE(fake.host->built()[0].destroyed);
    }
}

}  // namespace
}  // namespace kalvo::runtime
