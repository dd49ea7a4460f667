// The housekeeping thread itself: remembered wakes, a wake during a pass, and errors from a
// stream thread of the fake host drained while it runs. And the data callback, whose runner side
// starts a stream-pool thread: it renders the runner and refuses a buffer of another format.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "audio_loop/backend/testing/fake_audio_host.hpp"
#include "audio_loop/device_callback.hpp"
#include "audio_loop/device_loop.hpp"
#include "src/run/testing/runner_fixture.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::audio_loop {
namespace {

using run::StreamErrorKind;

// Waits, bounded, until `done` holds.
template <typename F>
bool eventually(F done) {
    // Ten seconds bound each wait, so a lost wake fails the test instead of hanging it; the
    // condition is polled every millisecond.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The token is a flag, not a counter. Two wakes before a wait let exactly one wait return at once,
// and the next wait blocks until a fresh wake.
TEST(HousekeepingWake, AWakeBeforeTheWaitIsKeptOnce) {
    HousekeepingWake wake;
    wake.wake();
    wake.wake();
    wake.wait();  // returns at once: a wake came
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        wake.wait();
        woken = true;
    });
    // Twenty milliseconds give the waiter time to return if a second wake had been kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woken.load());  // the two wakes before counted once
    wake.wake();
    waiter.join();
    EXPECT_TRUE(woken.load());
}

// The handler wakes the loop during the pass that carries the first batch. The kept token makes
// the thread run one more pass, which finds the ring empty, so `batches` stays 1.
TEST(HousekeepingThread, AWakeDuringAPassGivesOneMorePass) {
    auto created = DeviceLoop::create();
    ASSERT_TRUE(created.has_value());
    DeviceLoop& loop = **created;
    std::atomic<int> batches{0};
    register_stream_error_handler(loop, [&loop, &batches](const StreamErrorBatch&) {
        if (batches.fetch_add(1) == 0) loop.wake();
    });
    auto [producer, consumer] = support::make_spsc_ring<run::LoopStreamError>(64);
    auto drops = std::make_shared<run::StreamErrorDrops>();
    auto stop = std::make_shared<StreamStopRequest>(0);
    register_stream_error_consumer(loop.shared(),
                                   {std::move(consumer), drops, stop, OpenGeneration(0), LoopId(0)});
    // `before` is read only after a first pass has run, so the two further passes expected below
    // come after the error is pushed.
    ASSERT_TRUE(eventually([&] { return loop.shared().passes.load() >= 1; }));
    ErrorCallbackState state{std::move(producer), drops, stop, loop.wake_handle()};
    const std::uint64_t before = loop.shared().passes.load();
    stream_error_callback(state, audio_error(StreamErrorKind::Other, "once"));
    // The pass with the batch, then the one its handler's wake asked for.
    EXPECT_TRUE(eventually([&] { return loop.shared().passes.load() >= before + 2; }));
    EXPECT_EQ(batches.load(), 1);
}

