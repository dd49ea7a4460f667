// The processor's two sides on two threads: an audio thread that binds, starts, stops and
// renders while a control thread prepares programs, bindings and triggers and polls, sharing only
// the update link, the retire ring, their counters and the handles handed across.
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ffi/processor.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/program/testing/test_program.hpp"

namespace {

namespace ffi = kalvo::ffi;
namespace run = kalvo::run;
using tindra::PrimitiveType;
using tindra::testing::f32s;
using tindra::testing::i32s;
using tindra::testing::literal;
using tindra::testing::operands;

// Each trigger copies this clip's 16 uuid bytes into a kalvo_clip_id, and tone_program maps the
// same id, so every trigger in both tests names the program's only clip.
const kalvo::document::ClipId tone_clip = kalvo::document::ClipId::from_u64s(0xc1, 1);

// A program of one clip that plays 0.5 until it is stopped.
kalvo_program* tone_program() {
    // The pipeline has four stream inputs and three outputs, two streams and an I32 uniform, and
    // its single stage returns three literals in output order: 0, 1 and 0.5.
    tindra::testing::TestProgram builder;
    tindra::testing::TestPipeline pipeline;
    pipeline.input(tindra::testing::stream(PrimitiveType::F32))
        .input(tindra::testing::stream(PrimitiveType::I64))
        .input(tindra::testing::stream(PrimitiveType::I64))
        .input(tindra::testing::stream(PrimitiveType::F32))
        .output(tindra::testing::stream(PrimitiveType::F32))
        .output(tindra::testing::uniform(PrimitiveType::I32))
        .output(tindra::testing::stream(PrimitiveType::F32))
        .stage(tindra::testing::ret(
            operands(literal(f32s({0})), literal(i32s({1})), literal(f32s({0.5f})))));
    // The returned pipeline index ties the tables together: the clip maps to function 1, which
    // maps to this pipeline, and the resolver maps the clip and pipeline both ways.
    const tindra::PipelineIndex index = builder.add(pipeline.build());
    auto program = std::make_shared<const tindra::Program>(builder.build());
    auto tables = std::make_shared<run::ProgramTables>();
    auto resolution = std::make_shared<run::ProgramResolution>();
    tables->program = program;
    tables->clip_functions.emplace(tone_clip, tindra::FunctionId(1));
    tables->function_pipelines.emplace(tindra::FunctionId(1), index);
    // Each call takes its own id from run::take_program_id, although the programs are otherwise
    // built the same way.
    tables->program_id = run::take_program_id();
    resolution->resolver.program = program;
    resolution->resolver.clip_pipelines.emplace(tone_clip, index);
    resolution->resolver.pipeline_clips.emplace(index, tone_clip);
    // The caller owns the returned handle and releases it with ffi::destroy_program. Its sample
    // rate of 48000 matches the rate both tests pass to create_processor.
    return new kalvo_program{std::make_shared<const ffi::PreparedProgram>(ffi::PreparedProgram{
        .tables = std::move(tables),
        .resolution = std::move(resolution),
        .stream_sources = {},
        .sample_rate = 48000,
    })};
}

// The voice callbacks registered on the controller increment these counters, and the test reads
// them after the audio thread joins. They are atomic, so no other lock is needed.
struct Counts {
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> ended{0};
};

// The voice id and clip are ignored; only the number of callbacks matters.
void count_started(std::uint32_t, const kalvo_clip_id*, void* user) {
    static_cast<Counts*>(user)->started.fetch_add(1);
}
void count_ended(std::uint32_t, void* user) { static_cast<Counts*>(user)->ended.fetch_add(1); }

// The audio thread binds all three programs, then starts 300 triggers with only four voice slots.
// The control thread polls the whole time, and each start must produce exactly one started and one
// ended callback.
TEST(ProcessorThreads, TheAudioSideRunsWhileTheControlSidePolls) {
    kalvo_api api;
    kalvo_processor_config config{};
    config.size = sizeof config;
    config.arena_bytes = 1 << 20;
    config.voice_slots = 4;
    config.stream_lanes = 1;
    config.update_room = 2;  // small, so that the credit rule is exercised
    config.listen_for_voices = 1;
    kalvo_processor* processor = nullptr;
    kalvo_controller* controller = nullptr;
    ASSERT_EQ(ffi::create_processor(&api, 48000, &config, &processor, &controller), KALVO_OK);
    Counts counts;
    ffi::set_voice_started_callback(controller, count_started, &counts);
    ffi::set_voice_ended_callback(controller, count_ended, &counts);

    constexpr int rounds = 300;
    std::vector<kalvo_program*> programs;
    std::vector<kalvo_program_binding*> bindings;
    std::vector<kalvo_trigger*> triggers;
    // Each binding is prepared with no previous program. Binding them in order on the audio thread
    // leaves programs.back() bound.
    for (int i = 0; i < 3; ++i) {
        programs.push_back(tone_program());
        kalvo_program_binding* binding = nullptr;
        ASSERT_EQ(ffi::prepare_program_binding(programs.back(), nullptr, &binding), KALVO_OK);
        bindings.push_back(binding);
    }
    // The last program's triggers, started after its bind.
    for (int i = 0; i < rounds; ++i) {
        kalvo_trigger* trigger = nullptr;
        kalvo_clip_id clip;
        std::memcpy(clip.bytes, tone_clip.uuid.bytes.data(), 16);
        ASSERT_EQ(ffi::prepare_trigger(programs.back(), clip, 0, nullptr, 0, &trigger), KALVO_OK);
        triggers.push_back(trigger);
    }

    std::atomic<bool> done{false};
    std::uint64_t started_here = 0;
    std::thread audio([&] {
        std::vector<float> buffer(2 * 64);
        for (kalvo_program_binding* binding : bindings) ffi::bind_program(processor, binding);
        for (kalvo_trigger* trigger : triggers) {
            kalvo_result result = KALVO_STATUS_VOICE_LIMIT_REACHED;
            // When a start is refused, every voice is stopped and one block is rendered before the
            // next try. Several passes may be needed before a start succeeds again.
            while (result == KALVO_STATUS_VOICE_LIMIT_REACHED) {
                // The voice id is not needed, so nullptr is passed for it.
                result = ffi::start_trigger(processor, trigger, nullptr);
                ffi::process_block(processor, buffer.data(), 2, 64);
                if (result == KALVO_STATUS_VOICE_LIMIT_REACHED) ffi::stop_all_voices(processor);
            }
            if (result == KALVO_OK) ++started_here;
        }
        ffi::stop_all_voices(processor);
        done.store(true);
    });
    while (!done.load()) ffi::poll_controller(controller);
    audio.join();
    // This last poll after join collects any events posted after the loop's final poll.
    ffi::poll_controller(controller);

    EXPECT_EQ(started_here, static_cast<std::uint64_t>(rounds));
    EXPECT_EQ(counts.started.load(), started_here);
    EXPECT_EQ(counts.ended.load(), started_here);
    ffi::destroy_processor(processor);
    ffi::destroy_controller(controller);
    for (kalvo_program* program : programs) ffi::destroy_program(program);
}

// What the control thread hands the audio thread: one binding and the triggers of its program.
struct Handoff {
    kalvo_program_binding* binding = nullptr;
    std::vector<kalvo_trigger*> triggers;
};

// Each round, the control thread builds a new program, prepares a binding against the previous
// program and five triggers, then hands them over. The audio thread renders blocks while it waits
// and renders one block after each start. With three slots and five triggers, the fourth start of
// a round is refused unless earlier voices have already ended.
TEST(ProcessorThreads, TheControlSidePreparesWhileTheAudioSideRendersEveryBlock) {
    kalvo_api api;
    kalvo_processor_config config{};
    config.size = sizeof config;
    config.arena_bytes = 1 << 20;
    config.voice_slots = 3;
    config.stream_lanes = 1;
    config.update_room = 4;
    config.listen_for_voices = 1;
    kalvo_processor* processor = nullptr;
    kalvo_controller* controller = nullptr;
    ASSERT_EQ(ffi::create_processor(&api, 48000, &config, &processor, &controller), KALVO_OK);
    Counts counts;
    ffi::set_voice_started_callback(controller, count_started, &counts);
    ffi::set_voice_ended_callback(controller, count_ended, &counts);

    constexpr int rounds = 40;
    constexpr int triggers_per_round = 5;
    // One handoff in flight at a time: the control thread publishes it, the audio thread takes it.
    std::atomic<Handoff*> mailbox{nullptr};
    std::atomic<bool> done{false};
    std::uint64_t started_here = 0;
    std::thread audio([&] {
        std::vector<float> buffer(2 * 32);
        for (int round = 0; round < rounds; ++round) {
            Handoff* handoff = nullptr;
            while ((handoff = mailbox.load(std::memory_order_acquire)) == nullptr)
                ffi::process_block(processor, buffer.data(), 2, 32);
            EXPECT_EQ(ffi::bind_program(processor, handoff->binding), KALVO_OK);
            for (kalvo_trigger* trigger : handoff->triggers) {
                kalvo_result result = ffi::start_trigger(processor, trigger, nullptr);
                // On a refusal, the voices are stopped and a block is rendered before the retry.
                // The EXPECT after the loop requires every trigger to start in the end.
                while (result == KALVO_STATUS_VOICE_LIMIT_REACHED) {
                    ffi::stop_all_voices(processor);
                    ffi::process_block(processor, buffer.data(), 2, 32);
                    result = ffi::start_trigger(processor, trigger, nullptr);
                }
                EXPECT_EQ(result, KALVO_OK);
                if (result == KALVO_OK) ++started_here;
                ffi::process_block(processor, buffer.data(), 2, 32);
            }
            // Clearing the mailbox tells the control thread that this handoff is used up. Only
            // after that does the control thread clear and refill the same Handoff object.
            mailbox.store(nullptr, std::memory_order_release);
        }
        ffi::stop_all_voices(processor);
        ffi::process_block(processor, buffer.data(), 2, 32);
        done.store(true, std::memory_order_release);
    });

    kalvo_program* previous = nullptr;
    // One Handoff object is reused for every round, which works because only one handoff is ever
    // in flight.
    Handoff handoff;
    for (int round = 0; round < rounds; ++round) {
        kalvo_program* program = tone_program();
        handoff.triggers.clear();
        // The previous program is the base for the new binding, and it is destroyed only after
        // this call and after its triggers are made.
        ASSERT_EQ(ffi::prepare_program_binding(program, previous, &handoff.binding), KALVO_OK);
        for (int i = 0; i < triggers_per_round; ++i) {
            kalvo_clip_id clip;
            std::memcpy(clip.bytes, tone_clip.uuid.bytes.data(), 16);
            kalvo_trigger* trigger = nullptr;
            ASSERT_EQ(ffi::prepare_trigger(program, clip, static_cast<std::uint64_t>(i), nullptr, 0,
                                           &trigger),
                      KALVO_OK);
            handoff.triggers.push_back(trigger);
        }
        if (previous != nullptr) ffi::destroy_program(previous);
        previous = program;
        mailbox.store(&handoff, std::memory_order_release);
        // The control thread keeps polling while it waits for the audio thread to take the handoff
        // and clear the mailbox.
        while (mailbox.load(std::memory_order_acquire) != nullptr)
            ffi::poll_controller(controller);
    }
    while (!done.load(std::memory_order_acquire)) ffi::poll_controller(controller);
    audio.join();
    ffi::poll_controller(controller);

    // 40 rounds of 5 triggers give 200 starts, each expected to produce one started and one ended
    // callback.
    EXPECT_EQ(started_here, static_cast<std::uint64_t>(rounds * triggers_per_round));
    EXPECT_EQ(counts.started.load(), started_here);
    EXPECT_EQ(counts.ended.load(), started_here);
    ffi::destroy_processor(processor);
    ffi::destroy_controller(controller);
    // Only the last round's program is still held here, because each earlier one was destroyed in
    // the loop.
    ffi::destroy_program(previous);
}

}  // namespace
