// A long seeded run of the device path on the scripted host: one device opened, programs loaded
// in turn from an unchanged copy of the demo project and from one with a changed clip, voices
// started up to and past the voice limit, stops, input changes, the stream ticked by varying
// frame counts and the device polled at varying intervals with one long stretch of none, then
// closed. The counters every run must keep: one started callback with its clip for each start
// that the lifecycle-room rule lets start, one ended callback for each started voice, distinct
// live ids, the runtime's voice count equal to started minus ended wherever a poll has heard
// everything, no allocation in any tick, and live allocations back at the first cycle's level.
//
// The test thread is the render thread: each tick runs the stream's callback on it, and a
// housekeeping handshake after each tick lets the runtime read what the tick reported. Right
// after a poll the host has heard of every start and end, so the room a start finds in the next
// tick is known exactly: a start is made either where that room is known, or where the voices
// that might still hold room leave some.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>

#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include "ffi/api.hpp"
#include "ffi/audio_device.hpp"
#include "ffi/document.hpp"
#include "ffi/testing/kalvo_testing.h"
#include "ffi/testing/soak.hpp"
#include "support/testing/allocation_counter.hpp"

namespace {

namespace ffi = kalvo::ffi;
namespace soak = kalvo::ffi::testing;

constexpr std::uint64_t soak_seed = 0x6b616c766f2d3534;
constexpr std::uint32_t voice_slots = 16;
constexpr std::uint32_t tick_frames[3] = {480, 240, 120};  // 480: the device's buffer size
constexpr int cycles = 4;
constexpr int steps_per_cycle = 400;

class DeviceSoakRun {
public:
    explicit DeviceSoakRun(const soak::SoakProjects& projects) {
        kvt_script_next_device(nullptr);
        api_.report_callback = soak::soak_report;
        api_.report_user = &tally_;
        EXPECT_EQ(ffi::document_interface.open_document_from_path(&api_, projects.same.c_str(),
                                                                  &documents_[0]),
                  KALVO_OK);
        EXPECT_EQ(ffi::document_interface.open_document_from_path(
                      &api_, projects.changed.c_str(), &documents_[1]),
                  KALVO_OK);
        kalvo_device_config config{};
        config.size = sizeof config;
        config.voice_slots = voice_slots;
        config.stream_lanes = 4;
        EXPECT_EQ(ffi::open_audio_device(&api_, &config, &device_), KALVO_OK);
        if (device_ == nullptr) return;
        ffi::set_device_voice_started_callback(device_, soak::soak_voice_started, &tally_);
        ffi::set_device_voice_ended_callback(device_, soak::soak_voice_ended, &tally_);
        // The scripted host sizes its buffers at the first tick of a size: the largest first.
        kvt_tick(tick_frames[0]);
        kvt_wait_for_housekeeping();
    }
    ~DeviceSoakRun() {
        ffi::close_audio_device(device_);
        for (kalvo_document* document : documents_) ffi::document_interface.destroy_document(document);
    }
    bool ready() const { return device_ != nullptr && documents_[0] && documents_[1]; }

    void run();

    soak::SoakTally tally_;
    std::uint64_t ok_starts = 0;
    std::uint64_t predicted_drops = 0;  // starts the runner drops for want of room
    std::uint64_t skipped_starts = 0;   // starts not made: the room they would find is unknown
    std::uint64_t loads = 0;

private:
    // Loads the program of document 0 (the copy) or 1 (the changed copy).
    void load(int which) {
        EXPECT_EQ(ffi::load_device_program(device_, documents_[which]), KALVO_OK);
        ++loads;
    }
    // One start; `starts` says whether the runner will give it a slot.
    void start(int clip, bool starts) {
        ASSERT_EQ(ffi::start_device_voice(device_, soak::demo_clip(clip), schedule_.next(),
                                          nullptr, 0),
                  KALVO_OK);
        ++ok_starts;
        if (starts) {
            tally_.awaited_in_order.push_back(clip);
            ++may_hold_room_;
        } else {
            ++predicted_drops;
        }
    }
    // A tick (nothing allocated on the render thread), then a housekeeping pass after it.
    void tick(std::uint32_t frames) {
        {
            support::testing::AllocationScope scope;
            EXPECT_EQ(kvt_tick(frames), 1);
            EXPECT_TRUE(scope.none()) << frames << " frames";
        }
        kvt_wait_for_housekeeping();
    }
    // A poll that hears everything so far; the runtime's voices are then exactly those the host
    // has heard start and not end.
    void poll() {
        EXPECT_EQ(ffi::poll_audio_device(device_), KALVO_OK);
        std::uint64_t voices = 0;
        {
            const std::lock_guard lock(device_->runtime.voice_table->mutex);
            voices = device_->runtime.voice_table->table.voices.size();
        }
        EXPECT_EQ(voices, tally_.started - tally_.ended);
        EXPECT_EQ(tally_.live.size(), tally_.started - tally_.ended);
        EXPECT_TRUE(tally_.awaited_in_order.empty());
        may_hold_room_ = tally_.started - tally_.ended;
        heard_all_ = true;
    }
    void quiet_point() {
        ffi::stop_all_device_voices(device_);
        tick(tick_frames[0]);
        poll();
        EXPECT_TRUE(tally_.live.empty());
    }
    void rebind_check(int cycle);