// 2000 BufferXrun errors from another thread pass through a 64-slot ring. Each is either read or
// counted in dropped, so the handler's sums reach 2000. BufferXrun stops nothing, so no batch is
// marked stopped.
TEST(HousekeepingThread, ErrorsFromAStreamThreadAllArriveOrAreCountedAndTeardownEndsIt) {
    testing::FakeAudioHost host;
    std::atomic<std::uint64_t> seen{0};
    std::atomic<std::uint64_t> stopped{0};
    constexpr std::uint64_t errors = 2000;
    {
        auto created = DeviceLoop::create();
        ASSERT_TRUE(created.has_value());
        DeviceLoop& loop = **created;
        register_stream_error_handler(loop, [&](const StreamErrorBatch& batch) {
            seen.fetch_add(batch.errors.size() + batch.dropped);
            if (batch.stopped) stopped.fetch_add(1);
        });
        auto [producer, consumer] = support::make_spsc_ring<run::LoopStreamError>(64);
        auto drops = std::make_shared<run::StreamErrorDrops>();
        auto stop = std::make_shared<StreamStopRequest>(0);
        register_stream_error_consumer(
            loop.shared(), {std::move(consumer), drops, stop, OpenGeneration(0), LoopId(0)});
        auto state = std::make_shared<ErrorCallbackState>(
            ErrorCallbackState{std::move(producer), drops, stop, loop.wake_handle()});
        auto stream = host.default_output_device()->build_output_stream(
            {std::nullopt, 48000, 2},
            [](OutputBuffer, const CallbackInstants&) {},
            [state](const run::LoopStreamError& error) { stream_error_callback(*state, error); });
        ASSERT_TRUE(stream.has_value());
        ASSERT_TRUE((*stream)->play().has_value());
        {
            // The command ring's consumer end, `unused`, is dropped when this block ends; only the
            // running state matters here.
            auto [commands, unused] = support::make_spsc_ring<run::LoopCommand>(512);
            std::lock_guard lock(loop.shared().state_mutex);
            loop.shared().state =
                RunningStream{std::move(*stream), {std::nullopt, 48000, 2}, std::move(commands),
                              LoopId(0)};
        }
        std::thread stream_thread([&host] {
            for (std::uint64_t i = 0; i < errors; ++i) {
                host.tick(32);
                host.inject_error(StreamErrorKind::BufferXrun, "late");
            }
        });
        stream_thread.join();
        EXPECT_TRUE(eventually([&] { return seen.load() == errors; })) << seen.load();
        // Dropping the test's reference leaves the callback lambda as the state's owner, so the
        // error producer goes with the stream at teardown.
        state.reset();
    }  // teardown: the stream is stopped and the thread ends
    EXPECT_EQ(seen.load(), errors);
    EXPECT_EQ(stopped.load(), 0u);
    EXPECT_TRUE(host.built()[0].destroyed);
}

// The callback, given the runner and the render ends of its three rings, applies the queued
// note-on and renders it into the 64-frame float buffer. It then has woken the housekeeping
// handle, so the wait below returns. An i16 buffer ends in a fatal error with the text checked
// below.
TEST(DeviceDataCallback, RendersTheRunnerAndRefusesABufferOfAnotherFormat) {
    auto [commands, command_end] = support::make_spsc_ring<run::LoopCommand>(8);
    auto [report_end, reports] = support::make_spsc_ring<run::LoopReport>(64);
    auto [retire_end, retired] = support::make_spsc_ring<run::RetiredValue>(64);
    auto wake = std::make_shared<HousekeepingWake>();
    DataCallback callback = device_data_callback(new_device_callback_state(
        run::new_runner_audio_loop(48000, run::testing::small_config(2), run::loop_event_room),
        std::move(command_end), std::move(report_end), std::move(retire_end), 2, wake));
    ASSERT_FALSE(commands.try_push(run::LoopCommand(run::loop_command::Command{
        run::RunnerCommand(run::runner_command::StandInNoteOn{run::StandInNoteId(1), 69.0f, 1.0f})})));
    std::vector<float> buffer(2 * 64, 9.0f);
    callback(OutputBuffer::of(buffer), CallbackInstants{});
    bool sounds = false;
    for (std::size_t frame = 0; frame < 64; ++frame) {
        EXPECT_EQ(buffer[2 * frame], buffer[2 * frame + 1]) << frame;  // mono in both channels
        sounds = sounds || buffer[2 * frame] != 0.0f;
    }
    EXPECT_TRUE(sounds);
    wake->wait();  // the period woke the housekeeping thread

    std::vector<std::int16_t> samples(2 * 64, 0);
    EXPECT_FATAL(callback(OutputBuffer{samples.data(), samples.size(), SampleFormat::I16},
                          CallbackInstants{}),
                 "host supplied incorrect sample type");
}

}  // namespace
}  // namespace kalvo::audio_loop
