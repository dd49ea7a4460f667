// The audio output layer without a device: ALSA's error classification, real-time promotion
// through the scheduler seam, the stream clock's arithmetic and the scripted fake host.
#include <cerrno>

#include <gtest/gtest.h>

#include "audio_loop/backend/alsa/alsa_host.hpp"
#include "audio_loop/backend/audio_host.hpp"
#include "audio_loop/backend/realtime.hpp"
#include "audio_loop/backend/testing/fake_audio_host.hpp"

namespace kalvo::audio_loop {
namespace {

using run::StreamErrorKind;

// One row of the table: a negative errno code and the kind it must map to.
struct AlsaKindCase {
    int code;
    StreamErrorKind kind;
};

TEST(AlsaErrorKind, EachCodeHasItsKind) {
    const AlsaKindCase cases[] = {
        {-EPIPE, StreamErrorKind::BufferXrun},
        {-ESTRPIPE, StreamErrorKind::DeviceNotAvailable},
        {-ENODEV, StreamErrorKind::DeviceNotAvailable},
        {-EBADFD, StreamErrorKind::DeviceNotAvailable},
        {-EIO, StreamErrorKind::DeviceNotAvailable},
        {-EBUSY, StreamErrorKind::DeviceBusy},
        {-EACCES, StreamErrorKind::PermissionDenied},
        {-EPERM, StreamErrorKind::PermissionDenied},
        {-EINVAL, StreamErrorKind::Backend},
        {-ENOENT, StreamErrorKind::Backend},
        {-EAGAIN, StreamErrorKind::Backend},
        {0, StreamErrorKind::Backend},
    };
    // Zero, EINVAL, ENOENT and EAGAIN all fall to Backend; the failure message names the code that
    // failed.
    for (const AlsaKindCase& c : cases)
        EXPECT_EQ(alsa_error_kind(c.code), c.kind) << "code " << c.code;
}

// The scheduler seam: a fake pthread_setschedparam that records its calls.
struct SchedulerCalls {
    int calls = 0;
    int refusal = 0;  // the result of the next call
    int last_policy = -1;
    int last_priority = -1;
};
// Shared by the fake and the tests; SetUp resets it, so each test starts with no calls and no
// pending refusal.
SchedulerCalls scheduler_calls;

int recording_scheduler(pthread_t, int policy, const sched_param* param) {
    ++scheduler_calls.calls;
    scheduler_calls.last_policy = policy;
    scheduler_calls.last_priority = param->sched_priority;
    // std::exchange consumes the refusal, so only the next call fails, and later ones, such as the
    // restore, succeed.
    return std::exchange(scheduler_calls.refusal, 0);
}

class RealTimePromotionTest : public ::testing::Test {
protected:
    void SetUp() override {
        scheduler_calls = {};
        // replace_scheduler_call returns the function it replaced, which TearDown puts back so
        // later tests see the seam as it was.
        previous_ = replace_scheduler_call(&recording_scheduler);
    }
    void TearDown() override { replace_scheduler_call(previous_); }

private:
    SetSchedulerCall previous_ = nullptr;
};

TEST_F(RealTimePromotionTest, RaisesToFifoAndDropsBackToThePolicyOfBefore) {
    int policy = -1;
    sched_param before{};
    // The thread's policy and priority before promotion; since the fake changes nothing, these are
    // what the restore must pass.
    ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &before), 0);
    {
        auto promotion = promote_current_thread();
        ASSERT_TRUE(promotion.has_value());
        EXPECT_EQ(scheduler_calls.calls, 1);
        EXPECT_EQ(scheduler_calls.last_policy, SCHED_FIFO);
        EXPECT_EQ(scheduler_calls.last_priority, real_time_priority());
        EXPECT_GE(real_time_priority(), sched_get_priority_min(SCHED_FIFO));
        EXPECT_LE(real_time_priority(), sched_get_priority_max(SCHED_FIFO));
        // A moved-from promotion gives nothing back; the one it moved into does, once.
        RealTimePromotion moved(std::move(*promotion));
    }
    // Both promotions end with the scope; a second call, not a third, shows that only the
    // moved-into one restored the earlier policy.
    EXPECT_EQ(scheduler_calls.calls, 2);
    EXPECT_EQ(scheduler_calls.last_policy, policy);
    EXPECT_EQ(scheduler_calls.last_priority, before.sched_priority);
}

