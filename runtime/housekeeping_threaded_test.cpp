// The whole device path on the scripted host with a real housekeeping thread: the test's thread
// sends resolvers, program changes and voice starts while a second thread ticks the stream, and
// every report the render side writes reaches a handler exactly once, in order, the runtime's
// sink sees each voice start and end once, and every value the render side retires is destroyed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio_loop/backend/testing/fake_audio_host.hpp"
#include "runtime/audio_runtime.hpp"
#include "src/resolve/resolver.hpp"
#include "src/run/program_record.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/machine/pipeline_state.hpp"
#include "tindra/program/testing/test_program.hpp"

namespace kalvo::runtime {
namespace {

using audio_loop::DeviceLoop;
using audio_loop::SendOutcome;
using tindra::PrimitiveType;
namespace tt = tindra::testing;

// A program of one clip pipeline (the four built-in inputs, tail and stage outputs) that ends
// after its first block.
std::shared_ptr<const tindra::Program> one_block_program() {
    tt::TestProgram builder;
    builder.add(tt::TestPipeline()
                    .input(tt::stream(PrimitiveType::F32))
                    .input(tt::stream(PrimitiveType::I64))
                    .input(tt::stream(PrimitiveType::I64))
                    .input(tt::stream(PrimitiveType::F32))
                    .output(tt::stream(PrimitiveType::F32))
                    .output(tt::uniform(PrimitiveType::I32))
                    .stage(tt::ret(tt::operands(tt::literal(tt::f32s({0})),
                                                tt::literal(tt::i32s({0})))))
                    .build());
    return std::make_shared<const tindra::Program>(builder.build());
}

const document::ClipId the_clip = document::ClipId::from_u64s(3, 3);

// What the handler saw, under its own lock; the test thread waits on it.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> started_keys;  // trigger keys, in report order
    std::vector<run::VoiceId> started;
    std::vector<run::VoiceId> ended;
    std::vector<run::BuildGeneration> swaps;
    std::uint64_t other = 0;
    std::uint64_t passes_at_last_swap = 0;
    bool ticks_ran_out = false;
};

// Records every report; the runtime's own handler gives the render side its room back.
void record(Seen& seen, audio_loop::LoopShared& shared, const audio_loop::ReportBatch& batch) {
    {
        std::lock_guard lock(seen.mutex);
        for (const run::LoopReport& report : batch.reports) {
            if (const auto* lifecycle = report.get_if<run::loop_report::VoiceLifecycle>()) {
                if (lifecycle->kind == run::LifecycleKind::Started) {
                    seen.started.push_back(lifecycle->voice_id);
                    seen.started_keys.push_back(lifecycle->trigger_key.value);
                } else {
                    seen.ended.push_back(lifecycle->voice_id);
                }
            } else if (const auto* swap = report.get_if<run::loop_report::ProgramSwapped>()) {
                seen.swaps.push_back(swap->generation);
                seen.passes_at_last_swap = shared.passes.load();
            } else {
                ++seen.other;
            }
        }
    }
    seen.changed.notify_all();
}

// Sends the command `make` gives until the ring takes it: it holds 512, and the ticking thread
// empties it (once the ticks are over, a full ring drops the command).
template <typename Make>
void send(DeviceLoop& loop, const std::atomic<bool>& ticks_over, Make make) {
    for (;;) {
        const SendOutcome outcome = audio_loop::send_loop_message(loop, make());
        if (outcome == SendOutcome::Sent) return;
        ASSERT_EQ(outcome, SendOutcome::QueueFull);
        if (ticks_over.load()) return;
        std::this_thread::yield();
    }
}

TEST(HousekeepingThreads, EveryReportReachesTheHandlerOnceAndEveryRetiredValueIsDestroyed) {
    auto host_owner = std::make_unique<audio_loop::testing::FakeAudioHost>();
    audio_loop::testing::FakeAudioHost& host = *host_owner;
    auto made = spawn_loop_housekeeping(std::move(host_owner), DeviceLoop::Housekeeping::Thread);
    ASSERT_TRUE(made.has_value());
    AudioRuntime& runtime = *made;
    DeviceLoop& loop = *runtime.device_loop;
    auto seen = std::make_shared<Seen>();
    audio_loop::register_report_handler(
        loop, [seen, &shared = loop.shared()](const audio_loop::ReportBatch& batch) {
            record(*seen, shared, batch);
        });

    // The runtime's handler turns the reports into events for its sinks.
    std::vector<run::VoiceId> sink_started;
    std::vector<run::VoiceId> sink_ended;
    register_event_sink(*runtime.event_sinks,
                        [&](audio_loop::OpenGeneration, std::span<const RuntimeEvent> events) {
                            for (const RuntimeEvent& event : events) {
                                if (const auto* started = event.get_if<runtime_event::VoiceStarted>()) {
                                    EXPECT_EQ(started->clip, the_clip);
                                    sink_started.push_back(started->voice);
                                } else if (const auto* ended = event.get_if<runtime_event::VoiceEnded>()) {
                                    sink_ended.push_back(ended->voice);
                                }
                            }
                        });

    run::RunnerConfig config;
    config.arena_bytes = 1 << 20;
    config.voice_slots = 16;
    config.stream_lanes = 1;
    ASSERT_TRUE(open_output_stream(runtime, std::nullopt, {}, 0, config).has_value());

    std::atomic<bool> stop_ticks{false};
    std::atomic<bool> ticks_over{false};
    std::atomic<std::uint64_t> blocks{0};
    std::thread ticks([&] {
        // Bounded in time, far beyond what the commands below need however loaded the machine
        // is (a bound in blocks ran out on a loaded one), so that a loop that stops applying
        // them fails the test instead of hanging it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!stop_ticks.load() && std::chrono::steady_clock::now() < give_up) {
            host.tick(64);
            blocks.fetch_add(1);
            blocks.notify_all();
            std::this_thread::yield();
        }
        {
            std::lock_guard lock(seen->mutex);
            seen->ticks_ran_out = !stop_ticks.load();
        }
        seen->changed.notify_all();
        ticks_over = true;
        blocks.fetch_add(1);  // a sender waiting for a block goes on, and waits no more
        blocks.notify_all();
    });
    // A failed assertion leaves the test here: the ticks stop and end first.
    struct StopTicks {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~StopTicks() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } stop_on_exit{stop_ticks, ticks};
    // Waits for the next block while there are blocks to come.
    const auto next_block = [&] {
        const std::uint64_t before = blocks.load();
        if (!ticks_over.load()) blocks.wait(before);
    };

