// The device loop's housekeeping, one pass at a time on the test's thread, over rings the test
// registers and a scripted stream; and the command ring's rules.
#include <gtest/gtest.h>

#include "audio_loop/backend/testing/fake_audio_host.hpp"
#include "audio_loop/device_loop.hpp"

namespace kalvo::audio_loop {
namespace {

using run::StreamErrorKind;

// What the handlers saw, copied out of the batches.
struct SeenReportBatch {
    // Only the generation and each report's overflow count are kept. The batch's span covers
    // housekeeping storage that the header says is emptied every pass, so nothing of the batch
    // itself is stored.
    OpenGeneration generation;
    std::vector<std::uint64_t> dropped;  // the EventRoomOverflow counts the test sends
};
// Copies the batch's drop count and stopped flag, and each error's kind. `stopped` is true only
// when that pass stopped the loop because of this ring.
struct SeenErrorBatch {
    OpenGeneration generation;
    std::vector<StreamErrorKind> kinds;
    std::uint64_t dropped = 0;
    bool stopped = false;
};

struct Seen {
    std::vector<SeenReportBatch> reports;
    std::vector<SeenErrorBatch> errors;
};

// The ends of one stream's rings that the test writes, after registering the others.
struct TestRings {
    support::SpscProducer<run::LoopReport> reports{nullptr};
    support::SpscProducer<run::LoopStreamError> errors{nullptr};
    support::SpscProducer<run::RetiredValue> retired{nullptr};
    std::shared_ptr<run::StreamErrorDrops> drops;
    std::shared_ptr<StreamStopRequest> stop_request;
};

// Makes one stream's report, error and retire rings and registers their consumer ends in that
// order, so they are drained after any ring registered earlier. Returns the producer ends, plus
// the drop counter and stop request that both sides of the error ring share. The report and retire
// rings hold 16. The error ring takes the runtime's capacity, which the tests below fill with 64
// errors.
TestRings register_rings(LoopShared& shared, OpenGeneration generation, LoopId loop_id) {
    TestRings rings;
    auto [report_producer, report_consumer] = support::make_spsc_ring<run::LoopReport>(16);
    auto [error_producer, error_consumer] =
        support::make_spsc_ring<run::LoopStreamError>(run::stream_error_ring_capacity());
    auto [retire_producer, retire_consumer] = support::make_spsc_ring<run::RetiredValue>(16);
    rings.reports = std::move(report_producer);
    rings.errors = std::move(error_producer);
    rings.retired = std::move(retire_producer);
    rings.drops = std::make_shared<run::StreamErrorDrops>();
    // Zero means no stop is asked. It changes only when an error callback finds the ring full
    // while pushing a stopping error.
    rings.stop_request = std::make_shared<StreamStopRequest>(0);
    register_report_consumer(shared, {std::move(report_consumer), generation});
    // The pass compares this loop id with the running stream's id before a stopping error from
    // this ring may stop anything; a mismatch stops nothing.
    register_stream_error_consumer(shared, {std::move(error_consumer), rings.drops,
                                            rings.stop_request, generation, loop_id});
    register_retire_consumer(shared, {std::move(retire_consumer)});
    return rings;
}

// A stream of the fake host recorded as running under `loop_id`; its error callback is the
// loop's, over the error ring of `rings`.
void record_running_stream(DeviceLoop& loop, testing::FakeAudioHost& host, LoopId loop_id,
                           TestRings& rings) {
    auto device = host.default_output_device();
    // The error producer moves out of `rings`, so from here errors reach the ring only through the
    // fake host calling this stream's error callback. The state is held by a shared pointer so the
    // callback lambda can be copied while owning it.
    auto state = std::make_shared<ErrorCallbackState>(ErrorCallbackState{
        std::move(rings.errors), rings.drops, rings.stop_request, loop.wake_handle()});
    auto stream = device->build_output_stream(
        {std::nullopt, 48000, 2}, [](OutputBuffer, const CallbackInstants&) {},
        [state](const run::LoopStreamError& error) { stream_error_callback(*state, error); });
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE((*stream)->play().has_value());
    // The command ring's consumer end is dropped when this function returns, so the recorded
    // stream never reads commands; these tests only need the state to show a running stream.
    auto [command_producer, command_consumer] =
        support::make_spsc_ring<run::LoopCommand>(run::command_ring_capacity());
    // Written under the loop-state lock as a real start would be. Recording it under `loop_id`
    // lets a stopping error from the matching consumer take and destroy this stream.
    std::lock_guard lock(loop.shared().state_mutex);
    loop.shared().state = RunningStream{std::move(*stream), {std::nullopt, 48000, 2},
                                        std::move(command_producer), loop_id};
}

// Each report's overflow count serves as a label, so the tests can check which reports reached
// which batch and in what order.
run::LoopReport overflow_report(std::uint64_t count) {
    return run::LoopReport(run::loop_report::EventRoomOverflow{count});
}

// A retired value that holds one reference to `owner`.
run::RetiredValue counted_value(const std::shared_ptr<int>& owner) {
    // The aliasing constructor yields a pointer that shares ownership with `owner` yet points at
    // nothing. So `owner.use_count()` counts the live retired values without any real file system.
    dravel::StreamSources sources;
    sources.file_system = std::shared_ptr<support::DocumentFileSystem>(owner, nullptr);
    return run::RetiredValue(run::retired::StreamSources{std::move(sources)});
}

class HousekeepingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Manual housekeeping starts no thread, so every pass happens inside `run_pass` on the
        // test thread and the handlers write to `seen` without races.
        auto created = DeviceLoop::create(DeviceLoop::Housekeeping::Manual);
        ASSERT_TRUE(created.has_value());
        loop = std::move(*created);
        register_report_handler(*loop, [this](const ReportBatch& batch) {
            SeenReportBatch seen{batch.generation, {}};
            for (const run::LoopReport& report : batch.reports)
                seen.dropped.push_back(
                    report.get_if<run::loop_report::EventRoomOverflow>()->dropped);
            this->seen.reports.push_back(seen);
        });
        register_stream_error_handler(*loop, [this](const StreamErrorBatch& batch) {
            SeenErrorBatch seen{batch.generation, {}, batch.dropped, batch.stopped};
            for (const run::LoopStreamError& error : batch.errors) seen.kinds.push_back(error.kind);
            this->seen.errors.push_back(seen);
        });
    }

