// Rendering a device block: the built-in inputs, runs cut at the largest block, failures, the
// mixing rule, the stand-in instrument, the gain, the interleaving, the playback instant, and
// what a short arena does to each of the block's requests.
#include "src/run/render.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/run/commands.hpp"
#include "src/run/testing/runner_fixture.hpp"
#include "support/chacha.hpp"
#include "support/testing/allocation_counter.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace {

namespace run = kalvo::run;
using tindra::PipelineIndex;
using tindra::PrimitiveType;
using tindra::RunError;
using tindra::ScalarValue;
using tindra::testing::f32s;
using tindra::testing::i32s;
using tindra::testing::literal;
using tindra::testing::operands;
using tindra::testing::ScriptedKind;
using tindra::testing::ScriptLog;
using tindra::testing::TestPipeline;
using tindra::testing::TestProgram;
using Texts = std::vector<std::string>;

// A clip pipeline: the four built-in inputs, `own` inputs after them, the tail and stage outputs
// and `outputs` after them.
TestPipeline clip(std::vector<tindra::PortType> outputs = {},
                  std::vector<tindra::PortType> own = {}) {
    TestPipeline pipeline;
    pipeline.input(tindra::testing::stream(PrimitiveType::F32))
        .input(tindra::testing::stream(PrimitiveType::I64))
        .input(tindra::testing::stream(PrimitiveType::I64))
        .input(tindra::testing::stream(PrimitiveType::F32));
    for (tindra::PortType& input : own) pipeline.input(std::move(input));
    pipeline.output(tindra::testing::stream(PrimitiveType::F32))
        .output(tindra::testing::uniform(PrimitiveType::I32));
    for (tindra::PortType& output : outputs) pipeline.output(std::move(output));
    return pipeline;
}

tindra::PortType mono() { return tindra::testing::stream(PrimitiveType::F32); }

// Returns tail 0, `stage`, then `values`.
tindra::Stage clip_return(std::int32_t stage, std::vector<tindra::Operand> values = {}) {
    std::vector<tindra::Operand> all = operands(literal(f32s({0})), literal(i32s({stage})));
    for (tindra::Operand& value : values) all.push_back(std::move(value));
    return tindra::testing::ret(std::move(all));
}

class CountingWaker final : public run::BlockWaker {
public:
    void wake() override { ++wakes; }
    std::uint64_t wakes = 0;
};

// Reports as texts; a failure names its error's kind.
std::string text(const run::LoopReport& report) {
    if (const auto* lifecycle = report.get_if<run::loop_report::VoiceLifecycle>();
        lifecycle != nullptr && lifecycle->kind == run::LifecycleKind::Failed) {
        return "failed v" + std::to_string(lifecycle->voice_id.value) + " " +
               std::to_string(static_cast<int>(lifecycle->error->kind()));
    }
    return run::testing::report_text(report);
}

std::string kind_text(RunError::Kind kind) { return std::to_string(static_cast<int>(kind)); }

// A device loop's render state over a program, with the other ends of its rings.
// Four slots, 2 inputs per voice and an arena of 1 MiB (the emitted-event list of a block takes
// 512 records per run).
run::RunnerConfig rig_config() {
    run::RunnerConfig config = run::testing::small_config(4);
    config.arena_bytes = 1 << 20;
    return config;
}

class Rig {
public:
    explicit Rig(std::uint64_t channels, run::RunnerConfig config = rig_config())
        : Rig(channels, std::move(config), support::make_spsc_ring<run::LoopCommand>(8),
              support::make_spsc_ring<run::LoopReport>(64),
              support::make_spsc_ring<run::RetiredValue>(64)) {}

    void install(std::shared_ptr<const tindra::Program> program, run::BindingTables tables = {}) {
        program_ = program;
        run::LoopReportWriter writer(state.loop, state.reports);
        run::RetireSink retire(state.retire);
        run::install_program(runner(), run::new_runner_program(std::move(program)),
                             std::move(tables), {}, writer, retire);
        reports();
        retired.drain([](run::RetiredValue) {});
    }

