// A long seeded run of the processor path over copies of the demo project: programs bound and
// rebound (an unchanged copy and one with a changed clip), triggers up to and past the voice
// limit (refused exactly when the lifecycle room is spent), input changes, stops, every block
// rendered and the controller polled at varying intervals with one long stretch of none. The
// counters every run must keep: one started callback with its clip for each start that
// succeeded, one ended callback for each started voice, distinct live ids, the processor's
// active count equal to started minus ended at quiet points, no allocation in any block, and
// live allocations back at the first cycle's level. Each cycle begins with voices of two clips
// rebound to the unchanged copy (both play on) and to the changed one (the changed clip's voice
// ends).
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include "ffi/api.hpp"
#include "ffi/document.hpp"
#include "ffi/processor.hpp"
#include "ffi/testing/soak.hpp"
#include "support/testing/allocation_counter.hpp"

namespace {

namespace ffi = kalvo::ffi;
using kalvo::ffi::testing::demo_clip;
using Projects = kalvo::ffi::testing::SoakProjects;
using Schedule = kalvo::ffi::testing::SoakSchedule;
using Tally = kalvo::ffi::testing::SoakTally;

constexpr std::uint64_t processor_soak_seed = 0x6b616c766f2d3533;
constexpr std::uint32_t block = 64;
constexpr int processor_cycles = 4;
constexpr int processor_steps_per_cycle = 500;
constexpr int public_clips = kalvo::ffi::testing::demo_public_clips;

struct SoakOutcome {
    Tally tally;
    std::uint64_t limit_refusals = 0;
};

// Polls until nothing more arrives and checks the counters that hold at a quiet point.
void check_quiet_point(kalvo_processor* processor, kalvo_controller* controller,
                       const Tally& tally) {
    ffi::poll_controller(controller);
    ffi::poll_controller(controller);
    std::uint64_t active = 0;
    ASSERT_EQ(ffi::get_active_voice_count(processor, &active), KALVO_OK);
    EXPECT_EQ(active, tally.started - tally.ended);
    EXPECT_EQ(tally.live.size(), tally.started - tally.ended);
}

SoakOutcome run_soak(const Projects& projects, std::uint64_t arena_bytes) {
    SoakOutcome outcome;
    Tally& tally = outcome.tally;
    Schedule schedule{processor_soak_seed};
    kalvo_api api;
    api.report_callback = kalvo::ffi::testing::soak_report;
    api.report_user = &tally;

    kalvo_document* same = nullptr;
    kalvo_document* changed = nullptr;
    EXPECT_EQ(ffi::document_interface.open_document_from_path(&api, projects.same.c_str(), &same),
              KALVO_OK);
    EXPECT_EQ(
        ffi::document_interface.open_document_from_path(&api, projects.changed.c_str(), &changed),
        KALVO_OK);
    if (same == nullptr || changed == nullptr) return outcome;
    // Bound in turn: the copy, the copy prepared again (nothing changed), the changed copy.
    kalvo_program* programs[3] = {};
    EXPECT_EQ(ffi::prepare_program(same, 48000, block, &programs[0]), KALVO_OK);
    EXPECT_EQ(ffi::prepare_program(same, 48000, block, &programs[1]), KALVO_OK);
    EXPECT_EQ(ffi::prepare_program(changed, 48000, block, &programs[2]), KALVO_OK);

    kalvo_processor_config config{};
    config.size = sizeof config;
    config.arena_bytes = arena_bytes;
    config.voice_slots = 24;
    config.stream_lanes = 4;
    config.update_room = 48;
    config.listen_for_voices = 1;
    kalvo_processor* processor = nullptr;
    kalvo_controller* controller = nullptr;
    EXPECT_EQ(ffi::create_processor(&api, 48000, &config, &processor, &controller), KALVO_OK);
    ffi::set_voice_started_callback(controller, kalvo::ffi::testing::soak_voice_started, &tally);
    ffi::set_voice_ended_callback(controller, kalvo::ffi::testing::soak_voice_ended, &tally);

    int bound = 0;
    kalvo_program_binding* binding = nullptr;
    EXPECT_EQ(ffi::prepare_program_binding(programs[0], nullptr, &binding), KALVO_OK);
    EXPECT_EQ(ffi::bind_program(processor, binding), KALVO_OK);

    std::vector<float> buffer(2 * block);
    std::vector<std::uint32_t> started_ids;  // ids the starts returned, most recent last
    std::int64_t live_after[processor_cycles] = {};  // at each cycle's quiet point
    std::uint64_t ok_starts = 0;
    int next_poll = 0;
    // Starts a voice of `clip`. The lifecycle room: each started voice holds a slot's room until
    // the host has heard of its end, so a start is refused exactly when that many are held.
    auto start = [&](int clip) {
        kalvo_trigger* trigger = nullptr;
        EXPECT_EQ(ffi::prepare_trigger(programs[bound], demo_clip(clip), schedule.next(), nullptr,
                                       0, &trigger),
                  KALVO_OK);
        const bool full = ok_starts - tally.ended >= config.voice_slots;
        std::uint32_t voice = 0;
        const kalvo_result result = ffi::start_trigger(processor, trigger, &voice);
        EXPECT_EQ(result == KALVO_STATUS_VOICE_LIMIT_REACHED, full)
            << ok_starts << " started, " << tally.ended << " ended";
        if (result == KALVO_OK) {
            ++ok_starts;
            started_ids.push_back(voice);
            EXPECT_TRUE(tally.awaited.emplace(voice, clip).second) << voice;
        } else {
            EXPECT_EQ(result, KALVO_STATUS_VOICE_LIMIT_REACHED);
            ++outcome.limit_refusals;
            ffi::destroy_trigger(trigger);
        }
    };
    auto rebind = [&](int next) {
        EXPECT_EQ(ffi::prepare_program_binding(programs[next], programs[bound], &binding),
                  KALVO_OK);
        EXPECT_EQ(ffi::bind_program(processor, binding), KALVO_OK);
        bound = next;
    };
    auto block_and_poll = [&] {
        ffi::process_block(processor, buffer.data(), 2, block);
        ffi::poll_controller(controller);
        ffi::poll_controller(controller);
    };
    // At a quiet point, voices of clip 1 and of clip 8 (which holds no instance of clip 1)
    // across two rebinds: the copy prepared again keeps both with no event; the changed copy
    // ends the changed clip's voice and keeps the other. In the tiny arena both fail in their
    // first block, for want of memory, and the rebinds find nothing to keep or end.
    const bool roomy = arena_bytes == 0;
    auto rebind_check = [&](int cycle) {
        SCOPED_TRACE(::testing::Message() << "rebind check, cycle " << cycle);
        if (bound != 0) rebind(0);
        const std::uint64_t out_of_memory = tally.out_of_memory;
        start(1);
        start(8);
        block_and_poll();
        EXPECT_EQ(tally.out_of_memory - out_of_memory, roomy ? 0u : 2u);
        ASSERT_EQ(tally.live.size(), roomy ? 2u : 0u);
        const std::uint64_t ended = tally.ended;
        rebind(1);
        block_and_poll();
        EXPECT_EQ(tally.ended, ended);
        EXPECT_EQ(tally.live.size(), roomy ? 2u : 0u);
        rebind(2);
        block_and_poll();
        EXPECT_EQ(tally.ended - ended, roomy ? 1u : 0u);
        ASSERT_EQ(tally.live.size(), roomy ? 1u : 0u);
        if (roomy) {
            EXPECT_EQ(tally.live.begin()->second, 8);  // the voice of clip 8 plays on
        }
    };
    for (int cycle = 0; cycle < processor_cycles; ++cycle) {
        rebind_check(cycle);
        for (int step = 0; step < processor_steps_per_cycle; ++step) {
            SCOPED_TRACE(::testing::Message() << "cycle " << cycle << " step " << step);
            const std::uint64_t action = schedule.below(100);
            if (action < 40) {
                start(1 + static_cast<int>(schedule.below(public_clips)));
            } else if (action < 50 && !started_ids.empty()) {
                const std::uint32_t voice = started_ids[schedule.below(started_ids.size())];
                const kalvo_result result = ffi::stop_voice(processor, voice);
                EXPECT_TRUE(result == KALVO_OK || result == KALVO_ERROR_VOICE_NOT_FOUND) << result;
            } else if (action < 62 && !started_ids.empty()) {
                const std::uint32_t voice = started_ids[schedule.below(started_ids.size())];
                const std::uint64_t input = schedule.below(config.inputs_per_voice + 8);
                const kalvo_result result =
                    schedule.below(2) == 0
                        ? ffi::set_voice_input_float(processor, voice, input, 0.25f)
                        : ffi::set_voice_input_int(processor, voice, input, 3);
                EXPECT_TRUE(result == KALVO_OK || result == KALVO_ERROR_VOICE_NOT_FOUND ||
                            result == KALVO_ERROR_OUT_OF_BOUNDS ||
                            result == KALVO_ERROR_INVALID_ARGUMENT)
                    << result;
            } else if (action < 64) {
                EXPECT_EQ(ffi::stop_all_voices(processor), KALVO_OK);
            } else if (action < 67) {
                rebind((bound + 1) % 3);
            }
            {
                support::testing::AllocationScope scope;
                EXPECT_EQ(ffi::process_block(processor, buffer.data(), 2, block), KALVO_OK);
                EXPECT_TRUE(scope.none());
            }
            // Polling keeps up except for one long stretch in the second cycle.
            const bool starved = cycle == 1 && step >= 100 && step < 400;
            if (!starved && step >= next_poll) {
                ffi::poll_controller(controller);
                next_poll = step + 1 + static_cast<int>(schedule.below(8));
            }
            if (started_ids.size() > 256) started_ids.erase(started_ids.begin(), started_ids.begin() + 128);
        }
        next_poll = 0;
        // A quiet point: every voice stopped and its end delivered.
        ffi::stop_all_voices(processor);
        for (int i = 0; i < 4; ++i) {
            ffi::process_block(processor, buffer.data(), 2, block);
            ffi::poll_controller(controller);
        }
        check_quiet_point(processor, controller, tally);
        EXPECT_TRUE(tally.live.empty());
        EXPECT_TRUE(tally.awaited.empty());
        started_ids.clear();
        // The stream worker lets go of what a lane streamed when it takes up the lane's stop,
        // on its own thread: the count is read once it has taken up every one.
        const std::span<const dravel::StreamLane> lanes = processor->runner.stream_pool.lanes();
        EXPECT_TRUE(kalvo::ffi::testing::wait_for_idle_stream_lanes(lanes, block_and_poll))
            << "cycle " << cycle;
        live_after[cycle] = support::testing::live_allocation_count();
    }
    // Compared after the run: a failed check's own record is a live allocation too.
    for (int cycle = 1; cycle < processor_cycles; ++cycle)
        EXPECT_EQ(live_after[cycle], live_after[0]) << "cycle " << cycle;

    std::printf("soak, arena %llu: %llu started, %llu ended, %llu refused at the limit, %llu voice "
                "failures (%llu out of memory), %llu dropped\n",
                static_cast<unsigned long long>(arena_bytes),
                static_cast<unsigned long long>(tally.started),
                static_cast<unsigned long long>(tally.ended),
                static_cast<unsigned long long>(outcome.limit_refusals),
                static_cast<unsigned long long>(tally.voice_failures),
                static_cast<unsigned long long>(tally.out_of_memory),
                static_cast<unsigned long long>(tally.dropped));
    ffi::destroy_processor(processor);
    ffi::poll_controller(controller);
    ffi::destroy_controller(controller);
    for (kalvo_program* program : programs) ffi::destroy_program(program);
    ffi::document_interface.destroy_document(same);
    ffi::document_interface.destroy_document(changed);
    return outcome;
}

TEST(ProcessorSoak, CountersHoldOverASeededSchedule) {
    SCOPED_TRACE(::testing::Message() << "soak seed " << std::hex << processor_soak_seed);
    const Projects projects;
    {
        const SoakOutcome roomy = run_soak(projects, 0);
        const Tally& tally = roomy.tally;
        EXPECT_GT(tally.started, 500u);
        EXPECT_GT(roomy.limit_refusals, 0u);
        kalvo::ffi::testing::expect_balanced(tally);
        EXPECT_EQ(tally.voice_failures, 0u);
        EXPECT_EQ(tally.freed_on_render_thread, 0u);
    }
    {
        // An arena too small for most voices: they fail, and the host hears why.
        const SoakOutcome tiny = run_soak(projects, 4096);
        const Tally& tally = tiny.tally;
        EXPECT_GT(tally.out_of_memory, 0u);
        kalvo::ffi::testing::expect_balanced(tally);
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}

}  // namespace