    std::shared_ptr<DeviceLoop> loop;
    Seen seen;
    testing::FakeAudioHost host;
};

// BufferXrun and Other do not stop a stream, so the pass returns false. The first callback pushes
// 65 errors into a ring that takes 64, leaving 64 read and 1 dropped. The second pushes 70,
// leaving 64 read and 6 dropped. There is one batch per ring, in registration order.
TEST_F(HousekeepingTest, LostErrorsArriveAsTheDroppedCountOfTheNextBatch) {
    TestRings first = register_rings(loop->shared(), OpenGeneration(0), LoopId(0));
    TestRings second = register_rings(loop->shared(), OpenGeneration(1), LoopId(1));
    ErrorCallbackState a{std::move(first.errors), first.drops, first.stop_request,
                         loop->wake_handle()};
    ErrorCallbackState b{std::move(second.errors), second.drops, second.stop_request,
                         loop->wake_handle()};
    for (int i = 0; i < 65; ++i) stream_error_callback(a, audio_error(StreamErrorKind::BufferXrun, "x"));
    for (int i = 0; i < 70; ++i) stream_error_callback(b, audio_error(StreamErrorKind::Other, "y"));
    EXPECT_FALSE(loop->run_pass());
    ASSERT_EQ(seen.errors.size(), 2u);
    EXPECT_EQ(seen.errors[0].generation, OpenGeneration(0));
    EXPECT_EQ(seen.errors[0].kinds.size(), 64u);
    EXPECT_EQ(seen.errors[0].dropped, 1u);
    EXPECT_EQ(seen.errors[1].generation, OpenGeneration(1));
    EXPECT_EQ(seen.errors[1].kinds.size(), 64u);
    EXPECT_EQ(seen.errors[1].dropped, 6u);
    EXPECT_FALSE(seen.errors[0].stopped);
    // Nothing read and nothing lost: no batch.
    EXPECT_FALSE(loop->run_pass());
    EXPECT_EQ(seen.errors.size(), 2u);
    // A lost error alone still makes a batch.
    for (int i = 0; i < 65; ++i) stream_error_callback(b, audio_error(StreamErrorKind::Other, "y"));
    loop->run_pass();
    // The second pass finds the ring empty and the drop already reported, so it adds no batch;
    // each lost count reaches the handlers once.
    loop->run_pass();
    ASSERT_EQ(seen.errors.size(), 3u);
    EXPECT_EQ(seen.errors[2].kinds.size(), 64u);
    EXPECT_EQ(seen.errors[2].dropped, 1u);
}

