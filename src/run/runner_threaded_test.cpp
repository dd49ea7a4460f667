// The runner's construction, voice slots and the ending of voices. Every runner starts its
// stream pool's worker thread, hence the threaded label.
#include "src/run/runner.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/run/testing/runner_fixture.hpp"
#include "support/testing/fatal_capture.hpp"

namespace {

using kalvo::run::InitialInput;
using kalvo::run::InputIndex;
using kalvo::run::Runner;
using kalvo::run::SlotIndex;
using kalvo::run::TriggerKey;
using kalvo::run::VoiceId;
using kalvo::run::testing::lane_word;
using kalvo::run::testing::LoopRings;
using kalvo::run::testing::marked_program;
using kalvo::run::testing::marked_state;
using kalvo::run::testing::RecordingSink;
using kalvo::run::testing::small_config;
using tindra::PipelineIndex;
using tindra::ScalarValue;

using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

// Each runner built with a counter gets its own, starting at zero; tests store into it to stand
// for what the reader has acknowledged.
Counter new_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

// Shared setup for starting and ending voices. The program is marked_program(3), the retire sink
// writes into this object's own rings, and ended voices are reported to a recording sink.
struct Voices {
    std::shared_ptr<const tindra::Program> program = marked_program(3);
    LoopRings rings;
    kalvo::run::RetireSink retire{rings.retire};
    RecordingSink sink;