    kalvo_api api_;
    kalvo_document* documents_[2] = {};
    kalvo_audio_device* device_ = nullptr;
    soak::SoakSchedule schedule_{soak_seed};
    // The voices that started, or will start at the next tick, whose end the host has not heard:
    // at most these hold lifecycle room in the runner.
    std::uint64_t may_hold_room_ = 0;
    bool heard_all_ = true;  // a poll came after the last tick
};

// Two voices, of clip 1 and of clip 8 (which holds no instance of clip 1), then a load: the
// unchanged copy keeps both with no event; the changed copy ends the changed clip's voice and
// keeps the other.
void DeviceSoakRun::rebind_check(int cycle) {
    SCOPED_TRACE(::testing::Message() << "rebind check, cycle " << cycle);
    const bool changed = cycle % 2 == 1;
    start(1, true);
    start(8, true);
    tick(tick_frames[2]);
    poll();
    ASSERT_EQ(tally_.live.size(), 2u);
    const std::uint64_t ended = tally_.ended;
    load(changed ? 1 : 0);
    tick(tick_frames[2]);
    poll();
    EXPECT_EQ(tally_.ended - ended, changed ? 1u : 0u);
    std::uint64_t clip_1 = 0;
    for (const auto& [voice, clip] : tally_.live) clip_1 += clip == 1 ? 1 : 0;
    EXPECT_EQ(clip_1, changed ? 0u : 1u);
    EXPECT_EQ(tally_.live.size() - clip_1, 1u);  // the voice of clip 8 plays on
}

void DeviceSoakRun::run() {
    load(0);
    std::int64_t live_after[cycles] = {};  // at each cycle's quiet point
    int next_poll = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        rebind_check(cycle);
        for (int step = 0; step < steps_per_cycle; ++step) {
            SCOPED_TRACE(::testing::Message() << "cycle " << cycle << " step " << step);
            const std::uint64_t action = schedule_.below(100);
            if (action < 36) {
                const int clip = 1 + static_cast<int>(schedule_.below(soak::demo_public_clips));
                if (heard_all_)
                    start(clip, may_hold_room_ < voice_slots);  // the room is known
                else if (may_hold_room_ < voice_slots)
                    start(clip, true);
                else
                    ++skipped_starts;
            } else if (action < 40) {
                // Past the limit at once, where the room is known: the room there is and a few
                // more starts; those beyond it are dropped.
                const std::uint64_t room = voice_slots - may_hold_room_;
                const std::uint64_t starts = heard_all_ ? room + 1 + schedule_.below(4) : 0;
                for (std::uint64_t i = 0; i < starts; ++i)
                    start(1 + static_cast<int>(schedule_.below(soak::demo_public_clips)), i < room);
            } else if (action < 44) {
                EXPECT_EQ(ffi::stop_all_device_voices(device_), KALVO_OK);
            } else if (action < 47) {
                load(static_cast<int>(schedule_.below(2)));
            } else if (action < 55 && !tally_.live.empty()) {
                auto voice = tally_.live.begin();
                std::advance(voice, static_cast<long>(schedule_.below(tally_.live.size())));
                const std::uint64_t input = schedule_.below(device_->inputs_per_voice + 2);
                const kalvo_result result = ffi::set_device_voice_input(
                    device_, voice->first, input, tindra::ScalarValue::of(0.25f));
                EXPECT_TRUE(result == KALVO_OK || result == KALVO_ERROR_VOICE_NOT_FOUND ||
                            result == KALVO_ERROR_OUT_OF_BOUNDS ||
                            result == KALVO_ERROR_INVALID_ARGUMENT)
                    << result;
            }
            tick(tick_frames[schedule_.below(3)]);
            heard_all_ = false;
            // Polls keep up except for one long stretch in the second cycle.
            const bool starved = cycle == 1 && step >= 50 && step < 300;
            if (!starved && step >= next_poll) {
                poll();
                next_poll = step + 1 + static_cast<int>(schedule_.below(8));
            }
        }
        next_poll = 0;
        // Every cycle ends on the unchanged copy with every voice stopped and its end heard.
        load(0);
        quiet_point();
        // The stream worker lets go of what a lane streamed when it takes up the lane's stop,
        // on its own thread: the count is read once it has taken up every one.
        const auto lanes_idle = [] { return kvt_stream_lanes_idle() == 1; };
        const auto tick_and_poll = [&] {
            tick(tick_frames[0]);
            poll();
        };
        EXPECT_TRUE(soak::wait_until_lanes_idle(lanes_idle, tick_and_poll)) << "cycle " << cycle;
        live_after[cycle] = support::testing::live_allocation_count();
    }
    // Compared after the run: a failed check's own record is a live allocation too.
    for (int cycle = 1; cycle < cycles; ++cycle)
        EXPECT_EQ(live_after[cycle], live_after[0]) << "cycle " << cycle;
}

TEST(DeviceSoak, CountersHoldOverASeededSchedule) {
    SCOPED_TRACE(::testing::Message() << "soak seed " << std::hex << soak_seed);
    const soak::SoakProjects projects;
    {
        DeviceSoakRun run(projects);
        ASSERT_TRUE(run.ready());
        run.run();
        const soak::SoakTally& tally = run.tally_;
        std::printf("device soak: %llu started, %llu ended, %llu dropped past the limit, %llu not "
                    "made, %llu loads\n",
                    static_cast<unsigned long long>(tally.started),
                    static_cast<unsigned long long>(tally.ended),
                    static_cast<unsigned long long>(run.predicted_drops),
                    static_cast<unsigned long long>(run.skipped_starts),
                    static_cast<unsigned long long>(run.loads));
        EXPECT_EQ(tally.started, run.ok_starts - run.predicted_drops);
        EXPECT_GT(tally.started, 200u);
        EXPECT_GT(run.predicted_drops, 0u);
        soak::expect_balanced(tally);
        EXPECT_EQ(tally.voice_failures, 0u);
        EXPECT_EQ(tally.freed_on_render_thread, 0u);
        EXPECT_EQ(tally.device_stopped, 0u);
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}

}  // namespace
