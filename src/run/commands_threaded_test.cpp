// Applying loop and runner commands. Every loop holds a runner, whose stream pool starts a worker
// thread, hence the threaded label.
#include "src/run/commands.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/run/testing/runner_fixture.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/program/builder.hpp"
#include "tindra/program/testing/test_program.hpp"

namespace {

namespace command = kalvo::run::runner_command;
using kalvo::run::BindingTables;
using kalvo::run::BuildGeneration;
using kalvo::run::InitialInput;
using kalvo::run::InputIndex;
using kalvo::run::KeptVoiceEntry;
using kalvo::run::KeptVoiceTable;
using kalvo::run::LoopCommand;
using kalvo::run::NoteKey;
using kalvo::run::ParamKey;
using kalvo::run::ProgramId;
using kalvo::run::RunnerAudioLoop;
using kalvo::run::RunnerCommand;
using kalvo::run::StandInNoteId;
using kalvo::run::TriggerKey;
using kalvo::run::VoiceId;
using kalvo::run::testing::lane_word;
using kalvo::run::testing::LoopRings;
using kalvo::run::testing::marked_program;
using kalvo::run::testing::marked_state;
using kalvo::run::testing::small_config;
using tindra::PipelineIndex;
using tindra::ScalarValue;
using Texts = std::vector<std::string>;

std::shared_ptr<const tindra::Program> shared_program() {
    static const auto program =
        marked_program(3, {ScalarValue::of(0.0f), ScalarValue::of(std::int32_t{3})});
    return program;
}

// A device loop's runner with its report and retire rings.
struct Loop {
    // The report ring takes its capacity from the built loop, so `loop` must be initialised before
    // `rings`. The member order guarantees this, and `retire`, declared last, binds to the already
    // built `rings.retire`.
    explicit Loop(std::uint64_t slots = 3, std::uint64_t retire_capacity = 64,
                  std::uint64_t lanes = 4)
        : loop(make(slots, lanes)), rings(loop.report_capacity, retire_capacity) {}

    // Only the slot count and the stream lane count vary between tests; everything else comes from
    // small_config.
    static RunnerAudioLoop make(std::uint64_t slots, std::uint64_t lanes) {
        kalvo::run::RunnerConfig config = small_config(slots);
        config.stream_lanes = lanes;
        return kalvo::run::new_runner_audio_loop(48000, config, 64);
    }

    // Passing the test's report ring and retire sink routes every report and every retired storage
    // of the command to where reports() and retired() read them.
    void apply(LoopCommand command) {
        kalvo::run::apply_command_message(loop, std::move(command), rings.reports, retire);
    }
    // Wraps a single runner command as a loop command, so it goes through the same entry point as
    // batches and program changes.
    void run(RunnerCommand command) {
        apply(kalvo::run::loop_command::Command{std::move(command)});
    }

    // Reports and retired values since the last call.
    Texts reports() { return rings.take_reports(); }
    // Both calls drain their ring. Tests cast a call to void to discard earlier output, so the
    // next check sees only the command under test.
    Texts retired() { return rings.take_retired(); }

    kalvo::run::Runner& runner() { return loop.runner; }