TEST_F(RealTimePromotionTest, ARefusalIsARealTimeErrorWithTheSystemsReason) {
    // The fake returns EPERM for the promotion call; the expected message carries that code's
    // system text.
    scheduler_calls.refusal = EPERM;
    auto promotion = promote_current_thread();
    ASSERT_FALSE(promotion.has_value());
    EXPECT_EQ(promotion.error().kind, StreamErrorKind::RealTimeRefused);
    EXPECT_EQ(audio_error_text(promotion.error()),
              "The system refused real-time scheduling (SCHED_FIFO) for the audio thread: "
              "Operation not permitted");
    // A refused promotion leaves nothing to restore, so no second call follows.
    EXPECT_EQ(scheduler_calls.calls, 1);  // nothing to give back
}

TEST(AudioErrorText, AnErrorWithoutMessageShowsItsKind) {
    run::LoopStreamError error;
    error.kind = StreamErrorKind::DeviceNotAvailable;
    EXPECT_EQ(audio_error_text(error), "the audio device is no longer available");
    // With a message present, the message wins over the kind's text.
    EXPECT_EQ(audio_error_text(audio_error(StreamErrorKind::Other, "gone")), "gone");
}

TEST(InstantAfter, CarriesWholeSeconds) {
    EXPECT_EQ(instant_after({10, 999999000}, 1000000), (AudioInstant{11, 999000}));
    EXPECT_EQ(instant_after({-1, 0}, 2500000000u), (AudioInstant{1, 500000000}));
    EXPECT_EQ(instant_after({3, 5}, 0), (AudioInstant{3, 5}));
}

TEST(FakeAudioHost, RecordsWhatWasBuiltPlayedAndDestroyed) {
    testing::FakeAudioHost host;
    // Nothing is built yet, so a tick runs no callback and returns false.
    EXPECT_FALSE(host.tick(16));
    auto device = host.default_output_device();
    ASSERT_NE(device, nullptr);
    int calls = 0;
    int errors = 0;
    auto stream = device->build_output_stream(
        {std::optional<std::uint32_t>(256), 48000, 2},
        [&calls](OutputBuffer buffer, const CallbackInstants&) {
            ++calls;
            (*buffer.as_f32())[0] = 1.0f;
        },
        [&errors](const AudioError&) { ++errors; });
    ASSERT_TRUE(stream.has_value());
    EXPECT_FALSE(host.tick(16));  // built, not playing
    ASSERT_TRUE((*stream)->play().has_value());
    host.set_clock({{5, 0}, {5, 10}});
    // 48 frames of 2 channels fill a 96-sample buffer, and 48 frames at 48000 Hz move both
    // instants on by 1 ms.
    EXPECT_TRUE(host.tick(48));
    EXPECT_EQ(host.last_buffer().size(), 96u);
    EXPECT_EQ(host.clock(), (CallbackInstants{{5, 1000000}, {5, 1000010}}));
    // The injected error reaches the error callback once, while the data callback ran once, for
    // the tick of 48.
    EXPECT_TRUE(host.inject_error(StreamErrorKind::BufferXrun, "late"));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(errors, 1);
    // After the stream is destroyed no tick runs; the record keeps the device id, the config and
    // three flags, all true by now.
    stream->reset();
    EXPECT_FALSE(host.tick(16));
    EXPECT_EQ(host.built(), (std::vector<testing::BuiltStream>{
                                {"fake-output", {256, 48000, 2}, true, true, true}}));
}

TEST(FakeAudioHost, DroppedCallbacksLeaveTheStreamButRunNoMore) {
    testing::FakeAudioHost host;
    auto device = host.default_output_device();
    // The data callback captures a copy of this pointer, so use_count shows whether the host still
    // holds the callback.
    auto owned = std::make_shared<int>(0);
    auto stream = device->build_output_stream(
        {std::nullopt, 44100, 1}, [owned](OutputBuffer, const CallbackInstants&) {},
        [](const AudioError&) {});
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE((*stream)->play().has_value());
    EXPECT_EQ(owned.use_count(), 2);
    EXPECT_TRUE(host.drop_callbacks());
    EXPECT_EQ(owned.use_count(), 1);
    EXPECT_FALSE(host.tick(16));
    // With the callbacks gone, neither ticks nor injected errors reach anything, yet the stream is
    // not recorded as destroyed.
    EXPECT_FALSE(host.inject_error(StreamErrorKind::Other, "x"));
    EXPECT_FALSE(host.built()[0].destroyed);
}

}  // namespace
}  // namespace kalvo::audio_loop