    run::SlotIndex start(PipelineIndex pipeline, std::vector<run::InitialInput> inputs = {},
                         bool note_driven = false) {
        run::RetireSink retire(state.retire);
        auto slot = run::occupy_voice_slot(runner(), pipeline,
                                           tindra::new_voice_state(*program_, pipeline),
                                           run::TriggerKey(7), inputs, note_driven, retire);
        EXPECT_TRUE(slot);
        return *slot;
    }

    std::vector<float> render(std::uint64_t len, run::CallbackTimestamps at = {}) {
        std::vector<float> buffer(len, 9.0f);
        run::render_device_block(state, buffer, at);
        return buffer;
    }

    Texts reports() {
        Texts texts;
        report_reader.drain([&](run::LoopReport report) { texts.push_back(text(report)); });
        return texts;
    }
    std::vector<run::LoopReport> report_records() {
        std::vector<run::LoopReport> records;
        report_reader.drain([&](run::LoopReport report) { records.push_back(std::move(report)); });
        return records;
    }

    run::Runner& runner() { return state.loop.runner; }

    run::DeviceRenderState state;
    support::SpscProducer<run::LoopCommand> commands;
    support::SpscConsumer<run::LoopReport> report_reader;
    support::SpscConsumer<run::RetiredValue> retired;
    CountingWaker waker;

private:
    Rig(std::uint64_t channels, run::RunnerConfig config,
        std::pair<support::SpscProducer<run::LoopCommand>, support::SpscConsumer<run::LoopCommand>>
            c,
        std::pair<support::SpscProducer<run::LoopReport>, support::SpscConsumer<run::LoopReport>>
            r,
        std::pair<support::SpscProducer<run::RetiredValue>,
                  support::SpscConsumer<run::RetiredValue>>
            v)
        : state{
              .loop = run::new_runner_audio_loop(48000, config, 16),
              .commands = std::move(c.second),
              .reports = std::move(r.first),
              .retire = std::move(v.first),
              .channels = channels,
              .frames_rendered = 0,
              .last_playback_nanos = 0,
              .waker = nullptr,
          },
          commands(std::move(c.first)),
          report_reader(std::move(r.second)),
          retired(std::move(v.second)) {
        state.waker = &waker;
    }

    std::shared_ptr<const tindra::Program> program_;
};

std::shared_ptr<const tindra::Program> shared(TestProgram& builder) {
    return std::make_shared<const tindra::Program>(builder.build());
}

TEST(RenderDeviceBlock, AnIdleBlockIsSilentFlushesAndWakes) {
    Rig rig(2);
    rig.state.loop.dropped_events = 3;
    EXPECT_EQ(rig.render(6), std::vector<float>(6, 0.0f));
    EXPECT_EQ(rig.reports(), (Texts{"overflow 3"}));
    EXPECT_EQ(rig.waker.wakes, 1u);
    EXPECT_EQ(rig.state.frames_rendered, 3u);
    EXPECT_FALSE(rig.state.loop.block_timing);
}

TEST(RenderDeviceBlock, ZeroFramesRunTheVoicesAndMixNothing) {
    TestProgram builder;
    const PipelineIndex keeps = builder.add(clip({mono()}).stage(clip_return(1, operands(literal(f32s({1}))))).build());
    const PipelineIndex ends = builder.add(clip().stage(clip_return(0)).build());
    Rig rig(2);
    rig.install(shared(builder));
    const run::SlotIndex kept = rig.start(keeps, {}, true);
    rig.start(ends);
    rig.reports();
    run::queue_note_event(rig.runner().slots[kept.value], run::NoteEvent{});
    EXPECT_EQ(rig.render(1), std::vector<float>(1, 0.0f));
    EXPECT_EQ(rig.reports(), (Texts{"ended v2"}));
    EXPECT_EQ(rig.runner().slots[kept.value].note_events.size(), 1u);
    EXPECT_EQ(rig.runner().active_voices, 1u);
}