// The new ring's report is pushed first, yet the old ring, registered first, is drained and
// batched first. try_push gives a false result when it takes the value, hence ASSERT_FALSE.
TEST_F(HousekeepingTest, ReportsOfTwoRingsAreTwoBatchesOldRingFirst) {
    TestRings old_rings = register_rings(loop->shared(), OpenGeneration(4), LoopId(0));
    TestRings new_rings = register_rings(loop->shared(), OpenGeneration(5), LoopId(1));
    ASSERT_FALSE(new_rings.reports.try_push(overflow_report(20)));
    ASSERT_FALSE(old_rings.reports.try_push(overflow_report(10)));
    ASSERT_FALSE(old_rings.reports.try_push(overflow_report(11)));
    loop->run_pass();
    ASSERT_EQ(seen.reports.size(), 2u);
    EXPECT_EQ(seen.reports[0].generation, OpenGeneration(4));
    EXPECT_EQ(seen.reports[0].dropped, (std::vector<std::uint64_t>{10, 11}));
    EXPECT_EQ(seen.reports[1].generation, OpenGeneration(5));
    EXPECT_EQ(seen.reports[1].dropped, (std::vector<std::uint64_t>{20}));
    loop->run_pass();
    EXPECT_EQ(seen.reports.size(), 2u);  // nothing new, no batch
}

// `owner` is held once by the test and once by each of the two retired values in the ring, hence a
// use count of 3 before the pass.
TEST_F(HousekeepingTest, AnAbandonedRingIsReadToItsEndThenRemoved) {
    auto owner = std::make_shared<int>(0);
    {
        TestRings rings = register_rings(loop->shared(), OpenGeneration(0), LoopId(0));
        ASSERT_FALSE(rings.reports.try_push(overflow_report(1)));
        ASSERT_FALSE(rings.retired.try_push(counted_value(owner)));
        ASSERT_FALSE(rings.retired.try_push(counted_value(owner)));
        EXPECT_EQ(owner.use_count(), 3);
    }  // every producer gone
    // With every producer gone, one pass reads the report into a batch, destroys both retired
    // values and removes all three consumers.
    loop->run_pass();
    EXPECT_EQ(owner.use_count(), 1);
    ASSERT_EQ(seen.reports.size(), 1u);
    EXPECT_TRUE(loop->shared().report_consumers.empty());
    EXPECT_TRUE(loop->shared().error_consumers.empty());
    EXPECT_TRUE(loop->shared().retire_consumers.empty());
}

// inject_error runs the stream's error callback. DeviceNotAvailable is a stopping kind and the
// consumer's loop id 3 matches the running stream's id, so the pass takes and destroys the stream
// and returns true.
TEST_F(HousekeepingTest, AnUnpluggedDeviceStopsTheStreamAndTheNextPassDrainsWhatItLeft) {
    TestRings rings = register_rings(loop->shared(), OpenGeneration(2), LoopId(3));
    record_running_stream(*loop, host, LoopId(3), rings);
    ASSERT_TRUE(host.inject_error(StreamErrorKind::DeviceNotAvailable, "unplugged"));
    EXPECT_TRUE(loop->run_pass());
    {
        std::lock_guard lock(loop->shared().state_mutex);
        EXPECT_FALSE(loop->shared().state.has_value());
    }
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_TRUE(seen.errors[0].stopped);
    EXPECT_EQ(seen.errors[0].kinds, (std::vector<StreamErrorKind>{StreamErrorKind::DeviceNotAvailable}));
    EXPECT_TRUE(host.built()[0].destroyed);
    // The error ring's producer went with the stream's error callback.
    EXPECT_FALSE(loop->run_pass());
    // That pass found the producer gone and the ring empty, so it removed the consumer; with
    // nothing read and nothing lost, it made no batch.
    EXPECT_TRUE(loop->shared().error_consumers.empty());
    EXPECT_EQ(seen.errors.size(), 1u);
}