    // Starts a voice of `pipeline` marked `mark`; the slot, or none when refused.
    std::optional<SlotIndex> start(Runner& runner, std::int32_t mark, std::uint64_t pipeline = 0,
                                   std::vector<InitialInput> inputs = {}) {
        // The trigger key is 100 plus the mark, which is why mark 4 shows up later as
        // TriggerKey(104) and mark 11 as k111. The false argument is passed unchanged on every
        // start.
        return kalvo::run::occupy_voice_slot(runner, PipelineIndex{pipeline},
                                             marked_state(*program, PipelineIndex{pipeline}, mark),
                                             TriggerKey(100 + mark), inputs, false, retire);
    }
    void end(Runner& runner, std::uint64_t slot) {
        kalvo::run::end_voice(runner, SlotIndex(slot), sink, retire);
    }
};

TEST(Runner, AnAcknowledgementCounterMustBeMadeForTheSlotCount) {
    // With a counter, the last argument must equal the slot count (3 against 2 slots is fatal).
    // Without a counter any value is accepted, and both runners still get two slots from the
    // config.
    EXPECT_FATAL(kalvo::run::new_runner(48000, small_config(2), new_counter(), 3),
                 "the update link keeps lifecycle room for as many voices as the runner has slots");
    const Runner counted = kalvo::run::new_runner(48000, small_config(2), new_counter(), 2);
    const Runner uncounted = kalvo::run::new_runner(48000, small_config(2), nullptr, 3);
    EXPECT_EQ(counted.slots.size(), 2u);
    EXPECT_EQ(uncounted.slots.size(), 2u);
}

TEST(Runner, StartsWithEverythingInPlace) {
    Runner runner = kalvo::run::new_runner(44100, small_config(3), nullptr, 0);
    EXPECT_EQ(runner.stream_pool.lanes().size(), 4u);
    EXPECT_EQ(runner.stand_in.voices().size(), 16u);
    EXPECT_EQ(runner.stand_in.max_block_len(), 512u);
    EXPECT_EQ(runner.arena.capacity(), 64u * 1024);
    EXPECT_EQ(runner.inverse_rate, 1.0f / 44100.0f);
    EXPECT_EQ(runner.next_voice_id, VoiceId(1));
    EXPECT_EQ(runner.gain, 1.0f);
    EXPECT_EQ(runner.tables.tempo, 0.0f);
    EXPECT_FALSE(runner.program);
    // Every slot starts free, with its note buffers reserved in advance, and with two inputs each
    // set to float zero.
    for (const kalvo::run::VoiceSlot& slot : runner.slots) {
        EXPECT_FALSE(slot.occupied());
        EXPECT_EQ(slot.note_events.capacity(), 64u);
        EXPECT_EQ(slot.held_notes.capacity(), 32u);
        EXPECT_EQ(slot.inputs, (std::vector<ScalarValue>(2, ScalarValue::of(0.0f))));
    }
}

// Voices playing plus voices whose end the reader has not read stay below the slot count.
TEST(Runner, AVoiceStartsOnlyWithLifecycleRoom) {
    struct Case {
        const char* what;
        std::uint64_t slots;
        bool counted;           // an acknowledgement counter is given
        std::uint64_t playing;  // voices started and still playing
        std::uint64_t ended;    // voices started and ended
        std::uint64_t acknowledged;
        bool starts;
    };
    // A start succeeds only when the voices playing plus the ended ones not yet acknowledged, plus
    // one, fit in the slots. For example, with 2 slots, 0 playing and 2 ended, one acknowledgement
    // leaves 0 + 1 + 1 = 2, so the start goes through. Without a counter an end frees its room at
    // once, and with no slots nothing starts.
    const Case cases[] = {
        {"an empty runner", 2, true, 0, 0, 0, true},
        {"every slot playing", 2, true, 2, 0, 0, false},
        {"one playing, one ended unread", 2, true, 1, 1, 0, false},
        {"one playing, one ended and read", 2, true, 1, 1, 1, true},
        {"two ended unread", 2, true, 0, 2, 0, false},
        {"two ended, one read", 2, true, 0, 2, 1, true},
        {"without a counter ends free their room at once", 2, false, 1, 1, 0, true},
        {"no slots", 0, false, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        Voices voices;
        const Counter acknowledged = c.counted ? new_counter() : nullptr;
        Runner runner = kalvo::run::new_runner(48000, small_config(c.slots), acknowledged, c.slots);
        std::int32_t mark = 1;
        // Voices are ended before the playing ones are started, so ending always frees a slot that
        // a later start can reuse.
        for (std::uint64_t i = 0; i < c.ended; ++i) {
            const auto slot = voices.start(runner, mark++);
            ASSERT_TRUE(slot) << c.what;
            voices.end(runner, slot->value);
        }
        for (std::uint64_t i = 0; i < c.playing; ++i) ASSERT_TRUE(voices.start(runner, mark++));
        // Storing the count directly takes the place of the reader acknowledging that many ends.
        if (acknowledged) acknowledged->store(c.acknowledged);
        (void)voices.rings.take_retired();
        const bool started = voices.start(runner, 99).has_value();
        EXPECT_EQ(started, c.starts) << c.what;
        EXPECT_EQ(runner.active_voices, c.playing + (started ? 1 : 0)) << c.what;
        EXPECT_EQ(voices.rings.take_retired(), started
                                                   ? std::vector<std::string>{}
                                                   : std::vector<std::string>{"unstarted mark 99"})
            << c.what;
    }
}

// Ids are handed out from next_voice_id, which starts at 1 and advances only when a start
// succeeds.
TEST(Runner, VoiceIdsCountFromOneSkipRefusedStartsAndWrap) {
    Voices voices;
    Runner runner = kalvo::run::new_runner(48000, small_config(2), nullptr, 0);
    const auto first = voices.start(runner, 1);
    const auto second = voices.start(runner, 2);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(runner.slots[first->value].voice_id, VoiceId(1));
    EXPECT_EQ(runner.slots[second->value].voice_id, VoiceId(2));
    // Both slots are occupied, so this start is refused and id 3 stays unused. The next successful
    // start gets it.
    EXPECT_FALSE(voices.start(runner, 3));  // refused: no id used
    voices.end(runner, 0);
    const auto third = voices.start(runner, 4);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->value, 0u);  // the freed slot
    EXPECT_EQ(runner.slots[0].voice_id, VoiceId(3));
    EXPECT_EQ(runner.slots[0].trigger_key, TriggerKey(104));

    voices.end(runner, 0);
    voices.end(runner, 1);
    // After 0xFFFFFFFF the next id wraps around to 0. Zero is not skipped.
    runner.next_voice_id = VoiceId(0xFFFFFFFF);
    ASSERT_TRUE(voices.start(runner, 5));
    ASSERT_TRUE(voices.start(runner, 6));
    EXPECT_EQ(runner.slots[0].voice_id, VoiceId(0xFFFFFFFF));
    EXPECT_EQ(runner.slots[1].voice_id, VoiceId(0));
}

TEST(Runner, AVoiceTakesItsPipelinesDefaultsThenItsInitialInputs) {
    struct Case {
        const char* what;
        std::vector<ScalarValue> defaults;
        std::vector<InitialInput> initial;
        std::vector<ScalarValue> inputs;  // the first three of eight
    };
    const ScalarValue zero = ScalarValue::of(0.0f);
    const ScalarValue d0 = ScalarValue::of(true), d1 = ScalarValue::of(std::int32_t{-4});
    // Inputs are filled in this order: the pipeline's defaults, then float zeros up to
    // inputs_per_voice, then each initial input in turn. A later initial input with the same index
    // overwrites an earlier one, and an index at or past the input count is dropped.
    const Case cases[] = {
        {"defaults, then zeros", {d0, d1}, {}, {d0, d1, zero}},
        {"no defaults", {}, {}, {zero, zero, zero}},
        {"an initial input over a default",
         {d0, d1},
         {{InputIndex(1), ScalarValue::of(2.5f)}},
         {d0, ScalarValue::of(2.5f), zero}},
        {"a repeated index: the later wins",
         {},
         {{InputIndex(2), ScalarValue::of(1.0f)}, {InputIndex(2), ScalarValue::of(3.0f)}},
         {zero, zero, ScalarValue::of(3.0f)}},
        {"index 8 of 8 is ignored",
         {d0},
         {{InputIndex(8), ScalarValue::of(9.0f)}},
         {d0, zero, zero}},
    };
    for (const Case& c : cases) {
        Voices voices;
        kalvo::run::RunnerConfig config = small_config(1);
        config.inputs_per_voice = 8;
        Runner runner = kalvo::run::new_runner(48000, config, nullptr, 0);
        // Only pipeline 1 gets defaults and a body length, and the voices below start pipeline 1.
        if (!c.defaults.empty()) runner.tables.default_inputs[PipelineIndex{1}] = c.defaults;
        runner.tables.body_lengths[PipelineIndex{1}] = 4800;
        const auto slot = voices.start(runner, 1, 1, c.initial);
        ASSERT_TRUE(slot) << c.what;
        const kalvo::run::VoiceSlot& s = runner.slots[slot->value];
        ASSERT_EQ(s.inputs.size(), 8u) << c.what;
        EXPECT_EQ(std::vector<ScalarValue>(s.inputs.begin(), s.inputs.begin() + 3), c.inputs)
            << c.what;
        for (std::uint64_t j = 3; j < 8; ++j) EXPECT_EQ(s.inputs[j], zero) << c.what;
        // The starting body distance is the body length recorded for the voice's pipeline.
        EXPECT_EQ(s.body_distance, 4800u) << c.what;
        EXPECT_EQ(s.pipeline, PipelineIndex{1}) << c.what;
    }
    // A pipeline missing from the body lengths starts at body distance 0.
    Voices voices;
    Runner runner = kalvo::run::new_runner(48000, small_config(1), nullptr, 0);
    runner.tables.body_lengths[PipelineIndex{1}] = 4800;
    // Pipeline 2 has no body-length entry, so the voice starts with a body distance of 0.
    const auto slot = voices.start(runner, 1, 2);
    ASSERT_TRUE(slot);
    EXPECT_EQ(runner.slots[slot->value].body_distance, 0u);
}

TEST(Runner, ARefusedStateIsRetiredOrReleasedAndCountedWhenTheRingIsFull) {
    Voices voices;
    Runner runner = kalvo::run::new_runner(48000, small_config(0), nullptr, 0);
    // With zero slots every start is refused. The state goes to the retire ring as an unstarted
    // voice, and the released count stays at zero.
    EXPECT_FALSE(voices.start(runner, 1));
    EXPECT_EQ(voices.retire.released(), 0u);
    EXPECT_EQ(voices.rings.take_retired(), (std::vector<std::string>{"unstarted mark 1"}));

    // This ring already holds one trigger and takes no more. The refused state therefore cannot be
    // queued, so it is released and counted instead.
    LoopRings full(4, 1);
    kalvo::run::RetireSink retire(full.retire);
    retire.retire(kalvo::run::retired::Trigger{});
    EXPECT_FALSE(kalvo::run::occupy_voice_slot(runner, PipelineIndex{0},
                                               marked_state(*voices.program, PipelineIndex{0}, 2),
                                               TriggerKey(0), {}, false, retire));
    EXPECT_EQ(retire.released(), 1u);
    EXPECT_EQ(full.take_retired(), (std::vector<std::string>{"trigger"}));
}

// An empty arena still succeeds for a request of zero frames. One f32 frame already falls short by
// its 4 bytes.
TEST(Runner, AnArenaOfNoBytesRefusesEveryRequest) {
    kalvo::run::RunnerConfig config = small_config(1);
    config.arena_bytes = 0;
    Runner runner = kalvo::run::new_runner(48000, config, nullptr, 0);
    EXPECT_EQ(runner.arena.allocate(1, 1), nullptr);
    EXPECT_EQ(kalvo::run::fill_voice_params(runner.arena, 1, ScalarValue::of(1.0f)).error(),
              support::ArenaShortfall{4});
    EXPECT_TRUE(kalvo::run::fill_voice_params(runner.arena, 0, ScalarValue::of(1.0f)));
}

TEST(Runner, EndingAVoiceReleasesItsLanesRetiresItsStateAndReportsTheEnd) {
    Voices voices;
    Runner runner = kalvo::run::new_runner(48000, small_config(2), nullptr, 0);
    ASSERT_TRUE(voices.start(runner, 10));  // slot 0, voice 1
    ASSERT_TRUE(voices.start(runner, 11));  // slot 1, voice 2
    runner.slots[1].body_distance = 77;

    auto head = std::make_shared<const dravel::AudioBuffer>(1, 8);
    dravel::LaneStateTable& table = *runner.stream_pool.table();
    const std::span<dravel::StreamLane> lanes = runner.stream_pool.lanes();
    // Each word has the form lane_word(generation, owner). When the voice ends, only the lanes
    // whose owner part marks slot 1 are released.
    const std::uint64_t words[] = {
        lane_word(5, 2),           // slot 1's
        lane_word(3, 1),           // slot 0's
        lane_word(0xFFFFFFFF, 2),  // slot 1's, its generation about to wrap
        lane_word(9, 3),           // taken by a voice of another slot meanwhile
    };
    for (std::uint64_t i = 0; i < 4; ++i) {
        table.word(i).store(words[i]);
        lanes[i].seq = 40 + static_cast<std::uint32_t>(i);
        lanes[i].active = true;
        lanes[i].head = head;
    }

    // What the end's report sees: the slot free, the lanes released and the state retired, the
    // counts not yet changed.
    struct Seen final : kalvo::run::VoiceReportSink {
        Runner* runner;
        LoopRings* rings;
        std::vector<std::string> ends;
        void voice_started(const kalvo::run::VoiceStart&) override {}
        void voice_ended(VoiceId voice) override {
            ends.push_back(fmt::format(
                "v{} free {} lane {:#x} retired {} active {} ended {}", voice,
                !runner->slots[1].occupied(), runner->stream_pool.table()->word(0).load(),
                rings->retired.available(), runner->active_voices, runner->ended_voices));
        }
    } seen;
    seen.runner = &runner;
    seen.rings = &voices.rings;
    kalvo::run::end_voice(runner, SlotIndex(1), seen, voices.retire);
    EXPECT_EQ(seen.ends, (std::vector<std::string>{"v2 free true lane 0x600000000 retired 1 "
                                                   "active 2 ended 0"}));
    EXPECT_EQ(runner.active_voices, 1u);
    EXPECT_EQ(runner.ended_voices, 1u);
    EXPECT_EQ(voices.rings.take_retired(),
              (std::vector<std::string>{"voice v2 mark 11 p0 d77 k111"}));

    // A released lane's generation goes up by one and its owner becomes 0; generation 0xFFFFFFFF
    // wraps to 0. Lanes 1 and 3 keep their words.
    const std::uint64_t after[] = {lane_word(6, 0), words[1], lane_word(0, 0), words[3]};
    const bool released[] = {true, false, true, false};
    for (std::uint64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(table.word(i).load(), after[i]) << i;
        // Releasing a lane bumps its seq by one, writes that seq with the stop flag into the
        // lane's status, clears active and drops the head.
        const std::uint32_t seq = 40 + static_cast<std::uint32_t>(i) + (released[i] ? 1 : 0);
        EXPECT_EQ(lanes[i].seq, seq) << i;
        EXPECT_EQ(lanes[i].status->stop.load(), released[i] ? (seq | dravel::stop_flag) : 0) << i;
        EXPECT_EQ(lanes[i].active, !released[i]) << i;
        EXPECT_EQ(lanes[i].head != nullptr, !released[i]) << i;
    }
    // Only lanes 1 and 3 still hold the buffer, along with the test's own pointer.
    EXPECT_EQ(head.use_count(), 3);  // the test's and the two untouched lanes'
    // Drops the remaining references so that no lane still holds the test's buffer once the test
    // ends.
    for (dravel::StreamLane& lane : lanes) lane.head.reset();
}

}  // namespace