TEST(RenderDeviceBlock, BodyDistanceCountsDownAndStaysAtZero) {
    TestProgram builder;
    const PipelineIndex echo =
        builder.add(clip({mono()}).stage(clip_return(1, operands(tindra::testing::input(0)))).build());
    run::BindingTables tables;
    tables.body_lengths[echo] = 100;
    Rig rig(1);
    rig.install(shared(builder), std::move(tables));
    rig.start(echo);
    std::vector<float> first(64);
    for (std::uint64_t j = 0; j < 64; ++j) first[j] = static_cast<float>(100 - j);
    EXPECT_EQ(rig.render(64), first);
    const std::vector<float> second = rig.render(64);
    EXPECT_EQ(second[0], 36.0f);
    EXPECT_EQ(second[36], 0.0f);
    EXPECT_EQ(second[63], 0.0f);
    EXPECT_EQ(rig.render(4), std::vector<float>(4, 0.0f));
    EXPECT_EQ(rig.runner().slots[0].body_distance, 0u);
}

TEST(RenderDeviceBlock, RunsAreCutAtTheLargestBlockAndStopAtAFailure) {
    auto log = std::make_shared<ScriptLog>();
    TestProgram builder;
    builder.max_block_size(256);
    const PipelineIndex failing = builder.add(
        clip({mono()})
            .stage(tindra::testing::process(
                tindra::testing::scripted_processor(
                    {.kind = ScriptedKind::Fail,
                     .error = [] { return RunError(RunError::ArenaExhausted{5}); },
                     .passes = 1},
                    log),
                {}, {}, {}))
            .stage(clip_return(1, operands(literal(f32s({0.5f})))))
            .build());
    Rig rig(1);
    rig.install(shared(builder));
    rig.start(failing);
    rig.reports();
    const std::vector<float> out = rig.render(600);
    EXPECT_EQ(log->process_calls, 2u);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[255], 0.5f);
    EXPECT_EQ(out[256], 0.0f);
    EXPECT_EQ(out[599], 0.0f);
    EXPECT_EQ(rig.reports(),
              (Texts{"failed v1 " + kind_text(RunError::Kind::PipelineFailed), "ended v1"}));
}

TEST(RenderDeviceBlock, AStageNeverWrittenEndsTheVoice) {
    TestProgram builder;
    const PipelineIndex silent =
        builder.add(clip().stage(tindra::testing::ret(operands(literal(f32s({0}))))).build());
    Rig rig(1);
    rig.install(shared(builder));
    rig.start(silent);
    rig.reports();
    rig.render(8);
    EXPECT_EQ(rig.reports(), (Texts{"ended v1"}));
}

TEST(RenderDeviceBlock, MonoReachesEveryChannelAndExtraChannelsAreDropped) {
    TestProgram builder;
    const PipelineIndex one =
        builder.add(clip({mono()}).stage(clip_return(1, operands(literal(f32s({0.25f}))))).build());
    const PipelineIndex four = builder.add(
        clip({tindra::testing::stream(PrimitiveType::F32, 4)})
            .registers(1)
            .stage(tindra::testing::to_stream(literal(f32s({1, 2, 3, 4})), 0))
            .stage(clip_return(1, operands(tindra::testing::reg(0))))
            .build());
    Rig rig(2);
    rig.install(shared(builder));
    rig.start(one);
    rig.start(four);
    EXPECT_EQ(rig.render(6), (std::vector<float>{1.25f, 2.25f, 1.25f, 2.25f, 1.25f, 2.25f}));
}

TEST(RenderDeviceBlock, GainFollowsTheStandInAndOneLeavesSamplesAlone) {
    const auto with_gain = [](float gain) {
        Rig rig(1);
        dravel::poly_note_on(rig.runner().stand_in, 1, 69.0f, 1.0f);
        rig.runner().gain = gain;
        return rig.render(32);
    };
    const std::vector<float> whole = with_gain(1.0f);
    const std::vector<float> half = with_gain(0.5f);
    bool sounding = false;
    for (std::uint64_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(half[i], whole[i] * 0.5f);
        sounding = sounding || whole[i] != 0.0f;
    }
    EXPECT_TRUE(sounding);
    for (const float sample : with_gain(std::numeric_limits<float>::quiet_NaN()))
        EXPECT_TRUE(std::isnan(sample));

    TestProgram builder;
    const float odd = 0.1f;
    const PipelineIndex clip_index =
        builder.add(clip({mono()}).stage(clip_return(1, operands(literal(f32s({odd}))))).build());
    Rig rig(1);
    rig.install(shared(builder));
    rig.start(clip_index);
    EXPECT_EQ(rig.render(3), std::vector<float>(3, odd));
}