    RunnerAudioLoop loop;
    LoopRings rings;
    // Declared after `rings` so that the sink wraps a ring that is already constructed.
    kalvo::run::RetireSink retire{rings.retire};
};

// The state carries `mark`, so a retired state can be told apart in the text, e.g. "voice v2 mark
// 2 p1 d0 k5". The trigger key is always 5 and shows as "k5".
command::StartVoice start_of(std::uint64_t pipeline, std::int32_t mark,
                             std::vector<InitialInput> inputs = {}) {
    return command::StartVoice{marked_state(*shared_program(), PipelineIndex{pipeline}, mark),
                               std::move(inputs), PipelineIndex{pipeline}, TriggerKey(5)};
}

// With `previous` empty, the change claims no held program, so no voice can be kept. Tempo 120
// lets tests see that the change's tables were installed.
kalvo::run::loop_command::ProgramChange change_of(std::optional<std::uint64_t> previous,
                                                  std::uint64_t id, std::uint64_t generation,
                                                  KeptVoiceTable kept = {}) {
    BindingTables tables;
    tables.tempo = 120.0f;
    return kalvo::run::loop_command::ProgramChange{
        previous ? std::optional(ProgramId(*previous)) : std::nullopt,
        kalvo::run::new_runner_program(shared_program()),
        std::move(tables),
        std::move(kept),
        ProgramId(id),
        BuildGeneration(generation)};
}

// The pipeline of each slot's voice and its id, "-" for a free slot.
Texts slot_texts(const kalvo::run::Runner& runner) {
    Texts texts;
    for (const kalvo::run::VoiceSlot& slot : runner.slots)
        texts.push_back(slot.occupied() ? fmt::format("v{} p{}", slot.voice_id, slot.pipeline.value)
                                        : "-");
    return texts;
}

// Three voices start in slots 0 to 2 on pipelines 0 to 2, and the kept table's entries line up
// with them. Voices are kept only when the change names the held program's id. A table shorter
// than the slot list ends the voices past its end. A wrong or unheld previous id ends every voice
// and reports "kept-lost". No previous id ends every voice without that report.
TEST(ProgramChange, KeepsVoicesOnlyAgainstTheProgramItHolds) {
    const KeptVoiceEntry kept_to_2{true, PipelineIndex{2}}, dropped{false, PipelineIndex{0}},
        kept_to_0{true, PipelineIndex{0}}, kept_to_1{true, PipelineIndex{1}};
    struct Case {
        const char* what;
        bool program_held;  // a program with id 8 was installed first
        std::optional<std::uint64_t> previous;
        KeptVoiceTable kept;
        Texts reports;
        Texts slots;
    };
    const Case cases[] = {
        {"without a previous id",
         true,
         std::nullopt,
         {kept_to_2, dropped, kept_to_0},
         {"ended v1", "ended v2", "ended v3", "swapped g6 counted"},
         {"-", "-", "-"}},
        {"against the program held",
         true,
         8,
         {kept_to_2, dropped, kept_to_0},
         {"ended v2", "swapped g6 counted"},
         {"v1 p2", "-", "v3 p0"}},
        {"against the program held, a short table",
         true,
         8,
         {kept_to_1},
         {"ended v2", "ended v3", "swapped g6 counted"},
         {"v1 p1", "-", "-"}},
        {"against another program",
         true,
         7,
         {kept_to_2, dropped, kept_to_0},
         {"ended v1", "ended v2", "ended v3", "kept-lost g6", "swapped g6 counted"},
         {"-", "-", "-"}},
        {"while no program is held",
         false,
         8,
         {kept_to_2, dropped, kept_to_0},
         {"ended v1", "ended v2", "ended v3", "kept-lost g6", "swapped g6 counted"},
         {"-", "-", "-"}},
    };
    for (const Case& c : cases) {
        Loop loop;
        // Installs id 8 as generation 1, so a later change naming previous 8 matches the held
        // program.
        if (c.program_held) loop.apply(change_of(std::nullopt, 8, 1));
        // Voices v1, v2 and v3 start on pipelines 0, 1 and 2 with marks 10, 11 and 12.
        for (std::uint64_t p = 0; p < 3; ++p)
            loop.run(start_of(p, static_cast<std::int32_t>(10 + p)));
        (void)loop.reports();
        (void)loop.retired();

        // The new program takes id 9 and generation 6, which appear as "g6" in the swap report.
        loop.apply(change_of(c.previous, 9, 6, c.kept));
        EXPECT_EQ(loop.reports(), c.reports) << c.what;
        EXPECT_EQ(slot_texts(loop.runner()), c.slots) << c.what;
        // The new program is installed and its tables apply even when the kept voices were lost.
        EXPECT_TRUE(loop.loop.program_present) << c.what;
        EXPECT_EQ(loop.loop.program_id, ProgramId(9)) << c.what;
        EXPECT_EQ(loop.runner().tables.tempo, 120.0f) << c.what;
        // Ended voices' states, then the replaced program with the change's kept-voice table.
        const Texts retired = loop.retired();
        ASSERT_FALSE(retired.empty()) << c.what;
        EXPECT_EQ(retired.back(),
                  fmt::format("program {} kept {}", c.program_held ? "2" : "none", c.kept.size()))
            << c.what;
        // One retired value per ended voice plus the replaced program. For example, the
        // held-program case ends only v2, so two values are retired.
        EXPECT_EQ(retired.size(), 1 + std::count(c.reports.begin(), c.reports.end(), "ended v1") +
                                      std::count(c.reports.begin(), c.reports.end(), "ended v2") +
                                      std::count(c.reports.begin(), c.reports.end(), "ended v3"))
            << c.what;
    }
}

// The commands run in order: sources, program, then voice start. The retired storage follows that
// order, and the batch's own vector of three commands is retired last as "batch 3".
TEST(LoopCommands, ABatchAppliesItsCommandsInOrderAndRetiresItsStorageOnce) {
    Loop loop;
    dravel::StreamSources sources;
    sources.resolver[support::Uuid::from_u64s(1, 2)] = dravel::StreamEntry{};
    std::vector<LoopCommand> commands;
    commands.reserve(3);
    commands.push_back(
        kalvo::run::loop_command::Command{command::SetStreamSources{std::move(sources)}});
    commands.push_back(change_of(std::nullopt, 1, 1));
    commands.push_back(kalvo::run::loop_command::Command{
        start_of(0, 4, {{InputIndex(0), ScalarValue::of(0.5f)}})});
    loop.apply(kalvo::run::loop_command::Batch{std::move(commands)});
    EXPECT_EQ(loop.reports(), (Texts{"swapped g1 counted", "started v1 p0 k5"}));
    EXPECT_EQ(loop.retired(), (Texts{"sources 0", "program none kept 0", "inputs 1", "batch 3"}));
    // The sources are published at once because no reader holds the sources lock.
    EXPECT_EQ(loop.runner().stream_pool.sources()->sources.resolver.size(), 1u);
    // The start's initial input overwrites input 0 of the new voice.
    EXPECT_EQ(loop.runner().slots[0].inputs[0], ScalarValue::of(0.5f));

    // A batch without storage retires nothing; a batch in a batch retires its own.
    loop.apply(kalvo::run::loop_command::Batch{});
    EXPECT_TRUE(loop.retired().empty());
    std::vector<LoopCommand> inner;
    inner.push_back(kalvo::run::loop_command::Command{command::SetGain{0.25f}});
    std::vector<LoopCommand> outer;
    outer.push_back(kalvo::run::loop_command::Batch{std::move(inner)});
    loop.apply(kalvo::run::loop_command::Batch{std::move(outer)});
    // The inner batch retires its one-command vector before the outer batch retires its own.
    EXPECT_EQ(loop.retired(), (Texts{"batch 1", "batch 1"}));
    EXPECT_EQ(loop.runner().gain, 0.25f);
}

TEST(RunnerCommands, GainIsStoredWhenFiniteAndNotNegativeElseZero) {
    struct Case {
        float gain;
        float stored;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // -0.0 compares as not negative, so it is stored unchanged, while NaN and both infinities
    // become 0.
    const Case cases[] = {{-1.0f, 0.0f}, {inf, 0.0f},  {-inf, 0.0f},   {std::nanf(""), 0.0f},
                          {0.5f, 0.5f},  {2.0f, 2.0f}, {-0.0f, -0.0f}, {0.0f, 0.0f}};
    Loop loop;
    for (const Case& c : cases) {
        loop.run(command::SetGain{c.gain});
        EXPECT_EQ(loop.runner().gain, c.stored) << c.gain;
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign is checked separately to prove -0.0
        // is stored as it came.
        EXPECT_EQ(std::signbit(loop.runner().gain), std::signbit(c.stored)) << c.gain;
    }
}

TEST(RunnerCommands, AVoiceInputChangesOnlyThatVoiceAndOnlyWithinItsInputs) {
    Loop loop;
    // Voice ids are handed out from next_voice_id, so the two starts get ids 5 and 6.
    loop.runner().next_voice_id = VoiceId(5);
    loop.run(start_of(0, 1));
    loop.run(start_of(0, 2));
    const ScalarValue zero = ScalarValue::of(0.0f);
    loop.run(command::SetVoiceInput{ScalarValue::of(0.75f), InputIndex(1), VoiceId(5)});
    // The value's type is not checked against the input, so a bool lands in an F32 input.
    loop.run(command::SetVoiceInput{ScalarValue::of(true), InputIndex(0), VoiceId(5)});  // any type
    loop.run(command::SetVoiceInput{ScalarValue::of(9.0f), InputIndex(2), VoiceId(5)});  // past 2
    loop.run(command::SetVoiceInput{ScalarValue::of(9.0f), InputIndex(0), VoiceId(7)});  // unknown
    EXPECT_EQ(loop.runner().slots[0].inputs,
              (std::vector<ScalarValue>{ScalarValue::of(true), ScalarValue::of(0.75f)}));
    // Voice 6 keeps both of its inputs at zero, since every command named voice 5 or an unknown
    // voice.
    EXPECT_EQ(loop.runner().slots[1].inputs, (std::vector<ScalarValue>{zero, zero}));
}

TEST(RunnerCommands, AParameterNeedsABoundProgramAKnownKeyAndItsElementType) {
    Loop loop;
    // Without a bound program there are no values to write, so the command is dropped.
    loop.run(command::SetParameter{ScalarValue::of(std::int32_t{9}), ParamKey(1)});  // no program
    loop.apply(change_of(std::nullopt, 1, 1));
    ASSERT_TRUE(loop.runner().program);
    // The runner holds its own copy of the parameter values, which starts equal to the shared
    // program's. The reference watches that copy while the program stays bound.
    const std::vector<ScalarValue>& values = loop.runner().program->param_values;
    EXPECT_EQ(values, shared_program()->param_values);
    loop.run(command::SetParameter{ScalarValue::of(std::int32_t{9}), ParamKey(5)});  // unknown
    // A type mismatch is refused: an I32 sent to key 0, which holds an F32.
    loop.run(command::SetParameter{ScalarValue::of(std::int32_t{9}), ParamKey(0)});  // an F32 one
    EXPECT_EQ(values, shared_program()->param_values);
    loop.run(command::SetParameter{ScalarValue::of(std::int32_t{9}), ParamKey(1)});
    loop.run(command::SetParameter{ScalarValue::of(-0.5f), ParamKey(0)});
    EXPECT_EQ(values,
              (std::vector<ScalarValue>{ScalarValue::of(-0.5f), ScalarValue::of(std::int32_t{9})}));
    // The program itself is shared and never written.
    EXPECT_EQ(shared_program()->param_values[1], ScalarValue::of(std::int32_t{3}));
}

// Parameters 0 (F32 key 0) and 1 (F32 key 1), and the derived ones made of them: p0 + 1, its
// square, and p1 · 3.
std::shared_ptr<const tindra::Program> derived_program(float first, float second) {
    // `read` takes parameter `index` as an input; `constant` supplies a fixed value instead.
    const auto read = [](std::uint32_t index) {
        return tindra::DerivationInput{index, ScalarValue::unit(), false};
    };
    const auto constant = [](float value) {
        return tindra::DerivationInput{std::nullopt, ScalarValue::of(value), false};
    };
    tindra::ProgramBuilder builder(1, 64, 48000.0f);
    builder.define_parameter(0, ScalarValue::of(first));
    builder.define_parameter(1, ScalarValue::of(second));
    builder.define_pipeline(PipelineIndex{0},
                            tindra::testing::TestPipeline().stage(tindra::testing::ret()).build());
    const auto derive = [&](tindra::Processor processor,
                            std::vector<tindra::DerivationInput> inputs, std::uint32_t target) {
        builder.define_derivation(tindra::Derivation{std::move(processor), std::move(inputs),
                                                     tindra::PrimitiveType::F32, false, target});
    };
    // Parameter 2 is p0 + 1. Parameter 3 squares parameter 2, and parameter 4 is p1 times 3.
    derive(tindra::proc::Add{}, {read(0), constant(1.0f)}, 2);
    derive(tindra::proc::Mul{}, {read(2), read(2)}, 3);
    derive(tindra::proc::Mul{}, {read(1), constant(3.0f)}, 4);
    return std::make_shared<const tindra::Program>(std::move(builder).build());
}

// Setting p0 to 2.5 must recompute the derived values as a fresh build would: p2 = 3.5 and p3 =
// 3.5 × 3.5 = 12.25. Setting p1 to -1 then gives p4 = -3. The recompute runs inside an allocation
// scope.
TEST(RunnerCommands, AParameterChangeMakesTheDerivedValuesOfACompileWithItWithoutAllocating) {
    Loop loop;
    const std::shared_ptr<const tindra::Program> program = derived_program(0.5f, 2.0f);
    loop.apply(kalvo::run::loop_command::ProgramChange{
        std::nullopt, kalvo::run::new_runner_program(program), BindingTables{}, KeptVoiceTable{},
        ProgramId(1), BuildGeneration(1)});
    ASSERT_TRUE(loop.runner().program);
    const std::vector<ScalarValue>& values = loop.runner().program->param_values;
    EXPECT_EQ(values, program->param_values);
    {
        // Only the parameter command is measured; the program was bound outside the scope.
        support::testing::AllocationScope scope;
        loop.run(command::SetParameter{ScalarValue::of(2.5f), ParamKey(0)});
        EXPECT_TRUE(scope.none());
    }
    // Comparing with a freshly built program checks every derived value at once, not only
    // parameter 3.
    EXPECT_EQ(values, derived_program(2.5f, 2.0f)->param_values);
    EXPECT_EQ(values[3], ScalarValue::of(12.25f));
    loop.run(command::SetParameter{ScalarValue::of(-1.0f), ParamKey(1)});
    EXPECT_EQ(values, derived_program(2.5f, -1.0f)->param_values);
    // Refused changes leave every value; derived parameters have no key to be set by.
    loop.run(command::SetParameter{ScalarValue::of(std::int32_t{4}), ParamKey(0)});
    loop.run(command::SetParameter{ScalarValue::of(7.0f), ParamKey(2)});
    EXPECT_EQ(values, derived_program(2.5f, -1.0f)->param_values);
    // The bound program's own values stay at their defaults; only the runner's copy changed.
    EXPECT_EQ(program->param_values, derived_program(0.5f, 2.0f)->param_values);
}

TEST(RunnerCommands, StopVoiceEndsThatVoiceAndStopAllSilencesEverything) {
    Loop loop;
    loop.run(start_of(0, 1));
    loop.run(start_of(1, 2));
    loop.run(command::StandInNoteOn{StandInNoteId(3), 60.0f, 1.0f});
    (void)loop.reports();
    // An unknown voice id neither reports nor retires anything.
    loop.run(command::StopVoice{VoiceId(9)});
    EXPECT_TRUE(loop.reports().empty());
    loop.run(command::StopVoice{VoiceId(2)});
    EXPECT_EQ(loop.reports(), (Texts{"ended v2"}));
    EXPECT_EQ(loop.retired(), (Texts{"voice v2 mark 2 p1 d0 k5"}));
    loop.run(command::StartVoice(start_of(2, 3)));
    loop.run(command::StopAllVoices{});
    // StopAllVoices ends the remaining voices v1 and v3 in slot order, after v3's start report.
    EXPECT_EQ(loop.reports(), (Texts{"started v3 p2 k5", "ended v1", "ended v3"}));
    for (const dravel::StandInVoice& voice : loop.runner().stand_in.voices()) {
        EXPECT_FALSE(voice.busy);
        EXPECT_EQ(voice.envelope.stage, dravel::AdsrStage::idle);
        EXPECT_EQ(voice.envelope.level, 0.0f);
    }
}

// Every note targets pipeline 1 with trigger key 3. Its values are {value, 0.8}, and `mark` tags
// its state.
command::NoteOn note_on(std::uint32_t key, std::int32_t mark = 0, float value = 0.5f) {
    return command::NoteOn{marked_state(*shared_program(), PipelineIndex{1}, mark),
                           PipelineIndex{1},
                           TriggerKey(3),
                           NoteKey(key),
                           {value, 0.8f}};
}

// "on 60", "off 60".
Texts queue_texts(const kalvo::run::VoiceSlot& slot) {
    Texts texts;
    for (const kalvo::run::NoteEvent& e : slot.note_events)
        texts.push_back(
            fmt::format("{} {}", e.kind == kalvo::run::NoteEventKind::On ? "on" : "off", e.key));
    return texts;
}

// The first note on pipeline 1 starts a note-driven voice. The second goes to that same voice, so
// its prepared state goes unused and is retired as "unstarted mark 2". Both on events queue on the
// one voice.
TEST(RunnerCommands, NotesGoToOneNoteDrivenVoiceOfTheirPipeline) {
    Loop loop;
    loop.run(note_on(60, 1));
    loop.run(note_on(64, 2, 0.25f));
    EXPECT_EQ(loop.reports(), (Texts{"started v1 p1 k3 note"}));
    EXPECT_EQ(loop.retired(), (Texts{"unstarted mark 2"}));
    kalvo::run::VoiceSlot& slot = loop.runner().slots[0];
    EXPECT_EQ(queue_texts(slot), (Texts{"on 60", "on 64"}));
    EXPECT_EQ(slot.note_events[1].values, (std::array<float, 2>{0.25f, 0.8f}));

    // Before delivery a note off takes its on event back.
    loop.run(command::NoteOff{PipelineIndex{1}, NoteKey(60)});
    loop.run(command::NoteOff{PipelineIndex{1}, NoteKey(99)});  // not held
    loop.run(command::NoteOff{PipelineIndex{2}, NoteKey(64)});  // no voice of that pipeline
    EXPECT_EQ(queue_texts(slot), (Texts{"on 64"}));
    ASSERT_EQ(slot.held_notes.size(), 1u);
    EXPECT_EQ(slot.held_notes[0].key, NoteKey(64));

    // After delivery it queues an off event with the held note's value.
    slot.note_events.clear();
    loop.run(command::NoteOff{PipelineIndex{1}, NoteKey(64)});
    EXPECT_EQ(queue_texts(slot), (Texts{"off 64"}));
    // An off event carries the held note's first value and 0 in its second.
    EXPECT_EQ(slot.note_events[0].values, (std::array<float, 2>{0.25f, 0.0f}));
    EXPECT_TRUE(slot.held_notes.empty());
    // Releasing the last held note does not end the voice.
    EXPECT_TRUE(loop.reports().empty());
}

TEST(RunnerCommands, AVoiceHoldsAt32NotesAndItsQueueNeverGrows) {
    // The retire ring holds 128, because every note after the first retires an unused state.
    Loop loop(3, 128);
    for (std::uint32_t key = 0; key < 33; ++key) loop.run(note_on(key));
    kalvo::run::VoiceSlot& slot = loop.runner().slots[0];
    EXPECT_EQ(slot.held_notes.size(), 32u);
    EXPECT_EQ(slot.note_events.size(), 32u);  // the 33rd note is not recorded
    // The fullest queue between two runs: 32 offs of the delivered notes and 32 new ons.
    slot.note_events.clear();
    for (std::uint32_t key = 0; key < 32; ++key)
        loop.run(command::NoteOff{PipelineIndex{1}, NoteKey(key)});
    // Of these 40 ons only keys 100 to 131 fit the 32 held notes, so the queue reaches 32 offs
    // plus 32 ons.
    for (std::uint32_t key = 100; key < 140; ++key) loop.run(note_on(key));
    EXPECT_EQ(slot.note_events.size(), 64u);
    // Both capacities are exactly their limits, so neither vector grew past what the voice set
    // aside.
    EXPECT_EQ(slot.note_events.capacity(), 64u);
    EXPECT_EQ(slot.held_notes.capacity(), 32u);
    EXPECT_FATAL(kalvo::run::queue_note_event(slot, kalvo::run::NoteEvent{}),
                 "a voice's note queue holds at most 64 events between two runs");
    // Removing a held note moves the last one into its place.
    EXPECT_EQ(slot.held_notes.front().key, NoteKey(100));
    // Note 100's on event is still queued, so this off takes it back and the queue shrinks from 64
    // to 63.
    loop.run(command::NoteOff{PipelineIndex{1}, NoteKey(100)});
    EXPECT_EQ(slot.held_notes.front().key, NoteKey(131));
    EXPECT_EQ(slot.note_events.size(), 63u);
}

TEST(RunnerCommands, StandInNoteIdsAreTheCommandsBitsAndNoteOffFollowsTheEnvelope) {
    Loop loop;
    // The id's 32 bits are read as a signed note id, so 0xFFFFFFFF becomes -1.
    loop.run(command::StandInNoteOn{StandInNoteId(0xFFFFFFFF), 69.0f, 0.5f});
    dravel::StandInPoly& poly = loop.runner().stand_in;
    dravel::StandInVoice& voice = poly.voice(0);
    ASSERT_TRUE(voice.busy);
    EXPECT_EQ(voice.note_id, -1);
    EXPECT_EQ(voice.envelope.stage, dravel::AdsrStage::attack);
    EXPECT_EQ(voice.gain, 0.125f);

    struct Case {
        dravel::AdsrStage before;
        dravel::AdsrStage after;
        bool busy_after;
    };
    // A note off moves decay, sustain or release to release, and the voice stays busy. An idle
    // envelope stays idle and frees the voice.
    const Case cases[] = {
        {dravel::AdsrStage::sustain, dravel::AdsrStage::release, true},
        {dravel::AdsrStage::release, dravel::AdsrStage::release, true},
        {dravel::AdsrStage::decay, dravel::AdsrStage::release, true},
        {dravel::AdsrStage::idle, dravel::AdsrStage::idle, false},
    };
    for (const Case& c : cases) {
        // Each case restores busy and started, so the previous case's outcome does not carry over.
        voice.busy = true;
        voice.started = true;
        voice.envelope.stage = c.before;
        loop.run(command::StandInNoteOff{StandInNoteId(0xFFFFFFFF)});
        EXPECT_EQ(voice.envelope.stage, c.after) << int(c.before);
        EXPECT_EQ(voice.busy, c.busy_after) << int(c.before);
    }
}

// Lane 0, owned without a source, stays in both cases. Lane 1 stays only while its source is in
// the kept list. Lane 2's other source is released. A released lane's word changes, e.g.
// lane_word(5, 1) becomes lane_word(6, 0); its seq goes from 10 to 11, its stop status becomes 11
// | stop_flag, and it loses active and head. Free lanes keep their words but are still reset.
TEST(LaneRelease, AProgramsKeptSourcesDecideWhichOwnedLanesStay) {
    const auto kept = std::make_shared<const dravel::AudioBuffer>(1, 4);
    const auto other = std::make_shared<const dravel::AudioBuffer>(1, 4);
    struct Lane {
        std::uint64_t word;
        const std::shared_ptr<const dravel::AudioBuffer>* head;
    };
    // Owned without a source, owned with the kept source, owned with another, free with a
    // source, free without one.
    const Lane lanes[] = {{lane_word(3, 1), nullptr},
                          {lane_word(4, 2), &kept},
                          {lane_word(5, 1), &other},
                          {lane_word(6, 0), &other},
                          {lane_word(7, 0), nullptr}};
    struct Case {
        bool keep_list;  // `kept` is in the list, else the list is empty
        bool reset[5];
        std::uint64_t words[5];
    };
    const Case cases[] = {
        {true,
         {false, false, true, true, true},
         {lane_word(3, 1), lane_word(4, 2), lane_word(6, 0), lane_word(6, 0), lane_word(7, 0)}},
        {false,
         {false, true, true, true, true},
         {lane_word(3, 1), lane_word(5, 0), lane_word(6, 0), lane_word(6, 0), lane_word(7, 0)}},
    };
    for (const Case& c : cases) {
        // Five stream lanes, one per row of `lanes`.
        Loop loop(2, 64, 5);
        dravel::StreamPool& pool = loop.runner().stream_pool;
        for (std::uint64_t i = 0; i < 5; ++i) {
            pool.table()->word(i).store(lanes[i].word);
            pool.lanes()[i].seq = 10;
            pool.lanes()[i].active = true;
            pool.lanes()[i].head = lanes[i].head ? *lanes[i].head : nullptr;
        }
        std::vector<kalvo::run::StreamSource> list;
        if (c.keep_list) list.push_back(kept);
        kalvo::run::release_lanes_except(pool, list);
        for (std::uint64_t i = 0; i < 5; ++i) {
            const dravel::StreamLane& lane = pool.lanes()[i];
            EXPECT_EQ(pool.table()->word(i).load(), c.words[i]) << i;
            EXPECT_EQ(lane.seq, c.reset[i] ? 11u : 10u) << i;
            EXPECT_EQ(lane.status->stop.load(), c.reset[i] ? (11 | dravel::stop_flag) : 0) << i;
            EXPECT_EQ(lane.active, !c.reset[i]) << i;
            EXPECT_EQ(lane.head != nullptr, lanes[i].head != nullptr && !c.reset[i]) << i;
        }
        // Drops the lanes' references to the test's buffers before the loop is destroyed.
        for (dravel::StreamLane& lane : pool.lanes()) lane.head.reset();
    }
}

// The render side's work allocates nothing while the retire ring has room; with the ring full,
// the only heap work is releasing the values it counts.
struct RenderWork {
    std::vector<LoopCommand> commands;
    // The event's call path and lane data are allocated here, so pushing the event later needs no
    // allocation.
    std::vector<tindra::CallSite> path = std::vector<tindra::CallSite>(12);
    std::vector<float> lanes = std::vector<float>(40, 0.5f);
    kalvo::run::EmittedEvent event{
        tindra::EmittedEvent{tindra::ElementSlice::of(std::span<const float>(lanes)),
                             path,
                             PipelineIndex{0},
                             0,
                             {},
                             1024},
        VoiceId(1)};

    // Every command is built in the constructor, so their allocations fall outside the scope the
    // test measures.
    RenderWork() {
        const auto add = [&](RunnerCommand c) {
            commands.push_back(kalvo::run::loop_command::Command{std::move(c)});
        };
        // The first change binds id 1. The later change names previous 1 so its kept table
        // applies.
        commands.push_back(change_of(std::nullopt, 1, 1));
        add(start_of(0, 1, {{InputIndex(0), ScalarValue::of(1.0f)}}));
        add(start_of(1, 2, {{InputIndex(1), ScalarValue::of(2.0f)}}));
        add(command::SetVoiceInput{ScalarValue::of(3.0f), InputIndex(0), VoiceId(1)});
        add(command::SetParameter{ScalarValue::of(std::int32_t{4}), ParamKey(1)});
        add(command::SetGain{0.5f});
        add(note_on(60, 3));
        // Note 61 reaches the voice started by note 60, so its state is not needed.
        add(note_on(61, 4));  // its state is retired
        add(command::NoteOff{PipelineIndex{1}, NoteKey(60)});
        add(command::StandInNoteOn{StandInNoteId(1), 60.0f, 1.0f});
        add(command::StandInNoteOff{StandInNoteId(1)});
        dravel::StreamSources sources;
        sources.resolver[support::Uuid::from_u64s(3, 4)] =
            dravel::StreamEntry{"a.wav", "wav", 10, 48000, false};
        add(command::SetStreamSources{std::move(sources)});
        BindingTables tables;
        tables.default_inputs[PipelineIndex{0}] = {ScalarValue::of(1.0f)};
        tables.body_lengths[PipelineIndex{0}] = 100;
        // A kept source makes the second program change keep owned stream lanes that use it.
        tables.kept_sources.push_back(std::make_shared<const dravel::AudioBuffer>(1, 1));
        commands.push_back(kalvo::run::loop_command::ProgramChange{
            ProgramId(1), kalvo::run::new_runner_program(shared_program()), std::move(tables),
            KeptVoiceTable{{true, PipelineIndex{2}}}, ProgramId(2), BuildGeneration(2)});
        add(command::StopVoice{VoiceId(1)});
        std::vector<LoopCommand> batch;
        batch.push_back(kalvo::run::loop_command::Command{start_of(2, 5)});
        batch.push_back(kalvo::run::loop_command::Command{command::StopAllVoices{}});
        commands.push_back(kalvo::run::loop_command::Batch{std::move(batch)});
    }

    // Applies every command with the event written between them.
    void apply(Loop& loop) {
        for (LoopCommand& c : commands) {
            // Pending reports are flushed before each command and a voice report is pushed after
            // it, as render work would interleave them.
            kalvo::run::flush_pending_reports(loop.loop, loop.rings.reports);
            loop.apply(std::move(c));
            kalvo::run::push_voice_report(loop.loop, loop.rings.reports, event);
        }
    }
};

TEST(RenderWork, AllocatesNothingAndReleasesOnlyWhatItCounts) {
    // The ring has room: no heap operation at all.
    Loop roomy(3, 64);
    RenderWork first;
    {
        support::testing::AllocationScope scope;
        first.apply(roomy);
        // With room in both rings, applying all the commands performs neither allocations nor
        // frees.
        EXPECT_TRUE(scope.none()) << scope.counts().allocations << " allocations, "
                                  << scope.counts().frees << " frees";
    }
    const std::uint64_t reports = roomy.rings.report_reader.available();
    EXPECT_GT(reports, 20u);
    // Wrapping each value in an optional lets the loop below release it in place inside the
    // measured scope.
    std::vector<std::optional<kalvo::run::RetiredValue>> retired;
    // Reserved before draining so the drain itself does not allocate.
    retired.reserve(64);
    roomy.rings.retired.drain(
        [&](kalvo::run::RetiredValue v) { retired.emplace_back(std::move(v)); });
    ASSERT_EQ(retired.size(), 11u);
    // Measures only the frees done by releasing the 11 retired values.
    support::testing::AllocationScope releasing;
    for (auto& value : retired) value.reset();
    const std::uint64_t frees = releasing.counts().frees;

    // The same work with the retire ring full: every value released here, each counted.
    Loop full(3, 1);
    // With the ring full, each later retire must release its value on the render side and count
    // it.
    full.retire.retire(kalvo::run::retired::Trigger{});
    const std::uint64_t before = full.retire.released();
    RenderWork second;
    support::testing::AllocationScope scope;
    second.apply(full);
    const support::testing::AllocationCounts counts = scope.counts();
    EXPECT_EQ(counts.allocations, 0u);
    // The render side frees exactly what releasing the drained values cost, and it allocates
    // nothing.
    EXPECT_EQ(counts.frees, frees);
    // Every one of the 11 values was released here and counted.
    EXPECT_EQ(full.retire.released() - before, retired.size());
}

// The stream worker reads the sources under the slot's read lock; the render side only tries to
// take it for writing and keeps new sources pending while a reader holds it.
TEST(RunnerCommandsThreads, NewSourcesWaitWhileTheWorkerReadsThem) {
    Loop loop;
    const auto sources_of = [](std::uint64_t entries) {
        dravel::StreamSources sources;
        for (std::uint64_t i = 0; i < entries; ++i)
            sources.resolver[support::Uuid::from_u64s(i, 1)] = dravel::StreamEntry{};
        return sources;
    };
    dravel::SharedStreamSources& shared = *loop.runner().stream_pool.sources();
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool release = false;
    // The reader holds the sources' shared lock until the main thread sets `release`.
    std::thread reader([&] {
        std::shared_lock read(shared.lock);
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock lock(mutex);
        // Waits until the reader actually holds the lock, so the commands below find it taken.
        changed.wait(lock, [&] { return holding; });
    }
    // The write lock cannot be taken, so the sources stay pending and nothing is retired.
    loop.run(command::SetStreamSources{sources_of(1)});
    EXPECT_TRUE(loop.retired().empty());
    loop.run(command::SetStreamSources{sources_of(2)});  // retires the first, still pending
    EXPECT_EQ(loop.retired(), (Texts{"sources 1"}));
    loop.run(command::SetStreamSources{std::nullopt});  // only clears the pending value
    EXPECT_EQ(loop.retired(), (Texts{"sources 2"}));
    // Clearing the pending value leaves nothing to publish.
    EXPECT_FALSE(loop.runner().pending_stream_sources);
    loop.run(command::SetStreamSources{sources_of(3)});
    // Publishing again while the reader holds the lock keeps the sources pending.
    kalvo::run::publish_stream_sources(loop.runner(), loop.retire);  // a block retrying
    ASSERT_TRUE(loop.runner().pending_stream_sources);
    EXPECT_EQ(loop.runner().pending_stream_sources->resolver.size(), 3u);
    EXPECT_TRUE(loop.retired().empty());
    {
        std::unique_lock lock(mutex);
        release = true;
        changed.notify_all();
    }
    // After the join the lock is free.
    reader.join();
    // The first block that finds the lock free publishes them.
    kalvo::run::publish_stream_sources(loop.runner(), loop.retire);
    EXPECT_FALSE(loop.runner().pending_stream_sources);
    EXPECT_EQ(loop.retired(), (Texts{"sources 0"}));  // the slot's earlier contents
    // Read under the shared lock, as the worker reads the slot.
    std::shared_lock read(shared.lock);
    EXPECT_EQ(shared.sources.resolver.size(), 3u);
}

}  // namespace