    constexpr std::uint64_t programs = 5;
    constexpr std::uint64_t voices_per_program = 300;
    std::vector<std::weak_ptr<const tindra::Program>> sent_programs;
    std::uint64_t key = 0;
    for (std::uint64_t g = 0; g <= programs; ++g) {
        const auto program = one_block_program();
        sent_programs.emplace_back(program);
        // As an install does: the build's resolver first, then its program.
        auto resolver = std::make_shared<resolve::Resolver>();
        resolver->program = program;
        resolver->clip_pipelines.emplace(the_clip, tindra::PipelineIndex{0});
        resolver->pipeline_clips.emplace(tindra::PipelineIndex{0}, the_clip);
        ASSERT_TRUE(runtime.resolver_sender.send(run::BuildGeneration(g), std::move(resolver)));
        send(loop, ticks_over, [&] {
            return run::LoopCommand(run::loop_command::ProgramChange{
                std::nullopt, run::new_runner_program(program), {}, {}, run::ProgramId(g + 1),
                run::BuildGeneration(g)});
        });
        if (g == programs) break;  // the last program only ends the voices before it
        for (std::uint64_t v = 0; v < voices_per_program; ++v, ++key) {
            send(loop, ticks_over, [&] {
                return run::LoopCommand(run::loop_command::Command{
                    run::RunnerCommand(run::runner_command::StartVoice{
                        tindra::new_voice_state(*program, tindra::PipelineIndex{0}), {},
                        tindra::PipelineIndex{0}, run::TriggerKey(key)})});
            });
            // A few starts per block, so that most find a slot and the room the handler gives
            // back; the rest are refused by the runner, unreported.
            if (v % 4 == 3) next_block();
        }
    }
    {
        std::unique_lock lock(seen->mutex);
        seen->changed.wait(lock, [&] {
            return seen->swaps.size() == programs + 1 || seen->ticks_ran_out;
        });
        ASSERT_FALSE(seen->ticks_ran_out) << "the loop applied the commands too slowly";
    }
    // The pass that delivered the last swap also destroyed what was retired before it.
    loop.wait_for_passes(seen->passes_at_last_swap + 1);
    for (std::uint64_t g = 0; g < programs; ++g)
        EXPECT_TRUE(sent_programs[g].expired()) << "replaced program " << g << " is still held";
    stop_ticks = true;
    ticks.join();

    // Closing drains the rings to the end; the consumers go once nothing is left in them, and the
    // pass that removes them hands what it read to the handlers before it ends.
    close_running_loop(runtime);
    for (;;) {
        const std::uint64_t passes = loop.shared().passes.load();
        bool drained = false;
        {
            std::lock_guard lock(loop.shared().report_consumers_mutex);
            std::lock_guard retire(loop.shared().retire_consumers_mutex);
            drained = loop.shared().report_consumers.empty() && loop.shared().retire_consumers.empty();
        }
        if (drained) loop.wake();  // a pass after the one that removed them, if that one is over
        loop.wait_for_passes(passes + 1);
        if (drained) break;
    }

    std::lock_guard lock(seen->mutex);
    std::vector<run::BuildGeneration> generations;
    for (std::uint64_t g = 0; g <= programs; ++g) generations.emplace_back(g);
    EXPECT_EQ(seen->swaps, generations);
    ASSERT_FALSE(seen->started.empty());
    // Voice ids run on from 1 without a gap or a repeat; each ended once, and started first.
    std::vector<bool> ended(seen->started.size() + 1, false);
    for (std::size_t i = 0; i < seen->started.size(); ++i)
        EXPECT_EQ(seen->started[i], run::VoiceId(static_cast<std::uint32_t>(i + 1)));
    for (run::VoiceId voice : seen->ended) {
        ASSERT_LT(voice.value, ended.size());
        EXPECT_FALSE(ended[voice.value]) << "voice " << voice.value << " ended twice";
        ended[voice.value] = true;
    }
    EXPECT_EQ(seen->ended.size(), seen->started.size());
    // A voice that did not find a free slot is not started; those that did keep their order.
    for (std::size_t i = 1; i < seen->started_keys.size(); ++i)
        EXPECT_LT(seen->started_keys[i - 1], seen->started_keys[i]);
    EXPECT_LE(seen->started.size(), programs * voices_per_program);
    // The sink saw each voice start and end once, as the reports came; the table is empty again.
    EXPECT_EQ(sink_started, seen->started);
    EXPECT_EQ(sink_ended, seen->ended);
    std::lock_guard table(runtime.voice_table->mutex);
    EXPECT_TRUE(runtime.voice_table->table.voices.empty());
}

}  // namespace
}  // namespace kalvo::runtime