TEST(RenderStandIn, IsTheCorrectedTriangleTimesLevelAndGain) {
    dravel::StandInPoly poly = dravel::new_stand_in_poly(48000.0f, 512);
    dravel::poly_note_on(poly, 1, 69.0f, 1.0f);
    dravel::StandInPoly twin = poly;
    std::vector<float> out(4, 0.0f);
    run::render_stand_in(poly, out);
    dravel::StandInVoice& v = twin.voice(0);
    const float dt = v.increment;
    for (std::uint64_t i = 0; i < out.size(); ++i) {
        const float p = v.phase;
        v.phase = v.phase + v.increment;
        float wave = 2.0f * (std::fabs(2.0f * p - 1.0f) - 0.5f);
        if (p < dt) {
            const float u = p / dt - 1.0f;
            wave -= 4.0f * dt * (-u * u * u / 3.0f);
        }
        const float level = v.envelope.tick();
        EXPECT_EQ(out[i], 0.0f + wave * level * v.gain) << i;
    }
}

TEST(RenderDeviceBlock, ThePlaybackInstantNeverGoesBack) {
    TestProgram builder;
    auto log = std::make_shared<ScriptLog>();
    const PipelineIndex emits = builder.add(
        clip()
            .stage(tindra::testing::process(
                tindra::testing::scripted_processor(
                    {.kind = ScriptedKind::EmitFrameEvent, .code = 3}, log),
                {}, {}, {}))
            .stage(clip_return(1))
            .build());
    Rig rig(1);
    rig.install(shared(builder));
    rig.start(emits);
    rig.reports();
    const auto playback_of = [&](run::HostInstant playback) {
        rig.render(4, run::CallbackTimestamps{.callback = {}, .playback = playback});
        for (const run::LoopReport& report : rig.report_records())
            if (const auto* timing = report.get_if<run::loop_report::BlockTiming>())
                return timing->timing.playback;
        ADD_FAILURE() << "no timing";
        return run::StreamInstant{};
    };
    EXPECT_EQ(playback_of({5, 10}), (run::StreamInstant{5, 10}));
    EXPECT_EQ(playback_of({4, 999}), (run::StreamInstant{5, 10}));
    EXPECT_EQ(playback_of({-3, 7}), (run::StreamInstant{5, 10}));
    EXPECT_EQ(playback_of({6, 0}), (run::StreamInstant{6, 0}));
    EXPECT_EQ(run::host_instant_nanos({-1, 5}), 0u);
    EXPECT_EQ(run::host_instant_nanos({std::numeric_limits<std::int64_t>::max(), 0}),
              std::numeric_limits<std::uint64_t>::max());
}