// ConfigurationInvalid is a stopping kind, but it comes from the consumer tagged with loop id 0
// while the running stream is loop 1. So the pass reports it with stopped false, returns false and
// leaves the state running.
TEST_F(HousekeepingTest, AStaleConfigurationErrorStopsNothing) {
    TestRings old_rings = register_rings(loop->shared(), OpenGeneration(0), LoopId(0));
    TestRings rings = register_rings(loop->shared(), OpenGeneration(1), LoopId(1));
    record_running_stream(*loop, host, LoopId(1), rings);
    ErrorCallbackState old_stream{std::move(old_rings.errors), old_rings.drops,
                                  old_rings.stop_request, loop->wake_handle()};
    stream_error_callback(old_stream, audio_error(StreamErrorKind::ConfigurationInvalid, "old"));
    EXPECT_FALSE(loop->run_pass());
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_FALSE(seen.errors[0].stopped);
    std::lock_guard lock(loop->shared().state_mutex);
    EXPECT_TRUE(loop->shared().state.has_value());
}

// 64 BufferXrun errors fill the error ring, so the ConfigurationInvalid that follows is lost; the
// callback counts it as dropped and sets the stop request. The pass still stops loop 2. Its batch
// lists the 64 read errors with the requested stop's kind last (65 kinds), while dropped stays 1.
TEST_F(HousekeepingTest, AStoppingErrorThatFindsTheRingFullStillStops) {
    TestRings rings = register_rings(loop->shared(), OpenGeneration(7), LoopId(2));
    record_running_stream(*loop, host, LoopId(2), rings);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(host.inject_error(StreamErrorKind::BufferXrun, "late"));
    ASSERT_TRUE(host.inject_error(StreamErrorKind::ConfigurationInvalid, "reconfigured"));
    EXPECT_TRUE(loop->run_pass());
    ASSERT_EQ(seen.errors.size(), 1u);
    EXPECT_TRUE(seen.errors[0].stopped);
    EXPECT_EQ(seen.errors[0].dropped, 1u);
    ASSERT_EQ(seen.errors[0].kinds.size(), 65u);
    EXPECT_EQ(seen.errors[0].kinds.back(), StreamErrorKind::ConfigurationInvalid);
    std::lock_guard lock(loop->shared().state_mutex);
    EXPECT_FALSE(loop->shared().state.has_value());
}

// Resetting the only shared pointer runs the destructor and so drop_audio_loop. The stream is
// destroyed and no pass runs, so the report, error and retired value left in the rings reach no
// handler.
TEST(Teardown, ItemsLeftInTheRingsAreDestroyedOnceAndReachNoHandler) {
    auto owner = std::make_shared<int>(0);
    int batches = 0;
    {
        auto loop = DeviceLoop::create(DeviceLoop::Housekeeping::Manual);
        ASSERT_TRUE(loop.has_value());
        register_report_handler(**loop, [&batches](const ReportBatch&) { ++batches; });
        register_stream_error_handler(**loop, [&batches](const StreamErrorBatch&) { ++batches; });
        testing::FakeAudioHost host;
        TestRings rings = register_rings((*loop)->shared(), OpenGeneration(0), LoopId(0));
        record_running_stream(**loop, host, LoopId(0), rings);
        ASSERT_FALSE(rings.reports.try_push(overflow_report(1)));
        ASSERT_FALSE(rings.retired.try_push(counted_value(owner)));
        ASSERT_TRUE(host.inject_error(StreamErrorKind::Other, "left"));
        EXPECT_EQ(owner.use_count(), 2);
        loop->reset();
        EXPECT_TRUE(host.built()[0].destroyed);
        EXPECT_EQ(owner.use_count(), 2);  // the test's producer end still holds the ring
    }
    // Leaving the block destroys `rings`, the last owner of the retire ring, and with it the
    // retired value.
    EXPECT_EQ(owner.use_count(), 1);
    EXPECT_EQ(batches, 0);
}