// A short arena: each of the block's requests failing in turn.
TEST(RenderDeviceBlock, AShortArenaFailsVoicesOrSkipsWhatItCannotHold) {
    TestProgram builder;
    const PipelineIndex plays =
        builder.add(clip({mono()}).stage(clip_return(1, operands(literal(f32s({1}))))).build());
    const auto program = shared(builder);
    const auto rig_with = [](std::uint64_t bytes) {
        run::RunnerConfig config = run::testing::small_config(4);
        config.arena_bytes = bytes;
        config.probe_events_per_block = 1;
        return std::make_unique<Rig>(2, config);
    };
    const std::string exhausted = kind_text(RunError::Kind::ArenaExhausted);
    {  // No tail scratch: every voice of the block fails, unrun.
        auto rig = rig_with(8);
        rig->install(program);
        rig->start(plays);
        rig->start(plays);
        rig->reports();
        EXPECT_EQ(rig->render(8), std::vector<float>(8, 0.0f));
        EXPECT_EQ(rig->reports(),
                  (Texts{"failed v1 " + exhausted, "ended v1", "failed v2 " + exhausted, "ended v2"}));
    }
    {  // The tail scratch and the event list, but no voice records.
        auto rig = rig_with(16 + sizeof(tindra::EmittedEvent));
        rig->install(program);
        rig->start(plays);
        rig->reports();
        EXPECT_EQ(rig->render(8), std::vector<float>(8, 0.0f));
        EXPECT_EQ(rig->reports(), (Texts{"failed v1 " + exhausted, "ended v1"}));
    }
    {  // No stand-in buffer: the stand-in skips the block and keeps its place.
        auto rig = rig_with(8);
        dravel::poly_note_on(rig->runner().stand_in, 1, 69.0f, 1.0f);
        EXPECT_EQ(rig->render(8), std::vector<float>(8, 0.0f));
        EXPECT_EQ(rig->runner().stand_in.voice(0).phase, 0.0f);
    }
    {  // The stand-in buffer, but no interleave buffer: the block is silent.
        auto rig = rig_with(16);
        dravel::poly_note_on(rig->runner().stand_in, 1, 69.0f, 1.0f);
        EXPECT_EQ(rig->render(8), std::vector<float>(8, 0.0f));
        EXPECT_NE(rig->runner().stand_in.voice(0).phase, 0.0f);
    }
}

// Blocks that start, steer and stop voices, change programs, emit events, play the stand-in, end
// voices and retire values allocate nothing on the rendering thread (operator new and delete).
TEST(RenderDeviceBlock, AllocatesNothingOnTheSuccessPath) {
    auto log = std::make_shared<ScriptLog>();
    TestProgram builder;
    const PipelineIndex emits = builder.add(
        clip({mono()})
            .stage(tindra::testing::process(
                tindra::testing::scripted_processor(
                    {.kind = ScriptedKind::EmitFrameEvent, .code = 3}, log),
                {}, {}, {}))
            .stage(clip_return(1, operands(literal(f32s({0.5f})))))
            .build());
    const PipelineIndex ends = builder.add(clip().stage(clip_return(0)).build());
    const auto program = shared(builder);
    Rig rig(2);
    rig.install(program);
    std::vector<run::VoiceId> voices;
    for (int i = 0; i < 3; ++i) rig.start(emits);
    rig.start(ends);
    rig.reports();
    const auto command = [&](run::RunnerCommand c) {
        EXPECT_FALSE(rig.commands.try_push(run::loop_command::Command{std::move(c)}));
    };
    command(run::runner_command::SetGain{0.5f});
    command(run::runner_command::StandInNoteOn{run::StandInNoteId(1), 60.0f, 1.0f});
    command(run::runner_command::SetVoiceInput{ScalarValue::of(1.0f), run::InputIndex(0),
                                               run::VoiceId(1)});
    command(run::runner_command::StopVoice{run::VoiceId(2)});
    command(run::runner_command::StartVoice{tindra::new_voice_state(*program, emits), {}, emits,
                                            run::TriggerKey(3)});
    std::vector<float> buffer(512, 0.0f);
    support::testing::AllocationScope scope;
    for (int block = 0; block < 4; ++block) {
        run::render_device_block(rig.state, buffer, {});
        rig.report_reader.drain([](run::LoopReport) {});
    }
    const support::testing::AllocationCounts counts = scope.counts();
    EXPECT_EQ(counts, support::testing::AllocationCounts{});
    EXPECT_GT(log->process_calls, 0u);
}

TEST(Runner, TheSeededGeneratorDrawsAsItsTwin) {
    run::RunnerConfig config = run::testing::small_config(1);
    std::array<std::uint8_t, 32> seed{};
    for (std::uint64_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7);
    config.random_seed = seed;
    Rig rig(1, config);
    support::ChaCha12Rng twin(seed);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.runner().random.next_u32(), twin.next_u32());
}

}  // namespace