// A send to a stopped loop is Closed and its command is destroyed at once. With a stream recorded,
// the 512-slot ring takes 512 commands (use count 513 with the test's own reference), and the
// 513th is QueueFull and destroyed.
TEST(SendLoopCommand, TheRingTakes512CommandsAndRefusesAndDestroysThe513th) {
    auto loop = DeviceLoop::create(DeviceLoop::Housekeeping::Manual);
    ASSERT_TRUE(loop.has_value());
    auto owner = std::make_shared<int>(0);
    const auto counted_command = [&owner] {
        dravel::StreamSources sources;
        sources.file_system = std::shared_ptr<support::DocumentFileSystem>(owner, nullptr);
        return run::RunnerCommand(run::runner_command::SetStreamSources{std::move(sources)});
    };
    EXPECT_EQ(send_loop_command(**loop, counted_command()), SendOutcome::Closed);
    EXPECT_EQ(owner.use_count(), 1);

    testing::FakeAudioHost host;
    TestRings rings = register_rings((*loop)->shared(), OpenGeneration(0), LoopId(0));
    auto device = host.default_output_device();
    auto stream = device->build_output_stream(
        {std::nullopt, 48000, 2}, [](OutputBuffer, const CallbackInstants&) {},
        [](const run::LoopStreamError&) {});
    ASSERT_TRUE(stream.has_value());
    auto [producer, consumer] = support::make_spsc_ring<run::LoopCommand>(run::command_ring_capacity());
    {
        std::lock_guard lock((*loop)->shared().state_mutex);
        (*loop)->shared().state =
            RunningStream{std::move(*stream), {std::nullopt, 48000, 2}, std::move(producer), LoopId(0)};
    }
    for (int i = 0; i < 512; ++i) ASSERT_EQ(send_loop_command(**loop, counted_command()), SendOutcome::Sent);
    EXPECT_EQ(send_loop_command(**loop, counted_command()), SendOutcome::QueueFull);
    EXPECT_EQ(owner.use_count(), 513);  // the refused one is gone
    // The data callback's end gone while the state still records the stream: closed.
    { auto gone = std::move(consumer); }
    EXPECT_EQ(owner.use_count(), 513);  // the ring lives while the producer end does
    // The producer finds its consumer gone and answers Closed, destroying this command too. The
    // state is not touched, so the loop still counts as running.
    EXPECT_EQ(send_loop_command(**loop, counted_command()), SendOutcome::Closed);
    EXPECT_EQ(owner.use_count(), 513);
    EXPECT_TRUE(loop_is_running(**loop));
}

// With no running state, every accessor answers "not running". The stop texts are fixed strings,
// except a stream error's, which passes through unchanged.
TEST(LoopAccessors, AStoppedLoopHasNoRateNoBufferSizeAndDoesNotRun) {
    auto loop = DeviceLoop::create(DeviceLoop::Housekeeping::Manual);
    ASSERT_TRUE(loop.has_value());
    EXPECT_FALSE(loop_is_running(**loop));
    EXPECT_EQ(loop_sample_rate(**loop), std::nullopt);
    auto size = loop_buffer_size(**loop);
    ASSERT_FALSE(size.has_value());
    EXPECT_EQ(display_text(size.error()), "Audio loop is not running");
    EXPECT_EQ(format_frames_per_callback(std::nullopt), "an unreported number of");
    EXPECT_EQ(format_frames_per_callback(480), "480");
    EXPECT_EQ(display_text(LoopStopReason{LoopStopKind::DeviceNotAvailable, {}}),
              "The audio output device is no longer available");
    EXPECT_EQ(display_text(LoopStopReason{LoopStopKind::ConfigurationChanged, {}}),
              "The audio output device's configuration changed");
    EXPECT_EQ(display_text(LoopStopReason{LoopStopKind::StreamError, "odd"}), "odd");
}

}  // namespace
}  // namespace kalvo::audio_loop
